#include "base/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>

#include "base/file_write_gate.hpp"
#include "testing/testing.hpp"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
  return names;
}

// A gate that refuses writes to paths holding "gated"; installed once for the whole binary.
class TestGate final : public FileWriteGate {
 public:
  Result<void, std::string> before_write(std::string_view path) override {
    if (path.find("gated") != std::string_view::npos) return unexpected(std::string("vault busy"));
    return {};
  }
};
void install_test_gate() {
  static TestGate gate;
  install_file_write_gate(gate);
}

// Records the calls of interest and fails the one named in fail_at with fail_errno.
class FaultOps : public FileOps {
 public:
  std::string fail_at;
  int fail_errno = EIO;
  std::vector<std::string> calls;

  SysResult<int> openat(int dir, const std::string& path, int flags, mode_t mode) override {
    std::string step = (flags & O_DIRECTORY) ? "open_dir" : (flags & O_EXCL) ? "open_temp" : "open";
    if (auto e = step_fails(step)) return unexpected(*e);
    return FileOps::openat(dir, path, flags, mode);
  }
  SysResult<std::size_t> write(int fd, std::span<const std::uint8_t> data) override {
    if (fail_at == "short_write") {
      calls.push_back("write");
      return FileOps::write(fd, data.first(data.empty() ? 0 : 1));
    }
    if (auto e = step_fails("write")) return unexpected(*e);
    return FileOps::write(fd, data);
  }
  SysResult<void> fsync(int fd) override {
    struct stat st {};
    (void)FileOps::fstat(fd, st);
    if (auto e = step_fails(S_ISDIR(st.st_mode) ? "fsync_dir" : "fsync_file")) {
      return unexpected(*e);
    }
    return FileOps::fsync(fd);
  }
  SysResult<void> close(int fd) override {
    SysResult<void> real = FileOps::close(fd);
    if (auto e = step_fails("close")) return unexpected(*e);
    return real;
  }
  SysResult<void> renameat(int a, const std::string& from, int b, const std::string& to) override {
    if (auto e = step_fails("rename")) return unexpected(*e);
    return FileOps::renameat(a, from, b, to);
  }
  SysResult<void> fill_random(std::span<std::uint8_t> out) override {
    if (auto e = step_fails("random")) return unexpected(*e);
    if (fixed_random_draws > 0) {
      --fixed_random_draws;
      std::fill(out.begin(), out.end(), 0);
      return {};
    }
    return FileOps::fill_random(out);
  }
  int fixed_random_draws = 0;  // draws that give all-zero bytes ("AAAAAA")

 private:
  std::optional<Errno> step_fails(const std::string& step) {
    calls.push_back(step);
    if (step == fail_at) return Errno{fail_errno};
    return std::nullopt;
  }
};

TEST(ReadFileBounded, MissingSymlinkFifoAndLimits) {
  TempDir dir;
  write_file(dir / "four", "abcd");
  write_file(dir / "five", "abcde");
  fs::create_symlink(dir / "four", dir / "link");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "sub");

  EXPECT_EQ(read_file_bounded(dir / "missing", 4).value(), std::nullopt);
  EXPECT_EQ(read_file_bounded(dir / "four", 4).value(), std::optional<std::string>("abcd"));
  EXPECT_EQ(read_file_bounded(dir / "four", UINT64_MAX).value(),
            std::optional<std::string>("abcd"));
  auto big = read_file_bounded(dir / "five", 4);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().text(), "file exceeds 4 bytes");
  // A FIFO with no writer would block a plain open; it is refused at once instead.
  for (const char* name : {"link", "fifo", "sub"}) {
    auto r = read_file_bounded(dir / name, 100);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_TRUE(r.error().is_not_regular_file()) << name;
  }
  auto in_file = read_file_bounded(dir / "four" / "x", 4);
  ASSERT_FALSE(in_file.has_value());
  EXPECT_EQ(in_file.error().text(), "not a directory");
}

TEST(ReadFileBounded, ReadsFilesLargerThanOneBuffer) {
  TempDir dir;
  std::string content(100000, 'q');
  write_file(dir / "big", content);
  EXPECT_EQ(read_file_bounded(dir / "big", 100000).value(), content);
}

TEST(WriteFileAtomic, CreatesAndReplacesWithPrivateMode) {
  TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir / "new", "one").has_value());
  EXPECT_EQ(read_file(dir / "new"), "one");
  EXPECT_EQ(mode_of(dir / "new"), 0600u);

  write_file(dir / "shared", "old");
  ASSERT_EQ(chmod((dir / "shared").c_str(), 0644), 0);
  ASSERT_TRUE(write_file_atomic(dir / "shared", "new").has_value());
  EXPECT_EQ(read_file(dir / "shared"), "new");
  EXPECT_EQ(mode_of(dir / "shared"), 0600u);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"new", "shared"}));
}

