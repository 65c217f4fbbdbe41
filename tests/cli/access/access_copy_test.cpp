// The copy ledger's housekeeping, clipboard-clear over a pasteboard that holds the copy, and
// copy and totp end to end (this platform has no concealed pasteboard).
#include "cli/access/access_copy.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "base/secret.hpp"
#include "crypto/hash.hpp"
#include "testing/cli_vault.hpp"
#include "testing/testing.hpp"

namespace quillbox::cli {
namespace {

using test::CliVault;
using test::RunResult;

core::CopyRecord record(std::string id, std::optional<bool> cleared, std::int64_t expires_at) {
  return [&] {
    core::CopyRecord r = new_copy_record(std::move(id), expires_at, 30, "db", "password");
    r.cleared = cleared;
    return r;
  }();
}

std::vector<std::string> ids(const core::CopyLedger& ledger) {
  std::vector<std::string> out;
  for (const core::CopyRecord& r : ledger.records) out.push_back(r.copy_id);
  return out;
}

TEST(CopyLedgerRecords, PruneAndSettle) {
  core::CopyLedger ledger;
  push_copy_record(ledger, record("old-settled", true, 1000));
  push_copy_record(ledger, record("old-pending", std::nullopt, 1000));
  push_copy_record(ledger, record("recent-settled", false, 4000));
  EXPECT_EQ(ledger.schema_version, 1u);
  prune_copy_records(ledger, 4600);  // 3600 s after the first two expired
  EXPECT_EQ(ids(ledger), (std::vector<std::string>{"old-pending", "recent-settled"}));
  for (int i = 0; i < 16; ++i)
    push_copy_record(ledger, record(std::to_string(i), std::nullopt, 9000));
  prune_copy_records(ledger, 4600);
  ASSERT_EQ(ledger.records.size(), 16u);  // the oldest go, pending or not
  EXPECT_EQ(ledger.records.front().copy_id, "0");

  core::Digest32 token{1};
  core::CopyRecord kept = record("with-token", std::nullopt, 9000);
  kept.recovery_token_hash = token;
  push_copy_record(ledger, kept);
  settle_copy_record(ledger, "with-token", false);
  ASSERT_NE(find_copy_by_recovery_digest(ledger, token), nullptr);
  EXPECT_EQ(find_copy_by_id(ledger, "with-token")->cleared, false);
  settle_copy_record(ledger, "5", true);
  EXPECT_EQ(find_copy_by_id(ledger, "5"), nullptr);
  EXPECT_EQ(find_copy_by_recovery_digest(ledger, core::Digest32{2}), nullptr);
}

// The services of one clipboard-clear run; the pasteboard holds what the test put there.
class HoldingPasteboard final : public platform::ConcealedPasteboard {
 public:
  std::optional<platform::PasteboardContent> held;
  int clears = 0;
  Result<std::int64_t, platform::PasteboardWriteError> write_concealed(ByteView,
                                                                       std::string_view) override {
    return unexpected(platform::PasteboardWriteError{"unused", false});
  }
  Result<bool, std::string> clear_if_unchanged(std::int64_t count) override {
    ++clears;
    return count == 3;
  }
  Result<std::optional<platform::PasteboardContent>, std::string> read_marker() override {
    if (!held) return std::optional<platform::PasteboardContent>();
    return std::optional<platform::PasteboardContent>(
        platform::PasteboardContent{held->marker, held->text.clone()});
  }
  Result<std::int64_t, std::string> change_count() override { return std::int64_t{3}; }
};

class FixedClock final : public platform::AccessClock {
 public:
  std::int64_t now_seconds() const override { return 5000; }
};

class RecordingSleeper final : public platform::AccessSleeper {
 public:
  std::vector<std::uint64_t> slept;
  void sleep_for(std::uint64_t seconds, std::uint32_t) override { slept.push_back(seconds); }
};

TEST(AccessClipboardClear, ClearsACopyTheClipboardStillHolds) {
  test::TempDir dir;
  test::write_file(dir / "identity.age", "x");
  test::write_file(dir / "config.yaml", "");
  const core::Digest32 key{4, 2};
  const std::string id = "0011223344556677";
  struct Case {
    const char* name;
    bool ours;
    bool clearer;
    int status;
    std::vector<std::uint64_t> slept;
  };
  const Case cases[] = {
      {"ours", true, false, 0, {}},
      {"someone else's text", false, false, 1, {}},
      {"the clearer sleeps out the lifetime first", true, true, 0, {25}},
  };
  for (const Case& c : cases) {
    auto pasteboard = std::make_shared<HoldingPasteboard>();
    std::string text = c.ours ? "s3cret" : "mine";
    pasteboard->held = platform::PasteboardContent{
        platform::clipboard_verification_tag(key, id, as_bytes(std::string_view("s3cret"))),
        SecretString(std::string_view(text))};
    auto sleeper = std::make_shared<RecordingSleeper>();
    platform::AccessEnvironment env = platform::new_access_environment();
    env.pasteboard = pasteboard;
    env.clock = std::make_shared<FixedClock>();
    env.sleeper = sleeper;
    core::CopyRecord pending = record(id, std::nullopt, 5025);
    pending.proof_key = key;
    pending.change_count = 3;
    ASSERT_TRUE(env.ledger->write_copy_ledger(dir.path().string(), {1, {pending}}));
    AccessRequest request;
    request.command = AccessCommand::kClipboardClear;
    request.vault = dir.path().string();
    request.copy_id = id;
    request.clearer = c.clearer;
    auto ran = run_access_clipboard_clear(request, env);
    ASSERT_TRUE(ran.has_value()) << c.name << ": " << ran.error().message;
    EXPECT_EQ(*ran, c.status) << c.name;
    EXPECT_EQ(pasteboard->clears, c.ours ? 1 : 0) << c.name;
    EXPECT_EQ(sleeper->slept, c.slept) << c.name;
    auto after = env.ledger->read_copy_ledger(dir.path().string());
    ASSERT_TRUE(after.has_value());
    ASSERT_EQ(after->records.size(), 1u) << c.name;
    EXPECT_EQ(after->records.front().cleared, c.ours) << c.name;
  }
}

std::string version_of(const CliVault& vault, std::string_view name) {
  std::string stored = test::read_file(vault.at("entries/" + std::string(name) + ".age"));
  return hex_encode(crypto::sha256(as_bytes(stored))).substr(0, 16);
}

TEST(AccessCopy, WithoutAPasteboardTheCopyEndsAndOnlyATokenStaysSpent) {
  CliVault vault;
  vault.write_entry("db", R"({"data":{"password":"pw"}})");
  const std::string v = version_of(vault, "db");
  const std::string token(32, 'a');
  const std::string unavailable =
      R"({"schema_version":1,"error":{"code":"pasteboard_unavailable","exit_code":1,)"
      R"("message":"write the concealed pasteboard: pasteboard backend unavailable"}})"
      "\n";
  std::vector<std::string> copy = {"access",           "copy", "db", "--field", "password",
                                   "--expect-version", v};
  RunResult plain = vault.run_unlocked(copy);
  EXPECT_EQ(plain.exit_status, 1) << plain.err;
  EXPECT_EQ(plain.out, unavailable);
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(test::read_file(vault.at(".runtime-access.clipboard.json")),
            R"({"schema_version":1,"records":[]})");

  copy.insert(copy.end(), {"--recovery-token", token});
  RunResult first = vault.run_unlocked(copy);
  EXPECT_EQ(first.out, unavailable);
  RunResult again = vault.run_unlocked(copy);
  EXPECT_EQ(again.exit_status, 9);
  EXPECT_EQ(again.out,
            R"({"schema_version":1,"error":{"code":"recovery_token_reused","exit_code":9,)"
            R"("message":"--recovery-token is already registered for a copy of this vault"}})"
            "\n");
  RunResult cleared = vault.run({"access", "clipboard-clear", "--recovery-token", token});
  EXPECT_EQ(cleared.exit_status, 1);
  EXPECT_TRUE(cleared.out.ends_with("cleared\tfalse\ncode\tclipboard_not_ours\n")) << cleared.out;
}

TEST(AccessTotp, PrintsTheCurrentCode) {
  CliVault vault;
  vault.write_entry("otp", R"({"data":{"totp":{"secret":"JBSWY3DPEHPK3PXP","period":30}}})");
  vault.write_entry("plain", R"({"data":{"totp":"JBSWY3DPEHPK3PXP"}})");
  vault.write_entry("none", R"({"data":{"password":"pw"}})");
  vault.write_entry("seven", R"({"data":{"totp":{"secret":"JBSWY3DPEHPK3PXP","digits":7}}})");
  auto totp = [&](const std::string& name) {
    return std::vector<std::string>{"access", "totp", name, "--expect-version",
                                    version_of(vault, name)};
  };
  RunResult text = vault.run_unlocked(totp("otp"));
  EXPECT_EQ(text.exit_status, 0) << text.out;
  EXPECT_TRUE(std::regex_match(text.out, std::regex("[0-9]{6}\n"))) << text.out;

  std::vector<std::string> json = totp("otp");
  json.push_back("--json");
  RunResult doc = vault.run_unlocked(json);
  EXPECT_TRUE(std::regex_match(
      doc.out, std::regex(R"(\{"code":"[0-9]{6}","field":"totp","path":"otp","period":30,)"
                          R"("remaining":([1-9]|[12][0-9]|30),"req_id":"[0-9a-f]{32}",)"
                          R"("schema_version":1,"version":")" +
                          version_of(vault, "otp") + "\"\\}\n")))
      << doc.out;

