// Foreign text (entry paths, field names, process and profile names) made safe to show in an
// approval prompt: characters that could disturb a terminal or hide text are removed, and a text
// too long for its line is shortened so that its start, a digest and its end stay visible.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace quillbox::core {

// The first 8 lower-case hexadecimal digits of the SHA-256 of the bytes.
std::string short_text_digest(ByteView bytes);

// Removes U+0000..U+001F (tab and line feed too), U+007F..U+009F, U+061C, U+180E,
// U+200B..U+200F, U+2028..U+202E, U+2066..U+2069, U+FEFF and U+FFF9..U+FFFB (invalid UTF-8
// reads as U+FFFD). When more than max_chars characters remain: for a maximum of 13 or more the
// first ceil((max - 10) / 2) characters, "…", short_text_digest of the cleaned text, "…" and the
// last floor((max - 10) / 2) characters; below 13 the first max - 1 characters and "…".
std::string sanitize_prompt_text(std::string_view text, std::size_t max_chars);

// The text without double quotes and backslashes, so that it cannot close the quotes around it.
std::string strip_quotes_and_backslashes(std::string_view text);

}  // namespace quillbox::core