TEST(WriteFileAtomic, RefusesSymlinksAndDirectoriesUntouched) {
  TempDir dir;
  write_file(dir / "target", "keep");
  fs::create_symlink(dir / "target", dir / "link");
  fs::create_directory(dir / "sub");
  for (const char* name : {"link", "sub"}) {
    auto r = write_file_atomic(dir / name, "evil");
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_TRUE(r.error().is_not_regular_file()) << name;
  }
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(read_file(dir / "target"), "keep");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"link", "sub", "target"}));
}

TEST(WriteFileAtomic, BareNameWritesInTheCurrentDirectory) {
  TempDir dir;
  fs::path saved = fs::current_path();
  fs::current_path(dir.path());
  auto r = write_file_atomic("plain", "x");
  fs::current_path(saved);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(read_file(dir / "plain"), "x");
}

// Every failing step leaves the old content and no temporary file. A failing directory sync
// comes after the rename: the new content is in place, but success would be a lie.
TEST(WriteFileAtomic, EachFailingStepIsReportedAndCleanedUp) {
  struct Case {
    std::string step;
    std::string expected_content;
  };
  const Case cases[] = {{"random", "old"},     {"open_temp", "old"}, {"write", "old"},
                        {"fsync_file", "old"}, {"close", "old"},     {"rename", "old"},
                        {"open_dir", "new"},   {"fsync_dir", "new"}};
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "f", "old");
    FaultOps ops;
    ops.fail_at = c.step;
    auto r = write_file_atomic(dir / "f", "new", ops);
    ASSERT_FALSE(r.has_value()) << c.step;
    EXPECT_EQ(r.error().text(), "input/output error") << c.step;
    EXPECT_EQ(read_file(dir / "f"), c.expected_content) << c.step;
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"f"}) << c.step;
  }
}

TEST(WriteFileAtomic, SyncsFileBeforeRenameAndDirectoryAfter) {
  TempDir dir;
  FaultOps ops;
  ASSERT_TRUE(write_file_atomic(dir / "f", "data", ops).has_value());
  std::vector<std::string> order;
  for (const std::string& call : ops.calls) {
    if (call != "close" && call != "write") order.push_back(call);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"random", "open_temp", "fsync_file", "rename",
                                             "open_dir", "fsync_dir"}));
}

TEST(WriteFileAtomic, ShortWritesContinueAndTakenNamesAreRedrawn) {
  TempDir dir;
  write_file(dir / ".quillbox-tmp-AAAAAA", "someone else's");
  FaultOps ops;
  ops.fail_at = "short_write";
  ops.fixed_random_draws = 1;
  ASSERT_TRUE(write_file_atomic(dir / "f", "several bytes", ops).has_value());
  EXPECT_EQ(read_file(dir / "f"), "several bytes");
  EXPECT_EQ(read_file(dir / ".quillbox-tmp-AAAAAA"), "someone else's");
}

TEST(WriteFileAtomic, GateRefusalTouchesNothing) {
  install_test_gate();
  TempDir dir;
  fs::create_directory(dir / "gated");
  auto r = write_file_atomic(dir / "gated" / "f", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "vault busy");
  EXPECT_TRUE(fs::is_empty(dir / "gated"));
  // A lock file passes without asking the gate.
  EXPECT_TRUE(gate_file_write((dir / "gated" / ".lock").string()).has_value());
}

TEST(OpenPrivateFileAppend, CreatesPrivatelyAndAppends) {
  TempDir dir;
  {
    auto fd = open_private_file_append(dir / "log");
    ASSERT_TRUE(fd.has_value());
    ASSERT_EQ(::write(fd->get(), "a", 1), 1);
  }
  EXPECT_EQ(mode_of(dir / "log"), 0600u);
  {
    auto fd = create_new_private_file(dir / "log");
    ASSERT_TRUE(fd.has_value());
    ASSERT_EQ(::write(fd->get(), "b", 1), 1);
  }
  EXPECT_EQ(read_file(dir / "log"), "ab");
  fs::create_symlink(dir / "log", dir / "link");
  auto r = open_private_file_append(dir / "link");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "refusing a symlinked or non-regular target");
}

TEST(WipeAndRemoveFile, ZeroesThroughEveryLinkThenRemoves) {
  TempDir dir;
  write_file(dir / "scratch", "secret value");
  fs::create_hard_link(dir / "scratch", dir / "other-name");
  ASSERT_TRUE(wipe_and_remove_file(dir / "scratch", kScratchWipeCap).has_value());
  EXPECT_FALSE(fs::exists(dir / "scratch"));
  EXPECT_EQ(read_file(dir / "other-name"), std::string(12, '\0'));

  write_file(dir / "capped", "abcdef");
  fs::create_hard_link(dir / "capped", dir / "capped-view");
  ASSERT_TRUE(rewrite_file_nofollow(dir / "capped", 4).has_value());
  EXPECT_EQ(read_file(dir / "capped-view"), std::string(4, '\0') + "ef");
}

