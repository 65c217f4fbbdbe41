// Approval-device sessions: issuing, checking with a clock the test moves, the file both sides
// write, and the legacy form keyed by raw tokens.
#include "sync/devices/device_sessions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>

#include "testing/fault_file_ops.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

using test::read_file;
using test::write_file;

class SetClock final : public SessionClock {
 public:
  WallTime now() const override { return now_; }
  void set(WallTime now) { now_ = now; }

 private:
  WallTime now_{};
};

// 2025-01-31T10:00:00.5Z
constexpr WallTime kIssued{1738317600, 500000000};
// 2025-05-01T10:00:00.5Z
constexpr WallTime kExpiry{1746093600, 500000000};

struct SessionVault {
  test::TempDir dir;
  std::string root = dir.path().string();
  std::filesystem::path file = dir / ".quillbox/device-sessions.json";
  SetClock clock;
  DeviceSessionStore::Services services() { return {&clock, &crypto::system_random(), &ops}; }
  test::FaultFileOps ops;
};

DeviceSession session(std::string name, std::string expires, bool revoked = false) {
  return DeviceSession{
      "ABCD", "dev-1", std::move(name), "pk", "2025-01-31T10:00:00Z", std::move(expires), revoked};
}

TEST(DeviceSessions, IssuedSessionLivesNinetyDays) {
  SessionVault vault;
  vault.clock.set(kIssued);
  auto store = load_device_sessions(vault.root, vault.services());
  ASSERT_TRUE(store) << store.error().display();
  EXPECT_EQ(read_file(vault.file), "{}") << "a fresh vault gets an empty file at once";
  EXPECT_EQ(test::file_mode(vault.dir / ".quillbox") & 0777, 0700u);

  auto token = issue_device_session(**store, "dev-42", "phone", "pk1");
  ASSERT_TRUE(token) << token.error().display();
  std::string key = device_session_key(token->view());
  std::string file = read_file(vault.file);
  EXPECT_EQ(file.find(token->view()), std::string::npos) << "the file never holds the token";
  EXPECT_EQ(file, "{\n  \"" + key +
                      "\": {\n"
                      "    \"prefix\": \"" +
                      std::string(token->view().substr(0, 4)) +
                      "\",\n"
                      "    \"device_id\": \"dev-42\",\n"
                      "    \"name\": \"phone\",\n"
                      "    \"public_key\": \"pk1\",\n"
                      "    \"created_at\": \"2025-01-31T10:00:00.5Z\",\n"
                      "    \"expires_at\": \"2025-05-01T10:00:00.5Z\",\n"
                      "    \"revoked\": false\n"
                      "  }\n"
                      "}");

  struct Case {
    const char* name;
    WallTime now;
    bool valid;
  };
  const Case cases[] = {
      {"at issue", kIssued, true},
      {"at the expiry instant", kExpiry, true},
      {"one nanosecond later", WallTime{kExpiry.seconds, kExpiry.nanos + 1}, false},
  };
  for (const Case& c : cases) {
    vault.clock.set(c.now);
    auto checked = check_device_session(**store, token->view());
    ASSERT_TRUE(checked) << c.name;
    EXPECT_EQ(checked->has_value(), c.valid) << c.name;
    if (c.valid) {
      EXPECT_EQ(**checked, "dev-42") << c.name;
    }
  }
  EXPECT_FALSE(check_device_session(**store, "UNKNOWN").value());
}

TEST(DeviceSessions, RevocationInTheFileReachesTheServerAndSurvivesItsWrites) {
  SessionVault vault;
  vault.clock.set(kIssued);
  auto store = load_device_sessions(vault.root, vault.services()).value();
  SecretString first = issue_device_session(*store, "dev-1", "", "").value();
  ASSERT_TRUE(check_device_session(*store, first.view()).value());

  // The approval-device command revokes through the file, as another process.
  DeviceSessionMap on_disk = parse_device_sessions_json(read_file(vault.file)).value();
  on_disk.at(device_session_key(first.view())).revoked = true;
  write_file(vault.file, write_device_sessions_json(on_disk));

  // The server issues another session before it checks the first token again: its rewrite must
  // not bring the revoked session back.
  SecretString second = issue_device_session(*store, "dev-2", "", "").value();
  EXPECT_FALSE(check_device_session(*store, first.view()).value());
  EXPECT_TRUE(check_device_session(*store, second.view()).value());
  auto reread = parse_device_sessions_json(read_file(vault.file)).value();
  EXPECT_TRUE(reread.at(device_session_key(first.view())).revoked);
}

