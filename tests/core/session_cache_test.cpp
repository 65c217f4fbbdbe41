#include "core/session_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/base64.hpp"

namespace quillbox::core {
namespace {

constexpr std::string_view kVault = "/home/u/vault";
constexpr std::int64_t kHourNs = 3600LL * 1000000000;
// 2024-05-01T12:00:00Z
constexpr std::int64_t kStart = 1714564800;

class FakeClock final : public SessionClock {
 public:
  WallTime now() const override { return now_; }
  void set(std::int64_t seconds, std::uint32_t nanoseconds = 0) { now_ = {seconds, nanoseconds}; }
  // Moves to kStart plus `ns` (which may be negative).
  void at(std::int64_t ns) {
    std::int64_t seconds = kStart + ns / 1000000000;
    std::int64_t rest = ns % 1000000000;
    if (rest < 0) {
      rest += 1000000000;
      --seconds;
    }
    set(seconds, static_cast<std::uint32_t>(rest));
  }

 private:
  WallTime now_{kStart, 0};
};

class FailingRandom final : public crypto::RandomSource {
 public:
  Result<void, crypto::PrimitiveError> fill(std::span<std::uint8_t>) override {
    return unexpected(crypto::PrimitiveError::kRandomUnavailable);
  }
};

// A memory keyring whose operations can be made to fail one kind at a time.
class FaultyKeyring final : public KeyringBackend {
 public:
  std::string fail_get, fail_set, fail_remove;  // item kinds that fail ("" none)
  int sets = 0;

  Result<SecretBytes, SessionError> get(std::string_view name) override {
    TRY(check(name, fail_get));
    return memory_.get(name);
  }
  Result<void, SessionError> set(std::string_view name, ByteView value) override {
    TRY(check(name, fail_set));
    ++sets;
    return memory_.set(name, value);
  }
  Result<void, SessionError> remove(std::string_view name) override {
    TRY(check(name, fail_remove));
    return memory_.remove(name);
  }
  // Each call as "kind,kind seconds".
  std::vector<std::string> kept;
  void keep_copies(std::span<const std::string> names, std::uint64_t seconds) override {
    std::string line;
    for (const auto& name : names) {
      line += (line.empty() ? "" : ",") + name.substr(name.rfind('|') + 1);
    }
    kept.push_back(line + " " + std::to_string(seconds));
  }

 private:
  static Result<void, SessionError> check(std::string_view name, const std::string& kind) {
    if (!kind.empty() && name == session_item_name(kVault, kind)) {
      return unexpected(SessionError::keyring_unavailable("injected"));
    }
    return {};
  }
  MemoryKeyring memory_;
};

std::string outcome(const Result<SecretBytes, SessionError>& r) {
  return r ? "value " + std::string(as_text(r->span())) : r.error().message();
}
std::string outcome(const Result<void, SessionError>& r) { return r ? "ok" : r.error().message(); }

class SessionCacheTest : public ::testing::Test {
 protected:
  std::shared_ptr<FaultyKeyring> keyring_ = std::make_shared<FaultyKeyring>();
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  SessionCache cache_{keyring_, clock_};

