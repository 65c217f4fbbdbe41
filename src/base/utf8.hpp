// UTF-8 decoding and encoding, strict per RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF. Character properties come from utf8proc (see go_quote.hpp); this is only the
// byte-level codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/secret.hpp"

namespace quillbox {

// Decodes the character that starts at text[pos] and advances pos past it. An invalid or
// truncated sequence gives kInvalidUtf8 and advances pos by one byte.
inline constexpr char32_t kInvalidUtf8 = 0xFFFFFFFF;
char32_t decode_utf8(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a code point (which must be a Unicode scalar value).
void append_utf8(std::string& out, char32_t code_point);

// The length of the longest prefix of text that is valid UTF-8.
std::size_t valid_utf8_prefix(std::string_view text);
inline bool is_valid_utf8(std::string_view text) { return valid_utf8_prefix(text) == text.size(); }

// The text with each maximal invalid subsequence replaced by one U+FFFD (Unicode's recommended
// practice), as paths and other byte strings are shown in messages.
std::string utf8_lossy(std::string_view text);
// The same for text that may be a secret (a value read back from the clipboard or a terminal):
// the result is wiped when released and no unwiped copy is made on the way.
SecretString utf8_lossy_secret(std::string_view text);

}  // namespace quillbox
