// Base64 (RFC 4648) in the standard and the URL-safe alphabet, with or without padding.
//
// Decoding is canonical by default: only alphabet characters, padding exactly as the encoding
// says, and the unused bits of the last character zero, so that every byte string has exactly
// one accepted text. The age format depends on that (a header must not be malleable). Go's
// standard library decoder is laxer (it skips CR and LF and ignores the unused bits); callers
// that read what Go wrote ask for that with Base64Check::kGoLenient.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/secret.hpp"

namespace quillbox {

enum class Base64Alphabet { kStandard, kUrlSafe };
enum class Base64Padding { kPadded, kUnpadded };

struct Base64Encoding {
  Base64Alphabet alphabet = Base64Alphabet::kStandard;
  Base64Padding padding = Base64Padding::kPadded;
};

inline constexpr Base64Encoding kBase64Std{Base64Alphabet::kStandard, Base64Padding::kPadded};
inline constexpr Base64Encoding kBase64RawStd{Base64Alphabet::kStandard, Base64Padding::kUnpadded};
inline constexpr Base64Encoding kBase64Url{Base64Alphabet::kUrlSafe, Base64Padding::kPadded};
inline constexpr Base64Encoding kBase64RawUrl{Base64Alphabet::kUrlSafe, Base64Padding::kUnpadded};

enum class Base64Check {
  kCanonical,  // exactly one accepted text per byte string
  kGoLenient,  // as Go's encoding/base64: CR and LF skipped, unused bits ignored
};

std::size_t base64_encoded_size(std::size_t data_size, Base64Encoding encoding = kBase64Std);
// An upper bound of the decoded size of a text of `text_size` characters.
std::size_t base64_decoded_max_size(std::size_t text_size);

std::string base64_encode(ByteView data, Base64Encoding encoding = kBase64Std);
SecretString base64_encode_secret(ByteView data, Base64Encoding encoding = kBase64Std);
// Writes exactly base64_encoded_size(data.size()) characters to out.
void base64_encode_to(ByteView data, std::span<char> out, Base64Encoding encoding = kBase64Std);

std::optional<Bytes> base64_decode(std::string_view text, Base64Encoding encoding = kBase64Std,
                                   Base64Check check = Base64Check::kCanonical);
std::optional<SecretBytes> base64_decode_secret(std::string_view text,
                                                Base64Encoding encoding = kBase64Std,
                                                Base64Check check = Base64Check::kCanonical);
// Decodes into out and returns the decoded size; base64_decoded_max_size(text.size()) bytes
// always suffice, and a text that decodes to more than out holds fails. On failure the part of
// out already written is wiped.
std::optional<std::size_t> base64_decode_to(std::string_view text, std::span<std::uint8_t> out,
                                            Base64Encoding encoding = kBase64Std,
                                            Base64Check check = Base64Check::kCanonical);

}  // namespace quillbox
