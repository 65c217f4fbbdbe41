// Forced into every optimised g++ 12 compile (cmake/quillbox.cmake). g++ 12 reports std::string's
// own insert, inlined into `"text" + std::string(...)`, as an overlapping copy (-Wrestrict); the
// report is a known false positive of that compiler, so it is silenced for libstdc++'s string
// alone and -Wrestrict still covers this code base.
#pragma once
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#include <string>
#pragma GCC diagnostic pop
