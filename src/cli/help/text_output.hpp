// The one way help, completion and manual-page output reaches a stream: the whole text in one
// write under the stream's lock, then a flush, so that no other output of the process lands in
// the middle of a page.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillbox::cli {

// The error is the system's text of the failed write ("Broken pipe (os error 32)").
Result<void, std::string> write_text(std::FILE* stream, std::string_view text);

}  // namespace quillbox::cli