  bool has(std::string_view kind) {
    return keyring_->get(session_item_name(kVault, kind)).has_value();
  }
  std::string items() {
    std::string s;
    for (auto kind : {kSessionItem, kIdentityItem, kWrapKeyItem}) {
      if (has(kind)) s += std::string(s.empty() ? "" : " ") + std::string(kind);
    }
    return s.empty() ? "none" : s;
  }
  void put(std::string_view kind, std::string_view value) {
    ASSERT_TRUE(keyring_->set(session_item_name(kVault, kind), as_bytes(value)));
  }
  void put_session(const StoredSession& record) {
    SecretBytes json = write_stored_session(record);
    put(kSessionItem, as_text(json.span()));
  }
  StoredSession session_record() {
    auto record = cache_.read_session_item(kVault);
    EXPECT_TRUE(record && record->has_value());
    return record && record->has_value() ? std::move(**record) : StoredSession{};
  }
  Result<void, SessionError> save(std::string_view passphrase, std::int64_t ttl_s = 28800,
                                  std::int64_t max_s = 28800) {
    return cache_.save_session(kVault, as_bytes(passphrase), {static_cast<std::uint64_t>(ttl_s), 0},
                               {static_cast<std::uint64_t>(max_s), 0});
  }
  Result<void, SessionError> cache_identity(std::string_view text) {
    return cache_.cache_identity(kVault, as_bytes(text), kDefaultSessionDuration,
                                 kDefaultSessionDuration);
  }
};

TEST_F(SessionCacheTest, SavesAndLoadsThePassphrase) {
  EXPECT_EQ(outcome(cache_.load_cached_passphrase(kVault)), "session not found");
  ASSERT_EQ(outcome(save("correct horse")), "ok");
  EXPECT_EQ(items(), "session wrap-key");

  StoredSession saved = session_record();
  EXPECT_EQ(saved.saved_at, "2024-05-01T12:00:00Z");
  EXPECT_EQ(saved.last_access, saved.saved_at);
  EXPECT_EQ(saved.ttl_ns, 8 * kHourNs);
  EXPECT_EQ(saved.max_lifetime_ns, 8 * kHourNs);
  EXPECT_FALSE(saved.passphrase.has_value());
  ASSERT_TRUE(saved.encrypted_passphrase && saved.nonce);
  EXPECT_EQ(saved.encrypted_passphrase->find("correct"), std::string::npos);

  auto key = keyring_->get(session_item_name(kVault, kWrapKeyItem));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 44u);

