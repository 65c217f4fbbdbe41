#include "store/entries/entry_write.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/entries/entry_names.hpp"
#include "store/entries/entry_read.hpp"
#include "store/manifest/manifest.hpp"
#include "testing/age_keys.hpp"
#include "testing/test_clock.hpp"
#include "testing/test_vault.hpp"

namespace quillbox::store {
namespace {

namespace fs = std::filesystem;
using test::TestVault;

constexpr std::string_view kNow = "2024-05-01T10:00:00Z";

class RecordedWarnings final : public WarningSink {
 public:
  void warn(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

Entry sample_entry() {
  return test::entry_from_json(R"({"data":{"password":"hunter2","user":"ada"}})");
}

// Every name in the directory tree, so a test can see that nothing else was left behind.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    names.push_back(fs::relative(item.path(), root).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string storage_relative(const TestVault& v, std::string_view name) {
  auto path = compute_entry_storage_path(*v.store, name, v.identity);
  EXPECT_TRUE(path.has_value());
  return path->substr(v.store->root().size() + 1);
}

Result<Entry, StoreError> load(const TestVault& v, std::string_view name) {
  SharedReadBudget budget;
  return load_entry(*v.store, name, v.identity, budget);
}

TEST(WriteEntry, RoundTripsInBothLayouts) {
  for (bool pseudonymize : {false, true}) {
    SCOPED_TRACE(pseudonymize ? "pseudonymized" : "plain");
    TestVault v(pseudonymize);
    ASSERT_TRUE(write_entry(*v.store, "work/aws", sample_entry(), v.identity, kNow).has_value());
    std::string relative = storage_relative(v, "work/aws");
    EXPECT_EQ(relative == "entries/work/aws.age", !pseudonymize) << relative;
    EXPECT_TRUE(fs::is_regular_file(v.at(relative)));
    EXPECT_EQ(fs::status(v.at(relative)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    v.reopen();
    auto entry = load(v, "work/aws");
    ASSERT_TRUE(entry.has_value()) << entry.error().display();
    EXPECT_EQ(entry->data, sample_entry().data);
    EXPECT_EQ(entry->meta.version, 1);
    EXPECT_EQ(entry->meta.created, kNow);
    // Only a pseudonymized file needs to say which name it holds.
    EXPECT_EQ(entry->path, pseudonymize ? "work/aws" : "");

    // A second write replaces the file in one step and leaves nothing beside it.
    ASSERT_TRUE(write_entry(*v.store, "work/aws", *entry, v.identity, "2024-05-02T10:00:00Z",
                            WriteRecord{"", "password", "set"})
                    .has_value());
    auto again = load(v, "work/aws");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->meta.version, 2);
    ASSERT_EQ(again->meta.write_history.size(), 1u);
    EXPECT_EQ(again->meta.write_history[0].action, "set");
    std::vector<std::string> files = tree(v.root / "entries");
    EXPECT_EQ(files.size(), 2u) << testing::PrintToString(files);  // one directory, one file
  }
}

TEST(WriteEntry, IsARealAgeFileForEveryRecipient) {
  TestVault v(true);
  test::write_file(v.at("recipients.txt"), std::string(test::kAgeSecondRecipient) + "\n");
  ASSERT_TRUE(write_entry(*v.store, "work/aws", sample_entry(), v.identity, kNow).has_value());
  fs::path file = v.at(storage_relative(v, "work/aws"));
  for (std::string_view key : {test::kAgeIdentity, test::kAgeSecondIdentity}) {
    test::TempDir keys;
    test::write_file(keys / "key.txt", std::string(key) + "\n");
    test::RunResult run =
        test::run_program({"/usr/bin/age", "-d", "-i", (keys / "key.txt").string(), file.string()});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with(R"({"path":"work/aws","data":{"password":"hunter2",)"))
        << "the plaintext is an entry text";
  }
}

TEST(WriteEntry, WritesNothingWhenItCannotEncryptForEveryone) {
  TestVault v;
  test::write_file(v.at("recipients.txt"), "age1notarecipient\n");
  std::vector<std::string> before = tree(v.root);
  auto written = write_entry(*v.store, "work/aws", sample_entry(), v.identity, kNow);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().display(), "invalid vault config: invalid recipient");
  EXPECT_EQ(tree(v.root), before);
}

TEST(WriteEntry, RefusesBeforeWritingAnything) {
  struct Case {
    std::string label;
    std::string name;
    std::string now;
    std::string json;
    std::string message;
  };
  std::string too_many_fields = R"({"data":{)";
  for (int i = 0; i < 1025; ++i)
    too_many_fields += (i ? ",\"f" : "\"f") + std::to_string(i) + "\":1";
  too_many_fields += "}}";
  const Case cases[] = {
      {"bad name", "work/../aws", std::string(kNow), R"({"data":{}})",
       "entry path \"work/../aws\" is not valid"},
      {"bad clock", "work/aws", "yesterday", R"({"data":{}})",
       "invalid entry work/aws: invalid RFC3339 clock: "},
      {"structure limit", "work/aws", std::string(kNow), too_many_fields,
       "entry value exceeds the supported structure limits: "},
  };
  for (const Case& c : cases) {
    TestVault v;
    std::vector<std::string> before = tree(v.root);
    auto written = write_entry(*v.store, c.name, test::entry_from_json(c.json), v.identity, c.now);
    ASSERT_FALSE(written.has_value()) << c.label;
    EXPECT_TRUE(written.error().display().starts_with(c.message))
        << c.label << ": " << written.error().display();
    EXPECT_EQ(tree(v.root), before) << c.label;
  }
}

TEST(WriteEntry, LeavesALinkedTargetAlone) {
  TestVault v;
  fs::create_directories(v.at("entries/work"));
  fs::create_symlink("/etc/hostname", v.at("entries/work/aws.age"));
  auto written = write_entry(*v.store, "work/aws", sample_entry(), v.identity, kNow);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().display(),
            "vault path is a symlink: " + v.store->root() + "/entries/work/aws.age");
  EXPECT_TRUE(fs::is_symlink(v.at("entries/work/aws.age")));
}

TEST(WriteEntry, AVaultWithoutMarkerIsNotChangedWithoutABackup) {
  TestVault v(test::TestVaultOptions{.marked = false});
  std::vector<std::string> before = tree(v.root);
  auto written = write_entry(*v.store, "work/aws", sample_entry(), v.identity, kNow);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, StoreErrorKind::kDataSafety);
  before.push_back(".lock");  // the gate asked under the vault lock
  std::sort(before.begin(), before.end());
  EXPECT_EQ(tree(v.root), before);
}

