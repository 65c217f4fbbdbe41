// Brackets code where g++ 12, when optimising, reports a value held in a std::optional or
// std::variant as uninitialised although every path sets it (a known false positive of that
// compiler once the moves are inlined). Clang, which has no such warning, sees nothing.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#define QUILLBOX_GCC_UNINIT_FALSE_POSITIVE_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define QUILLBOX_GCC_UNINIT_FALSE_POSITIVE_END _Pragma("GCC diagnostic pop")
#else
#define QUILLBOX_GCC_UNINIT_FALSE_POSITIVE_BEGIN
#define QUILLBOX_GCC_UNINIT_FALSE_POSITIVE_END
#endif
