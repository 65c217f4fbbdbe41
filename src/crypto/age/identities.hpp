// Identities (secret keys) and recipients (public keys) of the two age key kinds, X25519 and the
// hybrid mlkem768x25519, with their text forms:
//
//   X25519 identity   AGE-SECRET-KEY-1...     bech32, upper case, of the 32-byte scalar
//   X25519 recipient  age1...                 bech32, lower case, of the 32-byte public key
//   hybrid identity   AGE-SECRET-KEY-PQ-1...  bech32, upper case, of the 32-byte seed
//   hybrid recipient  age1pq1...              bech32, lower case, of the 1216-byte key
//
// An identity carries its public key, derived once when it is made, so printing it never fails;
// a hybrid identity also keeps the keys its seed expands to, so no decryption expands it again.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/age/stanza.hpp"
#include "crypto/crypto_error.hpp"
#include "crypto/random.hpp"
#include "crypto/x25519.hpp"

namespace quillbox::crypto {

enum class KeyKind : std::uint8_t { kX25519, kHybrid };

class MlKem768X25519PrivateKey;

class Recipient {
 public:
  static Recipient x25519(const X25519PublicKey& key);
  // 1216 bytes: the ML-KEM-768 encapsulation key, then the X25519 public key. Not checked here;
  // parse_recipient checks.
  static Recipient hybrid(ByteView key);

  KeyKind kind() const { return kind_; }
  ByteView key() const { return key_; }
  // The recipient object that seals a file key to this key.
  std::unique_ptr<age::StanzaRecipient> stanza_recipient() const;

  friend bool operator==(const Recipient& a, const Recipient& b) {
    return a.kind_ == b.kind_ && a.key_ == b.key_;
  }

 private:
  Recipient(KeyKind kind, Bytes key) : kind_(kind), key_(std::move(key)) {}
  KeyKind kind_;
  Bytes key_;
};

class Identity {
 public:
  static Result<Identity, PrimitiveError> from_x25519_secret(ByteView scalar);
  static Result<Identity, PrimitiveError> from_hybrid_seed(ByteView seed);

  KeyKind kind() const { return kind_; }
  bool is_hybrid() const { return kind_ == KeyKind::kHybrid; }
  // The X25519 scalar or the hybrid seed, 32 bytes.
  ByteView secret_key() const { return secret_.span(); }
  Recipient recipient() const;
  Identity clone() const { return Identity(kind_, secret_.clone(), public_key_, hybrid_key_); }
  // The identity object that finds a file key sealed to this identity.
  std::unique_ptr<age::StanzaIdentity> stanza_identity() const;

 private:
  Identity(KeyKind kind, SecretBytes secret, Bytes public_key,
           std::shared_ptr<const MlKem768X25519PrivateKey> hybrid_key = nullptr)
      : kind_(kind),
        secret_(std::move(secret)),
        public_key_(std::move(public_key)),
        hybrid_key_(std::move(hybrid_key)) {}
  KeyKind kind_;
  SecretBytes secret_;
  Bytes public_key_;
  // Shared by clones; only read once made.
  std::shared_ptr<const MlKem768X25519PrivateKey> hybrid_key_;
};

// The decryption keys of an unlocked vault: the primary identity (the vault's own key, which
// also keys the identity-keyed digests and the search-index seal) and decrypt-only extras.
class IdentityList {
 public:
  explicit IdentityList(Identity primary, std::vector<Identity> extras = {})
      : primary_(std::move(primary)), extras_(std::move(extras)) {}

  const Identity& primary() const { return primary_; }
  const std::vector<Identity>& extras() const { return extras_; }
  IdentityList clone() const;
  // The stanza identities in the order decryption offers them: primary first, then extras.
  std::vector<std::unique_ptr<age::StanzaIdentity>> stanza_identities() const;

 private:
  Identity primary_;
  std::vector<Identity> extras_;
};

// A passphrase in a buffer of its own, wiped when released.
class Passphrase {
 public:
  explicit Passphrase(ByteView bytes) : bytes_(bytes) {}
  ByteView bytes() const { return bytes_.span(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  Passphrase clone() const { return Passphrase(bytes()); }

 private:
  SecretBytes bytes_;
};

Passphrase new_passphrase(ByteView bytes);

Result<Identity, PrimitiveError> generate_x25519_identity(RandomSource& random = system_random());
// A new identity of the kind: X25519 from a random scalar, hybrid from a random seed.
Result<Identity, PrimitiveError> generate_identity(KeyKind kind,
                                                   RandomSource& random = system_random());

// The content of an identity file or cached identity: white-space separated identity texts, the
// first one primary. "invalid identity" for anything else.
Result<IdentityList, CryptoError> parse_identity(std::string_view text);
// The text form of the primary identity; the caller wipes it by letting it go.
SecretString identity_secret_string(const IdentityList& identities);
// The recipient text of the primary identity.
std::string identity_to_recipient(const IdentityList& identities);
// For each identity, whether it is hybrid.
std::vector<bool> identity_kinds(std::span<const Identity> identities);

// Exactly one recipient text, no surrounding white space. "invalid recipient" otherwise.
Result<Recipient, CryptoError> parse_recipient(std::string_view text);
void format_recipient(const Recipient& recipient, std::string& out);
std::string format_recipient(const Recipient& recipient);

// The first 16 bytes of SHA-256 of the trimmed text as eight space-separated groups of four
// upper-case hex digits ("" for an empty text).
std::string recipient_fingerprint(std::string_view text);
bool is_fingerprint_text(std::string_view text);

}  // namespace quillbox::crypto
