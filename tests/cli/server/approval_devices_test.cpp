#include "cli/server/approval_devices.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "store/store_clock.hpp"
#include "testing/cli_vault.hpp"
#include "testing/fixed_clock.hpp"
#include "testing/testing.hpp"

namespace quillbox::cli {
namespace {

std::string session_json(std::string_view prefix, std::string_view id, std::string_view name,
                         bool revoked, std::string_view expires = "2030-01-01T12:34:56Z") {
  std::string out =
      R"({"prefix":")" + std::string(prefix) + R"(","device_id":")" + std::string(id) + R"(",)";
  if (!name.empty()) out += R"("name":")" + std::string(name) + R"(",)";
  out += R"("public_key":"","created_at":"2025-01-31T10:00:00Z","expires_at":")" +
         std::string(expires) + R"(","revoked":)" + (revoked ? "true" : "false") + "}";
  return out;
}

struct Io {
  ApprovalDeviceIo io() {
    ApprovalDeviceIo io;
    io.out = [this](std::string_view t) { out += t; };
    io.err = [this](std::string_view t) { err += t; };
    io.read_line = [this]() { return answer; };
    io.clock = &clock;
    return io;
  }
  std::string out, err;
  std::optional<std::string> answer;
  test::FixedClock clock{1735787045};  // 2025-01-02
};

TEST(ApprovalDevices, ListingCreatesTheStoreAndShowsEachState) {
  test::TempDir dir;
  Io io;
  ASSERT_TRUE(run_device_approval_list(dir.path().string(), false, io.io()).has_value());
  EXPECT_EQ(io.out, "No approval devices enrolled.\n");
  EXPECT_EQ(test::read_file(dir / ".quillbox" / "device-sessions.json"), "{}");

  std::string a(64, 'a');
  std::string b(64, 'b');
  std::string c(64, 'c');
  test::write_file(dir / ".quillbox" / "device-sessions.json",
                   "{\"" + a + "\":" + session_json("tok1", "phone", "", false) + ",\"" + b +
                       "\":" + session_json("tok2", "tablet", "Tab", true) + ",\"" + c + "\":" +
                       session_json("tok3", "old", "Old", false, "2025-01-01T00:00:00Z") + "}");
  io.out.clear();
  ASSERT_TRUE(run_device_approval_list(dir.path().string(), false, io.io()).has_value());
  EXPECT_EQ(
      io.out,
      "DEVICE ID                TOKEN  NAME                     ENROLLED             EXPIRES  "
      "            STATUS\n"
      "phone                    tok1…  (unnamed)                2025-01-31 10:00     "
      "2030-01-01 12:34     active\n"
      "tablet                   tok2…  Tab                      2025-01-31 10:00     "
      "2030-01-01 12:34     revoked\n"
      "old                      tok3…  Old                      2025-01-31 10:00     "
      "2025-01-01 00:00     expired\n");
}

TEST(ApprovalDevices, LegacyKeysMoveToTheirDigests) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / ".quillbox");
  test::write_file(dir / ".quillbox" / "device-sessions.json",
                   "{\"plain-token\":" + session_json("", "phone", "", false) + "}");
  Io io;
  ASSERT_TRUE(run_device_approval_list(dir.path().string(), false, io.io()).has_value());
  EXPECT_NE(io.out.find("plai…"), std::string::npos) << io.out;
  std::string file = test::read_file(dir / ".quillbox" / "device-sessions.json");
  EXPECT_NE(file.find(store::hash_sha256_hex(as_bytes(std::string_view("plain-token")))),
            std::string::npos);
  EXPECT_EQ(file.find("plain-token"), std::string::npos);
}

TEST(ApprovalDevices, RevokeAsksKeepsOtherRevocationsAndMarksEveryMatch) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / ".quillbox");
  std::string a(64, 'a'), b(64, 'b');
  test::write_file(dir / ".quillbox" / "device-sessions.json",
                   "{\"" + a + "\":" + session_json("tok1", "phone", "", false) + ",\"" + b +
                       "\":" + session_json("tok2", "phone", "", false) + "}");
  Io io;
  auto missing = run_device_approval_revoke(dir.path().string(), "nope", true, false, io.io());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "approval device nope not found");

  io.answer = "yes";
  ASSERT_TRUE(run_device_approval_revoke(dir.path().string(), "phone", false, false, io.io()));
  EXPECT_EQ(io.err, "This will revoke approval device phone. Continue? [y/N]: Canceled\n");
  EXPECT_EQ(io.out, "");

  io.answer = " Y ";
  ASSERT_TRUE(run_device_approval_revoke(dir.path().string(), "phone", false, false, io.io()));
  EXPECT_EQ(io.out, "Approval device phone revoked.\n");
  auto store = load_approval_device_store(dir.path().string());
  ASSERT_TRUE(store.has_value());
  for (const auto& [key, session] : store->sessions) EXPECT_TRUE(session.revoked) << key;
}

TEST(ApprovalDevices, RefusesALinkedStore) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / ".quillbox");
  test::write_file(dir / "elsewhere.json", "{}");
  std::filesystem::create_symlink(dir / "elsewhere.json",
                                  dir / ".quillbox" / "device-sessions.json");
  Io io;
  auto listed = run_device_approval_list(dir.path().string(), false, io.io());
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error(),
            "load approval device store: load device session store: refusing a symlinked or "
            "non-regular target");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / ".quillbox" / "device-sessions.json"));
}

TEST(ApprovalDevices, HealthReaderBoundsAndKinds) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "q");
  int fd = ::open((dir / "q").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto absent = read_approval_device_store(fd, "p");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
  test::write_file(dir / "q" / "device-sessions.json", std::string(16777216, ' '));
  auto full = read_approval_device_store(fd, "p");
  ASSERT_TRUE(full.has_value() && full->has_value());
  test::write_file(dir / "q" / "device-sessions.json", std::string(16777217, ' '));
  auto over = read_approval_device_store(fd, "p");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "approval device store exceeds 16777216 bytes: p");
  std::filesystem::remove(dir / "q" / "device-sessions.json");
  ASSERT_EQ(::mkfifo((dir / "q" / "device-sessions.json").c_str(), 0600), 0);
  auto fifo = read_approval_device_store(fd, "p");
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error(), "approval device store is not a regular file: p");
  ::close(fd);
}

TEST(ApprovalDevices, ThroughTheBinary) {
  test::CliVault vault;
  test::RunResult listed = vault.run({"device", "approval-list"});
  EXPECT_EQ(listed.exit_status, 0) << listed.err;
  EXPECT_EQ(listed.out, "No approval devices enrolled.\n");
  test::RunResult revoked = vault.run({"device", "approval-revoke", "nope", "--yes"});
  EXPECT_EQ(revoked.exit_status, 1);
  EXPECT_NE(revoked.err.find("approval device nope not found"), std::string::npos) << revoked.err;
}

}  // namespace
}  // namespace quillbox::cli
