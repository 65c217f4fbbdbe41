#include "crypto/random_id.hpp"

#include <array>

#include "base/hex.hpp"

namespace quillbox::crypto {

Result<std::string, GateRefusal> random_hex_id(RandomSource& source) {
  std::array<std::uint8_t, 16> bytes{};
  if (!source.fill(bytes)) return unexpected(GateRefusal::kRandomUnavailable);
  return hex_encode(bytes);
}

}  // namespace quillbox::crypto
