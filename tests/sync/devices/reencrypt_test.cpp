// Vault re-encryption: to an added recipient, after a revoked one, refusals that change nothing,
// the rollback when the manifest cannot be rebuilt, and a crash at every step of a run.
#include "sync/devices/reencrypt.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "crypto/age/age_file.hpp"
#include "store/manifest/manifest.hpp"
#include "store/manifest/manifest_verify.hpp"
#include "store/vault/vault_open.hpp"
#include "sync/devices/recipients_file.hpp"
#include "testing/age_keys.hpp"
#include "testing/crash_file_ops.hpp"
#include "testing/fault_file_ops.hpp"
#include "testing/sample_entries.hpp"
#include "testing/test_vault.hpp"

namespace quillbox::sync {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TestVault;
using test::write_file;

// Every file beneath the root but the lock, by relative path.
std::map<std::string, std::string> vault_files(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file() || item.path().filename() == ".lock") continue;
    files[fs::relative(item.path(), root).string()] = read_file(item.path());
  }
  return files;
}

// Entry files (and only they) under "entries/".
std::vector<fs::path> entry_files(const TestVault& vault) {
  std::vector<fs::path> files;
  for (const auto& item : fs::recursive_directory_iterator(vault.at("entries"))) {
    if (item.is_regular_file()) files.push_back(item.path());
  }
  return files;
}

bool opens_with(const fs::path& file, const crypto::IdentityList& identity) {
  std::string bytes = read_file(file);
  return crypto::decrypt_age(as_bytes(bytes), identity).has_value();
}

struct ReencryptVault {
  explicit ReencryptVault(bool pseudonymize = false) : vault(pseudonymize) {
    test::write_sample_entries(vault);
  }
  std::string root() const { return vault.root.string(); }
  // The recipient list of "recipients.txt" as it is now.
  std::vector<crypto::Recipient> recipients() const {
    auto listed = load_vault_recipients(root(), vault.identity);
    EXPECT_TRUE(listed) << listed.error();
    return listed ? std::move(*listed) : std::vector<crypto::Recipient>{};
  }
  void add_second_device() {
    ASSERT_TRUE(add_recipient_line(root(), test::kAgeSecondRecipient, crypto::KeyKind::kX25519));
  }

  TestVault vault;
  crypto::IdentityList second = test::fixture_identity(test::kAgeSecondIdentity);
};

TEST(Reencrypt, AddedRecipientReadsEveryEntryAndTheManifest) {
  for (bool pseudonymize : {false, true}) {
    std::string label = pseudonymize ? "pseudonymized" : "plain";
    ReencryptVault v(pseudonymize);
    std::vector<fs::path> files = entry_files(v.vault);
    ASSERT_EQ(files.size(), 3u) << label;
    // The modification time and mode survive the rewrite. (The access time is carried over too,
    // but the manifest rebuild reads every file afterwards, which moves it on most mounts.)
    fs::permissions(files[0], fs::perms::owner_read | fs::perms::group_read);
    struct timespec times[2] = {{1000000000, 5}, {1100000000, 7}};
    ASSERT_EQ(::utimensat(AT_FDCWD, files[0].c_str(), times, 0), 0);
    for (const fs::path& file : files) EXPECT_FALSE(opens_with(file, v.second)) << label;

    v.add_second_device();
    auto report = reencrypt_vault_entries(v.root(), v.vault.identity, v.recipients());
    ASSERT_TRUE(report) << label << ": " << report.error();

    ASSERT_EQ(report->paths.size(), 4u) << label;
    EXPECT_EQ(report->paths.back(), "manifest.age") << label;
    std::vector<std::string> sorted(report->paths.begin(), report->paths.end() - 1);
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end())) << label;
    // Before anything reads the file again.
    struct stat st {};
    ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0440u) << label;
    EXPECT_EQ(st.st_mtim.tv_sec, 1100000000) << label;
    EXPECT_EQ(st.st_mtim.tv_nsec, 7) << label;
    for (const fs::path& file : files) {
      EXPECT_TRUE(opens_with(file, v.second)) << label << ": " << file;
      EXPECT_TRUE(opens_with(file, v.vault.identity)) << label << ": " << file;
    }
    EXPECT_TRUE(opens_with(v.vault.at("manifest.age"), v.second)) << label;
    // Only the entry files are left under "entries/", and no journal.
    EXPECT_EQ(entry_files(v.vault), files) << label;
    EXPECT_FALSE(fs::exists(v.vault.at(".reencrypt.journal"))) << label;

    v.vault.reopen();
    test::expect_sample_entries(*v.vault.store, v.vault.identity, label);
  }
}

