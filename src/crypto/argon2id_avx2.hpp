// Argon2id (version 0x13) computed here: the block compression in AVX2, one thread per lane
// kept for the whole derivation, and the memory in huge pages where the kernel gives them. The
// output is libargon2's for the same inputs; libargon2 stays for CPUs without AVX2.
#pragma once

#include <cstdint>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/primitive_error.hpp"

namespace quillbox::crypto {

struct Argon2idInputs {
  ByteView password;
  ByteView salt;
  ByteView secret;      // the optional key K
  ByteView associated;  // the optional associated data X
  std::uint32_t time = 0;
  std::uint32_t memory_kib = 0;
  std::uint32_t lanes = 0;
  std::size_t length = 0;
};

// Whether this CPU runs the AVX2 derivation.
bool argon2id_avx2_available();

// Whether the inputs are ones libargon2 accepts: the derivation below takes no others.
bool argon2id_inputs_valid(const Argon2idInputs& inputs);

// The derivation; the inputs must be valid and AVX2 available. Fails only when the memory or
// the key cannot be had.
Result<SecretBytes, PrimitiveError> argon2id_avx2(const Argon2idInputs& inputs);

}  // namespace quillbox::crypto
