// Lower-case hexadecimal text of bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace quillbox {

std::string hex_encode(ByteView bytes);
// Accepts upper and lower case; nothing for an odd length or a non-hex character.
std::optional<Bytes> hex_decode(std::string_view text);

}  // namespace quillbox