TEST(DeviceSessions, FailedWriteKeepsNoSession) {
  SessionVault vault;
  vault.clock.set(kIssued);
  auto store = load_device_sessions(vault.root, vault.services()).value();
  std::string before = read_file(vault.file);
  vault.ops.fail_nth("renameat", 1, EIO);
  auto token = issue_device_session(*store, "dev-1", "n", "k");
  ASSERT_FALSE(token);
  EXPECT_TRUE(store->snapshot().value().empty());
  EXPECT_EQ(read_file(vault.file), before);

  auto memory = load_device_sessions(std::nullopt, vault.services()).value();
  SecretString kept = issue_device_session(*memory, "dev-m", "", "").value();
  EXPECT_EQ(check_device_session(*memory, kept.view()).value(), "dev-m");
}

TEST(DeviceSessions, ServerAndCommandWriters) {
  DeviceSessionMap sessions;
  EXPECT_EQ(render_device_session_file(sessions).value(), "{}");
  EXPECT_EQ(write_device_sessions_json(sessions), "{}");

  sessions.emplace("k1", session("a<b", "2025-05-01T12:00:00.500+02:00"));
  sessions.emplace("k0", session("", "2025-05-01T10:00:00Z", true));
  EXPECT_EQ(render_device_session_file(sessions).value(),
            "{\n"
            "  \"k0\": {\n"
            "    \"prefix\": \"ABCD\",\n"
            "    \"device_id\": \"dev-1\",\n"
            "    \"public_key\": \"pk\",\n"
            "    \"created_at\": \"2025-01-31T10:00:00Z\",\n"
            "    \"expires_at\": \"2025-05-01T10:00:00Z\",\n"
            "    \"revoked\": true\n"
            "  },\n"
            "  \"k1\": {\n"
            "    \"prefix\": \"ABCD\",\n"
            "    \"device_id\": \"dev-1\",\n"
            "    \"name\": \"a\\u003cb\",\n"
            "    \"public_key\": \"pk\",\n"
            "    \"created_at\": \"2025-01-31T10:00:00Z\",\n"
            "    \"expires_at\": \"2025-05-01T12:00:00.5+02:00\",\n"
            "    \"revoked\": false\n"
            "  }\n"
            "}");
  std::string commands = write_device_sessions_json(sessions);
  EXPECT_NE(commands.find("\"name\": \"a<b\""), std::string::npos) << commands;
  EXPECT_NE(commands.find("\"expires_at\": \"2025-05-01T12:00:00.500+02:00\""), std::string::npos)
      << "the commands write times as stored";
  EXPECT_EQ(parse_device_sessions_json(commands).value(), sessions);

  DeviceSessionMap far;
  far.emplace("k", session("", "10000-01-01T00:00:00Z"));
  auto refused = render_device_session_file(far);
  ASSERT_FALSE(refused);
}

TEST(DeviceSessions, OffsetTimesKeepTheirOffsetAndExpireAtTheSameInstant) {
  SessionVault vault;
  DeviceSessionMap sessions;
  sessions.emplace(device_session_key("TOKEN"), session("phone", "2025-05-01T12:00:00.500+02:00"));
  std::filesystem::create_directories(vault.dir / ".quillbox");
  write_file(vault.file, write_device_sessions_json(sessions));
  auto store = load_device_sessions(vault.root, vault.services()).value();
  EXPECT_EQ(store->snapshot().value().begin()->second.expires_at, "2025-05-01T12:00:00.5+02:00");
  vault.clock.set(kExpiry);
  EXPECT_TRUE(check_device_session(*store, "TOKEN").value());
  vault.clock.set(WallTime{kExpiry.seconds + 1, kExpiry.nanos});
  EXPECT_FALSE(check_device_session(*store, "TOKEN").value());
}

