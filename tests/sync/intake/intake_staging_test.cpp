// Staging intake sources from real files into a real spool, and scanning a watched folder.
#include "sync/intake/intake_staging.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/fault_file_ops.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

constexpr std::uint64_t kLimit = 1048576;

void set_mtime(const fs::path& path, std::int64_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::size_t spool_files(const IntakeSpool& spool) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(spool.path()), fs::directory_iterator()));
}

class IntakeStaging : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = create_intake_spool(parent_.path().string());
    ASSERT_TRUE(made.has_value()) << made.error().text();
    spool_ = std::move(*made);
  }
  std::string path(std::string_view name) const { return (files_ / name).string(); }

  TempDir files_;
  TempDir parent_;
  IntakeSpool spool_;
};

TEST_F(IntakeStaging, SourcesOfEveryKind) {
  write_file(files_ / "creds.env", "API_KEY=abc\n");
  write_file(files_ / "report.final.pdf", "%PDF-1.4 ...");
  write_file(files_ / "noext", "hello");
  write_file(files_ / "empty", "");
  write_file(files_ / "exact", std::string(kLimit, 'x'));
  write_file(files_ / "over", std::string(kLimit + 1, 'x'));
  fs::create_symlink(files_ / "creds.env", files_ / "link.env");
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  fs::create_directory(files_ / "sub");
  std::string bad_name = "bad\xff.txt";
  write_file(files_ / bad_name, "user: x\n");

  struct Case {
    std::string name;
    IntakeStatus status;
    std::string reason;
    std::string copy_suffix;
  };
  const std::string dir = files_.path().string();
  const Case cases[] = {
      {"creds.env", IntakeStatus::kOk, "", ".env"},
      {"report.final.pdf", IntakeStatus::kOk, "", ".pdf"},
      {"noext", IntakeStatus::kOk, "", ""},
      {"exact", IntakeStatus::kOk, "", ""},
      {bad_name, IntakeStatus::kOk, "", ".txt"},
      {"empty", IntakeStatus::kError, "read " + dir + "/empty: EOF", ""},
      {"over", IntakeStatus::kSkipped, "source exceeds limit", ""},
      {"link.env", IntakeStatus::kSkipped,
       "source is not a stable regular file: " + dir + "/link.env", ""},
      {"pipe", IntakeStatus::kSkipped, "source is not a stable regular file: " + dir + "/pipe", ""},
      {"sub", IntakeStatus::kSkipped, "source is not a stable regular file: " + dir + "/sub", ""},
      {"missing", IntakeStatus::kSkipped,
       "stat \"" + dir + "/missing\": lstat " + dir + "/missing: no such file or directory", ""},
  };
  std::size_t staged = 0;
  for (const Case& c : cases) {
    IntakeRecord r = stage_intake_source(path(c.name), kLimit, spool_.path());
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.reason.value_or("");
    if (c.status != IntakeStatus::kOk) {
      EXPECT_EQ(r.reason, c.reason) << c.name;
      EXPECT_FALSE(r.provenance.has_value()) << c.name;
      EXPECT_FALSE(r.staged_copy.has_value()) << c.name;
      continue;
    }
    ++staged;
    ASSERT_TRUE(r.staged_copy && r.provenance) << c.name;
    std::string copy_name = fs::path(*r.staged_copy).filename().string();
    EXPECT_TRUE(copy_name.starts_with("intake-")) << copy_name;
    EXPECT_EQ(copy_name.size(), 13 + c.copy_suffix.size()) << copy_name;
    EXPECT_TRUE(copy_name.ends_with(c.copy_suffix)) << copy_name;
    EXPECT_EQ(read_file(*r.staged_copy), read_file(files_ / c.name)) << c.name;
    EXPECT_EQ(test::file_mode(*r.staged_copy) & 0777, 0600u) << c.name;
    EXPECT_EQ(r.provenance->size, read_file(files_ / c.name).size()) << c.name;
    EXPECT_EQ(r.provenance->sha256.size(), 64u);
  }
  EXPECT_EQ(spool_files(spool_), staged);

  IntakeRecord env = stage_intake_source(path("creds.env"), kLimit, spool_.path());
  EXPECT_EQ(env.provenance->source_type, IntakeSourceType::kEnv);
  EXPECT_EQ(env.provenance->source_name, "creds.env");
  // SHA-256 of "API_KEY=abc\n".
  EXPECT_EQ(env.provenance->sha256,
            "d12b6d1ab9d8f6327c89f6660de3a6d2433eef9642cbd4af6d8be41a0aed6412");
  ASSERT_EQ(env.suggestions.size(), 1u);
  EXPECT_EQ(env.suggestions[0].path, "creds");
  IntakeRecord bad = stage_intake_source(path(bad_name), kLimit, spool_.path());
  EXPECT_EQ(bad.file, dir + "/bad\uFFFD.txt");
  EXPECT_EQ(bad.provenance->source_name, "entry");
  EXPECT_EQ(bad.suggestions.at(0).path, "entry");
}