  clock_->at(kHourNs + 5);
  EXPECT_EQ(outcome(cache_.load_cached_passphrase(kVault)), "value correct horse");
  StoredSession used = session_record();
  EXPECT_EQ(used.saved_at, "2024-05-01T12:00:00Z") << "saved_at never moves";
  EXPECT_EQ(used.last_access, saved.last_access) << "idle cannot end it before its lifetime";
  EXPECT_FALSE(cache_.session_status(kVault));
}

// Every case saves at kStart, then loads at the given offsets in order.
TEST_F(SessionCacheTest, ExpiryBoundaries) {
  struct Load {
    std::int64_t at_ns;
    const char* want;
  };
  struct Case {
    const char* name;
    std::int64_t ttl_s, max_s;
    std::vector<Load> loads;
    const char* items_after;
  };
  const char* kLive = "value pw";
  const char* kExpired = "session is expired: idle or maximum lifetime";
  const Case cases[] = {
      {"idle exactly the TTL is live", 28800, 28800, {{8 * kHourNs, kLive}}, "session wrap-key"},
      {"idle one nanosecond past the TTL", 28800, 28800, {{8 * kHourNs + 1, kExpired}}, "none"},
      {"age exactly the lifetime is live",
       28800,
       36000,
       {{5 * kHourNs, kLive}, {10 * kHourNs, kLive}},
       "session wrap-key"},
      {"age one nanosecond past the lifetime",
       28800,
       36000,
       {{5 * kHourNs, kLive}, {10 * kHourNs + 1, kExpired}},
       "none"},
      {"a zero lifetime means eight hours",
       36000,
       0,
       {{8 * kHourNs, kLive}, {8 * kHourNs + 1, kExpired}},
       "none"},
      {"a clock that went back does not expire",
       28800,
       28800,
       {{-kHourNs, kLive}, {-100 * kHourNs, kLive}},
       "session wrap-key"},
      {"a zero TTL is refused and kept",
       0,
       28800,
       {{0, "session is expired: TTL is zero or negative"}},
       "session wrap-key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_->at(0);
    ASSERT_TRUE(cache_.clear_session(kVault));
    ASSERT_EQ(outcome(save("pw", c.ttl_s, c.max_s)), "ok");
    for (const Load& load : c.loads) {
      clock_->at(load.at_ns);
      EXPECT_EQ(outcome(cache_.load_cached_passphrase(kVault)), load.want) << load.at_ns;
    }
    EXPECT_EQ(items(), c.items_after);
  }
}

TEST_F(SessionCacheTest, ExpiryRemovesTheIdentityToo) {
  ASSERT_TRUE(save("pw"));
  ASSERT_TRUE(cache_identity("AGE-SECRET-KEY-1TEST"));
  EXPECT_EQ(items(), "session identity wrap-key");
  clock_->at(8 * kHourNs + 1);
  EXPECT_TRUE(cache_.session_status(kVault));
  EXPECT_TRUE(cache_.identity_cache_status(kVault));
  EXPECT_EQ(items(), "session identity wrap-key") << "status checks never write";
  EXPECT_EQ(outcome(cache_.load_cached_passphrase(kVault)),
            "session is expired: idle or maximum lifetime");
  EXPECT_EQ(items(), "none");
}

TEST_F(SessionCacheTest, HandWrittenTimings) {
  struct Case {
    const char* name;
    const char* saved_at;
    const char* last_access;
    std::int64_t ttl_ns, max_ns;
    const char* want;
  };
  // The clock reads kStart + 9h in every case.
  const Case cases[] = {
      {"idle time counts from saved_at when last_access is unset", "2024-05-01T12:00:00Z",
       "0001-01-01T00:00:00Z", 10 * kHourNs, 10 * kHourNs, "value pw"},
      {"idle from saved_at, past the TTL", "2024-05-01T12:00:00Z", "0001-01-01T00:00:00Z",
       8 * kHourNs, 10 * kHourNs, "session is expired: idle or maximum lifetime"},
      {"an unset saved_at is expired", "0001-01-01T00:00:00Z", "2024-05-01T20:59:00Z", 10 * kHourNs,
       10 * kHourNs, "session is expired: idle or maximum lifetime"},
      {"a negative lifetime means eight hours", "2024-05-01T12:00:00Z", "2024-05-01T20:59:00Z",
       10 * kHourNs, -1, "session is expired: idle or maximum lifetime"},
      {"a negative TTL", "2024-05-01T12:00:00Z", "2024-05-01T20:59:00Z", -5, 10 * kHourNs,
       "session is expired: TTL is zero or negative"},
      {"offsets count", "2024-05-01T14:00:00+02:00", "2024-05-01T22:59:00+02:00", 10 * kHourNs,
       9 * kHourNs, "value pw"},
      {"a bad timestamp", "2024-05-01 12:00:00Z", "2024-05-01T20:59:00Z", 10 * kHourNs,
       10 * kHourNs, "session payload is malformed: invalid timestamp \"2024-05-01 12:00:00Z\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(cache_.clear_session(kVault));
    clock_->at(0);
    ASSERT_TRUE(save("pw"));
    StoredSession record = session_record();
    record.saved_at = c.saved_at;
    record.last_access = c.last_access;
    record.ttl_ns = c.ttl_ns;
    record.max_lifetime_ns = c.max_ns;
    put_session(record);
    clock_->at(9 * kHourNs);
    EXPECT_EQ(outcome(cache_.load_cached_passphrase(kVault)), c.want);
    EXPECT_EQ(cache_.session_status(kVault), std::string_view(c.want) != "value pw");
  }
}

TEST_F(SessionCacheTest, IdentityFollowsTheSession) {
  clock_->at(0);
  ASSERT_TRUE(save("pw", 3600, 7200));
  clock_->at(kHourNs / 2);
  ASSERT_TRUE(cache_identity("AGE-SECRET-KEY-1TEST"));
  EXPECT_FALSE(cache_.identity_cache_status(kVault));

  // Its record takes the session's saved_at, TTL and lifetime.
  auto raw = keyring_->get(session_item_name(kVault, kIdentityItem));
  ASSERT_TRUE(raw);
  auto identity = parse_stored_identity(raw->span());
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->saved_at, "2024-05-01T12:00:00Z");
  EXPECT_EQ(identity->last_access, "2024-05-01T12:30:00Z");
  EXPECT_EQ(identity->ttl_ns, kHourNs);
  EXPECT_EQ(identity->max_lifetime_ns, 2 * kHourNs);

  // Refreshing loads keep both records alive.
  clock_->at(kHourNs * 3 / 4);
  EXPECT_EQ(outcome(cache_.load_cached_identity(kVault, true)), "value AGE-SECRET-KEY-1TEST");
  clock_->at(kHourNs * 3 / 2);
  EXPECT_EQ(outcome(cache_.load_cached_identity(kVault, true)), "value AGE-SECRET-KEY-1TEST");
  EXPECT_EQ(session_record().last_access, "2024-05-01T13:30:00Z");
  clock_->at(2 * kHourNs);
  EXPECT_EQ(outcome(cache_.load_cached_identity(kVault, false)), "value AGE-SECRET-KEY-1TEST");
  EXPECT_EQ(session_record().last_access, "2024-05-01T13:30:00Z") << "no refresh, no write";

  // Past the session's lifetime: without refresh nothing is removed, with refresh all is.
  clock_->at(2 * kHourNs + 1);
  EXPECT_EQ(outcome(cache_.load_cached_identity(kVault, false)),
            "session is expired: idle or maximum lifetime");
  EXPECT_EQ(items(), "session identity wrap-key");
  EXPECT_EQ(outcome(cache_.load_cached_identity(kVault, true)),
            "session is expired: idle or maximum lifetime");
  EXPECT_EQ(items(), "none");
}

// unlock's one-step save under a wrap key prepared beforehand stores what save_session and then
// cache_identity store (the identity taking the session's timing), and reads nothing back.
TEST_F(SessionCacheTest, SavingSessionAndIdentityAtOnceStoresWhatTwoStepsStore) {
  clock_->at(0);
  auto prepared = cache_.prepare_wrap_key(kVault);
  ASSERT_TRUE(prepared);
  EXPECT_TRUE(prepared->created);
  EXPECT_EQ(items(), "wrap-key");
  auto again = cache_.prepare_wrap_key(kVault);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->created) << "a usable key is kept";
  EXPECT_EQ(again->key.view(), prepared->key.view());

  clock_->at(kHourNs / 2);
  ASSERT_TRUE(cache_.save_session_and_identity(kVault, prepared->key.span(), as_bytes("pw"),
                                               as_bytes("AGE-SECRET-KEY-1TEST"), {3600, 0},
                                               {7200, 0}));
  EXPECT_EQ(items(), "session identity wrap-key");
  EXPECT_EQ(outcome(cache_.load_cached_passphrase(kVault)), "value pw");
  EXPECT_EQ(outcome(cache_.load_cached_identity(kVault, false)), "value AGE-SECRET-KEY-1TEST");
  StoredSession session = session_record();
  EXPECT_EQ(session.saved_at, "2024-05-01T12:30:00Z");
  EXPECT_EQ(session.ttl_ns, kHourNs);
  EXPECT_EQ(session.max_lifetime_ns, 2 * kHourNs);
  auto raw = keyring_->get(session_item_name(kVault, kIdentityItem));
  ASSERT_TRUE(raw);
  auto identity = parse_stored_identity(raw->span());
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->saved_at, session.saved_at);
  EXPECT_EQ(identity->ttl_ns, session.ttl_ns);
  EXPECT_EQ(identity->max_lifetime_ns, session.max_lifetime_ns);

