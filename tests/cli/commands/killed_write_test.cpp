// set, delete and import killed by strace just before each of their renames in turn: the entry
// files and the manifest are replaced by separate renames, and the next command must find them
// agreeing. migrate pseudonymize killed the same way must be announced and finished by its next
// run.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/cli_vault.hpp"

namespace quillbox::test {
namespace {

constexpr int kKilled = 128 + 9;
constexpr int kMaxRenames = 16;

std::optional<std::string> strace_unavailable() {
  RunResult probe = run_program({"strace", "-f", "-e", "trace=renameat", "true"});
  if (probe.exit_status == 0) return std::nullopt;
  return "strace cannot trace a child process here (exit status " +
         std::to_string(probe.exit_status) + "): " + probe.err;
}

std::vector<std::string> killed_before(std::string_view call, int n) {
  std::string name(call);
  return {"strace", "-f",
          "-o",     "/dev/null",
          "-e",     "trace=" + name,
          "-e",     "inject=" + name + ":signal=KILL:when=" + std::to_string(n)};
}

std::vector<std::string> killed_before_rename(int n) { return killed_before("renameat", n); }

TEST(KilledWrite, ASetOrDeleteKilledAtAnyRenameLeavesTheManifestTrue) {
  if (auto reason = strace_unavailable()) GTEST_SKIP() << *reason;
  CliVault vault;
  vault.write_entry("work/aws", R"({"data":{"password":"first"}})");
  struct Case {
    const char* label;
    std::vector<std::string> words;
  };
  // An import replaces its files one after another between staging and committing the manifest.
  std::filesystem::path csv = vault.home().home() / "rows.csv";
  write_file(csv,
             "name,password\nwork/aws,Zt5&hN8@pK3%vB6j\nmail,Wc4^gS7*eD2+rF9m\n"
             "new/one,Hy6!uJ3#iK8$oL1p\nnew/two,Bq2@wE5#rT8$yU1i\n");
  const Case cases[] = {
      {"set", {"set", "work/aws.password", "--value", "Qv7#mL2!xR9$wT4k", "--force"}},
      {"delete", {"delete", "mail", "--yes"}},
      {"import",
       {"import", csv.string(), "--format", "csv", "--mapping", "title=name,password=password"}},
  };
  for (const Case& c : cases) {
    bool finished = false;
    for (int n = 1; n <= kMaxRenames && !finished; ++n) {
      std::string label = std::string(c.label) + " killed before rename " + std::to_string(n);
      vault.write_entry("mail", R"({"data":{"password":"second"}})");
      // LeakSanitizer stops the world with ptrace, which a traced process cannot do.
      RunResult killed = vault.run_unlocked_under(killed_before_rename(n), c.words,
                                                  {"ASAN_OPTIONS=detect_leaks=0"});
      ASSERT_TRUE(killed.exit_status == 0 || killed.exit_status == kKilled)
          << label << ": " << killed.exit_status << " " << killed.err;
      finished = killed.exit_status == 0;

      RunResult verified = vault.run_unlocked({"verify"});
      EXPECT_EQ(verified.exit_status, 0) << label << ": " << verified.err;
      EXPECT_NE(verified.err.find(" 0 missing, 0 tampered, 0 unknown\n"), std::string::npos)
          << label << ": " << verified.err;
      EXPECT_FALSE(std::filesystem::exists(vault.at(".manifest.pending"))) << label;
    }
    EXPECT_TRUE(finished) << c.label << " made more than " << kMaxRenames << " renames";
  }
}

// set killed before each rename and each link of its commit (the loose objects linked into
// place, the index and the branch renamed over their lock files): the repository stays one git
// accepts, and once the lock files a kill leaves are removed, as git asks, the next set commits
// everything that was written.
TEST(KilledWrite, ACommitKilledAtAnyStepLeavesARepositoryGitAccepts) {
  if (auto reason = strace_unavailable()) GTEST_SKIP() << *reason;
  CliVault vault;
  ASSERT_TRUE(std::filesystem::is_directory(vault.at(".git")));
  auto git = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"git", "-C", vault.dir().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {}, {"HOME=" + vault.home().home().string(), "LC_ALL=C"});
  };
  auto set = [](int n) {
    return std::vector<std::string>{"set", "work/aws.password", "--value",
                                    "Qv7#mL2!xR9$wT4k-" + std::to_string(n), "--force"};
  };
  ASSERT_EQ(vault.run_unlocked(set(0)).exit_status, 0);
  int value = 0;
  for (const char* call : {"renameat", "linkat"}) {
    bool finished = false;
    int kills = 0;
    for (int n = 1; n <= kMaxRenames && !finished; ++n) {
      std::string label = std::string(call) + " " + std::to_string(n);
      RunResult killed = vault.run_unlocked_under(killed_before(call, n), set(++value),
                                                  {"ASAN_OPTIONS=detect_leaks=0"});
      ASSERT_TRUE(killed.exit_status == 0 || killed.exit_status == kKilled)
          << label << ": " << killed.exit_status << " " << killed.err;
      finished = killed.exit_status == 0;
      kills += finished ? 0 : 1;
      RunResult fsck = git({"fsck", "--strict", "--no-dangling"});
      EXPECT_EQ(fsck.exit_status, 0) << label << ": " << fsck.out << fsck.err;
      for (const char* lock :
           {".git/index.lock", ".git/HEAD.lock", ".git/refs/heads/master.lock"}) {
        std::filesystem::remove(vault.at(lock));
      }
      RunResult again = vault.run_unlocked(set(++value));
      EXPECT_EQ(again.exit_status, 0) << label << ": " << again.err;
      EXPECT_EQ(again.err.find("auto-commit failed"), std::string::npos)
          << label << ": " << again.err;
      EXPECT_EQ(git({"status", "--porcelain", "--untracked-files=no"}).out, "") << label;
      EXPECT_EQ(git({"fsck", "--strict", "--no-dangling"}).exit_status, 0) << label;
    }
    EXPECT_TRUE(finished) << call << ": more than " << kMaxRenames << " calls";
    // The loose objects alone are linked into place at least three times (two blobs, a commit).
    EXPECT_GE(kills, 3) << call;
  }
}

