// `intake watch` end to end: one scan with --once, the poll loop stopped by each of its
// signals with the spool removed, and `intake watch disable`.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/background_command.hpp"
#include "testing/cli_vault.hpp"
#include "testing/pty.hpp"

namespace quillbox::test {
namespace {

namespace fs = std::filesystem;

void age(const fs::path& path, int seconds) {
  struct timespec times[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

std::vector<std::string> left_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

std::vector<std::string> unlocked(const TempDir& spool) {
  std::vector<std::string> env = CliVault::passphrase_env(kVaultPassphrase);
  env.push_back("TMPDIR=" + spool.path().string());
  return env;
}

TEST(IntakeWatch, ArgumentsAndTheDirectory) {
  QuillboxHome home;
  TempDir dir;
  write_file(dir / "file.txt", "x");
  struct Case {
    const char* name;
    std::vector<std::string> words;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"a regular file", {"intake", "watch", (dir / "file.txt").string()}, 9,
       "watch: watch path is not a directory: " + (dir / "file.txt").string()},
      {"missing", {"intake", "watch", (dir / "gone").string()}, 9,
       "watch: stat watch directory: stat " + (dir / "gone").string() +
           ": no such file or directory"},
  };
  for (const Case& c : cases) {
    RunResult r = home.run(c.words);
    EXPECT_EQ(r.exit_status, c.status) << c.name << "\n" << r.err;
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error + "\n")) << c.name << "\n" << r.err;
  }
  RunResult bad = home.run({"intake", "watch", dir.path().string(), "--interval", "15x"});
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_TRUE(bad.err.find("\"15x\"") != std::string::npos) << bad.err;
}

TEST(IntakeWatch, OnceScansAndStagesABatch) {
  CliVault vault;
  TempDir spool;
  TempDir dir;
  // Nothing new: the summary only, and no vault opened (no passphrase is given).
  RunResult empty = vault.run({"intake", "watch", "--once", dir.path().string()}, {},
                              {"TMPDIR=" + spool.path().string()});
  EXPECT_EQ(empty.exit_status, 0) << empty.err;
  EXPECT_EQ(empty.out, "Scanned 0 candidate(s), staged 0, skipped 0, errors 0\n");
  RunResult empty_json = vault.run({"--json", "intake", "watch", "--once", dir.path().string()},
                                   {}, {"TMPDIR=" + spool.path().string()});
  EXPECT_EQ(empty_json.out, "{\"scanned\":0,\"staged\":null}\n");

  write_file(dir / "blank.txt", "");
  age(dir / "blank.txt", 60);
  RunResult blank =
      vault.run({"--json", "intake", "watch", "--once", dir.path().string()}, {}, unlocked(spool));
  EXPECT_EQ(blank.exit_status, 0) << blank.err;
  EXPECT_EQ(blank.out, "{\"scanned\":1,\"staged\":null,\"errors\":[\"blank.txt: read " +
                           (dir / "blank.txt").string() +
                           ": EOF\"]}\n{\"import_id\":null,\"written\":0}\n");
  fs::remove(dir / "blank.txt");

  write_file(dir / "b.env", "TOKEN=TOPSECRET\n");
  write_file(dir / "a.txt", "password: TOPSECRET\n");
  write_file(dir / ".hidden", "password: x\n");
  write_file(dir / "young.txt", "password: y\n");
  for (const char* name : {"b.env", "a.txt", ".hidden"}) age(dir / name, 60);
  age(dir / "young.txt", -3600);  // dated ahead: never settled, however slow the machine
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "a.txt", dir / "link.txt");
  RunResult staged =
      vault.run({"intake", "watch", "--once", dir.path().string()}, {}, unlocked(spool));
  ASSERT_EQ(staged.exit_status, 0) << staged.err;
  EXPECT_TRUE(staged.out.starts_with("Scanned 2 candidate(s), staged 2, skipped 0, errors 0\n"
                                     "Staged batch intake-"))
      << staged.out;
  EXPECT_TRUE(staged.out.find(" (2 entries)\nReview with: quillbox import review promote intake-") !=
              std::string::npos)
      << staged.out;
  EXPECT_EQ(staged.out.find("TOPSECRET"), std::string::npos);
  EXPECT_EQ(left_in(spool.path()), std::vector<std::string>{});

