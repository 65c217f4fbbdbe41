#include "core/session_error.hpp"

namespace quillbox::core {

std::string SessionError::message() const {
  switch (kind) {
    case SessionErrorKind::kKeyringUnavailable:
      return "keyring unavailable: " + detail;
    case SessionErrorKind::kNotFound:
      return "session not found";
    case SessionErrorKind::kExpired:
      return "session is expired: " + detail;
    case SessionErrorKind::kMalformed:
      return "session payload is malformed: " + detail;
    case SessionErrorKind::kLegacyPlaintext:
      return "session uses legacy plaintext format";
    case SessionErrorKind::kCrypto:
      return "session cryptography failed: " + detail;
    case SessionErrorKind::kWrapKeyNotFound:
      return "wrap key not found";
    case SessionErrorKind::kWrapKeyUnusable:
      return "wrap key is unusable: " + detail;
  }
  return "session error";
}

}  // namespace quillbox::core
