#include "core/gate/copy_ledger.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "testing/fault_file_ops.hpp"
#include "testing/testing.hpp"

namespace quillbox::core {
namespace {

namespace fs = std::filesystem;

Digest32 counting_digest(std::uint8_t start) {
  Digest32 d{};
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(start + i);
  return d;
}

std::string byte_list(std::size_t count, int value = 7) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) out += ",";
    out += std::to_string(value);
  }
  return out + "]";
}

CopyLedger sample_ledger() {
  CopyLedger ledger;
  ledger.schema_version = 1;
  CopyRecord full;
  full.copy_id = "00112233aabbccdd";
  full.recovery_token_hash = counting_digest(0);
  full.change_count = -5;
  full.proof_key = counting_digest(200);
  full.expires_at = 1700000045;
  full.ttl_seconds = 45;
  full.path = "work/\"aws\"\n<&>";
  full.field = "pass\u00e9";
  full.cleared = true;
  CopyRecord pending;
  pending.copy_id = "ffeeddccbbaa9988";
  pending.expires_at = -1;
  pending.path = "p";
  pending.field = "f\x01";
  ledger.records = {full, pending};
  return ledger;
}

TEST(CopyLedger, WritesTheCompactForm) {
  std::string text = write_copy_ledger_json(sample_ledger());
  std::string expected =
      "{\"schema_version\":1,\"records\":[{\"copy_id\":\"00112233aabbccdd\","
      "\"recovery_token_hash\":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,"
      "25,26,27,28,29,30,31],\"change_count\":-5,\"proof_key\":[200,201,202,203,204,205,206,207,"
      "208,209,210,211,212,213,214,215,216,217,218,219,220,221,222,223,224,225,226,227,228,229,"
      "230,231],\"expires_at\":1700000045,\"ttl_seconds\":45,\"path\":\"work/\\\"aws\\\"\\n<&>\","
      "\"field\":\"pass\u00e9\",\"cleared\":true},{\"copy_id\":\"ffeeddccbbaa9988\","
      "\"expires_at\":-1,\"ttl_seconds\":0,\"path\":\"p\",\"field\":\"f\\u0001\"}]}";
  EXPECT_EQ(text, expected);
  auto back = parse_copy_ledger(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, sample_ledger());
  EXPECT_EQ(write_copy_ledger_json(CopyLedger{}), "{\"schema_version\":0,\"records\":[]}");
}

TEST(CopyLedger, ReadsTheAcceptedForms) {
  struct Case {
    const char* name;
    std::string text;
    std::string outcome;  // "ok" or the error
  };
  const std::string record = "\"copy_id\":\"a\",\"expires_at\":5,\"path\":\"p\",\"field\":\"f\"";
  const Case cases[] = {
      {"minimal record", "{\"schema_version\":1,\"records\":[{" + record + "}]}", "ok"},
      {"nulls are none",
       "{\"records\":[{" + record +
           ",\"cleared\":null,\"change_count\":null,\"proof_key\":null,"
           "\"recovery_token_hash\":null}],\"schema_version\":1}",
       "ok"},
      {"unknown members skipped",
       " {\"x\":[[{}]],\"schema_version\":1,\"records\":[{" + record + ",\"y\":1}]} \n", "ok"},
      {"array forms", "[1,[[\"a\",null,null,null,5,0,\"p\",\"f\"]]]", "ok"},
      {"array form with every member", "[1,[[\"a\",null,3,null,5,9,\"p\",\"f\",false]]]", "ok"},
      {"version 2", "{\"schema_version\":2,\"records\":[]}", "unsupported copy ledger version"},
      {"no version", "{}", "unsupported copy ledger version"},
      {"records not a list", "{\"schema_version\":1,\"records\":{}}", "invalid copy ledger"},
      {"no expires_at",
       "{\"schema_version\":1,\"records\":[{\"copy_id\":\"a\",\"path\":\"p\",\"field\":\"f\"}]}",
       "invalid copy ledger"},
      {"array record too short", "[1,[[\"a\",null,null,null,5,0,\"p\"]]]", "invalid copy ledger"},
      {"31 bytes",
       "{\"schema_version\":1,\"records\":[{" + record + ",\"proof_key\":" + byte_list(31) + "}]}",
       "invalid copy ledger"},
      {"33 bytes",
       "{\"schema_version\":1,\"records\":[{" + record +
           ",\"recovery_token_hash\":" + byte_list(33) + "}]}",
       "invalid copy ledger"},
      {"byte above 255",
       "{\"schema_version\":1,\"records\":[{" + record + ",\"proof_key\":" + byte_list(32, 256) +
           "}]}",
       "invalid copy ledger"},
      {"member twice", "{\"schema_version\":1,\"schema_version\":1,\"records\":[]}",
       "invalid copy ledger"},
      {"trailing characters", "{\"schema_version\":1,\"records\":[]} x", "invalid copy ledger"},
      {"deep nesting in an unknown member",
       "{\"schema_version\":1,\"records\":[],\"x\":" + std::string(128, '[') +
           std::string(128, ']') + "}",
       "invalid copy ledger"},
      {"not UTF-8", "{\"schema_version\":1,\"records\":[{" + record + ",\"y\":\"\xff\"}]}",
       "invalid copy ledger"},
      {"empty", "", "invalid copy ledger"},
  };
  for (const Case& c : cases) {
    auto ledger = parse_copy_ledger(c.text);
    EXPECT_EQ(ledger ? std::string("ok") : ledger.error(), c.outcome) << c.name;
  }
  auto nulls = parse_copy_ledger(cases[1].text);
  ASSERT_TRUE(nulls.has_value());
  EXPECT_EQ(nulls->records.at(0).ttl_seconds, 0u);
  EXPECT_FALSE(nulls->records.at(0).cleared.has_value());
  auto full_array = parse_copy_ledger(cases[4].text);
  ASSERT_TRUE(full_array.has_value());
  EXPECT_EQ(full_array->records.at(0).change_count, 3);
  EXPECT_EQ(full_array->records.at(0).cleared, false);
}

