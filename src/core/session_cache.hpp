// The unlock session cache: lets later runs use a vault without asking for its passphrase again.
//
// Per vault it keeps three keyring items, named by session_item_name(vault, kind):
//   "session"   a StoredSession: the passphrase sealed under the wrap key
//   "identity"  a StoredIdentity: the identity's secret-key text sealed under the wrap key
//   "wrap-key"  the 32-byte AES-256-GCM wrap key, standard base64
// A cached value is handed out only while the session is live: idle no longer than its TTL and
// no older than its maximum lifetime. Loading an expired session removes its items.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "core/keyring.hpp"
#include "core/session_error.hpp"
#include "core/session_records.hpp"
#include "crypto/random.hpp"

namespace quillbox::core {

// The process's real clock, for callers that hand the cache a shared clock.
std::shared_ptr<const SessionClock> system_session_clock();

// A TTL or maximum lifetime as callers give it.
struct SessionDuration {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

// What the callers of this system pass as both TTL and maximum lifetime.
inline constexpr SessionDuration kDefaultSessionDuration{28800, 0};
// The lifetime of a record whose max_lifetime_ns is 0 or negative.
inline constexpr std::int64_t kDefaultMaxLifetimeNs = 28800000000000;
inline constexpr std::size_t kWrapKeySize = 32;

// Item kinds.
inline constexpr std::string_view kSessionItem = "session";
inline constexpr std::string_view kIdentityItem = "identity";
inline constexpr std::string_view kWrapKeyItem = "wrap-key";

// "quillbox:{vault}|{kind}".
std::string session_item_name(std::string_view vault, std::string_view kind);

struct SessionTimestamp {
  std::string text;  // RFC 3339 UTC, e.g. "2024-05-01T12:00:00.5Z"
  UnixNanos nanos;
};

// The clock's reading as text and instant; Malformed when it reads before 1970.
Result<SessionTimestamp, SessionError> session_timestamp_now(const SessionClock& clock);

// A sealed value: base64 of ciphertext with tag, and of the nonce.
struct SealedValue {
  std::string ciphertext;
  std::string nonce;
};

// Every operation takes the vault directory path as its first argument; the cache holds no
// state of its own between calls. Decrypted values returned are the caller's (and wiped when
// they are released).
class SessionCache {
 public:
  SessionCache(std::shared_ptr<KeyringBackend> keyring, std::shared_ptr<const SessionClock> clock,
               crypto::RandomSource& random = crypto::system_random());

  Result<void, SessionError> save_session(std::string_view vault, ByteView passphrase,
                                          SessionDuration ttl, SessionDuration max_lifetime);
  Result<SecretBytes, SessionError> load_cached_passphrase(std::string_view vault);

  // Identity records take the session record's saved_at, TTL and lifetime when one exists,
  // so that both expire together.
  Result<void, SessionError> cache_identity(std::string_view vault, ByteView identity_text,
                                            SessionDuration ttl, SessionDuration max_lifetime);
  // With refresh, use keeps the session alive and expiry removes the items; without, nothing
  // is written. A session whose idle limit is no shorter than its lifetime is not rewritten on
  // use: its last access cannot change when it ends.
  // Either load tells the keyring how long copies it keeps of the items may live: what is left
  // of the session (none once it is over).
  Result<SecretBytes, SessionError> load_cached_identity(std::string_view vault, bool refresh);

  // The session record; nothing when there is no "session" item.
  Result<std::optional<StoredSession>, SessionError> read_session_item(std::string_view vault);

  // True when the vault has no usable session (or cached identity). Never fail, never write.
  bool session_status(std::string_view vault);
  bool identity_cache_status(std::string_view vault);

  // Whether the session record carries its passphrase in the clear (the legacy form).
  Result<bool, SessionError> inspect_session(std::string_view vault);
  // Seals a legacy passphrase in place; true when there was one.
  Result<bool, SessionError> upgrade_legacy_session(std::string_view vault);

  // Removes all three items. Only a failure to remove "session" is reported.
  Result<void, SessionError> clear_session(std::string_view vault);
  Result<void, SessionError> delete_cached_identity(std::string_view vault);

  Result<SecretBytes, SessionError> load_wrap_key(std::string_view vault);
  // Creates and stores a new random wrap key when none is usable.
  Result<SealedValue, SessionError> seal_with_wrap_key(std::string_view vault, ByteView plaintext);

  // The wrap key a new session is sealed under: the stored one when usable, else a new one
  // stored now (created). Apart from the session itself, so that unlock can have it ready
  // while it derives the passphrase's key.
  struct WrapKey {
    SecretBytes key;
    bool created = false;
  };
  Result<WrapKey, SessionError> prepare_wrap_key(std::string_view vault);
  // Removes the "wrap-key" item alone: a key prepared for a session that was never saved.
  Result<void, SessionError> remove_wrap_key(std::string_view vault);
  // What save_session and then cache_identity store, under the wrap key given, without reading
  // either item back: the identity record takes the session's saved_at, TTL and lifetime. Only
  // a failure to store the session is reported; an identity that cannot be stored is left out.
  Result<void, SessionError> save_session_and_identity(std::string_view vault, ByteView wrap_key,
                                                       ByteView passphrase, ByteView identity_text,
                                                       SessionDuration ttl,
                                                       SessionDuration max_lifetime);
  Result<SecretBytes, SessionError> open_with_wrap_key(std::string_view vault,
                                                       std::string_view ciphertext,
                                                       std::string_view nonce);

 private:
  Result<SecretBytes, SessionError> new_wrap_key(std::string_view vault);
  // The readings of the "session" and "wrap-key" items as keyring gets answered them.
  static Result<std::optional<StoredSession>, SessionError> session_record(
      Result<SecretBytes, SessionError> raw);
  static Result<SecretBytes, SessionError> wrap_key_from(Result<SecretBytes, SessionError> raw);
  static Result<SecretBytes, SessionError> open_with_key(ByteView key, std::string_view ciphertext,
                                                         std::string_view nonce);
  Result<SealedValue, SessionError> seal_with_key(ByteView key, ByteView plaintext);
  // A new session record, its passphrase sealed under wrap_key, stored and returned.
  Result<StoredSession, SessionError> put_new_session(std::string_view vault, ByteView wrap_key,
                                                      ByteView passphrase, SessionDuration ttl,
                                                      SessionDuration max_lifetime);
  // A new identity record, sealed under wrap_key, stored.
  Result<void, SessionError> put_new_identity(std::string_view vault, ByteView wrap_key,
                                              ByteView identity_text, std::string saved_at,
                                              std::string last_access, std::int64_t ttl_ns,
                                              std::int64_t max_lifetime_ns);
  Result<void, SessionError> put_session(std::string_view vault, const StoredSession& record);
  Result<void, SessionError> put_identity(std::string_view vault, const StoredIdentity& record);

  std::shared_ptr<KeyringBackend> keyring_;
  std::shared_ptr<const SessionClock> clock_;
  crypto::RandomSource& random_;
};

}  // namespace quillbox::core
