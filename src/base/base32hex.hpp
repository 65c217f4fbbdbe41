// Base32 in the "extended hex" alphabet of RFC 4648 section 7 ("0"-"9", "A"-"V"), upper case,
// without padding. Pairing tokens are written this way.
#pragma once

#include <cstddef>
#include <span>

#include "base/bytes.hpp"

namespace quillbox {

// Characters for size bytes: 8 for every 5, fewer for a last partial group.
std::size_t base32hex_encoded_size(std::size_t size);

// Writes exactly base32hex_encoded_size(data.size()) characters to out.
void base32hex_encode_to(ByteView data, std::span<char> out);

}  // namespace quillbox
