#include "crypto/kdf.hpp"

#include <argon2.h>
#include <openssl/evp.h>

#include "crypto/argon2id_avx2.hpp"
#include "crypto/openssl_setup.hpp"

namespace quillbox::crypto {

Result<SecretBytes, PrimitiveError> scrypt(ByteView passphrase, ByteView salt, unsigned log_n,
                                           std::uint32_t r, std::uint32_t p, std::size_t length) {
  if (log_n == 0 || log_n >= 63 || r == 0 || p == 0 || length == 0) {
    return unexpected(PrimitiveError::kInvalidInput);
  }
  prepare_openssl();
  std::uint64_t n = std::uint64_t{1} << log_n;
  // OpenSSL needs 128 * r * (N + p + 2) bytes; leave room for its rounding.
  std::uint64_t blocks = n + p + 2;
  if (blocks > (UINT64_MAX - (1 << 20)) / 128 / r) return unexpected(PrimitiveError::kInvalidInput);
  std::uint64_t need = std::uint64_t{128} * r * blocks + (1 << 20);
  SecretBytes out(length);
  static const char kEmpty = 0;
  const char* pass =
      passphrase.empty() ? &kEmpty : reinterpret_cast<const char*>(passphrase.data());
  if (EVP_PBE_scrypt(pass, passphrase.size(), salt.data(), salt.size(), n, r, p, need, out.data(),
                     out.size()) != 1) {
    return unexpected(PrimitiveError::kBackend);
  }
  return out;
}

Result<SecretBytes, PrimitiveError> argon2id(ByteView passphrase, ByteView salt, Argon2idCost cost,
                                             std::size_t length) {
  if (length == 0) return unexpected(PrimitiveError::kInvalidInput);
  Argon2idInputs inputs{passphrase, salt, {}, {}, cost.time, cost.memory_kib, cost.lanes, length};
  // Inputs libargon2 refuses go to it, so that its refusal stays the one answer.
  if (argon2id_avx2_available() && argon2id_inputs_valid(inputs)) return argon2id_avx2(inputs);
  SecretBytes out(length);
  int rc = argon2id_hash_raw(cost.time, cost.memory_kib, cost.lanes, passphrase.data(),
                             passphrase.size(), salt.data(), salt.size(), out.data(), out.size());
  if (rc == ARGON2_MEMORY_ALLOCATION_ERROR || rc == ARGON2_THREAD_FAIL) {
    return unexpected(PrimitiveError::kBackend);
  }
  if (rc != ARGON2_OK) return unexpected(PrimitiveError::kInvalidInput);
  return out;
}

}  // namespace quillbox::crypto