// The migration makes the new files (links), replaces the manifest, markers and configuration
// (renames) and removes the old files; a kill before any of them leaves a vault that every
// command warns about until the migration is run again, and that run loses nothing.
// One case per call killed: each runs the migration up to a few dozen times under strace.
class KilledPseudonymize : public testing::TestWithParam<const char*> {};

TEST_P(KilledPseudonymize, IsAnnouncedAndFinishedByItsNextRun) {
  if (auto reason = strace_unavailable()) GTEST_SKIP() << *reason;
  const std::string call = GetParam();
  namespace fs = std::filesystem;
  CliVault vault;
  const std::map<std::string, std::string> values = {
      {"db/main", "Hy6!uJ3#iK8$oL1p"}, {"mail", "Wc4^gS7*eD2+rF9m"}, {"work/aws", "Zt5%hN8@pK3"}};
  for (const auto& [name, value] : values) {
    vault.write_entry(name, R"({"data":{"password":")" + value + R"("}})");
  }
  // One command first, so that each run starts from a vault whose open has nothing to do.
  ASSERT_EQ(vault.run_unlocked({"verify"}).exit_status, 0);
  const fs::path pristine = vault.home().home() / "pristine-vault";
  fs::copy(vault.dir(), pristine, fs::copy_options::recursive);
  // The vault directory itself stays: the data-safety marker knows it.
  auto restore_pristine = [&] {
    for (const fs::directory_entry& item : fs::directory_iterator(vault.dir())) {
      fs::remove_all(item.path());
    }
    fs::copy(pristine, vault.dir(), fs::copy_options::recursive);
  };
  const fs::path pending = vault.at(".quillbox-pseudonymize.pending");
  const std::vector<std::string> migrate = {"migrate", "pseudonymize", "--yes"};
  constexpr std::string_view kNote = "Run 'quillbox migrate pseudonymize' on this vault again";
  constexpr int kMaxCalls = 24;
  int announced = 0;

  bool finished = false;
  for (int n = 1; n <= kMaxCalls && !finished; ++n) {
    std::string label = "killed before " + call + " " + std::to_string(n);
    restore_pristine();
    RunResult killed =
        vault.run_unlocked_under(killed_before(call, n), migrate, {"ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_TRUE(killed.exit_status == 0 || killed.exit_status == kKilled)
        << label << ": " << killed.exit_status << " " << killed.err;
    finished = killed.exit_status == 0;
    if (!finished) {
      RunResult listed = vault.run_unlocked({"list"});
      EXPECT_EQ(listed.err.find(kNote) != std::string::npos, fs::exists(pending))
          << label << ": " << listed.err;
      announced += fs::exists(pending) ? 1 : 0;
      RunResult again = vault.run_unlocked(migrate);
      ASSERT_EQ(again.exit_status, 0) << label << ": " << again.err;
      EXPECT_EQ(again.err.find(kNote), std::string::npos) << label << ": " << again.err;
    }
    EXPECT_FALSE(fs::exists(pending)) << label;
    EXPECT_FALSE(fs::exists(vault.at("entries/mail.age"))) << label;
    RunResult exported = vault.run_unlocked({"export", "--format", "json", "--yes"});
    ASSERT_EQ(exported.exit_status, 0) << label << ": " << exported.err;
    EXPECT_EQ(exported.err.find(kNote), std::string::npos) << label << ": " << exported.err;
    for (const auto& [name, value] : values) {
      EXPECT_NE(exported.out.find(value), std::string::npos) << label << ": " << name;
    }
    RunResult verified = vault.run_unlocked({"verify"});
    EXPECT_EQ(verified.exit_status, 0) << label << ": " << verified.err;
    EXPECT_NE(verified.err.find(" 0 missing, 0 tampered, 0 unknown\n"), std::string::npos)
        << label << ": " << verified.err;
  }
  EXPECT_TRUE(finished) << "migrate pseudonymize made more than " << kMaxCalls << " " << call;
  // The first rename places the intent marker: a run killed before the second leaves it.
  if (call == "renameat") {
    EXPECT_GT(announced, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(KilledWrite, KilledPseudonymize,
                         testing::Values("renameat", "linkat", "unlinkat"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// Killed once every new file is made and before the manifest names them, the plain files are
// still the entries: one deleted then must not come back with the next run.
TEST(KilledWrite, AnEntryDeletedWhileThePseudonymizeWasInterruptedStaysDeleted) {
  if (auto reason = strace_unavailable()) GTEST_SKIP() << *reason;
  CliVault vault;
  vault.write_entry("mail", R"({"data":{"password":"Wc4^gS7*eD2+rF9m"}})");
  vault.write_entry("old/name", R"({"data":{"password":"Hy6!uJ3#iK8$oL1p"}})");
  vault.write_entry("work/aws", R"({"data":{"password":"Zt5%hN8@pK3"}})");
  ASSERT_EQ(vault.run_unlocked({"verify"}).exit_status, 0);
  // Rename 1 places the intent marker, rename 2 the manifest.
  RunResult killed =
      vault.run_unlocked_under(killed_before("renameat", 2), {"migrate", "pseudonymize", "--yes"},
                               {"ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_EQ(killed.exit_status, kKilled) << killed.err;
  ASSERT_EQ(vault.run_unlocked({"delete", "mail", "--yes"}).exit_status, 0);

  RunResult again = vault.run_unlocked({"migrate", "pseudonymize", "--yes"});
  ASSERT_EQ(again.exit_status, 0) << again.err;
  RunResult listed = vault.run_unlocked({"list"});
  EXPECT_EQ(listed.out, "old/name\nwork/aws\n") << listed.err;
  RunResult exported = vault.run_unlocked({"export", "--format", "json", "--yes"});
  ASSERT_EQ(exported.exit_status, 0) << exported.err;
  EXPECT_EQ(exported.out.find("Wc4^gS7*eD2+rF9m"), std::string::npos);
  EXPECT_NE(exported.out.find("Hy6!uJ3#iK8$oL1p"), std::string::npos);
  RunResult verified = vault.run_unlocked({"verify"});
  EXPECT_NE(verified.err.find(" 0 missing, 0 tampered, 0 unknown\n"), std::string::npos)
      << verified.err;
}

// The names under dir (relative, recursively) that are temporary files of some writer.
std::vector<std::string> temporary_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) {
    std::string name = item.path().filename().string();
    if (name.find(".tmp-") != std::string::npos) {
      names.push_back(std::filesystem::relative(item.path(), dir).string());
    }
  }
  return names;
}

// A set killed before it renames its entry file leaves that file's temporary copy (an older
// ciphertext of the secret). It is no entry for doctor's count nor a member of a backup, and the
// next change in its directory removes it.
TEST(KilledWrite, AKilledWritesTemporaryFileIsNeverCountedNorArchivedAndGoesWithTheNextWrite) {
  if (auto reason = strace_unavailable()) GTEST_SKIP() << *reason;
  namespace fs = std::filesystem;
  CliVault vault;
  vault.write_entry("work/aws", R"({"data":{"password":"first"}})");
  const std::vector<std::string> set = {"set", "work/aws.password", "--value", "Qv7#mL2!xR9$wT4k",
                                        "--force"};
  std::vector<std::string> left;
  for (int n = 1; n <= kMaxRenames && left.empty(); ++n) {
    // Each try starts from a vault whose open has nothing to finish, so that rename n is the
    // same step every time.
    ASSERT_EQ(vault.run_unlocked({"verify"}).exit_status, 0);
    RunResult killed =
        vault.run_unlocked_under(killed_before_rename(n), set, {"ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_EQ(killed.exit_status, kKilled) << "rename " << n << ": " << killed.err;
    for (const std::string& name : temporary_names(vault.at("entries"))) left.push_back(name);
  }
  ASSERT_FALSE(left.empty()) << "no kill left an entry's temporary file";

  RunResult doctor = vault.run_unlocked({"doctor"});
  EXPECT_NE(doctor.out.find("1 entries, "), std::string::npos) << doctor.out << doctor.err;

  const fs::path archive = vault.home().home() / "backup.tar.gz";
  RunResult backup = vault.run_unlocked({"backup", archive.string()});
  ASSERT_EQ(backup.exit_status, 0) << backup.err;
  RunResult members = run_program({"tar", "-tzf", archive.string()});
  ASSERT_EQ(members.exit_status, 0) << members.err;
  EXPECT_NE(members.out.find("entries/work/aws.age\n"), std::string::npos) << members.out;
  EXPECT_EQ(members.out.find(".tmp-"), std::string::npos) << members.out;

  RunResult again = vault.run_unlocked(set);
  ASSERT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(temporary_names(vault.dir()), std::vector<std::string>{});
  RunResult verified = vault.run_unlocked({"verify"});
  EXPECT_NE(verified.err.find(" 1 entries match, 0 missing, 0 tampered, 0 unknown\n"),
            std::string::npos)
      << verified.err;
}

// backup killed before any of its writes or its rename: the previous backup at the target is
// whole (or the new one has replaced it), and the next backup leaves nothing else beside it.
TEST(KilledWrite, ABackupKilledAtAnyStepKeepsThePreviousOne) {
  if (auto reason = strace_unavailable()) GTEST_SKIP() << *reason;
  namespace fs = std::filesystem;
  CliVault vault;
  vault.write_entry("mail", R"({"data":{"password":"Wc4^gS7*eD2+rF9m"}})");
  const fs::path folder = vault.home().home() / "backups";
  const fs::path archive = folder / "vault.tar.gz";
  ASSERT_EQ(vault.run_unlocked({"backup", archive.string()}).exit_status, 0);
  const std::string previous = read_file(archive);
  vault.write_entry("new/one", R"({"data":{"password":"Hy6!uJ3#iK8$oL1p"}})");

  constexpr int kMaxCalls = 64;
  for (const char* call : {"write", "renameat"}) {
    bool finished = false;
    for (int n = 1; n <= kMaxCalls && !finished; ++n) {
      std::string label = std::string("killed before ") + call + " " + std::to_string(n);
      RunResult killed =
          vault.run_unlocked_under(killed_before(call, n), {"--quiet", "backup", archive.string()},
                                   {"ASAN_OPTIONS=detect_leaks=0"});
      ASSERT_TRUE(killed.exit_status == 0 || killed.exit_status == kKilled)
          << label << ": " << killed.exit_status << " " << killed.err;
      finished = killed.exit_status == 0;
      std::string now = read_file(archive);
      if (now == previous) continue;
      RunResult members = run_program({"tar", "-tzf", archive.string()});
      EXPECT_EQ(members.exit_status, 0) << label << ": " << members.err;
      EXPECT_NE(members.out.find("entries/new/one.age\n"), std::string::npos)
          << label << ": " << members.out;
      write_file(archive, previous);
    }
    EXPECT_TRUE(finished) << "backup made more than " << kMaxCalls << " " << call;
  }
  ASSERT_EQ(vault.run_unlocked({"--quiet", "backup", archive.string()}).exit_status, 0);
  EXPECT_EQ(names_in(folder), std::set<std::string>{"vault.tar.gz"});
}

// restore over a vault killed before any of its renames: the vault's path always holds a whole
// vault, the old one or the restored one, never nothing ("vault not initialized").
TEST(KilledWrite, ARestoreKilledAtAnyRenameLeavesTheOldVaultOrTheRestoredOne) {
  if (auto reason = strace_unavailable()) GTEST_SKIP() << *reason;
  CliVault vault;
  vault.write_entry("mail", R"({"data":{"password":"Wc4^gS7*eD2+rF9m"}})");
  const std::filesystem::path archive = vault.home().home() / "backup.tar.gz";
  ASSERT_EQ(vault.run_unlocked({"--quiet", "backup", archive.string()}).exit_status, 0);
  const std::vector<std::string> set_new = {"set", "new/one.password", "--value",
                                            "Hy6!uJ3#iK8$oL1p", "--force"};

  constexpr int kMaxCalls = 24;
  for (const char* call : {"renameat", "renameat2"}) {
    bool finished = false;
    for (int n = 1; n <= kMaxCalls && !finished; ++n) {
      std::string label = std::string("killed before ") + call + " " + std::to_string(n);
      ASSERT_EQ(vault.run_unlocked(set_new).exit_status, 0) << label;
      RunResult killed = vault.run_unlocked_under(
          killed_before(call, n), {"restore", archive.string()}, {"ASAN_OPTIONS=detect_leaks=0"});
      ASSERT_TRUE(killed.exit_status == 0 || killed.exit_status == kKilled)
          << label << ": " << killed.exit_status << " " << killed.err;
      finished = killed.exit_status == 0;
      // The restore keeps the files the archive does not carry (new/one, then unknown to the
      // archive's manifest).
      RunResult listed = vault.run_unlocked({"list"});
      EXPECT_EQ(listed.exit_status, 0) << label << ": " << listed.err;
      EXPECT_EQ(listed.out, "mail\nnew/one\n") << label << ": " << listed.err;
      RunResult verified = vault.run_unlocked({"verify"});
      EXPECT_EQ(verified.exit_status, 0) << label << ": " << verified.err;
      EXPECT_NE(verified.err.find(" 0 missing, 0 tampered, "), std::string::npos)
          << label << ": " << verified.err;
    }
    EXPECT_TRUE(finished) << "restore made more than " << kMaxCalls << " " << call;
  }
}

}  // namespace
}  // namespace quillbox::test
