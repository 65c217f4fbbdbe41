#include "crypto/crypto_error.hpp"

#include <array>

namespace quillbox::crypto {
namespace {

struct Entry {
  CryptoErrorCode code;
  CryptoErrorKind kind;
  std::string_view message;
};

using K = CryptoErrorKind;
using C = CryptoErrorCode;

constexpr Entry kEntries[] = {
    {C::kMalformedEnvelope, K::kMalformed, "malformed age envelope"},
    {C::kDecryptionFailed, K::kDecryptionFailed, "decryption failed"},
    {C::kSizeLimitExceeded, K::kSizeLimit, "decrypted output exceeds size limit"},
    {C::kMixedRecipientKinds, K::kInvalidInput,
     "cannot encrypt to both X25519 and mlkem768x25519 recipients"},
    {C::kEmptyPlaintext, K::kInvalidInput, "plaintext is empty"},
    {C::kNoRecipients, K::kInvalidInput, "no recipients"},
    {C::kInvalidRecipients, K::kInvalidInput, "invalid recipients"},
    {C::kCannotWritePlaintext, K::kInvalidInput, "cannot write plaintext"},
    {C::kCannotFinishEncryption, K::kInvalidInput, "cannot finish encryption"},
    {C::kInvalidRecipient, K::kInvalidInput, "invalid recipient"},
    {C::kInvalidIdentity, K::kInvalidInput, "invalid identity"},
    {C::kUnknownEnvelopeFormat, K::kMalformed, "unknown envelope format"},
    {C::kInvalidUtf8Identity, K::kMalformed, "invalid utf-8 identity"},
    {C::kMalformedArgon2idStanza, K::kMalformed, "malformed argon2id stanza"},
    {C::kMalformedArgon2idParameters, K::kMalformed, "malformed argon2id parameters"},
    {C::kArgon2idOutOfBounds, K::kKdfBounds, "argon2id parameters out of bounds"},
    {C::kArgon2idDerivationFailed, K::kKdfBounds, "argon2id derivation failed"},
    {C::kArgon2idResourcePolicy, K::kKdfPolicy,
     "argon2id resource policy: use migrate kdf --allow-legacy-kdf for a historical identity"},
    {C::kArgon2idBusy, K::kKdfBusy, "argon2id resources busy"},
    {C::kInvalidArgon2idInput, K::kInvalidInput, "invalid argon2id input"},
    {C::kCannotGenerateArgon2idSalt, K::kInvalidInput, "cannot generate argon2id salt"},
    {C::kHistoricalIdentityTooLarge, K::kSizeLimit, "historical identity exceeds size limit"},
    {C::kScryptWorkFactorOutOfBounds, K::kKdfBounds, "scrypt work factor out of bounds"},
    {C::kScryptWorkFactorExceedsLimit, K::kKdfBounds, "scrypt work factor exceeds limit"},
    {C::kInvalidIndexInput, K::kInvalidInput, "invalid index input"},
    {C::kCannotGenerateIndexNonce, K::kInvalidInput, "cannot generate index nonce"},
    {C::kCannotEncryptIndex, K::kInvalidInput, "cannot encrypt index"},
    {C::kZeroKeyAuthorityInvalid, K::kInvalidInput, "zero-key authority is invalid"},
    {C::kZeroKeyAuthorityMissing, K::kInvalidInput, "zero-key authority is missing"},
    {C::kZeroKeyLengthInvalid, K::kInvalidInput, "zero-key length is invalid"},
    {C::kZeroKeyDecryptionFailed, K::kZeroKeyRecovery,
     "zero-key recovery failed: decryption failed"},
    {C::kZeroKeyRecoveryFailed, K::kZeroKeyRecovery, "zero-key recovery failed"},
};

constexpr bool table_in_code_order() {
  for (std::size_t i = 0; i < std::size(kEntries); ++i) {
    if (static_cast<std::size_t>(kEntries[i].code) != i) return false;
  }
  return std::size(kEntries) == static_cast<std::size_t>(C::kZeroKeyRecoveryFailed) + 1;
}
static_assert(table_in_code_order(), "one entry per CryptoErrorCode, in declaration order");

const Entry& entry(CryptoErrorCode code) { return kEntries[static_cast<std::size_t>(code)]; }

}  // namespace

CryptoErrorKind CryptoError::kind() const { return entry(code_).kind; }

std::string_view CryptoError::message() const { return entry(code_).message; }

std::ostream& operator<<(std::ostream& out, CryptoError error) { return out << error.message(); }

}  // namespace quillbox::crypto
