// The system's own passphrase stanza:
//
//   -> argon2id <salt: 16 bytes, unpadded base64> t=<passes>,m=<KiB>,p=<lanes>
//   <body: 12-byte nonce || ChaCha20-Poly1305 seal of the 16-byte file key, 44 bytes>
//
// under the key derive_argon2id_key(passphrase, salt, parameters). Its header holds no other
// stanza. The resource policy bounds what opening one file may cost: at most 4 argon2id stanzas,
// each within the current policy, and a total work of 524288 KiB-passes (33554432 for the
// historical identities the key-derivation migration opens).
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "crypto/age/argon2id_admission.hpp"
#include "crypto/age/identities.hpp"
#include "crypto/age/stanza.hpp"

namespace quillbox::crypto {

// "t=..,m=..,p.." with the three keys once each in any order, decimal values; then the bounds.
Result<Argon2idParams, CryptoError> parse_argon2id_params(std::string_view text);
std::string format_argon2id_params(const Argon2idParams& params);

// The shape and policy checks of a header's argon2id stanzas (other stanzas are ignored).
Result<void, CryptoError> validate_argon2id_stanzas(std::span<const age::Stanza> stanzas,
                                                    bool legacy);

class Argon2idRecipient final : public age::StanzaRecipient {
 public:
  // key: the derived 32-byte stanza key, wiped when the recipient goes.
  Argon2idRecipient(SecretBytes key, const std::array<std::uint8_t, 16>& salt,
                    const Argon2idParams& params)
      : key_(std::move(key)), salt_(salt), params_(params) {}
  age::RecipientClass recipient_class() const override { return age::RecipientClass::kPassphrase; }
  Result<std::vector<age::Stanza>, PrimitiveError> wrap(ByteView file_key,
                                                        RandomSource& random) override;

 private:
  SecretBytes key_;
  std::array<std::uint8_t, 16> salt_;
  Argon2idParams params_;
};

class Argon2idIdentity final : public age::StanzaIdentity {
 public:
  Argon2idIdentity(const Passphrase& passphrase, bool legacy, Argon2idBudget& budget)
      : passphrase_(passphrase.clone()), legacy_(legacy), budget_(budget) {}
  // A policy, bounds, input or admission error ends the decryption with that error; a stanza
  // sealed under another passphrase is passed over; none opening is "decryption failed".
  Result<std::optional<SecretBytes>, CryptoError> unwrap(
      std::span<const age::Stanza> stanzas) override;

 private:
  Passphrase passphrase_;
  bool legacy_;
  Argon2idBudget& budget_;
};

}  // namespace quillbox::crypto
