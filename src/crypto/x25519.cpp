#include "crypto/x25519.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "crypto/mac.hpp"
#include "crypto/openssl_setup.hpp"

namespace quillbox::crypto {
namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

PkeyPtr private_key(ByteView secret) {
  prepare_openssl();
  return PkeyPtr(
      EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, secret.data(), secret.size()));
}

// With the public key given, OpenSSL does not derive it again: importing a bare private key costs
// a base-point multiplication, about as much as the key agreement itself.
PkeyPtr key_pair(ByteView secret, ByteView public_key) {
  prepare_openssl();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr);
  if (ctx == nullptr) return nullptr;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PRIV_KEY,
                                        const_cast<std::uint8_t*>(secret.data()), secret.size()),
      OSSL_PARAM_construct_octet_string(
          OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(public_key.data()), public_key.size()),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata_init(ctx) != 1 ||
      EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params) != 1) {
    key = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  return PkeyPtr(key);
}

Result<SecretBytes, PrimitiveError> derive(PkeyPtr own, ByteView peer_public) {
  PkeyPtr peer(EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, peer_public.data(),
                                              peer_public.size()));
  if (!own || !peer) return unexpected(PrimitiveError::kBackend);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr);
  if (ctx == nullptr) return unexpected(PrimitiveError::kBackend);
  SecretBytes shared(kX25519KeySize);
  std::size_t len = shared.size();
  bool ok = EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer.get()) == 1 &&
            EVP_PKEY_derive(ctx, shared.data(), &len) == 1 && len == kX25519KeySize;
  EVP_PKEY_CTX_free(ctx);
  // OpenSSL itself fails the derive for a small-order point; the check below makes the refusal
  // independent of that library detail.
  static const std::uint8_t kZero[kX25519KeySize] = {};
  if (!ok || constant_time_equal(shared.span(), kZero)) {
    return unexpected(PrimitiveError::kZeroSharedSecret);
  }
  return shared;
}

}  // namespace

Result<X25519KeyPair, PrimitiveError> x25519_generate(RandomSource& random) {
  SecretBytes secret(kX25519KeySize);
  TRY(random.fill(secret.span()));
  X25519PublicKey public_key = TRY(x25519_public_key(secret.span()));
  return X25519KeyPair{std::move(secret), public_key};
}

Result<X25519PublicKey, PrimitiveError> x25519_public_key(ByteView secret) {
  if (secret.size() != kX25519KeySize) return unexpected(PrimitiveError::kInvalidInput);
  PkeyPtr key = private_key(secret);
  if (!key) return unexpected(PrimitiveError::kBackend);
  X25519PublicKey out;
  std::size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) != 1 || len != out.size()) {
    return unexpected(PrimitiveError::kBackend);
  }
  return out;
}

Result<SecretBytes, PrimitiveError> x25519(ByteView secret, ByteView peer_public) {
  if (secret.size() != kX25519KeySize || peer_public.size() != kX25519KeySize) {
    return unexpected(PrimitiveError::kInvalidInput);
  }
  return derive(private_key(secret), peer_public);
}

Result<SecretBytes, PrimitiveError> x25519(ByteView secret, ByteView own_public,
                                           ByteView peer_public) {
  if (secret.size() != kX25519KeySize || own_public.size() != kX25519KeySize ||
      peer_public.size() != kX25519KeySize) {
    return unexpected(PrimitiveError::kInvalidInput);
  }
  return derive(key_pair(secret, own_public), peer_public);
}

}  // namespace quillbox::crypto
