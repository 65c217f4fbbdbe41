// The error of every keyring backend and of the unlock session cache.
#pragma once

#include <string>
#include <utility>

namespace quillbox::core {

enum class SessionErrorKind {
  kKeyringUnavailable,  // the keyring could not do it; detail says why
  kNotFound,            // no such item (also every backend's answer for a missing item)
  kExpired,             // detail is the fixed reason
  kMalformed,           // a stored record or timestamp does not read
  kLegacyPlaintext,     // a session record that carries its passphrase in the clear
  kCrypto,              // sealing or opening failed
  kWrapKeyNotFound,
  kWrapKeyUnusable,
};

struct SessionError {
  SessionErrorKind kind;
  std::string detail;  // empty for the kinds without one

  static SessionError keyring_unavailable(std::string detail) {
    return {SessionErrorKind::kKeyringUnavailable, std::move(detail)};
  }
  static SessionError not_found() { return {SessionErrorKind::kNotFound, {}}; }
  static SessionError expired(std::string reason) {
    return {SessionErrorKind::kExpired, std::move(reason)};
  }
  static SessionError malformed(std::string detail) {
    return {SessionErrorKind::kMalformed, std::move(detail)};
  }
  static SessionError legacy_plaintext() { return {SessionErrorKind::kLegacyPlaintext, {}}; }
  static SessionError crypto(std::string detail) {
    return {SessionErrorKind::kCrypto, std::move(detail)};
  }
  static SessionError wrap_key_not_found() { return {SessionErrorKind::kWrapKeyNotFound, {}}; }
  static SessionError wrap_key_unusable(std::string detail) {
    return {SessionErrorKind::kWrapKeyUnusable, std::move(detail)};
  }

  bool is_not_found() const { return kind == SessionErrorKind::kNotFound; }

  // The text a user sees, e.g. "keyring unavailable: invalid keyring key".
  std::string message() const;

  friend bool operator==(const SessionError&, const SessionError&) = default;
};

}  // namespace quillbox::core
