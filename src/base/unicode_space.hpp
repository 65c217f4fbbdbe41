// White space as the Unicode White_Space property defines it: the set behind Go's unicode.IsSpace,
// strings.TrimSpace and strings.Fields. Bytes that are not UTF-8 are never space.
#pragma once

#include <string_view>
#include <vector>

namespace quillbox {

bool is_unicode_space(char32_t code_point);

// The text without white space at either end (a view into text).
std::string_view trim_unicode_space(std::string_view text);

// The non-empty runs between white space, in order (views into text).
std::vector<std::string_view> split_unicode_space(std::string_view text);

}  // namespace quillbox