TEST(WriteEntry, SucceedsWhenTheManifestCannotBeUpdated) {
  for (bool pseudonymize : {false, true}) {
    SCOPED_TRACE(pseudonymize ? "pseudonymized" : "plain");
    TestVault v(pseudonymize);
    fs::create_directory(v.at("manifest.age"));  // cannot be read or replaced
    RecordedWarnings warnings;
    WriteServices services{.warnings = &warnings};
    auto written =
        write_entry(*v.store, "work/aws", sample_entry(), v.identity, kNow, std::nullopt, services);
    ASSERT_TRUE(written.has_value()) << written.error().display();
    EXPECT_TRUE(load(v, "work/aws").has_value());
    auto removed = remove_entry(*v.store, "work/aws", &v.identity, services);
    ASSERT_TRUE(removed.has_value()) << removed.error().display();

    // Searches by name read the manifest only in the pseudonymized layout: there the user is
    // told, once per change, how to repair it.
    ASSERT_EQ(warnings.lines.size(), pseudonymize ? 2u : 0u);
    for (const std::string& line : warnings.lines) {
      EXPECT_TRUE(line.starts_with("Warning: the entry was ")) << line;
      EXPECT_NE(line.find("searches by name will not see this change"), std::string::npos);
      EXPECT_TRUE(line.ends_with("run 'quillbox verify --rebuild' to repair it")) << line;
    }
  }
}