  // A session that cannot be stored fails the save; an identity that cannot is left out.
  ASSERT_TRUE(cache_.clear_session(kVault));
  keyring_->fail_set = std::string(kIdentityItem);
  EXPECT_TRUE(cache_.save_session_and_identity(kVault, prepared->key.span(), as_bytes("pw"),
                                               as_bytes("k"), kDefaultSessionDuration,
                                               kDefaultSessionDuration));
  EXPECT_EQ(items(), "session");
  keyring_->fail_set = std::string(kSessionItem);
  EXPECT_EQ(outcome(cache_.save_session_and_identity(kVault, prepared->key.span(), as_bytes("pw"),
                                                     as_bytes("k"), kDefaultSessionDuration,
                                                     kDefaultSessionDuration)),
            "keyring unavailable: injected");
  keyring_->fail_set.clear();

  // A key prepared for a session never saved goes alone.
  ASSERT_TRUE(cache_.save_session_and_identity(kVault, prepared->key.span(), as_bytes("pw"),
                                               as_bytes("k"), kDefaultSessionDuration,
                                               kDefaultSessionDuration));
  ASSERT_TRUE(cache_.prepare_wrap_key(kVault));
  ASSERT_TRUE(cache_.remove_wrap_key(kVault));
  EXPECT_EQ(items(), "session identity");
}

