// Random identifiers: request identifiers of the value-access commands and the like.
#pragma once

#include <string>

#include "base/gate_refusal.hpp"
#include "base/result.hpp"
#include "crypto/random.hpp"

namespace quillbox::crypto {

// 16 random bytes as 32 lower-case hexadecimal digits; random_unavailable when the source fails.
Result<std::string, GateRefusal> random_hex_id(RandomSource& source = system_random());

}  // namespace quillbox::crypto