  struct Case {
    const char* name;
    std::vector<std::string> words;
    int status;
    std::string code;
    std::string message;
  };
  std::vector<std::string> copied = totp("otp");
  copied.push_back("--copy");
  const Case cases[] = {
      {"a plain string", totp("plain"), 2, "field_not_found",
       "the entry's 'totp' field holds no TOTP seed"},
      {"no totp field", totp("none"), 2, "field_not_found", "the requested field does not exist"},
      {"copied, never printed", copied, 1, "pasteboard_unavailable",
       "write the concealed pasteboard: pasteboard backend unavailable"},
  };
  for (const Case& c : cases) {
    RunResult run = vault.run_unlocked(c.words);
    EXPECT_EQ(run.exit_status, c.status) << c.name;
    EXPECT_EQ(run.out, R"({"schema_version":1,"error":{"code":")" + c.code + R"(","exit_code":)" +
                           std::to_string(c.status) + R"(,"message":")" + c.message + "\"}}\n")
        << c.name;
  }
  RunResult seven = vault.run_unlocked(totp("seven"));
  EXPECT_EQ(seven.exit_status, 9) << seven.out;
  EXPECT_TRUE(seven.out.find("\"code\":\"invalid_value\"") != std::string::npos) << seven.out;
}

}  // namespace
}  // namespace quillbox::cli