// A use rewrites the last access only where the idle limit can end the session before its
// lifetime does; the usual session (8 hours of both) is read without a write.
TEST_F(SessionCacheTest, UseRewritesOnlyWhatIdleCanEnd) {
  struct Case {
    std::int64_t ttl_s, max_s;
    int passphrase_writes, identity_writes;
  };
  for (const Case& c : {Case{28800, 28800, 0, 0}, Case{3600, 7200, 1, 2}, Case{7200, 3600, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.ttl_s) + "/" + std::to_string(c.max_s));
    ASSERT_TRUE(cache_.clear_session(kVault));
    clock_->at(0);
    ASSERT_TRUE(save("pw", c.ttl_s, c.max_s));
    ASSERT_TRUE(cache_identity("AGE-SECRET-KEY-1TEST"));
    clock_->at(kHourNs / 2);
    keyring_->sets = 0;
    EXPECT_EQ(outcome(cache_.load_cached_passphrase(kVault)), "value pw");
    EXPECT_EQ(keyring_->sets, c.passphrase_writes);
    keyring_->sets = 0;
    EXPECT_EQ(outcome(cache_.load_cached_identity(kVault, true)), "value AGE-SECRET-KEY-1TEST");
    EXPECT_EQ(keyring_->sets, c.identity_writes);
    // Unrefreshed, the session still lasts its whole lifetime and not a moment more.
    std::int64_t end = std::min(c.ttl_s, c.max_s) * 1000000000;
    if (c.passphrase_writes != 0) {
      EXPECT_EQ(session_record().last_access, "2024-05-01T12:30:00Z");
    } else {
      EXPECT_EQ(session_record().last_access, "2024-05-01T12:00:00Z");
      clock_->at(end);
      EXPECT_EQ(outcome(cache_.load_cached_identity(kVault, true)), "value AGE-SECRET-KEY-1TEST");
      clock_->at(end + 1);
      EXPECT_EQ(outcome(cache_.load_cached_identity(kVault, true)),
                "session is expired: idle or maximum lifetime");
    }
  }
}