// Appends to (or touches) the source at its first read, as a writer still busy with it would.
class MeddlingOps : public FileOps {
 public:
  MeddlingOps(std::string path, bool grow) : path_(std::move(path)), grow_(grow) {}
  SysResult<std::size_t> read(int fd, std::span<std::uint8_t> out) override {
    if (!done_) {
      done_ = true;
      if (grow_) {
        test::write_file(path_, test::read_file(path_) + "more");
      } else {
        struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
        ::utimensat(AT_FDCWD, path_.c_str(), times, 0);
      }
    }
    return FileOps::read(fd, out);
  }

 private:
  std::string path_;
  bool grow_;
  bool done_ = false;
};

TEST_F(IntakeStaging, ASourceThatChangesWhileReadIsRefused) {
  for (bool grow : {true, false}) {
    std::string source = path(grow ? "growing.txt" : "touched.txt");
    write_file(source, "password: x\n");
    MeddlingOps ops(source, grow);
    IntakeRecord r = stage_intake_source(source, kLimit, spool_.path(), ops);
    EXPECT_EQ(r.status, IntakeStatus::kSkipped) << grow;
    EXPECT_EQ(r.reason, "source is not a stable regular file: source changed during intake")
        << grow;
    // The next try, with the file at rest, stages it.
    EXPECT_EQ(stage_intake_source(source, kLimit, spool_.path()).status, IntakeStatus::kOk);
  }
  EXPECT_EQ(spool_files(spool_), 2u);
}

TEST_F(IntakeStaging, AFailedCopyLeavesNothingInTheSpool) {
  write_file(files_ / "a.txt", "password: x\n");
  test::FaultFileOps ops;
  ops.fail_nth("write", 1, ENOSPC);
  IntakeRecord r = stage_intake_source(path("a.txt"), kLimit, spool_.path(), ops);
  EXPECT_EQ(r.status, IntakeStatus::kError);
  EXPECT_EQ(r.reason, "I/O failed: No space left on device (os error 28)");
  EXPECT_EQ(spool_files(spool_), 0u);
}

TEST(IntakeSpool, PrivateAndGoneWhenDropped) {
  TempDir parent;
  std::string spool_path;
  {
    auto spool = create_intake_spool((parent / "made/deeper").string());
    ASSERT_TRUE(spool.has_value()) << spool.error().text();
    spool_path = spool->path();
    EXPECT_TRUE(fs::path(spool_path).filename().string().starts_with("quillbox-intake-"));
    EXPECT_EQ(fs::path(spool_path).filename().string().size(), 22u);
    EXPECT_EQ(test::file_mode(spool_path) & 0777, 0700u);
    write_file(fs::path(spool_path) / "intake-abcdef.txt", "secret");
  }
  EXPECT_FALSE(fs::exists(spool_path));
  EXPECT_TRUE(fs::is_directory(parent / "made/deeper"));

  fs::create_symlink(parent.path(), parent / "link");
  auto refused = create_intake_spool((parent / "link").string());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(),
            "source is not a stable regular file: spool parent is not a directory");
}

