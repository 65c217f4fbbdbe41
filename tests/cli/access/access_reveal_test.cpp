// access reveal and clipboard-clear end to end.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "base/secret.hpp"
#include "core/gate/copy_ledger.hpp"
#include "crypto/hash.hpp"
#include "testing/cli_vault.hpp"

namespace quillbox::test {
namespace {

std::string version_of(const CliVault& vault, std::string_view name) {
  std::string stored = read_file(vault.at("entries/" + std::string(name) + ".age"));
  return hex_encode(crypto::sha256(as_bytes(stored))).substr(0, 16);
}

std::string envelope(std::string_view code, int status, std::string_view message) {
  return R"({"schema_version":1,"error":{"code":")" + std::string(code) + R"(","exit_code":)" +
         std::to_string(status) + R"(,"message":")" + std::string(message) + "\"}}\n";
}

TEST(AccessReveal, ReleasesOneTextFieldOfTheSeenVersion) {
  CliVault vault;
  vault.write_entry("work/db", R"({"data":{"password":"line1\nline2","port":5432,
      "otp":{"secret":"JBSWY3DPEHPK3PXP"}}})");
  const std::string v = version_of(vault, "work/db");
  auto reveal = [&](std::string field, std::string version) {
    return std::vector<std::string>{"access", "reveal",           "work/db", "--field",
                                    field,    "--expect-version", version};
  };
  struct Case {
    const char* name;
    std::vector<std::string> words;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"text", reveal("password", v), 0, "line1\nline2\n"},
      {"stale version", reveal("password", "0000000000000000"), 1,
       envelope("entry_changed", 1, "entry changed while approval was pending")},
      {"missing field", reveal("user", v), 2,
       envelope("field_not_found", 2, "the requested field does not exist")},
      {"TOTP object", reveal("otp", v), 9,
       envelope("field_not_scalar", 9, "the requested field is not a scalar")},
      {"number", reveal("port", v), 9,
       envelope("field_not_revealable", 9, "the requested field cannot be revealed")},
      {"missing entry",
       {"access", "reveal", "nope", "--field", "x", "--expect-version", v},
       2,
       envelope("entry_not_found", 2, "entry not found: nope")},
  };
  for (const Case& c : cases) {
    RunResult run = vault.run_unlocked(c.words);
    EXPECT_EQ(run.exit_status, c.status) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
  }
  std::vector<std::string> json = reveal("password", v);
  json.push_back("--json");
  RunResult run = vault.run_unlocked(json);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  std::regex shape(R"(\{"field":"password","path":"work/db","req_id":"[0-9a-f]{32}",)"
                   R"("schema_version":1,"value":"line1\\nline2","version":")" +
                   v + "\"\\}\n");
  EXPECT_TRUE(std::regex_match(run.out, shape)) << run.out;
}

TEST(AccessReveal, AGatedVaultWithoutATerminalIsRefusedBeforeAnyPrompt) {
  CliVault vault;
  vault.write_entry("db", R"({"data":{"password":"pw"}})");
  std::ofstream(vault.at("config.yaml"), std::ios::app)
      << "security:\n    value_approval: required\n";
  RunResult run = vault.run({"access", "reveal", "db", "--field", "password", "--expect-version",
                             version_of(vault, "db")},
                            {}, {"CI=1"});
  EXPECT_EQ(run.exit_status, 5) << run.err;
  EXPECT_TRUE(run.out.starts_with(
      R"({"schema_version":1,"error":{"code":"approval_unavailable","exit_code":5,)"))
      << run.out;
  EXPECT_EQ(run.err, "");
}

core::CopyRecord record(std::string id, std::optional<bool> cleared, std::int64_t expires_at) {
  core::CopyRecord r;
  r.copy_id = std::move(id);
  r.expires_at = expires_at;
  r.ttl_seconds = 30;
  r.path = "db";
  r.field = "password";
  r.cleared = cleared;
  return r;
}

TEST(AccessClipboardClear, SettlesOnlyWhatTheLedgerHolds) {
  CliVault vault;
  auto ledger_with = [&](std::vector<core::CopyRecord> records) {
    core::CopyLedger ledger{1, std::move(records)};
    std::ofstream(vault.at(".runtime-access.clipboard.json"), std::ios::binary | std::ios::trunc)
        << core::write_copy_ledger_json(ledger);
  };
  struct Case {
    const char* name;
    std::vector<core::CopyRecord> records;
    std::vector<std::string> words;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"empty ledger",
       {},
       {"access", "clipboard-clear"},
       2,
       envelope("copy_not_found", 2, "no copy latest of this vault is waiting to be cleared")},
      {"unknown id",
       {record("00000000000000aa", true, 1)},
       {"access", "clipboard-clear", "--copy-id", "00000000000000AB"},
       2,
       envelope("copy_not_found", 2,
                "no copy 00000000000000ab of this vault is waiting to be cleared")},
      {"already cleared",
       {record("00000000000000aa", true, 4102444800)},
       {"access", "clipboard-clear", "--copy-id", "00000000000000aa"},
       0,
       "copy_id\t00000000000000aa\ncleared\ttrue\n"},
      {"found not ours",
       {record("00000000000000aa", false, 4102444800)},
       {"access", "clipboard-clear", "--json"},
       1,
       R"({"cleared":false,"code":"clipboard_not_ours","copy_id":"00000000000000aa","schema_version":1})"
       "\n"},
      {"pending, and no pasteboard here",
       {record("00000000000000aa", std::nullopt, 1)},
       {"access", "clipboard-clear", "--copy-id", "00000000000000aa", "--clearer"},
       1,
       envelope("pasteboard_unavailable", 1,
                "clear the clipboard: pasteboard backend unavailable")},
  };
  for (const Case& c : cases) {
    ledger_with(c.records);
    RunResult run = vault.run(c.words);
    EXPECT_EQ(run.exit_status, c.status) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
  }
}

}  // namespace
}  // namespace quillbox::test