TEST(Reencrypt, RevokedDeviceCannotOpenTheNewFiles) {
  ReencryptVault v;
  v.add_second_device();
  ASSERT_TRUE(reencrypt_vault(v.root(), v.vault.identity, v.recipients()));
  for (const fs::path& file : entry_files(v.vault)) ASSERT_TRUE(opens_with(file, v.second));

  ASSERT_TRUE(remove_recipient_line(v.root(), test::kAgeSecondRecipient));
  auto report = reencrypt_vault_entries(v.root(), v.vault.identity, v.recipients());
  ASSERT_TRUE(report) << report.error();
  for (const fs::path& file : entry_files(v.vault)) {
    EXPECT_FALSE(opens_with(file, v.second)) << file;
    EXPECT_TRUE(opens_with(file, v.vault.identity)) << file;
  }
  EXPECT_FALSE(opens_with(v.vault.at("manifest.age"), v.second));
  v.vault.reopen();
  test::expect_sample_entries(*v.vault.store, v.vault.identity, "after the revocation");
}

TEST(Reencrypt, NothingToReencrypt) {
  TestVault vault;
  fs::remove(vault.at("entries"));
  std::vector<crypto::Recipient> own = {crypto::parse_recipient(test::kAgeRecipient).value()};
  auto none = reencrypt_vault_entries(vault.root.string(), vault.identity, own);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->paths.empty());
  EXPECT_FALSE(fs::exists(vault.at(".lock"))) << "no lock without an entries directory";

  fs::create_directory(vault.at("entries"));
  auto empty = reencrypt_vault_entries(vault.root.string(), vault.identity, own);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->paths.empty());
  EXPECT_FALSE(fs::exists(vault.at(".reencrypt.journal")));
  EXPECT_FALSE(fs::exists(vault.at("manifest.age")));
}

TEST(Reencrypt, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(ReencryptVault&)> damage;
    std::string error;  // the start of the message
  };
  const Case cases[] = {
      {"an entry this vault cannot open",
       [](ReencryptVault& v) {
         std::vector<crypto::Recipient> other = {
             crypto::parse_recipient(test::kAgeSecondRecipient).value()};
         write_file(
             v.vault.at("entries/zz.age"),
             std::string(as_text(crypto::encrypt_to_recipients(as_bytes("{}"), other).value())));
       },
       "re-encrypt entries: invalid vault config: re-encrypt "},
      {"an entries root that is a link",
       [](ReencryptVault& v) {
         fs::rename(v.vault.at("entries"), v.vault.at("real-entries"));
         fs::create_directory_symlink(v.vault.at("real-entries"), v.vault.at("entries"));
       },
       "unsafe symlink entries root "},
      {"a link beneath entries",
       [](ReencryptVault& v) {
         fs::create_symlink(v.vault.at("entries/github.age"), v.vault.at("entries/link.age"));
       },
       "open store for re-encryption: "},
      {"an entries root that is a file",
       [](ReencryptVault& v) {
         fs::remove_all(v.vault.at("entries"));
         write_file(v.vault.at("entries"), "");
       },
       "vault entries root is not a directory: "},
  };
  for (const Case& c : cases) {
    ReencryptVault v;
    v.add_second_device();
    c.damage(v);
    auto before = vault_files(v.vault.root);
    auto report = reencrypt_vault_entries(v.root(), v.vault.identity, v.recipients());
    ASSERT_FALSE(report) << c.name;
    EXPECT_TRUE(report.error().starts_with(c.error)) << c.name << ": " << report.error();
    EXPECT_EQ(vault_files(v.vault.root), before) << c.name;
  }
}

