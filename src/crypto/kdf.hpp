// Password-based key derivation: scrypt (RFC 7914) and Argon2id (RFC 9106).
#pragma once

#include <cstdint>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/primitive_error.hpp"

namespace quillbox::crypto {

// scrypt with N = 2^log_n. The memory cap is computed from the parameters and passed to
// OpenSSL explicitly: its 32 MiB default refuses N = 2^15 with r = 8.
Result<SecretBytes, PrimitiveError> scrypt(ByteView passphrase, ByteView salt, unsigned log_n,
                                           std::uint32_t r, std::uint32_t p, std::size_t length);

struct Argon2idCost {
  std::uint32_t time;        // iterations
  std::uint32_t memory_kib;  // memory in KiB
  std::uint32_t lanes;       // parallelism; lanes are filled by threads
};

Result<SecretBytes, PrimitiveError> argon2id(ByteView passphrase, ByteView salt, Argon2idCost cost,
                                             std::size_t length);

}  // namespace quillbox::crypto