// Copies of the items that a backend keeps beside its store last as long as the session may.
TEST_F(SessionCacheTest, CopiesLiveAsLongAsTheSession) {
  struct Case {
    const char* name;
    std::int64_t ttl_s, max_s;
    std::int64_t at_ns;  // when the items are loaded
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"the lifetime ends it",
       28800,
       28800,
       kHourNs / 2,
       {"session,wrap-key 27000", "identity,session,wrap-key 27000"}},
      {"rounded up to a whole second",
       28800,
       28800,
       500000000,
       {"session,wrap-key 28800", "identity,session,wrap-key 28800"}},
      // Each use starts the idle limit again.
      {"the idle limit ends it",
       3600,
       7200,
       kHourNs / 2,
       {"session,wrap-key 3600", "identity,session,wrap-key 3600"}},
      {"over, unrefreshed", 28800, 28800, 8 * kHourNs + 1, {"identity,session,wrap-key 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(cache_.clear_session(kVault));
    clock_->at(0);
    ASSERT_TRUE(save("pw", c.ttl_s, c.max_s));
    ASSERT_TRUE(cache_identity("AGE-SECRET-KEY-1TEST"));
    clock_->at(c.at_ns);
    keyring_->kept.clear();
    if (c.want.size() == 2) {
      EXPECT_EQ(outcome(cache_.load_cached_passphrase(kVault)), "value pw");
      EXPECT_EQ(outcome(cache_.load_cached_identity(kVault, true)), "value AGE-SECRET-KEY-1TEST");
    } else {
      EXPECT_EQ(outcome(cache_.load_cached_identity(kVault, false)),
                "session is expired: idle or maximum lifetime");
    }
    EXPECT_EQ(keyring_->kept, c.want);
  }
}

TEST_F(SessionCacheTest, ALiveSessionKeepsAnOldIdentityUsable) {
  clock_->at(0);
  ASSERT_TRUE(cache_.cache_identity(kVault, as_bytes("AGE-SECRET-KEY-1OLD"), {60, 0}, {60, 0}));
  EXPECT_EQ(items(), "identity wrap-key");
  clock_->at(kHourNs);
  EXPECT_EQ(outcome(cache_.load_cached_identity(kVault, false)),
            "session is expired: idle or maximum lifetime");
  ASSERT_TRUE(save("pw"));  // a new session judges the identity from now on
  EXPECT_EQ(outcome(cache_.load_cached_identity(kVault, true)), "value AGE-SECRET-KEY-1OLD");
  EXPECT_FALSE(cache_.identity_cache_status(kVault));
}

TEST_F(SessionCacheTest, StatusOfVaultsWithoutUsableRecords) {
  EXPECT_TRUE(cache_.session_status(kVault));
  EXPECT_TRUE(cache_.identity_cache_status(kVault));
  put(kSessionItem, "not json");
  put(kIdentityItem, "not json");
  EXPECT_TRUE(cache_.session_status(kVault));
  EXPECT_TRUE(cache_.identity_cache_status(kVault));
  EXPECT_EQ(cache_.load_cached_passphrase(kVault).error().kind, SessionErrorKind::kMalformed);
  EXPECT_EQ(items(), "session identity") << "unreadable records stay";
}

TEST_F(SessionCacheTest, WrapKeyProblems) {
  ASSERT_TRUE(save("pw"));
  ASSERT_TRUE(cache_identity("AGE-SECRET-KEY-1TEST"));

  put(kWrapKeyItem, "AAAA");  // 3 bytes
  EXPECT_EQ(outcome(cache_.load_cached_passphrase(kVault)),
            "wrap key is unusable: invalid length: got 3, want 32");
  // Padding is required and the unused bits of the last character must be zero.
  for (const char* text : {"AAF=", "AAE", "not base64!", "AA==AA==", "\xff\xfe"}) {
    put(kWrapKeyItem, text);
    EXPECT_EQ(outcome(cache_.load_wrap_key(kVault)), "wrap key is unusable: not standard base64")
        << text;
  }
  put(kWrapKeyItem, "");
  EXPECT_EQ(outcome(cache_.load_cached_passphrase(kVault)), "wrap key not found");

  // The next save replaces the key; the identity sealed under the old one no longer opens.
  ASSERT_TRUE(save("pw2"));
  auto key = cache_.load_wrap_key(kVault);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);
  EXPECT_EQ(outcome(cache_.load_cached_passphrase(kVault)), "value pw2");
  EXPECT_EQ(outcome(cache_.load_cached_identity(kVault, true)),
            "session cryptography failed: authenticated cipher failure");

  ASSERT_TRUE(keyring_->remove(session_item_name(kVault, kWrapKeyItem)));
  EXPECT_EQ(outcome(cache_.load_cached_passphrase(kVault)), "wrap key not found");
  EXPECT_EQ(outcome(cache_.load_cached_identity(kVault, false)), "wrap key not found");
  EXPECT_FALSE(has(kWrapKeyItem)) << "opening never creates a key";
  ASSERT_TRUE(cache_identity("AGE-SECRET-KEY-1NEW"));
  EXPECT_EQ(outcome(cache_.load_cached_identity(kVault, false)), "value AGE-SECRET-KEY-1NEW");
}

TEST_F(SessionCacheTest, SealAndOpen) {
  auto first = cache_.seal_with_wrap_key(kVault, as_bytes("same text"));
  auto second = cache_.seal_with_wrap_key(kVault, as_bytes("same text"));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->nonce, second->nonce);
  EXPECT_NE(first->ciphertext, second->ciphertext);
  EXPECT_EQ(base64_decode(first->ciphertext)->size(), 9u + 16u);
  EXPECT_EQ(base64_decode(first->nonce)->size(), 12u);
  EXPECT_EQ(outcome(cache_.open_with_wrap_key(kVault, first->ciphertext, first->nonce)),
            "value same text");

  std::string tampered = first->ciphertext;
  tampered[0] = tampered[0] == 'A' ? 'B' : 'A';
  struct Case {
    std::string ciphertext, nonce;
    const char* want;
  };
  const std::string kFailure = "session cryptography failed: authenticated cipher failure";
  const Case cases[] = {
      {"%%%", first->nonce,
       "session cryptography failed: decode ciphertext: invalid standard base64"},
      {first->ciphertext, "AAA",
       "session cryptography failed: decode nonce: invalid standard base64"},
      {first->ciphertext, "AAAA", "session cryptography failed: nonce must be 12 bytes"},
      {"", first->nonce, kFailure.c_str()},
      {base64_encode(Bytes(15, 1)), first->nonce, kFailure.c_str()},
      {tampered, first->nonce, kFailure.c_str()},
      {first->ciphertext, second->nonce, kFailure.c_str()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(cache_.open_with_wrap_key(kVault, c.ciphertext, c.nonce)), c.want)
        << c.ciphertext << " / " << c.nonce;
  }
}