TEST(Reencrypt, OtherFilesAreLeftAlone) {
  ReencryptVault v;
  v.add_second_device();
  write_file(v.vault.at("entries/notes.txt"), "not an entry");
  write_file(v.vault.at("entries/.age"), "no extension");
  write_file(v.vault.at("entries/.github.age.reencrypt-1-0-0.tmp"), "leftover");
  auto report = reencrypt_vault_entries(v.root(), v.vault.identity, v.recipients());
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->paths.size(), 4u);
  EXPECT_EQ(read_file(v.vault.at("entries/notes.txt")), "not an entry");
  EXPECT_EQ(read_file(v.vault.at("entries/.age")), "no extension");
  EXPECT_EQ(read_file(v.vault.at("entries/.github.age.reencrypt-1-0-0.tmp")), "leftover");
}

TEST(Reencrypt, FailedManifestRebuildPutsEverythingBack) {
  ReencryptVault v;
  v.add_second_device();
  auto before = vault_files(v.vault.root);
  test::FaultFileOps ops;
  bool failed = false;
  // The first replacement of the manifest is the rebuild; the restore after it must work.
  ops.fail = [&](std::string_view op, std::string_view name) -> std::optional<Errno> {
    if (op == "openat" && name.starts_with(".manifest.age.") && !failed) {
      failed = true;
      return Errno{EIO};
    }
    return std::nullopt;
  };
  auto report = reencrypt_vault_entries(v.root(), v.vault.identity, v.recipients(), {.ops = &ops});
  ASSERT_TRUE(failed);
  ASSERT_FALSE(report);
  EXPECT_TRUE(
      report.error().starts_with("re-encrypt entries: invalid vault config: rebuild manifest: "))
      << report.error();
  EXPECT_EQ(report.error().find("failed: "), std::string::npos) << report.error();
  EXPECT_EQ(vault_files(v.vault.root), before);
}

TEST(Reencrypt, ACrashAtAnyStepLosesNothing) {
  test::MemoryTempDirs in_memory;
  for (bool pseudonymize : {false, true}) {
    for (int step = 1;; ++step) {
      std::string label = std::string(pseudonymize ? "pseudonymized" : "plain") +
                          ", crashed at change " + std::to_string(step);
      ReencryptVault v(pseudonymize);
      v.add_second_device();
      test::CrashingFileOps ops(step);
      auto crashed_run =
          reencrypt_vault_entries(v.root(), v.vault.identity, v.recipients(), {.ops = &ops});
      bool crashed = ops.crashed();
      if (!crashed) {
        ASSERT_TRUE(crashed_run) << label << ": " << crashed_run.error();
      }

      // The next full open settles what the crash left: every entry whole, with its old or its
      // new ciphertext, the manifest in line, no journal and no staged or backup file.
      auto reopened = store::open_vault_store(v.root(), v.vault.identity);
      ASSERT_TRUE(reopened) << label << ": " << reopened.error().display();
      test::expect_sample_entries(*reopened, v.vault.identity, label);
      EXPECT_FALSE(fs::exists(v.vault.at(".reencrypt.journal"))) << label;
      EXPECT_EQ(entry_files(v.vault).size(), 3u) << label;
      auto verified = store::verify_entries_against_manifest(*reopened, v.vault.identity);
      ASSERT_TRUE(verified) << label << ": " << verified.error().display();
      EXPECT_TRUE(verified->missing.empty() && verified->tampered.empty() &&
                  verified->unknown.empty())
          << label;

      // Running it again finishes the job.
      auto again = reencrypt_vault_entries(v.root(), v.vault.identity, v.recipients());
      ASSERT_TRUE(again) << label << ": " << again.error();
      for (const fs::path& file : entry_files(v.vault)) {
        EXPECT_TRUE(opens_with(file, v.second)) << label << ", then run again: " << file;
      }
      if (!crashed) break;
    }
  }
}

}  // namespace
}  // namespace quillbox::sync
