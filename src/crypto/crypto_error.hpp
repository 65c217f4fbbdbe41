// CryptoError: the one error of the age layer, the identities and the passphrase envelopes.
//
// Every failure is one of a fixed set of messages; callers branch on the kind (the store reports
// kSizeLimit as its own size error) and otherwise pass the text on. The texts never carry a
// secret or a library's own wording.
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>

namespace quillbox::crypto {

enum class CryptoErrorKind : std::uint8_t {
  kMalformed,
  kDecryptionFailed,
  kKdfBounds,
  kKdfPolicy,
  kKdfBusy,
  kSizeLimit,
  kZeroKeyRecovery,
  kInvalidInput,
};

// One value per message; crypto_error.cpp holds the texts and kinds.
enum class CryptoErrorCode : std::uint8_t {
  kMalformedEnvelope,
  kDecryptionFailed,
  kSizeLimitExceeded,
  kMixedRecipientKinds,
  kEmptyPlaintext,
  kNoRecipients,
  kInvalidRecipients,
  kCannotWritePlaintext,
  kCannotFinishEncryption,
  kInvalidRecipient,
  kInvalidIdentity,
  kUnknownEnvelopeFormat,
  kInvalidUtf8Identity,
  kMalformedArgon2idStanza,
  kMalformedArgon2idParameters,
  kArgon2idOutOfBounds,
  kArgon2idDerivationFailed,
  kArgon2idResourcePolicy,
  kArgon2idBusy,
  kInvalidArgon2idInput,
  kCannotGenerateArgon2idSalt,
  kHistoricalIdentityTooLarge,
  kScryptWorkFactorOutOfBounds,
  kScryptWorkFactorExceedsLimit,
  kInvalidIndexInput,
  kCannotGenerateIndexNonce,
  kCannotEncryptIndex,
  kZeroKeyAuthorityInvalid,
  kZeroKeyAuthorityMissing,
  kZeroKeyLengthInvalid,
  kZeroKeyDecryptionFailed,
  kZeroKeyRecoveryFailed,
};

class CryptoError {
 public:
  constexpr CryptoError(CryptoErrorCode code) : code_(code) {}  // NOLINT: implicit by design

  CryptoErrorCode code() const { return code_; }
  CryptoErrorKind kind() const;
  // The display form: the message alone.
  std::string_view message() const;

  friend bool operator==(CryptoError a, CryptoError b) { return a.code_ == b.code_; }

 private:
  CryptoErrorCode code_;
};

std::ostream& operator<<(std::ostream& out, CryptoError error);

}  // namespace quillbox::crypto
