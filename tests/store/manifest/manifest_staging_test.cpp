// An entry change and its manifest update as one: crashed at any step, failed at either manifest
// step, or followed by a change the program did not make.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "store/entries/entry_write.hpp"
#include "store/manifest/manifest.hpp"
#include "store/manifest/manifest_verify.hpp"
#include "store/vault/vault_open.hpp"
#include "testing/crash_file_ops.hpp"
#include "testing/sample_entries.hpp"
#include "testing/test_vault.hpp"

namespace quillbox::store {
namespace {

namespace fs = std::filesystem;
using test::TestVault;

const Entry kNewData = test::entry_from_json(R"({"data":{"password":"new value"}})");

struct Change {
  const char* label;
  std::function<Result<void, StoreError>(const TestVault&)> run;
};

const Change kChanges[] = {
    {"replace",
     [](const TestVault& v) {
       return write_entry(*v.store, "work/aws", kNewData, v.identity, test::kSampleWriteTime);
     }},
    {"add",
     [](const TestVault& v) {
       return write_entry(*v.store, "fresh", kNewData, v.identity, test::kSampleWriteTime);
     }},
    {"create",
     [](const TestVault& v) { return create_entry(*v.store, "fresh", kNewData, v.identity); }},
    {"remove", [](const TestVault& v) { return remove_entry(*v.store, "github", &v.identity); }},
    // Stopped between its files, a batch leaves some as staged and the rest as they were.
    {"batch",
     [](const TestVault& v) -> Result<void, StoreError> {
       EntryBatch batch(*v.store, v.identity);
       for (std::string_view name : {"work/aws", "fresh", "github", "fresh"}) {
         TRY(batch.write(name, kNewData, test::kSampleWriteTime));
       }
       return batch.flush();
     }},
    // The stored manifest read on a thread of its own while the entry is sealed.
    {"replace, manifest read ahead",
     [](const TestVault& v) -> Result<void, StoreError> {
       EntryBatch batch(*v.store, v.identity);
       batch.read_manifest_ahead();
       TRY(batch.write("work/aws", kNewData, test::kSampleWriteTime));
       return batch.flush();
     }},
};

// What the next command sees: the vault opened in full, then verified.
VerifyReport reopen_and_verify(const TestVault& v, const std::string& label) {
  auto opened = open_vault_store(v.root.string(), v.identity);
  EXPECT_TRUE(opened) << label << ": " << opened.error().display();
  if (!opened) return {};
  auto report = verify_entries_against_manifest(*opened, v.identity);
  EXPECT_TRUE(report) << label << ": " << report.error().display();
  EXPECT_FALSE(fs::exists(v.at(kStagedManifestFileName))) << label;
  return report.value_or(VerifyReport{});
}

TEST(StagedManifest, AChangeCrashedAtAnyStepLeavesTheManifestTrue) {
  test::MemoryTempDirs in_memory;
  for (const Change& change : kChanges) {
    for (int step = 1;; ++step) {
      std::string label = std::string(change.label) + " crashed at step " + std::to_string(step);
      TestVault v;
      test::write_sample_entries(v);
      test::CrashingFileOps ops(step);
      v.reopen(ops);
      auto changed = change.run(v);
      v.reopen();
      VerifyReport report = reopen_and_verify(v, label);
      EXPECT_TRUE(report.missing.empty() && report.tampered.empty() && report.unknown.empty())
          << label << ": " << testing::PrintToString(report.tampered)
          << testing::PrintToString(report.missing);
      if (!ops.crashed()) {
        ASSERT_TRUE(changed) << label << ": " << changed.error().display();
        break;
      }
    }
  }
}

TEST(StagedManifest, AFailedManifestStepFailsTheChange) {
  struct Case {
    const char* label;
    const char* op;
    const char* name;  // prefix of the failing call's name
    bool entry_changed;
    std::string error;
  };
  const Case cases[] = {
      {"staging", "openat", "..manifest.pending.tmp-", false,
       "failed to write <root>/.manifest.pending: No space left on device (os error 28)"},
      {"commit", "renameat", "manifest.age", true,
       "failed to write <root>/manifest.age: No space left on device (os error 28)"},
  };
  for (const Change& change : kChanges) {
    for (const Case& c : cases) {
      std::string label = std::string(change.label) + ", failed " + c.label;
      TestVault v;
      test::write_sample_entries(v);
      std::string before = test::read_file(v.at("manifest.age"));
      test::FaultFileOps ops;
      ops.fail = [&](std::string_view op, std::string_view name) -> std::optional<Errno> {
        if (op == c.op && name.starts_with(c.name)) return Errno{ENOSPC};
        return std::nullopt;
      };
      v.reopen(ops);
      auto changed = change.run(v);
      ASSERT_FALSE(changed) << label;
      std::string error = c.error;
      error.replace(error.find("<root>"), 6, v.store->root());
      EXPECT_EQ(changed.error().display(), error) << label;
      EXPECT_EQ(test::read_file(v.at("manifest.age")), before) << label;
      v.reopen();
      auto listed = read_manifest(*v.store, v.identity);
      ASSERT_TRUE(listed) << label;
      VerifyReport report = reopen_and_verify(v, label);
      EXPECT_TRUE(report.missing.empty() && report.tampered.empty() && report.unknown.empty())
          << label;
      auto after = read_manifest(*v.store, v.identity);
      ASSERT_TRUE(after) << label;
      EXPECT_EQ(after->generation, listed->generation + (c.entry_changed ? 1 : 0)) << label;
    }
  }
}

TEST(StagedManifest, ABatchStoppedByAFileRecordsTheFilesItReplaced) {
  TestVault v;
  test::write_sample_entries(v);
  auto before = read_manifest(*v.store, v.identity);
  ASSERT_TRUE(before);
  test::FaultFileOps ops;
  ops.fail = [](std::string_view op, std::string_view name) -> std::optional<Errno> {
    if (op == "renameat" && name == "github.age") return Errno{EIO};
    return std::nullopt;
  };
  v.reopen(ops);
  EntryBatch batch(*v.store, v.identity);
  for (std::string_view name : {"work/aws", "fresh", "github"}) {
    ASSERT_TRUE(batch.write(name, kNewData, test::kSampleWriteTime)) << name;
  }
  ASSERT_FALSE(batch.flush());
  EXPECT_TRUE(batch.stored("work/aws") && batch.stored("fresh"));
  EXPECT_FALSE(batch.stored("github"));
  EXPECT_EQ(batch.stored_files(),
            (std::vector<std::string>{"entries/work/aws.age", "entries/fresh.age"}));
  EXPECT_FALSE(fs::exists(v.at(kStagedManifestFileName)));

  v.reopen();
  auto after = read_manifest(*v.store, v.identity);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->generation, before->generation + 1);
  EXPECT_NE(after->entries.at("work/aws"), before->entries.at("work/aws"));
  EXPECT_TRUE(after->entries.contains("fresh"));
  EXPECT_EQ(after->entries.at("github"), before->entries.at("github"));
  VerifyReport report = reopen_and_verify(v, "stopped batch");
  EXPECT_TRUE(report.missing.empty() && report.tampered.empty() && report.unknown.empty());
}

TEST(StagedManifest, AChangeTheProgramDidNotStageStillShowsAsTampering) {
  TestVault v;
  test::write_sample_entries(v);
  test::FaultFileOps ops;
  ops.fail = [](std::string_view op, std::string_view name) -> std::optional<Errno> {
    if (op == "renameat" && name == kManifestFileName) return Errno{EIO};
    return std::nullopt;
  };
  v.reopen(ops);
  ASSERT_FALSE(write_entry(*v.store, "work/aws", kNewData, v.identity, test::kSampleWriteTime));
  // Someone else's bytes where the staged change wrote its own.
  fs::copy_file(v.at("entries/github.age"), v.at("entries/work/aws.age"),
                fs::copy_options::overwrite_existing);
  v.reopen();
  VerifyReport report = reopen_and_verify(v, "foreign change");
  EXPECT_EQ(report.tampered, std::vector<std::string>{"work/aws"});
}

TEST(StagedManifest, AnUpdateReadAheadSettlesWhatAnEarlierChangeLeftFirst) {
  TestVault v;
  test::write_sample_entries(v);
  auto before = read_manifest(*v.store, v.identity);
  ASSERT_TRUE(before);
  bool failed_once = false;
  test::FaultFileOps ops;
  ops.fail = [&](std::string_view op, std::string_view name) -> std::optional<Errno> {
    if (failed_once || op != "renameat" || name != kManifestFileName) return std::nullopt;
    failed_once = true;
    return Errno{EIO};
  };
  v.reopen(ops);
  ASSERT_FALSE(write_entry(*v.store, "work/aws", kNewData, v.identity, test::kSampleWriteTime));
  ASSERT_TRUE(fs::exists(v.at(kStagedManifestFileName)));

  // The same store, so that no open settles the leftover before the next change.
  EntryBatch batch(*v.store, v.identity);
  batch.read_manifest_ahead();
  ASSERT_TRUE(batch.write("github", kNewData, test::kSampleWriteTime));
  ASSERT_TRUE(batch.flush());
  EXPECT_FALSE(fs::exists(v.at(kStagedManifestFileName)));

  v.reopen();
  auto after = read_manifest(*v.store, v.identity);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->generation, before->generation + 2) << "the leftover, then the change";
  EXPECT_NE(after->entries.at("work/aws"), before->entries.at("work/aws"));
  EXPECT_NE(after->entries.at("github"), before->entries.at("github"));
  VerifyReport report = reopen_and_verify(v, "read ahead over a leftover");
  EXPECT_TRUE(report.missing.empty() && report.tampered.empty() && report.unknown.empty());
}

}  // namespace
}  // namespace quillbox::store