TEST(WipeAndRemoveFile, SymlinkIsRemovedAsLinkAndMissingFileFails) {
  TempDir dir;
  write_file(dir / "target", "keep");
  fs::create_symlink(dir / "target", dir / "link");
  auto r = wipe_and_remove_file(dir / "link", kScratchWipeCap);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_not_regular_file());
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(read_file(dir / "target"), "keep");

  auto missing = wipe_and_remove_file(dir / "missing", kScratchWipeCap);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "no such file or directory");
}

TEST(WipeAndRemoveFile, RemovesEvenWhenTheWipeFails) {
  TempDir dir;
  write_file(dir / "scratch", "secret");
  FaultOps ops;
  ops.fail_at = "write";
  auto r = wipe_and_remove_file(dir / "scratch", kScratchWipeCap, ops);
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(fs::exists(dir / "scratch"));
}

TEST(EnsurePrivateDir, CreatesParentsWithPrivateMode) {
  TempDir dir;
  mode_t saved = umask(022);
  auto r = ensure_private_dir(dir / "a" / "b" / "c");
  umask(saved);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b" / "c"), 0700u);
  EXPECT_TRUE(ensure_private_dir(dir / "a" / "b").has_value()) << "existing directories pass";
  write_file(dir / "file", "");
  EXPECT_FALSE(ensure_private_dir(dir / "file").has_value());
}

TEST(CreateDirsNofollow, RefusesLinksOfOtherUsersAndFiles) {
  TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_symlink(dir / "real", dir / "theirs");
  // Owned by another user when we are root; by ourselves (not the superuser) otherwise.
  if (geteuid() == 0) {
    ASSERT_EQ(lchown((dir / "theirs").c_str(), 1000, 1000), 0);
  }
  write_file(dir / "file", "");

  auto through_link = create_dirs_nofollow(dir / "theirs" / "x", 0700);
  ASSERT_FALSE(through_link.has_value());
  EXPECT_EQ(through_link.error().path, (dir / "theirs").string());
  EXPECT_EQ(through_link.error().message, "too many levels of symbolic links");

  auto through_file = create_dirs_nofollow(dir / "file" / "x", 0700);
  ASSERT_FALSE(through_file.has_value());
  EXPECT_EQ(through_file.error().path, (dir / "file").string());
  EXPECT_EQ(through_file.error().message, "not a directory");

  ASSERT_TRUE(create_dirs_nofollow(dir / "real" / "p" / ".." / "q" / "r", 0700).has_value());
  EXPECT_TRUE(fs::is_directory(dir / "real" / "q" / "r"));
  EXPECT_FALSE(fs::exists(dir / "real" / "p"));
}

TEST(CreateDirsNofollow, FollowsSuperuserLinks) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a link owned by the superuser";
  TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_symlink(dir / "real", dir / "system");
  ASSERT_TRUE(create_dirs_nofollow(dir / "system" / "inside", 0700).has_value());
  EXPECT_TRUE(fs::is_directory(dir / "real" / "inside"));
}

TEST(GoStyleIoError, DropsTheNumberAndLowersTheFirstLetter) {
  EXPECT_EQ(IoError::from_errno(ENOENT).text(), "No such file or directory (os error 2)");
  EXPECT_EQ(go_style_io_error(IoError::from_errno(ENOENT)), "no such file or directory");
  EXPECT_EQ(go_style_io_error(IoError::from_errno(EACCES)), "permission denied");
  EXPECT_EQ(go_style_io_error(IoError::with_message("File exceeds 4 bytes")),
            "File exceeds 4 bytes");
}

TEST(CleanPathLexically, Table) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {{"/a//b/./c/", "/a/b/c"},
                        {"/../a", "/a"},
                        {"/a/b/../../..", "/"},
                        {"a/../../b", "../b"},
                        {"", "."},
                        {"./", "."},
                        {"/", "/"},
                        {"a/./b", "a/b"}};
  for (const Case& c : cases) EXPECT_EQ(clean_path_lexically(c.in), c.out) << c.in;
}

TEST(CheckReplaceTarget, OnlyNothingOrARegularFilePasses) {
  TempDir dir;
  write_file(dir / "f", "");
  fs::create_symlink(dir / "f", dir / "link");
  EXPECT_TRUE(check_replace_target(dir / "missing").has_value());
  EXPECT_TRUE(check_replace_target(dir / "f").has_value());
  EXPECT_TRUE(check_replace_target(dir / "link").error().is_not_regular_file());
  EXPECT_TRUE(check_replace_target(dir.path()).error().is_not_regular_file());
}

}  // namespace
}  // namespace quillbox
