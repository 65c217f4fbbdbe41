#include "crypto/age/x25519_stanza.hpp"

#include "base/base64.hpp"
#include "crypto/aead.hpp"
#include "crypto/mac.hpp"

namespace quillbox::crypto::age {
namespace {

constexpr std::string_view kType = "X25519";
constexpr std::string_view kLabel = "age-encryption.org/v1/X25519";
constexpr std::uint8_t kZeroNonce[kAeadNonceSize] = {};

SecretBytes wrap_key(ByteView shared, ByteView share, ByteView recipient) {
  Bytes salt(share.begin(), share.end());
  salt.insert(salt.end(), recipient.begin(), recipient.end());
  return hkdf_sha256(shared, salt, as_bytes(kLabel), 32);
}

}  // namespace

Result<std::vector<Stanza>, PrimitiveError> X25519Recipient::wrap(ByteView file_key,
                                                                  RandomSource& random) {
  X25519KeyPair ephemeral = TRY(x25519_generate(random));
  SecretBytes shared = TRY(x25519(ephemeral.secret.span(), ephemeral.public_key, key_));
  SecretBytes key = wrap_key(shared.span(), ephemeral.public_key, key_);
  Aead aead = TRY(Aead::create(AeadAlgorithm::kChaCha20Poly1305, key.span()));
  Stanza stanza;
  stanza.type = kType;
  stanza.args.push_back(base64_encode(ephemeral.public_key, kBase64RawStd));
  stanza.body = TRY(aead.seal(kZeroNonce, file_key));
  std::vector<Stanza> stanzas;
  stanzas.push_back(std::move(stanza));
  return stanzas;
}

Result<std::optional<SecretBytes>, CryptoError> X25519Identity::unwrap(
    std::span<const Stanza> stanzas) {
  for (const auto& stanza : stanzas) {
    if (stanza.type != kType) continue;
    // A malformed X25519 stanza ends the decryption rather than being passed over.
    if (stanza.args.size() != 1 || stanza.body.size() != kFileKeySize + kAeadTagSize) {
      return unexpected(CryptoErrorCode::kDecryptionFailed);
    }
    auto share = base64_decode(stanza.args[0], kBase64RawStd);
    if (!share || share->size() != kX25519KeySize) {
      return unexpected(CryptoErrorCode::kDecryptionFailed);
    }
    auto shared = x25519(secret_.span(), public_key_, *share);
    if (!shared) return unexpected(CryptoErrorCode::kDecryptionFailed);
    SecretBytes key = wrap_key(shared->span(), *share, public_key_);
    auto aead = Aead::create(AeadAlgorithm::kChaCha20Poly1305, key.span());
    if (!aead) return unexpected(CryptoErrorCode::kDecryptionFailed);
    auto file_key = aead->open(kZeroNonce, stanza.body);
    if (file_key) return std::optional<SecretBytes>(std::move(*file_key));
    // Sealed to another recipient: try the next stanza.
  }
  return std::optional<SecretBytes>();
}

}  // namespace quillbox::crypto::age
