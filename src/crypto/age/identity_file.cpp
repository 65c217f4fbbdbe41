#include "crypto/age/identity_file.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "crypto/age/age_file.hpp"
#include "crypto/age/argon2id_stanza.hpp"
#include "crypto/age/header_profile.hpp"
#include "crypto/age/scrypt_stanza.hpp"
#include "crypto/age/stream.hpp"

namespace quillbox::crypto {
namespace {

constexpr std::size_t kStrictHeaderBytes = 16384;
constexpr std::size_t kStrictLine = 1024;
constexpr std::size_t kStrictStanzas = 1024;
// A historical identity is one key or a few; anything longer is not an identity file.
constexpr std::size_t kLegacyPlaintextLimit = 1024;

bool contains(ByteView data, std::string_view needle) {
  std::string_view text = as_text(data);
  return text.find(needle) != std::string_view::npos;
}

// Opens the envelope's payload with the file key an identity found.
Result<SecretBytes, age::OpenError> open_with_key(const age::ParsedFile& file,
                                                  const SecretBytes& file_key,
                                                  std::optional<std::size_t> limit) {
  SecretBytes key = age::payload_key(file_key.span(), file.nonce);
  return age::open_payload(key.span(), file.payload, limit);
}

Result<IdentityList, CryptoError> identity_from_plaintext(const SecretBytes& plaintext) {
  std::string_view text = as_text(plaintext.span());
  if (!is_valid_utf8(text)) return unexpected(CryptoErrorCode::kInvalidUtf8Identity);
  return parse_identity(trim_unicode_space(text));
}

}  // namespace

std::optional<CryptoError> check_envelope_header_limits(ByteView data) {
  if (header_exceeds_limits(data, kHeaderWindow)) return CryptoErrorCode::kMalformedEnvelope;
  if (!header_exceeds_limits(data, kStrictHeaderBytes, kStrictLine, kStrictStanzas)) {
    return std::nullopt;
  }
  // Name the stanza when its line is what broke the limit.
  std::string_view window = as_text(data.first(std::min(data.size(), kHeaderWindow)));
  std::size_t pos = 0;
  while (pos < window.size()) {
    std::size_t nl = window.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? window.size() : nl;
    std::string_view line = window.substr(pos, end - pos);
    if (line.size() > kStrictLine) {
      return line.starts_with("-> argon2id ") ? CryptoErrorCode::kMalformedArgon2idStanza
                                              : CryptoErrorCode::kMalformedEnvelope;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return CryptoErrorCode::kMalformedEnvelope;
}

std::optional<age::ParsedFile> read_envelope_header(ByteView data) {
  auto size = envelope_header_size(data);
  if (!size) return std::nullopt;
  return age::parse_file(data, *size);
}

Result<IdentityList, CryptoError> unlock_identity(ByteView file, const Passphrase& passphrase,
                                                  Argon2idBudget& budget) {
  SecretBytes plaintext;
  if (contains(file, "-> argon2id")) {
    plaintext = TRY(decrypt_with_argon2id_passphrase(file, passphrase, false, budget));
  } else if (contains(file, "-> scrypt")) {
    plaintext = TRY(decrypt_with_scrypt_passphrase(file, passphrase));
  } else {
    return unexpected(CryptoErrorCode::kUnknownEnvelopeFormat);
  }
  return identity_from_plaintext(plaintext);
}

Result<IdentityList, CryptoError> unlock_legacy_identity(ByteView file,
                                                         const Passphrase& passphrase,
                                                         Argon2idBudget& budget) {
  SecretBytes plaintext = TRY(decrypt_with_argon2id_passphrase(file, passphrase, true, budget));
  return identity_from_plaintext(plaintext);
}

Result<Bytes, CryptoError> seal_identity(const IdentityList& identities,
                                         const Passphrase& passphrase, const Argon2idParams& params,
                                         RandomSource& random, Argon2idBudget& budget) {
  SecretString text = identity_secret_string(identities);
  return encrypt_with_argon2id_passphrase(as_bytes(text.view()), passphrase, params, random,
                                          budget);
}

Result<Bytes, CryptoError> encrypt_identity_with_passphrase(const IdentityList& identities,
                                                            const Passphrase& passphrase,
                                                            std::uint8_t work_factor,
                                                            RandomSource& random) {
  SecretString text = identity_secret_string(identities);
  if (work_factor == 0) work_factor = kDefaultScryptWorkFactor;
  return encrypt_with_scrypt_passphrase(as_bytes(text.view()), passphrase, work_factor, random);
}

Result<Bytes, CryptoError> encrypt_with_argon2id_passphrase(ByteView plaintext,
                                                            const Passphrase& passphrase,
                                                            const Argon2idParams& params,
                                                            RandomSource& random,
                                                            Argon2idBudget& budget) {
  if (!argon2id_params_in_bounds(params)) return unexpected(CryptoErrorCode::kArgon2idOutOfBounds);
  if (plaintext.empty()) return unexpected(CryptoErrorCode::kEmptyPlaintext);
  std::array<std::uint8_t, 16> salt;
  if (!random.fill(salt)) return unexpected(CryptoErrorCode::kCannotGenerateArgon2idSalt);
  SecretBytes key = TRY(derive_argon2id_key(passphrase.bytes(), salt, params, false, budget));
  std::vector<std::unique_ptr<age::StanzaRecipient>> recipients;
  recipients.push_back(std::make_unique<Argon2idRecipient>(std::move(key), salt, params));
  return age_encrypt_stream(plaintext, recipients, random);
}

Result<SecretBytes, CryptoError> decrypt_with_argon2id_passphrase(ByteView file,
                                                                  const Passphrase& passphrase,
                                                                  bool legacy,
                                                                  Argon2idBudget& budget) {
  if (auto failure = check_envelope_header_limits(file)) return unexpected(*failure);
  auto parsed = read_envelope_header(file);
  if (!parsed) return unexpected(CryptoErrorCode::kMalformedEnvelope);
  std::vector<std::unique_ptr<age::StanzaIdentity>> identities;
  identities.push_back(std::make_unique<Argon2idIdentity>(passphrase, legacy, budget));
  SecretBytes file_key = TRY(age::unwrap_file_key(*parsed, identities));
  if (!legacy) {
    auto plaintext = open_with_key(*parsed, file_key, std::nullopt);
    if (!plaintext) return unexpected(CryptoErrorCode::kDecryptionFailed);
    return std::move(*plaintext);
  }
  auto plaintext = open_with_key(*parsed, file_key, kLegacyPlaintextLimit);
  if (!plaintext) {
    return unexpected(plaintext.error() == age::OpenError::kTooLong
                          ? CryptoErrorCode::kHistoricalIdentityTooLarge
                          : CryptoErrorCode::kMalformedArgon2idStanza);
  }
  return std::move(*plaintext);
}

Result<Bytes, CryptoError> encrypt_with_scrypt_passphrase(ByteView plaintext,
                                                          const Passphrase& passphrase,
                                                          std::uint8_t work_factor,
                                                          RandomSource& random) {
  if (work_factor < 1 || work_factor > kMaxScryptWorkFactor) {
    return unexpected(CryptoErrorCode::kScryptWorkFactorOutOfBounds);
  }
  std::vector<std::unique_ptr<age::StanzaRecipient>> recipients;
  recipients.push_back(std::make_unique<age::ScryptRecipient>(passphrase.bytes(), work_factor));
  return age_encrypt_stream(plaintext, recipients, random);
}

Result<SecretBytes, CryptoError> decrypt_with_scrypt_passphrase(ByteView file,
                                                                const Passphrase& passphrase,
                                                                std::uint8_t max_work_factor) {
  if (auto failure = check_envelope_header_limits(file)) return unexpected(*failure);
  auto parsed = read_envelope_header(file);
  if (!parsed) return unexpected(CryptoErrorCode::kMalformedEnvelope);
  std::vector<std::unique_ptr<age::StanzaIdentity>> identities;
  identities.push_back(std::make_unique<age::ScryptIdentity>(passphrase.bytes(), max_work_factor));
  auto file_key = age::unwrap_file_key(*parsed, identities);
  if (!file_key) {
    return unexpected(file_key.error().code() == CryptoErrorCode::kScryptWorkFactorExceedsLimit
                          ? file_key.error()
                          : CryptoErrorCode::kDecryptionFailed);
  }
  auto plaintext = open_with_key(*parsed, *file_key, std::nullopt);
  if (!plaintext) return unexpected(CryptoErrorCode::kDecryptionFailed);
  return std::move(*plaintext);
}

Result<bool, CryptoError> classify_argon2id_envelope(ByteView file) {
  const CryptoError malformed = CryptoErrorCode::kMalformedArgon2idStanza;
  if (check_envelope_header_limits(file)) return unexpected(malformed);
  auto parsed = read_envelope_header(file);
  if (!parsed) return unexpected(malformed);
  const auto& stanzas = parsed->header.stanzas;
  bool any = std::any_of(stanzas.begin(), stanzas.end(),
                         [](const age::Stanza& s) { return s.type == "argon2id"; });
  if (!any) return unexpected(malformed);
  TRY(validate_argon2id_stanzas(stanzas, true));
  return !validate_argon2id_stanzas(stanzas, false).has_value();
}

}  // namespace quillbox::crypto
