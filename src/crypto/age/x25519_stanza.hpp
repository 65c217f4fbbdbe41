// The X25519 recipient stanza of age v1: "-> X25519 <ephemeral share>", 32-byte body.
//
// wrap key = HKDF-SHA-256(X25519(ephemeral, recipient), salt = share || recipient,
//                         "age-encryption.org/v1/X25519"); body = ChaCha20-Poly1305 seal of the
// file key under the wrap key and a zero nonce.
#pragma once

#include "crypto/age/stanza.hpp"
#include "crypto/x25519.hpp"

namespace quillbox::crypto::age {

class X25519Recipient final : public StanzaRecipient {
 public:
  explicit X25519Recipient(const X25519PublicKey& key) : key_(key) {}
  RecipientClass recipient_class() const override { return RecipientClass::kClassical; }
  Result<std::vector<Stanza>, PrimitiveError> wrap(ByteView file_key,
                                                   RandomSource& random) override;

 private:
  X25519PublicKey key_;
};

class X25519Identity final : public StanzaIdentity {
 public:
  // The secret scalar is copied; the public key is the one derived from it.
  X25519Identity(ByteView secret, const X25519PublicKey& public_key)
      : secret_(secret), public_key_(public_key) {}
  Result<std::optional<SecretBytes>, CryptoError> unwrap(std::span<const Stanza> stanzas) override;

 private:
  SecretBytes secret_;
  X25519PublicKey public_key_;
};

}  // namespace quillbox::crypto::age
