#include "crypto/age/identities.hpp"

#include "base/bech32.hpp"
#include "base/panic.hpp"
#include "base/unicode_space.hpp"
#include "crypto/age/mlkem768x25519_stanza.hpp"
#include "crypto/age/x25519_stanza.hpp"
#include "crypto/hash.hpp"

namespace quillbox::crypto {
namespace {

constexpr std::string_view kX25519SecretHrp = "AGE-SECRET-KEY-";
constexpr std::string_view kHybridSecretHrp = "AGE-SECRET-KEY-PQ-";
constexpr std::string_view kX25519Hrp = "age";
constexpr std::string_view kHybridHrp = "age1pq";
constexpr std::string_view kX25519SecretPrefix = "AGE-SECRET-KEY-1";
constexpr std::string_view kHybridSecretPrefix = "AGE-SECRET-KEY-PQ-1";

std::string_view hrp_of(KeyKind kind) { return kind == KeyKind::kX25519 ? kX25519Hrp : kHybridHrp; }

// One identity text. The prefix picks the kind, and a damaged hybrid key is not retried as an
// X25519 one.
Result<Identity, CryptoError> parse_one_identity(std::string_view token) {
  const CryptoError invalid = CryptoErrorCode::kInvalidIdentity;
  bool hybrid = token.starts_with(kHybridSecretPrefix);
  if (!hybrid && !token.starts_with(kX25519SecretPrefix)) return unexpected(invalid);
  auto decoded = bech32_decode_secret(token);
  std::string_view hrp = hybrid ? kHybridSecretHrp : kX25519SecretHrp;
  // The human-readable part is compared as written: a lower-case identity is refused.
  if (!decoded || decoded->hrp != hrp || decoded->data.size() != 32) return unexpected(invalid);
  auto identity = hybrid ? Identity::from_hybrid_seed(decoded->data.span())
                         : Identity::from_x25519_secret(decoded->data.span());
  if (!identity) return unexpected(invalid);
  return std::move(*identity);
}

}  // namespace

Recipient Recipient::x25519(const X25519PublicKey& key) {
  return Recipient(KeyKind::kX25519, Bytes(key.begin(), key.end()));
}

Recipient Recipient::hybrid(ByteView key) {
  return Recipient(KeyKind::kHybrid, Bytes(key.begin(), key.end()));
}

std::unique_ptr<age::StanzaRecipient> Recipient::stanza_recipient() const {
  switch (kind_) {
    case KeyKind::kX25519: {
      X25519PublicKey key;
      std::copy(key_.begin(), key_.end(), key.begin());
      return std::make_unique<age::X25519Recipient>(key);
    }
    case KeyKind::kHybrid:
      return age::make_hybrid_recipient(key_);
  }
  return nullptr;
}

Result<Identity, PrimitiveError> Identity::from_x25519_secret(ByteView scalar) {
  X25519PublicKey public_key = TRY(x25519_public_key(scalar));
  return Identity(KeyKind::kX25519, SecretBytes(scalar),
                  Bytes(public_key.begin(), public_key.end()));
}

Result<Identity, PrimitiveError> Identity::from_hybrid_seed(ByteView seed) {
  if (seed.size() != age::kHybridSeedSize) return unexpected(PrimitiveError::kInvalidInput);
  age::HybridKey key = TRY(age::expand_hybrid_seed(seed));
  Bytes public_key(key->public_key().begin(), key->public_key().end());
  return Identity(KeyKind::kHybrid, SecretBytes(seed), std::move(public_key), std::move(key));
}

Recipient Identity::recipient() const {
  if (kind_ == KeyKind::kHybrid) return Recipient::hybrid(public_key_);
  X25519PublicKey key;
  std::copy(public_key_.begin(), public_key_.end(), key.begin());
  return Recipient::x25519(key);
}

std::unique_ptr<age::StanzaIdentity> Identity::stanza_identity() const {
  switch (kind_) {
    case KeyKind::kX25519: {
      X25519PublicKey key;
      std::copy(public_key_.begin(), public_key_.end(), key.begin());
      return std::make_unique<age::X25519Identity>(secret_.span(), key);
    }
    case KeyKind::kHybrid:
      return age::make_hybrid_identity(hybrid_key_);
  }
  return nullptr;
}

IdentityList IdentityList::clone() const {
  std::vector<Identity> extras;
  extras.reserve(extras_.size());
  for (const auto& e : extras_) extras.push_back(e.clone());
  return IdentityList(primary_.clone(), std::move(extras));
}

std::vector<std::unique_ptr<age::StanzaIdentity>> IdentityList::stanza_identities() const {
  std::vector<std::unique_ptr<age::StanzaIdentity>> out;
  out.push_back(primary_.stanza_identity());
  for (const auto& e : extras_) out.push_back(e.stanza_identity());
  return out;
}

Passphrase new_passphrase(ByteView bytes) { return Passphrase(bytes); }

Result<Identity, PrimitiveError> generate_x25519_identity(RandomSource& random) {
  X25519KeyPair pair = TRY(x25519_generate(random));
  return Identity::from_x25519_secret(pair.secret.span());
}

Result<Identity, PrimitiveError> generate_identity(KeyKind kind, RandomSource& random) {
  if (kind == KeyKind::kX25519) return generate_x25519_identity(random);
  SecretBytes seed(age::kHybridSeedSize);
  TRY(random.fill(seed.span()));
  return Identity::from_hybrid_seed(seed.span());
}

Result<IdentityList, CryptoError> parse_identity(std::string_view text) {
  std::vector<std::string_view> tokens = split_unicode_space(text);
  if (tokens.empty()) return unexpected(CryptoErrorCode::kInvalidIdentity);
  Identity primary = TRY(parse_one_identity(tokens.front()));
  std::vector<Identity> extras;
  for (std::size_t i = 1; i < tokens.size(); ++i)
    extras.push_back(TRY(parse_one_identity(tokens[i])));
  return IdentityList(std::move(primary), std::move(extras));
}

SecretString identity_secret_string(const IdentityList& identities) {
  const Identity& primary = identities.primary();
  std::string_view hrp = primary.is_hybrid() ? kHybridSecretHrp : kX25519SecretHrp;
  auto text = bech32_encode_secret(hrp, primary.secret_key());
  if (!text) panic("identity text: invalid human-readable part");
  return std::move(*text);
}

std::string identity_to_recipient(const IdentityList& identities) {
  return format_recipient(identities.primary().recipient());
}

std::vector<bool> identity_kinds(std::span<const Identity> identities) {
  std::vector<bool> kinds;
  kinds.reserve(identities.size());
  for (const auto& identity : identities) kinds.push_back(identity.is_hybrid());
  return kinds;
}

Result<Recipient, CryptoError> parse_recipient(std::string_view text) {
  const CryptoError invalid = CryptoErrorCode::kInvalidRecipient;
  KeyKind kind = text.starts_with("age1pq1") ? KeyKind::kHybrid : KeyKind::kX25519;
  if (!text.starts_with("age1")) return unexpected(invalid);
  auto decoded = bech32_decode(text);
  // Compared as written: an upper-case recipient is refused.
  if (!decoded || decoded->hrp != hrp_of(kind)) return unexpected(invalid);
  if (kind == KeyKind::kX25519) {
    if (decoded->data.size() != kX25519KeySize) return unexpected(invalid);
    X25519PublicKey key;
    std::copy(decoded->data.begin(), decoded->data.end(), key.begin());
    return Recipient::x25519(key);
  }
  if (!age::is_valid_hybrid_public_key(decoded->data)) return unexpected(invalid);
  return Recipient::hybrid(decoded->data);
}

void format_recipient(const Recipient& recipient, std::string& out) {
  auto text = bech32_encode(hrp_of(recipient.kind()), recipient.key());
  if (!text) panic("recipient text: invalid human-readable part");
  out += *text;
}

std::string format_recipient(const Recipient& recipient) {
  std::string out;
  format_recipient(recipient, out);
  return out;
}

std::string recipient_fingerprint(std::string_view text) {
  std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty()) return {};
  Sha256Digest digest = sha256(as_bytes(trimmed));
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i != 0 && i % 2 == 0) out.push_back(' ');
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 0x0f]);
  }
  return out;
}

bool is_fingerprint_text(std::string_view text) {
  if (text.size() != 39) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i % 5 == 4) {
      if (c != ' ') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace quillbox::crypto
