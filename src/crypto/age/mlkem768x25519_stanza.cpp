// Placeholder until ML-KEM-768 lands: hybrid identities do not parse, hybrid recipients parse
// (by size) but cannot seal, and no hybrid stanza is ever opened.
#include "crypto/age/mlkem768x25519_stanza.hpp"

namespace quillbox::crypto::age {
namespace {

class UnavailableRecipient final : public StanzaRecipient {
 public:
  RecipientClass recipient_class() const override { return RecipientClass::kPostQuantum; }
  Result<std::vector<Stanza>, PrimitiveError> wrap(ByteView, RandomSource&) override {
    return unexpected(PrimitiveError::kBackend);
  }
};

class UnavailableIdentity final : public StanzaIdentity {
 public:
  Result<std::optional<SecretBytes>, CryptoError> unwrap(std::span<const Stanza>) override {
    return std::optional<SecretBytes>();
  }
};

}  // namespace

Result<Bytes, PrimitiveError> hybrid_public_key(ByteView) {
  return unexpected(PrimitiveError::kBackend);
}

bool is_valid_hybrid_public_key(ByteView key) { return key.size() == kHybridPublicKeySize; }

std::unique_ptr<StanzaRecipient> make_hybrid_recipient(ByteView) {
  return std::make_unique<UnavailableRecipient>();
}

std::unique_ptr<StanzaIdentity> make_hybrid_identity(ByteView, ByteView) {
  return std::make_unique<UnavailableIdentity>();
}

}  // namespace quillbox::crypto::age
