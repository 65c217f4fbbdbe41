// Approval-device sessions ".quillbox/device-sessions.json": the bearer tokens the agent server
// issues to paired approval devices.
//
// The file maps the SHA-256 (lower-case hex) of each token to its session; the token itself is
// never stored. The server keeps a DeviceSessionStore in memory: it loads the file at start,
// issues sessions (memory and file together, or neither) and checks presented tokens. The
// approval-device commands read and rewrite the file directly with the stricter reader and
// writer at the end of this header; a revocation they write reaches a running server at its next
// token check, and the server takes over revocations from the file before it rewrites it, so
// its own write cannot undo one.
//
// Layout (Go's indented JSON, no final line feed; "{}" when empty):
//
//   {
//     "9f86…": {
//       "prefix": "AB12",
//       "device_id": "dev-…",
//       "name": "phone",
//       "public_key": "…",
//       "created_at": "2025-01-31T10:00:00.5Z",
//       "expires_at": "2025-05-01T10:00:00.5Z",
//       "revoked": false
//     }
//   }
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/random.hpp"
#include "json/reader.hpp"
#include "platform/poisoning_mutex.hpp"
#include "sync/devices/pairing_error.hpp"

namespace quillbox::sync {

inline constexpr std::string_view kDeviceSessionsPath = ".quillbox/device-sessions.json";
// 90 calendar days.
inline constexpr std::int64_t kDeviceSessionLifetimeSeconds = 7776000;

struct DeviceSession {
  std::string prefix;  // the token's first 4 characters, for display
  std::string device_id;
  std::string name;  // may be empty
  std::string public_key;
  std::string created_at;  // RFC 3339
  std::string expires_at;  // RFC 3339, created_at plus 90 days
  bool revoked = false;

  friend bool operator==(const DeviceSession&, const DeviceSession&) = default;
};

// Session key (the token's digest) to session, in byte order of the keys.
using DeviceSessionMap = std::map<std::string, DeviceSession, std::less<>>;

enum class DeviceSessionErrorKind : std::uint8_t {
  kFile,          // the file helpers' text
  kJson,          // the reader's description " at line {} column {}"
  kPairing,       // a PairingArtifactError's text
  kMessage,       // the text
  kLockPoisoned,  // "device session store lock poisoned"
};

struct DeviceSessionError {
  DeviceSessionErrorKind kind = DeviceSessionErrorKind::kMessage;
  SafeFileError file;  // kFile
  json::JsonError json;
  PairingArtifactError pairing;
  std::string text;  // kMessage

  std::string display() const;
};

// The printed text (DeviceSessionError::display).
std::string fmt_device_session_error(const DeviceSessionError& error);

// SHA-256 of the token's bytes as 64 lower-case hex digits.
std::string device_session_key(std::string_view token);

// The server's store: sessions in memory behind a lock, and the file they are written to (none
// for a store kept only in memory, whose writes do nothing). The services must outlive it.
class DeviceSessionStore {
 public:
  struct Services {
    const SessionClock* clock = &system_clock();
    crypto::RandomSource* random = &crypto::system_random();
    FileOps* ops = &real_file_ops();
  };

  DeviceSessionStore(std::optional<std::string> path, DeviceSessionMap sessions, Services services)
      : path_(std::move(path)), sessions_(std::move(sessions)), services_(services) {}
  DeviceSessionStore(const DeviceSessionStore&) = delete;
  DeviceSessionStore& operator=(const DeviceSessionStore&) = delete;

  const std::optional<std::string>& path() const { return path_; }
  // A copy of the sessions in memory.
  Result<DeviceSessionMap, DeviceSessionError> snapshot();

 private:
  friend Result<SecretString, DeviceSessionError> issue_device_session(DeviceSessionStore&,
                                                                       std::string_view,
                                                                       std::string_view,
                                                                       std::string_view);
  friend Result<std::optional<std::string>, DeviceSessionError> check_device_session(
      DeviceSessionStore&, std::string_view);
  friend Result<void, DeviceSessionError> save_device_sessions(DeviceSessionStore&);

  // Marks revoked what the file marks revoked; an unreadable file changes nothing.
  void take_file_revocations();
  Result<void, DeviceSessionError> write_locked();

  std::optional<std::string> path_;
  DeviceSessionMap sessions_;
  Services services_;
  platform::PoisoningMutex mutex_;
};

// The store of a vault (".quillbox/device-sessions.json" in it), or an empty in-memory one
// without a vault. A missing file makes an empty store and writes "{}" at once; stored times
// are normalised; sessions keyed by a raw token (the legacy form) move to its digest, and the
// file is written again when any did.
Result<std::unique_ptr<DeviceSessionStore>, DeviceSessionError> load_device_sessions(
    std::optional<std::string_view> vault_dir, DeviceSessionStore::Services services = {});

// A new session: a fresh token, created now, expiring 90 days later. The session is in memory
// and in the file when the token is returned; when the write fails neither holds it.
Result<SecretString, DeviceSessionError> issue_device_session(DeviceSessionStore& store,
                                                              std::string_view device_id,
                                                              std::string_view name,
                                                              std::string_view public_key);

// The device id of a live session for the token; nothing when it is unknown, revoked (in memory
// or, since the last check, in the file) or expired.
Result<std::optional<std::string>, DeviceSessionError> check_device_session(
    DeviceSessionStore& store, std::string_view token);

// Writes the file from memory under the store's lock.
Result<void, DeviceSessionError> save_device_sessions(DeviceSessionStore& store);

// The server's writer: Go's HTML-safe escapes, times re-encoded as RFC 3339 (a time Go cannot
// marshal is the message kind), "name" left out when empty.
Result<std::string, DeviceSessionError> render_device_session_file(
    const DeviceSessionMap& sessions);

// The server's reader, Go's rules: member names in any letter case, unknown ones skipped, null
// leaving a field alone, a null session skipped; missing times read as Go's zero time.
Result<DeviceSessionMap, DeviceSessionError> parse_device_session_map(std::string_view bytes);

// The commands' reader: exact member names; "prefix", "device_id", "public_key", "expires_at"
// and "revoked" required ("missing field `{}`"), a repeated member refused ("duplicate field
// `{}`"), a missing "created_at" read as "0001-01-01T00:00:00Z".
Result<DeviceSessionMap, json::JsonError> parse_device_sessions_json(std::string_view bytes);

// Both times of every session must be RFC 3339: "invalid {member} timestamp {quoted text}".
Result<void, std::string> parse_device_session_times(const DeviceSessionMap& sessions);

// The commands' writer: the same layout with the standard escapes and the times as stored.
std::string write_device_sessions_json(const DeviceSessionMap& sessions);

}  // namespace quillbox::sync