TEST_F(SessionCacheTest, LegacySessions) {
  clock_->at(0);
  StoredSession legacy;
  legacy.saved_at = "2024-05-01T12:00:00Z";
  legacy.last_access = "2024-05-01T12:00:00Z";
  legacy.passphrase = SecretString(std::string_view("old secret"));
  legacy.ttl_ns = 8 * kHourNs;
  put_session(legacy);

  EXPECT_EQ(outcome(cache_.load_cached_passphrase(kVault)), "session uses legacy plaintext format");
  EXPECT_EQ(cache_.inspect_session(kVault).value_or(false), true);
  EXPECT_EQ(cache_.upgrade_legacy_session(kVault).value_or(false), true);
  EXPECT_EQ(cache_.upgrade_legacy_session(kVault).value_or(true), false);
  EXPECT_EQ(cache_.inspect_session(kVault).value_or(true), false);
  StoredSession upgraded = session_record();
  EXPECT_FALSE(upgraded.passphrase.has_value());
  EXPECT_EQ(upgraded.max_lifetime_ns, 8 * kHourNs);
  EXPECT_EQ(upgraded.last_access, "2024-05-01T12:00:00Z");
  EXPECT_EQ(outcome(cache_.load_cached_passphrase(kVault)), "value old secret");

  // An empty legacy member is no legacy passphrase, and it stays in the record.
  ASSERT_TRUE(save("pw"));
  StoredSession with_empty = session_record();
  with_empty.passphrase = SecretString();
  put_session(with_empty);
  EXPECT_EQ(cache_.inspect_session(kVault).value_or(true), false);
  EXPECT_EQ(outcome(cache_.load_cached_passphrase(kVault)), "value pw");
  EXPECT_TRUE(session_record().passphrase.has_value());

  StoredSession no_data = session_record();
  no_data.passphrase.reset();
  no_data.nonce = "";
  put_session(no_data);
  EXPECT_EQ(outcome(cache_.load_cached_passphrase(kVault)),
            "session is expired: no passphrase data available");
  EXPECT_TRUE(has(kSessionItem));
}

TEST_F(SessionCacheTest, KeyringFailures) {
  EXPECT_EQ(outcome(cache_.clear_session(kVault)), "ok") << "nothing to clear";

  ASSERT_TRUE(save("pw"));
  ASSERT_TRUE(cache_identity("AGE-SECRET-KEY-1TEST"));
  keyring_->fail_remove = "session";
  EXPECT_EQ(outcome(cache_.clear_session(kVault)), "keyring unavailable: injected");
  EXPECT_EQ(items(), "session identity wrap-key");
  keyring_->fail_remove = "identity";
  EXPECT_EQ(outcome(cache_.clear_session(kVault)), "ok");
  EXPECT_EQ(items(), "identity");
  keyring_->fail_remove = "";

  keyring_->fail_get = "session";
  EXPECT_EQ(outcome(cache_.load_cached_passphrase(kVault)), "keyring unavailable: injected");
  EXPECT_EQ(outcome(cache_.load_cached_identity(kVault, true)), "keyring unavailable: injected");
  EXPECT_TRUE(cache_.session_status(kVault));
  keyring_->fail_get = "";

  // A refresh that cannot be written does not fail the load.
  ASSERT_TRUE(save("pw"));
  keyring_->fail_set = "session";
  EXPECT_EQ(outcome(cache_.load_cached_passphrase(kVault)), "value pw");
  EXPECT_EQ(outcome(save("pw")), "keyring unavailable: injected");
  keyring_->fail_set = "wrap-key";
  ASSERT_TRUE(cache_.clear_session(kVault));
  EXPECT_EQ(outcome(cache_identity("AGE-SECRET-KEY-1TEST")), "keyring unavailable: injected");
  EXPECT_EQ(items(), "none");
}

