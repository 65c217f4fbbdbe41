// Bech32 and Bech32m (BIP 173, BIP 350) of whole bytes, without the 90-character length limit:
// age encodes its 1216-byte hybrid keys this way.
//
// Case rules: a text is all lower case or all upper case, never mixed. Encoding writes the case
// of the human-readable part (which must itself not be mixed); decoding returns the
// human-readable part in the case it was written, so a caller can insist on one case by
// comparing it. Decoding is strict: the padding bits of the last 5-bit group must be zero and
// fewer than 5, so every byte string has exactly one accepted text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/secret.hpp"

namespace quillbox {

enum class Bech32Variant { kBech32, kBech32m };

// Nothing for an empty or mixed-case human-readable part or one with characters outside
// 0x21..0x7E.
std::optional<std::string> bech32_encode(std::string_view hrp, ByteView data,
                                         Bech32Variant variant = Bech32Variant::kBech32);
std::optional<SecretString> bech32_encode_secret(std::string_view hrp, ByteView data,
                                                 Bech32Variant variant = Bech32Variant::kBech32);

struct Bech32Decoded {
  std::string hrp;  // as written
  Bytes data;
};
struct Bech32DecodedSecret {
  std::string hrp;
  SecretBytes data;
};

std::optional<Bech32Decoded> bech32_decode(std::string_view text,
                                           Bech32Variant variant = Bech32Variant::kBech32);
std::optional<Bech32DecodedSecret> bech32_decode_secret(
    std::string_view text, Bech32Variant variant = Bech32Variant::kBech32);

}  // namespace quillbox
