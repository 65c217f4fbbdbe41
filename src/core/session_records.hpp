// The two records the unlock session cache keeps per vault in the keyring, each one compact
// JSON text: StoredSession (the sealed passphrase) and StoredIdentity (the sealed identity
// text), and the timestamps they carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "core/session_error.hpp"

namespace quillbox::core {

// A point in time as signed nanoseconds since 1970-01-01T00:00:00Z; wide enough for any
// RFC 3339 year.
__extension__ typedef __int128 UnixNanos;

// The text of an unset timestamp, and the instant it reads as.
inline constexpr std::string_view kZeroTimestamp = "0001-01-01T00:00:00Z";
inline constexpr UnixNanos kZeroTimeNanos = static_cast<UnixNanos>(-62135596800) * 1000000000;

struct StoredSession {
  std::string saved_at{kZeroTimestamp};  // RFC 3339 text, read back unchanged
  std::string last_access{kZeroTimestamp};
  // The passphrase in the clear, only in records of the legacy form; never written non-empty.
  std::optional<SecretString> passphrase;
  std::optional<std::string> encrypted_passphrase;  // base64 of ciphertext and tag
  std::optional<std::string> nonce;                 // base64 of 12 bytes
  std::int64_t ttl_ns = 0;                          // idle timeout
  std::int64_t max_lifetime_ns = 0;                 // 0: the default lifetime
};

struct StoredIdentity {
  std::string saved_at{kZeroTimestamp};
  std::string last_access{kZeroTimestamp};
  std::string encrypted_identity;  // base64 of ciphertext and tag
  std::string nonce;               // base64 of 12 bytes
  std::int64_t ttl_ns = 0;
  std::int64_t max_lifetime_ns = 0;
};

// Compact JSON with plain escapes; optional members and a zero max_lifetime_ns left out.
SecretBytes write_stored_session(const StoredSession& record);
SecretBytes write_stored_identity(const StoredIdentity& record);

// Read an object (or an array of the fields in order); unknown keys are skipped and missing
// ones take their defaults. Failures are texts such as "duplicate field `nonce` at line 1
// column 30".
Result<StoredSession, std::string> parse_stored_session(ByteView json);
Result<StoredIdentity, std::string> parse_stored_identity(ByteView json);

// Strict RFC 3339 ("2024-05-01T12:00:00.5+02:00"); Malformed with "invalid timestamp {}" and
// the text debug-quoted otherwise.
Result<UnixNanos, SessionError> parse_session_timestamp(std::string_view text);

}  // namespace quillbox::core