TEST(DeviceSessions, LegacyRawTokenKeysMoveToTheirDigest) {
  SessionVault vault;
  std::filesystem::create_directories(vault.dir / ".quillbox");
  write_file(vault.file, R"({"RAWTOKEN123":{"prefix":"","device_id":"dev-old","public_key":"",)"
                         R"("created_at":"2025-01-31T10:00:00+00:00",)"
                         R"("expires_at":"2999-01-01T00:00:00Z","revoked":false},)"
                         R"("gone":null})");
  auto store = load_device_sessions(vault.root, vault.services());
  ASSERT_TRUE(store) << store.error().display();
  DeviceSessionMap sessions = (*store)->snapshot().value();
  ASSERT_EQ(sessions.size(), 1u) << "a null session is not loaded";
  const auto& [key, moved] = *sessions.begin();
  EXPECT_EQ(key, device_session_key("RAWTOKEN123"));
  EXPECT_EQ(moved.prefix, "RAWT");
  EXPECT_EQ(moved.created_at, "2025-01-31T10:00:00Z");
  EXPECT_EQ(read_file(vault.file).find("RAWTOKEN123"), std::string::npos) << "rewritten at load";
  EXPECT_EQ((*store)->snapshot().value(), parse_device_session_map(read_file(vault.file)).value());
  vault.clock.set(kIssued);
  EXPECT_EQ(check_device_session(**store, "RAWTOKEN123").value(), "dev-old");
}

TEST(DeviceSessions, TheTwoReaders) {
  const std::string upper =
      R"({"k":{"PREFIX":"AB","Device_Id":"d","PUBLIC_KEY":"p","EXPIRES_AT":"2025-05-01T10:00:00Z",)"
      R"("REVOKED":true,"extra":[1]}})";
  auto server = parse_device_session_map(upper);
  ASSERT_TRUE(server) << server.error().display();
  EXPECT_EQ(server->at("k").prefix, "AB");
  EXPECT_TRUE(server->at("k").revoked);
  EXPECT_EQ(server->at("k").created_at, "0001-01-01T00:00:00Z");
  auto strict = parse_device_sessions_json(upper);
  ASSERT_FALSE(strict);
  EXPECT_TRUE(strict.error().text().starts_with("missing field `prefix`")) << strict.error().text();

  struct Case {
    const char* name;
    const char* json;
    bool server_ok;
    const char* strict_error;  // start of the strict reader's text; nullptr when it accepts
  };
  const Case cases[] = {
      {"no expires_at", R"({"k":{"prefix":"","device_id":"","public_key":"","revoked":false}})",
       true, "missing field `expires_at`"},
      {"repeated member",
       R"({"k":{"prefix":"","prefix":"","device_id":"","public_key":"","expires_at":"",)"
       R"("revoked":false}})",
       true, "duplicate field `prefix`"},
      {"revoked as text",
       R"({"k":{"prefix":"","device_id":"","public_key":"","expires_at":"","revoked":"no"}})",
       false, "invalid type"},
      {"session as a number", R"({"k":5})", false, "invalid type"},
      {"not a map", "[]", false, "invalid type"},
      {"no created_at is fine",
       R"({"k":{"prefix":"","device_id":"","public_key":"","expires_at":"x","revoked":false}})",
       true, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_device_session_map(c.json).has_value(), c.server_ok) << c.name;
    auto read = parse_device_sessions_json(c.json);
    if (c.strict_error == nullptr) {
      ASSERT_TRUE(read) << c.name << ": " << read.error().text();
      EXPECT_EQ(read->at("k").created_at, "0001-01-01T00:00:00Z");
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_TRUE(read.error().text().starts_with(c.strict_error))
          << c.name << ": " << read.error().text();
    }
  }
  auto expired = parse_device_session_map(
      R"({"k":{"prefix":"","device_id":"d","public_key":"","revoked":false}})");
  EXPECT_EQ(expired->at("k").expires_at, "0001-01-01T00:00:00Z");
}

TEST(DeviceSessions, TimesTheCommandsCheckAndTheServerRefusesAtLoad) {
  DeviceSessionMap sessions;
  sessions.emplace("k", session("", "2025-05-01"));
  auto checked = parse_device_session_times(sessions);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "invalid expires_at timestamp \"2025-05-01\"");

  SessionVault vault;
  std::filesystem::create_directories(vault.dir / ".quillbox");
  write_file(vault.file, write_device_sessions_json(sessions));
  auto store = load_device_sessions(vault.root, vault.services());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().display(),
            "parse handshake artifact: parsing time \"2025-05-01\" as RFC3339");

  write_file(vault.file, "{\"k\":");
  auto broken = load_device_sessions(vault.root, vault.services());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, DeviceSessionErrorKind::kJson);
}

}  // namespace
}  // namespace quillbox::sync
