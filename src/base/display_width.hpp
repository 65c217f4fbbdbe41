// How many terminal columns text takes, from utf8proc's character widths: 2 for wide East Asian
// characters and emoji, 0 for combining marks, variation selectors and control characters.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillbox {

int char_display_width(char32_t ch);

// The columns of UTF-8 text; an invalid byte counts as U+FFFD (one column).
std::size_t display_width(std::string_view text);

}  // namespace quillbox
