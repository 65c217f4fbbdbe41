#include "crypto/age/identity_secrets.hpp"

#include "base/hex.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "crypto/aead.hpp"
#include "crypto/age/age_file.hpp"
#include "crypto/age/argon2id_stanza.hpp"
#include "crypto/age/identity_file.hpp"
#include "crypto/age/stream.hpp"
#include "crypto/hash.hpp"
#include "crypto/mac.hpp"

namespace quillbox::crypto {
namespace {

// Part of the key of every stored search index: never change it.
constexpr std::string_view kSearchIndexLabel = "quillbox/search-index/v1";
static_assert(kSearchIndexLabel.size() == 24);

// The zero key's filler byte. Zero-key identity files exist only if opened with exactly this
// byte, so it never changes.
constexpr std::uint8_t kZeroKeyFiller = 0x00;

SecretBytes search_index_key(const IdentityList& identities, ByteView salt) {
  SecretString secret = identity_secret_string(identities);
  if (salt.empty()) {
    Sha256Digest digest = sha256(as_bytes(secret.view()));
    SecretBytes key(digest.data(), digest.size());
    secure_wipe(digest.data(), digest.size());
    return key;
  }
  return hkdf_sha256(as_bytes(secret.view()), salt, as_bytes(kSearchIndexLabel), 32);
}

// Whether one authority record is well formed (before anything is decrypted).
Result<void, CryptoError> check_record(const ZeroKeyAuthorityRecord& record) {
  const CryptoError invalid = CryptoErrorCode::kZeroKeyAuthorityInvalid;
  if (record.recipient) {
    std::string_view trimmed = trim_unicode_space(*record.recipient);
    if (trimmed.empty()) return unexpected(invalid);
    auto recipient = parse_recipient(trimmed);
    // Only the canonical text counts: two spellings of one key would be two authorities.
    if (!recipient || format_recipient(*recipient) != trimmed) return unexpected(invalid);
    if (record.fingerprint && (!is_fingerprint_text(*record.fingerprint) ||
                               *record.fingerprint != recipient_fingerprint(trimmed))) {
      return unexpected(invalid);
    }
    return {};
  }
  if (!record.fingerprint) return unexpected(CryptoErrorCode::kZeroKeyAuthorityMissing);
  if (trim_unicode_space(*record.fingerprint).empty() ||
      !is_fingerprint_text(*record.fingerprint)) {
    return unexpected(invalid);
  }
  return {};
}

}  // namespace

Result<Bytes, CryptoError> encrypt_search_index(ByteView plaintext, const IdentityList& identities,
                                                ByteView salt, RandomSource& random) {
  SecretBytes key = search_index_key(identities, salt);
  if (plaintext.empty()) return unexpected(CryptoErrorCode::kInvalidIndexInput);
  Bytes out(kAeadNonceSize + plaintext.size() + kAeadTagSize);
  auto nonce = std::span(out).first(kAeadNonceSize);
  if (!random.fill(nonce)) return unexpected(CryptoErrorCode::kCannotGenerateIndexNonce);
  auto aead = Aead::create(AeadAlgorithm::kChaCha20Poly1305, key.span());
  if (!aead || !aead->seal(nonce, plaintext, {}, std::span(out).subspan(kAeadNonceSize))) {
    return unexpected(CryptoErrorCode::kCannotEncryptIndex);
  }
  return out;
}

SecretBytes identity_list_key(const IdentityList& identities, ByteView salt,
                              std::string_view label) {
  SecretBytes material(as_bytes(identity_secret_string(identities).view()));
  for (const Identity& extra : identities.extras()) {
    material.push_back(extra.is_hybrid() ? 1 : 0);
    material.append(extra.secret_key());
  }
  return hkdf_sha256(material.span(), salt, as_bytes(label), 32);
}

std::string identity_hmac(const IdentityList& identities, ByteView data) {
  SecretString secret = identity_secret_string(identities);
  Sha256Digest key = sha256(as_bytes(secret.view()));
  Sha256Digest mac = hmac_sha256(key, data);
  secure_wipe(key.data(), key.size());
  return hex_encode(mac);
}

Result<IdentityList, CryptoError> check_zero_key_authority(
    ByteView envelope, std::size_t zero_key_length, std::span<const ZeroKeyAuthorityRecord> records,
    Argon2idBudget& budget) {
  if (records.empty()) return unexpected(CryptoErrorCode::kZeroKeyAuthorityInvalid);
  for (const auto& record : records) TRY(check_record(record));
  SecretBytes plaintext = TRY(open_zero_key_envelope(envelope, zero_key_length, budget));
  return match_zero_key_identity(plaintext.span(), records);
}

Result<SecretBytes, CryptoError> open_zero_key_envelope(ByteView envelope,
                                                        std::size_t zero_key_length,
                                                        Argon2idBudget& budget) {
  if (zero_key_length < 1 || zero_key_length > kMaxZeroKeyLength) {
    return unexpected(CryptoErrorCode::kZeroKeyLengthInvalid);
  }
  SecretBytes zero_key(zero_key_length);
  std::fill(zero_key.begin(), zero_key.end(), kZeroKeyFiller);
  const CryptoError not_opened = CryptoErrorCode::kZeroKeyDecryptionFailed;

  if (auto failure = check_envelope_header_limits(envelope)) {
    return unexpected(failure->code() == CryptoErrorCode::kMalformedArgon2idStanza ? *failure
                                                                                   : not_opened);
  }
  auto parsed = read_envelope_header(envelope);
  if (!parsed) return unexpected(not_opened);
  std::vector<std::unique_ptr<age::StanzaIdentity>> identities;
  identities.push_back(
      std::make_unique<Argon2idIdentity>(Passphrase(zero_key.span()), false, budget));
  auto file_key = age::unwrap_file_key(*parsed, identities);
  if (!file_key) {
    // Admission, policy and stanza-shape errors keep their own texts.
    return unexpected(file_key.error().code() == CryptoErrorCode::kDecryptionFailed
                          ? not_opened
                          : file_key.error());
  }
  SecretBytes key = age::payload_key(file_key->span(), parsed->nonce);
  auto plaintext = age::open_payload(key.span(), parsed->payload, std::nullopt);
  if (!plaintext) return unexpected(CryptoErrorCode::kZeroKeyRecoveryFailed);
  return std::move(*plaintext);
}

Result<IdentityList, CryptoError> match_zero_key_identity(
    ByteView plaintext, std::span<const ZeroKeyAuthorityRecord> records) {
  const CryptoError failed = CryptoErrorCode::kZeroKeyRecoveryFailed;
  std::string_view text = as_text(plaintext);
  if (!is_valid_utf8(text)) return unexpected(failed);
  auto identities = parse_identity(trim_unicode_space(text));
  if (!identities) return unexpected(failed);
  std::string recipient = identity_to_recipient(*identities);
  std::string fingerprint = recipient_fingerprint(recipient);
  for (const auto& record : records) {
    bool recipient_matches =
        !record.recipient || trim_unicode_space(*record.recipient) == recipient;
    bool fingerprint_matches = !record.fingerprint || *record.fingerprint == fingerprint;
    if (recipient_matches && fingerprint_matches) return std::move(*identities);
  }
  return unexpected(failed);
}

}  // namespace quillbox::crypto