TEST(CopyLedgerStore, MissingDamagedAndUnsupportedFiles) {
  test::TempDir vault;
  auto store = new_file_copy_ledger_store();
  std::string dir = vault.path().string();
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    std::string read;                 // "empty" or the error
  };
  const Case cases[] = {
      {"no file", std::nullopt, "empty"},
      {"version 2", "{\"schema_version\":2,\"records\":[]}", "unsupported copy ledger version"},
      {"version 0", "{}", "unsupported copy ledger version"},
      {"damaged", "{\"schema_version\":1,", "invalid copy ledger"},
  };
  for (const Case& c : cases) {
    fs::remove(vault / kClipboardLedgerFile);
    if (c.file) test::write_file(vault / kClipboardLedgerFile, *c.file);
    auto read = store->read_copy_ledger(dir);
    if (c.read == "empty") {
      ASSERT_TRUE(read.has_value()) << c.name;
      EXPECT_EQ(*read, CopyLedger{}) << c.name;
    } else {
      ASSERT_FALSE(read.has_value()) << c.name;
      EXPECT_EQ(read.error(), c.read) << c.name;
    }
    EXPECT_EQ(store->load_copy_ledger_for_update(dir), CopyLedger{}) << c.name;
  }

  fs::remove(vault / kClipboardLedgerFile);
  fs::create_directory(vault / kClipboardLedgerFile);
  auto unreadable = store->read_copy_ledger(dir);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error(), "read the copy ledger: refusing a symlinked or non-regular target");
}

TEST(CopyLedgerStore, WritesAtomicallyAndPrivately) {
  test::TempDir vault;
  std::string dir = vault.path().string();
  auto store = new_file_copy_ledger_store();
  ASSERT_TRUE(store->write_copy_ledger(dir, sample_ledger()).has_value());
  EXPECT_EQ(test::file_mode(vault / kClipboardLedgerFile), 0600u);
  auto back = store->read_copy_ledger(dir);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, sample_ledger());

  struct Case {
    const char* op;
    int nth;
  };
  const Case failures[] = {{"openat", 1}, {"write", 1}, {"fsync", 1}, {"renameat", 1}};
  for (const Case& c : failures) {
    test::FaultFileOps ops;
    ops.fail_nth(c.op, c.nth, EIO);
    auto failing = new_file_copy_ledger_store(ops);
    auto written = failing->write_copy_ledger(dir, CopyLedger{1, {}});
    ASSERT_FALSE(written.has_value()) << c.op;
    EXPECT_EQ(written.error(), "Input/output error (os error 5)") << c.op;
    EXPECT_EQ(test::names_in(vault.path()),
              (std::set<std::string>{std::string(kClipboardLedgerFile)}))
        << c.op;
    EXPECT_EQ(*store->read_copy_ledger(dir), sample_ledger()) << c.op;
  }
}

TEST(ClipboardLedgerLock, CreatesAPrivateLockFile) {
  test::TempDir vault;
  {
    auto lock = lock_clipboard_ledger(vault.path().string());
    ASSERT_TRUE(lock.has_value()) << lock.error();
  }
  EXPECT_EQ(test::file_mode(vault / kClipboardLedgerLockFile), 0600u);
  EXPECT_EQ(test::read_file(vault / kClipboardLedgerLockFile), "");

  fs::remove(vault / kClipboardLedgerLockFile);
  fs::create_symlink(vault / "elsewhere", vault / kClipboardLedgerLockFile);
  auto refused = lock_clipboard_ledger(vault.path().string());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "open the clipboard ledger lock: Too many levels of symbolic links (os error 40)");
  EXPECT_FALSE(fs::exists(vault / "elsewhere"));
}

TEST(ClipboardLedgerLock, ProcessesChangeTheLedgerOneAfterAnother) {
  test::TempDir vault;
  std::string dir = vault.path().string();
  constexpr int kProcesses = 4;
  constexpr int kRounds = 5;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    if (pid == 0) {
      auto store = new_file_copy_ledger_store();
      bool ok = true;
      for (int round = 0; round < kRounds; ++round) {
        auto lock = lock_clipboard_ledger(dir);
        if (!lock) ::_exit(2);
        CopyLedger ledger = store->load_copy_ledger_for_update(dir);
        ledger.schema_version = 1;
        CopyRecord record;
        record.copy_id = std::to_string(p) + "-" + std::to_string(round);
        ledger.records.push_back(record);
        // A lost update would show as a missing record.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ok = ok && store->write_copy_ledger(dir, ledger).has_value();
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  auto ledger = new_file_copy_ledger_store()->read_copy_ledger(dir);
  ASSERT_TRUE(ledger.has_value()) << ledger.error();
  EXPECT_EQ(ledger->records.size(), static_cast<std::size_t>(kProcesses * kRounds));
  EXPECT_EQ(test::names_in(vault.path()),
            (std::set<std::string>{std::string(kClipboardLedgerFile),
                                   std::string(kClipboardLedgerLockFile)}));
}

}  // namespace
}  // namespace quillbox::core
