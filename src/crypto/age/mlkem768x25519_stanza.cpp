#include "crypto/age/mlkem768x25519_stanza.hpp"

#include <optional>
#include <string_view>

#include "base/base64.hpp"
#include "crypto/aead.hpp"
#include "crypto/hpke.hpp"
#include "crypto/mlkem768x25519.hpp"

namespace quillbox::crypto::age {
namespace {

constexpr std::string_view kType = "mlkem768x25519";
constexpr std::string_view kHpkeInfo = "age-encryption.org/mlkem768x25519";

static_assert(kHybridSeedSize == kMlKem768X25519SeedSize);
static_assert(kHybridPublicKeySize == kMlKem768X25519PublicKeySize);

class HybridRecipient final : public StanzaRecipient {
 public:
  explicit HybridRecipient(ByteView public_key)
      : public_key_(public_key.begin(), public_key.end()) {}
  RecipientClass recipient_class() const override { return RecipientClass::kPostQuantum; }

  Result<std::vector<Stanza>, PrimitiveError> wrap(ByteView file_key,
                                                   RandomSource& random) override {
    MlKem768X25519Encapsulation sealed = TRY(mlkem768x25519_encapsulate(public_key_, random));
    Stanza stanza;
    stanza.type = kType;
    stanza.args.push_back(base64_encode(sealed.ciphertext, kBase64RawStd));
    stanza.body = TRY(hpke_seal_base(kMlKem768X25519HpkeKemId, sealed.shared_secret.span(),
                                     as_bytes(kHpkeInfo), file_key));
    std::vector<Stanza> stanzas;
    stanzas.push_back(std::move(stanza));
    return stanzas;
  }

 private:
  Bytes public_key_;
};

class HybridIdentity final : public StanzaIdentity {
 public:
  explicit HybridIdentity(HybridKey key) : key_(std::move(key)) {}

  Result<std::optional<SecretBytes>, CryptoError> unwrap(std::span<const Stanza> stanzas) override {
    for (const auto& stanza : stanzas) {
      if (stanza.type != kType) continue;
      // A malformed hybrid stanza ends the decryption rather than being passed over.
      if (stanza.args.size() != 1 || stanza.body.size() != kFileKeySize + kAeadTagSize) {
        return unexpected(CryptoErrorCode::kDecryptionFailed);
      }
      auto ciphertext = base64_decode(stanza.args[0], kBase64RawStd);
      if (!ciphertext || ciphertext->size() != kMlKem768X25519CiphertextSize) {
        return unexpected(CryptoErrorCode::kDecryptionFailed);
      }
      // A low-order X25519 share fails here.
      auto shared = key_->decapsulate(*ciphertext);
      if (!shared) return unexpected(CryptoErrorCode::kDecryptionFailed);
      auto file_key = hpke_open_base(kMlKem768X25519HpkeKemId, shared->span(), as_bytes(kHpkeInfo),
                                     stanza.body);
      if (file_key) return std::optional<SecretBytes>(std::move(*file_key));
      // Sealed to another recipient: try the next stanza.
    }
    return std::optional<SecretBytes>();
  }

 private:
  HybridKey key_;
};

}  // namespace

Result<HybridKey, PrimitiveError> expand_hybrid_seed(ByteView seed) {
  return std::make_shared<const MlKem768X25519PrivateKey>(
      TRY(MlKem768X25519PrivateKey::from_seed(seed)));
}

bool is_valid_hybrid_public_key(ByteView key) { return mlkem768x25519_public_key_valid(key); }

std::unique_ptr<StanzaRecipient> make_hybrid_recipient(ByteView public_key) {
  return std::make_unique<HybridRecipient>(public_key);
}

std::unique_ptr<StanzaIdentity> make_hybrid_identity(HybridKey key) {
  return std::make_unique<HybridIdentity>(std::move(key));
}

}  // namespace quillbox::crypto::age