  // A new process knows no keys: the same files come back as quarantined duplicates.
  RunResult again =
      vault.run({"intake", "watch", "--once", dir.path().string()}, {}, unlocked(spool));
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_TRUE(again.out.ends_with("No new files to stage.\n")) << again.out;
}

// The loop stages a settled file, then stops on each of its signals with status 0 and no spool.
TEST(IntakeWatch, LoopStopsCleanlyOnEverySignal) {
  CliVault vault;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;  // ignored from the start, as under nohup
    TempDir spool;
    TempDir dir;
    write_file(dir / "token.env", "TOKEN=" + std::to_string(signal) + "\n");
    age(dir / "token.env", 60);
    std::vector<std::string> env = unlocked(spool);
    Background watcher(vault,
                       {"intake", "watch", dir.path().string(), "--interval", "50ms", "--debounce",
                        "1ms"},
                       env);
    EXPECT_EQ(watcher.read_line(), "Watching " + dir.path().string() +
                                       " (interval 50ms, debounce 1ms). Ctrl-C to stop.");
    EXPECT_TRUE(watcher.read_line().starts_with("Staged batch intake-")) << signal;
    EXPECT_TRUE(watcher.read_line().starts_with("Review with: ")) << signal;
    EXPECT_EQ(left_in(spool.path()).size(), 1u) << signal;
    watcher.signal(signal);
    int status = watcher.wait_exit(std::chrono::seconds(30));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << signal << " " << status << "\n" << watcher.stderr_text();
    EXPECT_EQ(left_in(spool.path()), std::vector<std::string>{}) << signal;
  }
}

// With --once there is no loop to stop: Ctrl-C at the passphrase prompt ends the run, and the
// staged copy goes with the spool.
TEST(IntakeWatch, OnceEndsOnASignalAtThePrompt) {
  CliVault vault;
  TempDir spool;
  TempDir dir;
  write_file(dir / "a.env", "TOKEN=TOPSECRET\n");
  age(dir / "a.env", 60);
  RunResult r = run_in_pty({"env", "HOME=" + vault.home().home().string(),
                            "QUILLBOX_TEST_KEYRING=memory", "QUILLBOX_VAULT=" + vault.dir().string(),
                            "TMPDIR=" + spool.path().string(), QUILLBOX_BINARY, "intake", "watch",
                            "--once", dir.path().string()},
                           {{"Passphrase: ", "", SIGINT}});
  EXPECT_EQ(r.exit_status, 128 + SIGINT) << r.out;
  EXPECT_EQ(left_in(spool.path()), std::vector<std::string>{});
}

TEST(IntakeWatch, DisableOnlyReports) {
  QuillboxHome home;
  std::string plist = home.home().string() + "/Library/LaunchAgents/com.orvanel.vault-intake.plist";
  RunResult none = home.run({"intake", "watch", "disable"});
  EXPECT_EQ(none.exit_status, 0) << none.err;
  EXPECT_EQ(none.out, "No intake LaunchAgent found at " + plist + " \u2014 nothing to disable.\n");
  EXPECT_EQ(home.run({"--quiet", "intake", "watch", "disable"}).out, "");
  fs::create_directories(fs::path(plist).parent_path());
  write_file(plist, "<plist/>");
  RunResult present = home.run({"intake", "watch", "disable"});
  EXPECT_EQ(present.exit_status, 9);
  EXPECT_TRUE(present.err.starts_with("Error: LaunchAgent disable is only supported on macOS\n"))
      << present.err;
  EXPECT_TRUE(fs::exists(plist));
}

}  // namespace
}  // namespace quillbox::test
