// The scrypt passphrase stanza of age v1: "-> scrypt <salt> <log2 N>", 32-byte body.
//
// key = scrypt(passphrase, "age-encryption.org/v1/scrypt" || salt, N = 2^logN, r = 8, p = 1);
// body = ChaCha20-Poly1305 seal of the file key under that key and a zero nonce. The stanza is
// always the only one of its file.
#pragma once

#include "crypto/age/stanza.hpp"

namespace quillbox::crypto::age {

class ScryptRecipient final : public StanzaRecipient {
 public:
  ScryptRecipient(ByteView passphrase, unsigned log_n) : passphrase_(passphrase), log_n_(log_n) {}
  RecipientClass recipient_class() const override { return RecipientClass::kPassphrase; }
  Result<std::vector<Stanza>, PrimitiveError> wrap(ByteView file_key,
                                                   RandomSource& random) override;

 private:
  SecretBytes passphrase_;
  unsigned log_n_;
};

class ScryptIdentity final : public StanzaIdentity {
 public:
  // A stanza asking for more than 2^max_log_n work is refused before any derivation: an
  // untrusted file must not choose how much memory and time opening it costs.
  ScryptIdentity(ByteView passphrase, unsigned max_log_n)
      : passphrase_(passphrase), max_log_n_(max_log_n) {}
  Result<std::optional<SecretBytes>, CryptoError> unwrap(std::span<const Stanza> stanzas) override;

 private:
  SecretBytes passphrase_;
  unsigned max_log_n_;
};

}  // namespace quillbox::crypto::age
