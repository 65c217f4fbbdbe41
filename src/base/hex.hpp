// Lower-case hexadecimal text of bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/gate_refusal.hpp"
#include "base/result.hpp"

namespace quillbox {

std::string hex_encode(ByteView bytes);
// Accepts upper and lower case; nothing for an odd length or a non-hex character.
std::optional<Bytes> hex_decode(std::string_view text);

// An entry version's text: 16 lower-case digits spelling the eight bytes from the least
// significant to the most significant (255 is "ff00000000000000").
std::string format_hex_u64(std::uint64_t value);
// The inverse of format_hex_u64, either case; anything but 16 hex digits is invalid_version.
Result<std::uint64_t, GateRefusal> parse_hex_u64(std::string_view text);

// A 32-byte digest as 64 lower-case digits in byte order.
std::string hex_encode_32(std::span<const std::uint8_t, 32> digest);

// Random identifiers (random_hex_id) are made in crypto/random_id.hpp, beside the random source.

}  // namespace quillbox