TEST_F(SessionCacheTest, RandomSourceFailure) {
  FailingRandom random;
  SessionCache cache(keyring_, clock_, random);
  EXPECT_EQ(outcome(cache.save_session(kVault, as_bytes("pw"), kDefaultSessionDuration,
                                       kDefaultSessionDuration)),
            "session cryptography failed: random source unavailable");
  EXPECT_EQ(items(), "none");
}

TEST(SessionTimestamp, Now) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanoseconds;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00Z"},
      {kStart, 500000000, "2024-05-01T12:00:00.5Z"},
      {kStart, 1, "2024-05-01T12:00:00.000000001Z"},
      {253402300799, 999999999, "9999-12-31T23:59:59.999999999Z"},
      {253402300800, 0, "10000-01-01T00:00:00Z"},
  };
  FakeClock clock;
  for (const Case& c : cases) {
    clock.set(c.seconds, c.nanoseconds);
    auto now = session_timestamp_now(clock);
    ASSERT_TRUE(now) << c.text;
    EXPECT_EQ(now->text, c.text);
    EXPECT_TRUE(now->nanos == static_cast<UnixNanos>(c.seconds) * 1000000000 + c.nanoseconds)
        << c.text;
    // Years past 9999 are written but, having five digits, do not read back.
    auto back = parse_session_timestamp(now->text);
    EXPECT_EQ(back && *back == now->nanos, c.seconds < 253402300800) << c.text;
  }
  clock.set(-1, 999999999);
  EXPECT_EQ(session_timestamp_now(clock).error().message(),
            "session payload is malformed: second time provided was later than self");
}

TEST(SessionTimestamp, Parse) {
  struct Case {
    const char* text;
    std::int64_t seconds;  // from the epoch; ignored when refused
    std::uint32_t nanoseconds;
    bool ok;
  };
  const Case cases[] = {
      {"2024-02-29T00:00:00Z", 1709164800, 0, true},
      {"2000-02-29T00:00:00Z", 951782400, 0, true},
      {"1900-02-29T00:00:00Z", 0, 0, false},
      {"2023-02-29T00:00:00Z", 0, 0, false},
      {"2024-04-31T00:00:00Z", 0, 0, false},
      {"2024-05-01T12:00:00.123456789123Z", kStart, 123456789, true},
      {"2024-05-01T12:00:00.5Z", kStart, 500000000, true},
      {"2024-05-01T12:00:00,5Z", kStart, 500000000, true},
      {"2024-05-01T12:00:00.Z", 0, 0, false},
      {"2024-05-01T12:00:00,+01:00", 0, 0, false},
      {"2024-05-01T13:00:00+01:00", kStart, 0, true},
      {"2024-05-01T11:30:00-00:30", kStart, 0, true},
      {"2024-05-01T12:00:00+24:00", 0, 0, false},
      {"2024-05-01T12:00:00+01:60", 0, 0, false},
      {"2024-05-01t12:00:00Z", 0, 0, false},
      {"2024-05-01T12:00:00z", 0, 0, false},
      {"2024-05-01T12:00:00", 0, 0, false},
      {"2024-05-01T12:00:00Zx", 0, 0, false},
      {"2024-05-01T12:00:00+01:00 ", 0, 0, false},
      {"2024-05-01T24:00:00Z", 0, 0, false},
      {"2024-05-01T12:00:60Z", 0, 0, false},
      {"2024-13-01T12:00:00Z", 0, 0, false},
      {"2024-00-01T12:00:00Z", 0, 0, false},
      {"", 0, 0, false},
  };
  for (const Case& c : cases) {
    auto parsed = parse_session_timestamp(c.text);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_TRUE(*parsed == static_cast<UnixNanos>(c.seconds) * 1000000000 + c.nanoseconds)
          << c.text;
    }
  }
  auto zero = parse_session_timestamp("0001-01-01T00:00:00Z");
  EXPECT_TRUE(zero && *zero == kZeroTimeNanos);
  EXPECT_TRUE(kZeroTimeNanos == static_cast<UnixNanos>(-62135596800) * 1000000000);
  EXPECT_EQ(parse_session_timestamp("bad\t\"x\"\\").error().message(),
            "session payload is malformed: invalid timestamp \"bad\\t\\\"x\\\"\\\\\"");
}

}  // namespace
}  // namespace quillbox::core
