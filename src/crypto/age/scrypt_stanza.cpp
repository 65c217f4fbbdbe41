#include "crypto/age/scrypt_stanza.hpp"

#include <string>

#include "base/base64.hpp"
#include "crypto/aead.hpp"
#include "crypto/kdf.hpp"

namespace quillbox::crypto::age {
namespace {

constexpr std::string_view kType = "scrypt";
constexpr std::string_view kLabel = "age-encryption.org/v1/scrypt";
constexpr std::size_t kSaltSize = 16;
constexpr std::uint8_t kZeroNonce[kAeadNonceSize] = {};

Result<SecretBytes, PrimitiveError> derive(ByteView passphrase, ByteView salt, unsigned log_n) {
  Bytes labelled(kLabel.begin(), kLabel.end());
  labelled.insert(labelled.end(), salt.begin(), salt.end());
  return scrypt(passphrase, labelled, log_n, 8, 1, 32);
}

// The work factor as age writes it: decimal, no sign, no leading zero. Nothing otherwise;
// values too long to matter read as "very large".
std::optional<unsigned> parse_work_factor(std::string_view text) {
  if (text.empty() || text[0] == '0') return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value > 1000 ? value : value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

}  // namespace

Result<std::vector<Stanza>, PrimitiveError> ScryptRecipient::wrap(ByteView file_key,
                                                                  RandomSource& random) {
  Bytes salt(kSaltSize);
  TRY(random.fill(salt));
  SecretBytes key = TRY(derive(passphrase_.span(), salt, log_n_));
  Aead aead = TRY(Aead::create(AeadAlgorithm::kChaCha20Poly1305, key.span()));
  Stanza stanza;
  stanza.type = kType;
  stanza.args = {base64_encode(salt, kBase64RawStd), std::to_string(log_n_)};
  stanza.body = TRY(aead.seal(kZeroNonce, file_key));
  std::vector<Stanza> stanzas;
  stanzas.push_back(std::move(stanza));
  return stanzas;
}

Result<std::optional<SecretBytes>, CryptoError> ScryptIdentity::unwrap(
    std::span<const Stanza> stanzas) {
  for (const auto& stanza : stanzas) {
    if (stanza.type != kType) continue;
    if (stanza.args.size() != 2) return unexpected(CryptoErrorCode::kDecryptionFailed);
    auto log_n = parse_work_factor(stanza.args[1]);
    if (!log_n) return unexpected(CryptoErrorCode::kDecryptionFailed);
    if (*log_n > max_log_n_) return unexpected(CryptoErrorCode::kScryptWorkFactorExceedsLimit);
    auto salt = base64_decode(stanza.args[0], kBase64RawStd);
    if (!salt || salt->size() != kSaltSize || stanza.body.size() != kFileKeySize + kAeadTagSize) {
      return unexpected(CryptoErrorCode::kDecryptionFailed);
    }
    auto key = derive(passphrase_.span(), *salt, *log_n);
    if (!key) return unexpected(CryptoErrorCode::kDecryptionFailed);
    auto aead = Aead::create(AeadAlgorithm::kChaCha20Poly1305, key->span());
    if (!aead) return unexpected(CryptoErrorCode::kDecryptionFailed);
    auto file_key = aead->open(kZeroNonce, stanza.body);
    if (file_key) return std::optional<SecretBytes>(std::move(*file_key));
  }
  return std::optional<SecretBytes>();  // a wrong passphrase
}

}  // namespace quillbox::crypto::age
