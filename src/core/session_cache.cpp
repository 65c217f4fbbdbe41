#include "core/session_cache.hpp"

#include <time.h>

#include <algorithm>
#include <limits>

#include "base/base64.hpp"
#include "base/go_time.hpp"
#include "crypto/aead.hpp"

namespace quillbox::core {
namespace {

constexpr std::string_view kTtlInvalid = "TTL is zero or negative";
constexpr std::string_view kIdleOrLifetime = "idle or maximum lifetime";
constexpr std::string_view kNoPassphraseData = "no passphrase data available";
// One text for every failure of the authenticated cipher: the cause is nobody's business.
constexpr std::string_view kCipherFailure = "authenticated cipher failure";

constexpr std::size_t kNonceSize = crypto::kAeadNonceSize;
constexpr std::uint64_t kMaxSealedPlaintext = (std::uint64_t{1} << 36) - 32;
constexpr std::uint64_t kMaxOpenedCiphertext = kMaxSealedPlaintext + crypto::kAeadTagSize;

__extension__ typedef unsigned __int128 Uint128;

// Seconds times 10^9 plus nanoseconds, saturated at the largest signed 64-bit count.
std::int64_t to_nanos(SessionDuration d) {
  Uint128 total = static_cast<Uint128>(d.seconds) * 1000000000 + d.nanoseconds;
  constexpr auto kMax = static_cast<Uint128>(std::numeric_limits<std::int64_t>::max());
  return total > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(total);
}

UnixNanos saturating_sub(UnixNanos a, UnixNanos b) {
  UnixNanos difference;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  constexpr auto kMax = static_cast<UnixNanos>(~static_cast<Uint128>(0) >> 1);
  return a > b ? kMax : -kMax - 1;
}

// The timing of one record, its timestamps read.
struct Timing {
  UnixNanos saved_at;
  UnixNanos last_access;
  std::int64_t ttl_ns;
  std::int64_t max_lifetime_ns;
};

template <class Record>
Result<Timing, SessionError> read_timing(const Record& record) {
  UnixNanos saved_at = TRY(parse_session_timestamp(record.saved_at));
  UnixNanos last_access = TRY(parse_session_timestamp(record.last_access));
  return Timing{saved_at, last_access, record.ttl_ns, record.max_lifetime_ns};
}

enum class Liveness { kLive, kTtlInvalid, kExpired };

Liveness check_expiry(const Timing& t, UnixNanos now) {
  if (t.ttl_ns < 1) return Liveness::kTtlInvalid;
  if (t.saved_at == kZeroTimeNanos) return Liveness::kExpired;
  UnixNanos idle_base = t.last_access == kZeroTimeNanos ? t.saved_at : t.last_access;
  // Equal to the limit is still live; a negative idle time (the clock went back) is live.
  if (saturating_sub(now, idle_base) > t.ttl_ns) return Liveness::kExpired;
  std::int64_t limit = t.max_lifetime_ns > 0 ? t.max_lifetime_ns : kDefaultMaxLifetimeNs;
  if (saturating_sub(now, t.saved_at) > limit) return Liveness::kExpired;
  return Liveness::kLive;
}

// Whether writing a new last access can change a later verdict: not when the idle limit is at
// least the lifetime, as the lifetime then runs out first (the usual 8 hours of both).
bool idle_limit_matters(const Timing& t) {
  std::int64_t limit = t.max_lifetime_ns > 0 ? t.max_lifetime_ns : kDefaultMaxLifetimeNs;
  return t.ttl_ns < limit;
}

// Whole seconds, rounded up, until the session can no longer be live (its idle limit or its
// lifetime, whichever ends first); 0 when that has passed. Copies of its items need live no
// longer.
std::uint64_t seconds_left(const Timing& t, UnixNanos now) {
  UnixNanos idle_base = t.last_access == kZeroTimeNanos ? t.saved_at : t.last_access;
  std::int64_t limit = t.max_lifetime_ns > 0 ? t.max_lifetime_ns : kDefaultMaxLifetimeNs;
  UnixNanos left = std::min(saturating_sub(t.ttl_ns, saturating_sub(now, idle_base)),
                            saturating_sub(limit, saturating_sub(now, t.saved_at)));
  // A clock that went back leaves no more than the whole lifetime.
  left = std::min<UnixNanos>(left, limit);
  if (left <= 0) return 0;
  return static_cast<std::uint64_t>((left + 999999999) / 1000000000);
}

bool is_not_found(const SessionError& e) { return e.kind == SessionErrorKind::kNotFound; }

SessionError crypto_error(std::string_view detail) {
  return SessionError::crypto(std::string(detail));
}

}  // namespace

std::shared_ptr<const SessionClock> system_session_clock() {
  // The system clock lives for the whole process; the pointer owns nothing.
  return std::shared_ptr<const SessionClock>(std::shared_ptr<void>(), &system_clock());
}

std::string session_item_name(std::string_view vault, std::string_view kind) {
  std::string name = "quillbox:";
  name += vault;
  name += '|';
  name += kind;
  return name;
}

Result<SessionTimestamp, SessionError> session_timestamp_now(const SessionClock& clock) {
  WallTime now = clock.now();
  std::int64_t seconds = now.seconds + now.nanos / 1000000000;
  std::uint32_t nanoseconds = now.nanos % 1000000000;
  if (seconds < 0) {
    return unexpected(SessionError::malformed("second time provided was later than self"));
  }
  return SessionTimestamp{format_rfc3339_nano(go_time_from_unix(seconds, nanoseconds)),
                          static_cast<UnixNanos>(seconds) * 1000000000 + nanoseconds};
}

SessionCache::SessionCache(std::shared_ptr<KeyringBackend> keyring,
                           std::shared_ptr<const SessionClock> clock, crypto::RandomSource& random)
    : keyring_(std::move(keyring)), clock_(std::move(clock)), random_(random) {}

Result<void, SessionError> SessionCache::put_session(std::string_view vault,
                                                     const StoredSession& record) {
  SecretBytes json = write_stored_session(record);
  return keyring_->set(session_item_name(vault, kSessionItem), json.span());
}

Result<void, SessionError> SessionCache::put_identity(std::string_view vault,
                                                      const StoredIdentity& record) {
  SecretBytes json = write_stored_identity(record);
  return keyring_->set(session_item_name(vault, kIdentityItem), json.span());
}

Result<void, SessionError> SessionCache::save_session(std::string_view vault, ByteView passphrase,
                                                      SessionDuration ttl,
                                                      SessionDuration max_lifetime) {
  WrapKey key = TRY(prepare_wrap_key(vault));
  TRY(put_new_session(vault, key.key.span(), passphrase, ttl, max_lifetime));
  return {};
}

Result<StoredSession, SessionError> SessionCache::put_new_session(std::string_view vault,
                                                                  ByteView wrap_key,
                                                                  ByteView passphrase,
                                                                  SessionDuration ttl,
                                                                  SessionDuration max_lifetime) {
  SessionTimestamp now = TRY(session_timestamp_now(*clock_));
  SealedValue sealed = TRY(seal_with_key(wrap_key, passphrase));
  StoredSession record;
  record.saved_at = now.text;
  record.last_access = now.text;
  record.encrypted_passphrase = std::move(sealed.ciphertext);
  record.nonce = std::move(sealed.nonce);
  record.ttl_ns = to_nanos(ttl);
  record.max_lifetime_ns = to_nanos(max_lifetime);
  TRY(put_session(vault, record));
  return record;
}

Result<SecretBytes, SessionError> SessionCache::load_cached_passphrase(std::string_view vault) {
  SecretBytes raw = TRY(keyring_->get(session_item_name(vault, kSessionItem)));
  auto parsed = parse_stored_session(raw.span());
  if (!parsed) return unexpected(SessionError::malformed(std::move(parsed).error()));
  StoredSession record = std::move(parsed).value();
  Timing timing = TRY(read_timing(record));
  SessionTimestamp now = TRY(session_timestamp_now(*clock_));
  switch (check_expiry(timing, now.nanos)) {
    case Liveness::kTtlInvalid:
      return unexpected(SessionError::expired(std::string(kTtlInvalid)));
    case Liveness::kExpired:
      (void)clear_session(vault);
      return unexpected(SessionError::expired(std::string(kIdleOrLifetime)));
    case Liveness::kLive:
      break;
  }
  if (record.passphrase && !record.passphrase->empty()) {
    return unexpected(SessionError::legacy_plaintext());
  }
  const std::string names[] = {session_item_name(vault, kSessionItem),
                               session_item_name(vault, kWrapKeyItem)};
  if (!record.encrypted_passphrase || record.encrypted_passphrase->empty() || !record.nonce ||
      record.nonce->empty()) {
    return unexpected(SessionError::expired(std::string(kNoPassphraseData)));
  }
  SecretBytes passphrase =
      TRY(open_with_wrap_key(vault, *record.encrypted_passphrase, *record.nonce));
  if (idle_limit_matters(timing)) {
    record.last_access = now.text;
    (void)put_session(vault, record);  // a failed refresh only shortens the session
    timing.last_access = now.nanos;
  }
  keyring_->keep_copies(names, seconds_left(timing, now.nanos));
  return passphrase;
}

Result<void, SessionError> SessionCache::cache_identity(std::string_view vault,
                                                        ByteView identity_text, SessionDuration ttl,
                                                        SessionDuration max_lifetime) {
  SessionTimestamp now = TRY(session_timestamp_now(*clock_));
  auto session = read_session_item(vault);
  std::string saved_at = now.text;
  std::int64_t ttl_ns = to_nanos(ttl);
  std::int64_t max_lifetime_ns = to_nanos(max_lifetime);
  // Inside a session the identity takes the session's timing, so that both expire together.
  if (session && session->has_value()) {
    const StoredSession& record = **session;
    auto session_saved_at = parse_session_timestamp(record.saved_at);
    if (session_saved_at && *session_saved_at != kZeroTimeNanos) saved_at = record.saved_at;
    if (record.ttl_ns > 0) ttl_ns = record.ttl_ns;
    if (record.max_lifetime_ns > 0) max_lifetime_ns = record.max_lifetime_ns;
  }
  WrapKey key = TRY(prepare_wrap_key(vault));
  return put_new_identity(vault, key.key.span(), identity_text, std::move(saved_at), now.text,
                          ttl_ns, max_lifetime_ns);
}

Result<void, SessionError> SessionCache::put_new_identity(
    std::string_view vault, ByteView wrap_key, ByteView identity_text, std::string saved_at,
    std::string last_access, std::int64_t ttl_ns, std::int64_t max_lifetime_ns) {
  SealedValue sealed = TRY(seal_with_key(wrap_key, identity_text));
  StoredIdentity record;
  record.saved_at = std::move(saved_at);
  record.last_access = std::move(last_access);
  record.encrypted_identity = std::move(sealed.ciphertext);
  record.nonce = std::move(sealed.nonce);
  record.ttl_ns = ttl_ns;
  record.max_lifetime_ns = max_lifetime_ns;
  return put_identity(vault, record);
}

Result<SecretBytes, SessionError> SessionCache::load_cached_identity(std::string_view vault,
                                                                     bool refresh) {
  // The three items in one exchange with the keyring, each then read as on its own.
  const std::string names[] = {session_item_name(vault, kIdentityItem),
                               session_item_name(vault, kSessionItem),
                               session_item_name(vault, kWrapKeyItem)};
  auto items = keyring_->get_many(names);
  SecretBytes raw = TRY(std::move(items[0]));
  auto parsed = parse_stored_identity(raw.span());
  if (!parsed) return unexpected(SessionError::malformed(std::move(parsed).error()));
  StoredIdentity identity = std::move(parsed).value();
  Timing timing = TRY(read_timing(identity));
  const Timing identity_timing = timing;
  std::optional<StoredSession> session = TRY(session_record(std::move(items[1])));
  // While a session record exists it alone decides whether the identity is live.
  if (session) timing = TRY(read_timing(*session));
  SessionTimestamp now = TRY(session_timestamp_now(*clock_));
  switch (check_expiry(timing, now.nanos)) {
    case Liveness::kTtlInvalid:
      return unexpected(SessionError::expired(std::string(kTtlInvalid)));
    case Liveness::kExpired:
      if (refresh) {
        (void)clear_session(vault);
      } else {
        keyring_->keep_copies(names, 0);
      }
      return unexpected(SessionError::expired(std::string(kIdleOrLifetime)));
    case Liveness::kLive:
      break;
  }
  SecretBytes key = TRY(wrap_key_from(std::move(items[2])));
  SecretBytes identity_text =
      TRY(open_with_key(key.span(), identity.encrypted_identity, identity.nonce));
  if (refresh && (idle_limit_matters(identity_timing) || idle_limit_matters(timing))) {
    identity.last_access = now.text;
    if (put_identity(vault, identity) && session) {
      session->last_access = now.text;
      (void)put_session(vault, *session);
    }
    timing.last_access = now.nanos;
  }
  keyring_->keep_copies(names, seconds_left(timing, now.nanos));
  return identity_text;
}

Result<std::optional<StoredSession>, SessionError> SessionCache::read_session_item(
    std::string_view vault) {
  return session_record(keyring_->get(session_item_name(vault, kSessionItem)));
}

Result<std::optional<StoredSession>, SessionError> SessionCache::session_record(
    Result<SecretBytes, SessionError> raw) {
  if (!raw) {
    if (is_not_found(raw.error())) return std::optional<StoredSession>();
    return unexpected(std::move(raw).error());
  }
  auto parsed = parse_stored_session(raw->span());
  if (!parsed) return unexpected(SessionError::malformed(std::move(parsed).error()));
  TRY(read_timing(*parsed));
  return std::optional<StoredSession>(std::move(parsed).value());
}

bool SessionCache::session_status(std::string_view vault) {
  auto raw = keyring_->get(session_item_name(vault, kSessionItem));
  if (!raw) return true;
  auto record = parse_stored_session(raw->span());
  if (!record) return true;
  auto now = session_timestamp_now(*clock_);
  if (!now) return true;
  auto timing = read_timing(*record);
  if (!timing) return true;
  return check_expiry(*timing, now->nanos) != Liveness::kLive;
}

bool SessionCache::identity_cache_status(std::string_view vault) {
  auto raw = keyring_->get(session_item_name(vault, kIdentityItem));
  if (!raw) return true;
  auto identity = parse_stored_identity(raw->span());
  if (!identity || identity->ttl_ns < 1 || identity->encrypted_identity.empty() ||
      identity->nonce.empty()) {
    return true;
  }
  auto session = read_session_item(vault);
  if (!session) return true;
  // The identity's own timestamps are read even inside a session, as loading it does: a
  // record that cannot be loaded is not usable.
  auto timing = read_timing(*identity);
  if (!timing) return true;
  if (session->has_value()) timing = read_timing(**session);
  auto now = session_timestamp_now(*clock_);
  if (!now || !timing) return true;
  return check_expiry(*timing, now->nanos) != Liveness::kLive;
}

Result<bool, SessionError> SessionCache::inspect_session(std::string_view vault) {
  std::optional<StoredSession> record = TRY(read_session_item(vault));
  return record && record->passphrase && !record->passphrase->empty();
}

Result<bool, SessionError> SessionCache::upgrade_legacy_session(std::string_view vault) {
  std::optional<StoredSession> record = TRY(read_session_item(vault));
  if (!record || !record->passphrase || record->passphrase->empty()) return false;
  SealedValue sealed = TRY(seal_with_wrap_key(vault, as_bytes(record->passphrase->view())));
  record->encrypted_passphrase = std::move(sealed.ciphertext);
  record->nonce = std::move(sealed.nonce);
  if (record->max_lifetime_ns <= 0) record->max_lifetime_ns = kDefaultMaxLifetimeNs;
  record->passphrase.reset();
  TRY(put_session(vault, *record));
  return true;
}

Result<void, SessionError> SessionCache::clear_session(std::string_view vault) {
  auto removed = keyring_->remove(session_item_name(vault, kSessionItem));
  if (!removed && !is_not_found(removed.error())) return removed;
  (void)keyring_->remove(session_item_name(vault, kWrapKeyItem));
  (void)delete_cached_identity(vault);
  return {};
}

Result<void, SessionError> SessionCache::delete_cached_identity(std::string_view vault) {
  auto removed = keyring_->remove(session_item_name(vault, kIdentityItem));
  if (!removed && !is_not_found(removed.error())) return removed;
  return {};
}

Result<SecretBytes, SessionError> SessionCache::load_wrap_key(std::string_view vault) {
  return wrap_key_from(keyring_->get(session_item_name(vault, kWrapKeyItem)));
}

Result<SecretBytes, SessionError> SessionCache::wrap_key_from(
    Result<SecretBytes, SessionError> raw) {
  if (!raw) {
    if (is_not_found(raw.error())) return unexpected(SessionError::wrap_key_not_found());
    return unexpected(std::move(raw).error());
  }
  if (raw->empty()) return unexpected(SessionError::wrap_key_not_found());
  auto key = base64_decode_secret(as_text(raw->span()));
  if (!key) return unexpected(SessionError::wrap_key_unusable("not standard base64"));
  if (key->size() != kWrapKeySize) {
    return unexpected(SessionError::wrap_key_unusable("invalid length: got " +
                                                      std::to_string(key->size()) + ", want 32"));
  }
  return std::move(*key);
}

Result<SecretBytes, SessionError> SessionCache::new_wrap_key(std::string_view vault) {
  SecretBytes key(kWrapKeySize);
  if (auto filled = random_.fill(key.span()); !filled) {
    return unexpected(crypto_error(crypto::primitive_error_text(filled.error())));
  }
  SecretString text = base64_encode_secret(key.span());
  TRY(keyring_->set(session_item_name(vault, kWrapKeyItem), as_bytes(text.view())));
  return key;
}

Result<SessionCache::WrapKey, SessionError> SessionCache::prepare_wrap_key(std::string_view vault) {
  if (auto loaded = load_wrap_key(vault)) return WrapKey{std::move(loaded).value(), false};
  // Whatever made the stored key unusable, a fresh one replaces it.
  return WrapKey{TRY(new_wrap_key(vault)), true};
}

Result<void, SessionError> SessionCache::remove_wrap_key(std::string_view vault) {
  return keyring_->remove(session_item_name(vault, kWrapKeyItem));
}

Result<SealedValue, SessionError> SessionCache::seal_with_wrap_key(std::string_view vault,
                                                                   ByteView plaintext) {
  WrapKey key = TRY(prepare_wrap_key(vault));
  return seal_with_key(key.key.span(), plaintext);
}

Result<void, SessionError> SessionCache::save_session_and_identity(
    std::string_view vault, ByteView wrap_key, ByteView passphrase, ByteView identity_text,
    SessionDuration ttl, SessionDuration max_lifetime) {
  StoredSession session = TRY(put_new_session(vault, wrap_key, passphrase, ttl, max_lifetime));

  // An identity that cannot be stored is left out: the session alone still unlocks.
  if (auto cached = session_timestamp_now(*clock_)) {
    (void)put_new_identity(vault, wrap_key, identity_text, session.saved_at, cached->text,
                           session.ttl_ns, session.max_lifetime_ns);
  }
  return {};
}

Result<SealedValue, SessionError> SessionCache::seal_with_key(ByteView key, ByteView plaintext) {
  std::uint8_t nonce[kNonceSize];
  if (auto filled = random_.fill(nonce); !filled) {
    return unexpected(crypto_error(crypto::primitive_error_text(filled.error())));
  }
  if (plaintext.size() > kMaxSealedPlaintext) return unexpected(crypto_error(kCipherFailure));
  auto aead = crypto::Aead::create(crypto::AeadAlgorithm::kAes256Gcm, key);
  if (!aead) return unexpected(crypto_error(kCipherFailure));
  auto ciphertext = aead->seal(nonce, plaintext);
  if (!ciphertext) return unexpected(crypto_error(kCipherFailure));
  return SealedValue{base64_encode(*ciphertext), base64_encode(nonce)};
}

Result<SecretBytes, SessionError> SessionCache::open_with_wrap_key(std::string_view vault,
                                                                   std::string_view ciphertext,
                                                                   std::string_view nonce) {
  SecretBytes key = TRY(load_wrap_key(vault));
  return open_with_key(key.span(), ciphertext, nonce);
}

Result<SecretBytes, SessionError> SessionCache::open_with_key(ByteView key,
                                                              std::string_view ciphertext,
                                                              std::string_view nonce) {
  auto sealed = base64_decode(ciphertext);
  if (!sealed) return unexpected(crypto_error("decode ciphertext: invalid standard base64"));
  auto nonce_bytes = base64_decode(nonce);
  if (!nonce_bytes) return unexpected(crypto_error("decode nonce: invalid standard base64"));
  if (nonce_bytes->size() != kNonceSize) return unexpected(crypto_error("nonce must be 12 bytes"));
  if (sealed->size() < crypto::kAeadTagSize || sealed->size() > kMaxOpenedCiphertext) {
    return unexpected(crypto_error(kCipherFailure));
  }
  auto aead = crypto::Aead::create(crypto::AeadAlgorithm::kAes256Gcm, key);
  if (!aead) return unexpected(crypto_error(kCipherFailure));
  auto plaintext = aead->open(*nonce_bytes, *sealed);
  if (!plaintext) return unexpected(crypto_error(kCipherFailure));
  return std::move(plaintext).value();
}

}  // namespace quillbox::core