TEST_F(IntakeStaging, WatchScanPicksStableNewFilesOnce) {
  const std::int64_t now = 1'800'000'000;
  for (const char* name : {"b.txt", "a.txt", ".hidden", "fresh.txt"}) {
    write_file(files_ / name, std::string("password: ") + name + "\n");
    set_mtime(files_ / name, now - 60);
  }
  set_mtime(files_ / "fresh.txt", now - 2);
  write_file(files_ / "empty.txt", "");
  set_mtime(files_ / "empty.txt", now - 60);
  fs::create_directory(files_ / "sub");
  fs::create_symlink(files_ / "a.txt", files_ / "c-link.txt");
  ASSERT_EQ(::mkfifo(path("d-pipe").c_str(), 0600), 0);

  IntakeWatchState state;
  state.directory = files_.path().string();
  auto first = scan_watch_directory(state, {now, 0}, spool_.path());
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ(first->candidates, 3u);
  ASSERT_EQ(first->records.size(), 3u);
  EXPECT_EQ(first->records[0].file, path("a.txt"));
  EXPECT_EQ(first->records[1].file, path("b.txt"));
  EXPECT_EQ(first->records[2].file, path("empty.txt"));
  EXPECT_EQ(first->staged.size(), 2u);
  EXPECT_TRUE(first->skips.empty());
  EXPECT_EQ(first->errors, std::vector<std::string>{"empty.txt: read " + path("empty.txt") + ": EOF"});

  // Staged files stay staged while unchanged; the failed one and the settled fresh one return.
  auto second = scan_watch_directory(state, {now + 10, 0}, spool_.path());
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->records.size(), 2u);
  EXPECT_EQ(second->records[0].file, path("empty.txt"));
  EXPECT_EQ(second->records[1].file, path("fresh.txt"));

  write_file(files_ / "b.txt", "password: changed\n");
  set_mtime(files_ / "b.txt", now - 60);
  auto third = scan_watch_directory(state, {now + 20, 0}, spool_.path());
  ASSERT_TRUE(third.has_value());
  ASSERT_EQ(third->records.size(), 2u);
  EXPECT_EQ(third->records[0].file, path("b.txt"));
  EXPECT_EQ(third->records[0].status, IntakeStatus::kOk);

  // A file dated in the future has age 0: never older than the debounce.
  write_file(files_ / "future.txt", "x");
  set_mtime(files_ / "future.txt", now + 3600);
  auto fourth = scan_watch_directory(state, {now + 30, 0}, spool_.path());
  ASSERT_TRUE(fourth.has_value());
  for (const IntakeRecord& r : fourth->records) EXPECT_NE(r.file, path("future.txt"));

  state.directory = path("gone");
  auto failed = scan_watch_directory(state, {now, 0}, spool_.path());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "I/O failed: No such file or directory (os error 2)");
}

// Removes a file when staging looks at it, after the scan listed it: a file deleted mid-scan.
class VanishingOps : public FileOps {
 public:
  explicit VanishingOps(std::string path) : path_(std::move(path)) {}
  SysResult<void> fstatat(int dir_fd, const std::string& path, struct stat& out,
                          int flags) override {
    if (path == path_ && ++seen_ == 2) ::unlink(path_.c_str());
    return FileOps::fstatat(dir_fd, path, out, flags);
  }

 private:
  std::string path_;
  int seen_ = 0;
};

TEST_F(IntakeStaging, WatchScanSurvivesAFileThatVanishes) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    write_file(files_ / name, std::string("token: ") + name + "\n");
    set_mtime(files_ / name, 1'700'000'000);
  }
  IntakeWatchState state;
  state.directory = files_.path().string();
  VanishingOps ops(path("b.txt"));
  auto scan = scan_watch_directory(state, {1'700'000'100, 0}, spool_.path(), ops);
  ASSERT_TRUE(scan.has_value()) << scan.error().text();
  EXPECT_EQ(scan->candidates, 3u);
  EXPECT_EQ(scan->staged.size(), 2u);
  EXPECT_EQ(scan->skips, std::vector<std::string>{"b.txt: stat \"" + path("b.txt") + "\": lstat " +
                                                  path("b.txt") + ": no such file or directory"});
  EXPECT_EQ(state.staged_keys.size(), 2u);
}

}  // namespace
}  // namespace quillbox::sync