TEST(WriteEntry, RemovesTheTemporaryFilesOfKilledWriters) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child);
  TestVault v;
  fs::create_directories(v.at("entries/work"));
  fs::create_directories(v.at("entries/other"));
  struct Case {
    std::string name;
    bool stays;
  };
  const Case cases[] = {
      {"..manifest.pending.tmp-" + dead + "-0", false},
      {"entries/work/.aws.age.tmp-" + dead + "-3", false},
      {".config.yaml.tmp-" + dead + "-2-0123456789abcdef", false},
      {"entries/work/.aws.age.tmp-1-0", true},            // its writer still runs
      {"entries/other/.x.age.tmp-" + dead + "-0", true},  // no change in that directory
      {"entries/work/notes.tmp-" + dead + "-0", true},    // not a temporary name
  };
  for (const Case& c : cases) test::write_file(v.at(c.name), "older ciphertext");
  ASSERT_TRUE(write_entry(*v.store, "work/aws", sample_entry(), v.identity, kNow).has_value());
  for (const Case& c : cases) EXPECT_EQ(fs::exists(v.at(c.name)), c.stays) << c.name;
}

TEST(RemoveEntry, RemovesTheFileWhereverItLies) {
  TestVault v;
  ASSERT_TRUE(write_entry(*v.store, "work/aws", sample_entry(), v.identity, kNow).has_value());
  test::write_file(v.at("legacy.age"), "an entry file of the earlier layout");
  fs::create_directories(v.at("entries/linked"));
  fs::create_symlink("/etc/hostname", v.at("entries/linked/x.age"));

  struct Case {
    std::string name;
    std::string error;  // empty: removed
    std::string gone;
  };
  const std::string root = v.store->root();
  const Case cases[] = {
      {"work/aws", "", "entries/work/aws.age"},
      {"legacy", "", "legacy.age"},
      {"work/aws", "entry not found: work/aws", ""},
      {"identity", "entry not found: identity", ""},
      {"linked/x", "vault path is a symlink: " + root + "/entries/linked/x.age", ""},
  };
  for (const Case& c : cases) {
    auto removed = remove_entry(*v.store, c.name, &v.identity);
    if (c.error.empty()) {
      EXPECT_TRUE(removed.has_value()) << c.name << ": " << removed.error().display();
      EXPECT_FALSE(fs::exists(fs::symlink_status(v.at(c.gone)))) << c.name;
    } else {
      ASSERT_FALSE(removed.has_value()) << c.name;
      EXPECT_EQ(removed.error().display(), c.error) << c.name;
    }
  }
  EXPECT_TRUE(fs::is_symlink(v.at("entries/linked/x.age")));
  EXPECT_TRUE(fs::exists(v.at("identity.age")));
}

TEST(CreateEntry, NeverReplacesAFile) {
  TestVault v(true);
  test::SteppingClock clock;
  WriteServices services{.clock = &clock};
  Entry entry = test::entry_from_json(R"({"data":{"key":"AKIAIOSFODNN7EXAMPLE"}})");
  ASSERT_TRUE(create_entry(*v.store, "cloud/key", entry, v.identity, services).has_value());
  auto created = load(v, "cloud/key");
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->meta.created, "2024-05-01T10:00:00Z");
  EXPECT_EQ(created->classification, 3);  // an access key identifier is an API key

  fs::path file = v.at(storage_relative(v, "cloud/key"));
  std::string before = test::read_file(file);
  auto again = create_entry(*v.store, "cloud/key", sample_entry(), v.identity, services);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().display(),
            "invalid vault config: entry replacement is not part of the new-entry slice");
  EXPECT_EQ(test::read_file(file), before);
  EXPECT_TRUE(entry_exists(*v.store, "cloud/key", v.identity).value());
  EXPECT_FALSE(entry_exists(*v.store, "cloud/other", v.identity).value());
}

}  // namespace
}  // namespace quillbox::store
