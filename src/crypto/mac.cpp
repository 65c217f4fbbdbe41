#include "crypto/mac.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <mutex>

#include "base/panic.hpp"
#include "crypto/openssl_setup.hpp"
#include "crypto/openssl_util.hpp"

namespace quillbox::crypto {
namespace {

EVP_MAC* hmac_algorithm() {
  static EVP_MAC* mac = [] {
    prepare_openssl();
    EVP_MAC* fetched = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (fetched == nullptr) panic("openssl algorithm missing");
    return fetched;
  }();
  return mac;
}

EVP_KDF* hkdf_algorithm() {
  static EVP_KDF* kdf = [] {
    prepare_openssl();
    EVP_KDF* fetched = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (fetched == nullptr) panic("openssl algorithm missing");
    return fetched;
  }();
  return kdf;
}

// OpenSSL takes non-const pointers in parameters but only reads them, and treats a null
// pointer as "not set" even for an empty value.
std::uint8_t* param_bytes(ByteView bytes) {
  static std::uint8_t empty = 0;
  return bytes.empty() ? &empty : const_cast<std::uint8_t*>(bytes.data());
}

SecretBytes run_hkdf(int mode, ByteView key, ByteView salt, ByteView info, std::size_t length) {
  if (length == 0 || length > 255 * 32) panic("hkdf: invalid output length");
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(hkdf_algorithm());
  if (ctx == nullptr) panic("hkdf: out of memory");
  char digest[] = "SHA2-256";
  auto* key_ptr = param_bytes(key);
  auto* salt_ptr = param_bytes(salt);
  auto* info_ptr = param_bytes(info);
  OSSL_PARAM params[6];
  int n = 0;
  params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key_ptr, key.size());
  if (mode != EVP_KDF_HKDF_MODE_EXPAND_ONLY) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt_ptr, salt.size());
  }
  if (mode != EVP_KDF_HKDF_MODE_EXTRACT_ONLY) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info_ptr, info.size());
  }
  params[n] = OSSL_PARAM_construct_end();
  SecretBytes out(length);
  int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) panic("hkdf: derivation failed");
  return out;
}

}  // namespace

struct Hmac::State {
  EVP_MAC_CTX* ctx = nullptr;
  ~State() { EVP_MAC_CTX_free(ctx); }
};

Hmac::Hmac(HashAlgorithm algorithm, ByteView key) : state_(new State) {
  state_->ctx = EVP_MAC_CTX_new(hmac_algorithm());
  if (state_->ctx == nullptr) panic("hmac: out of memory");
  char* name = const_cast<char*>(digest_name(algorithm));
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, name, 0),
                         OSSL_PARAM_construct_end()};
  // An empty key is legal for HMAC; OpenSSL wants a non-null pointer for it.
  static const std::uint8_t kEmpty = 0;
  const std::uint8_t* key_ptr = key.empty() ? &kEmpty : key.data();
  detail::check_openssl(EVP_MAC_init(state_->ctx, key_ptr, key.size(), params));
}

Hmac::~Hmac() = default;
Hmac::Hmac(Hmac&&) noexcept = default;
Hmac& Hmac::operator=(Hmac&&) noexcept = default;

Hmac& Hmac::update(ByteView data) {
  detail::check_openssl(EVP_MAC_update(state_->ctx, data.data(), data.size()));
  return *this;
}

Bytes Hmac::finish() {
  Bytes out(EVP_MAC_CTX_get_mac_size(state_->ctx));
  std::size_t len = 0;
  detail::check_openssl(EVP_MAC_final(state_->ctx, out.data(), &len, out.size()));
  out.resize(len);
  return out;
}

Bytes hmac(HashAlgorithm algorithm, ByteView key, ByteView data) {
  return Hmac(algorithm, key).update(data).finish();
}

Sha256Digest hmac_sha256(ByteView key, ByteView data) {
  Bytes mac = hmac(HashAlgorithm::kSha256, key, data);
  Sha256Digest out;
  std::copy(mac.begin(), mac.end(), out.begin());
  return out;
}

SecretBytes hkdf_sha256_extract(ByteView salt, ByteView ikm) {
  return run_hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, ikm, salt, {}, 32);
}

SecretBytes hkdf_sha256_expand(ByteView prk, ByteView info, std::size_t length) {
  return run_hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk, {}, info, length);
}

SecretBytes hkdf_sha256(ByteView ikm, ByteView salt, ByteView info, std::size_t length) {
  return run_hkdf(EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND, ikm, salt, info, length);
}

bool constant_time_equal(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace quillbox::crypto
