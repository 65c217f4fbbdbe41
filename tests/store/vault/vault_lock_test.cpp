#include "store/vault/vault_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "store/vault/generation_marker.hpp"
#include "testing/fault_file_ops.hpp"
#include "testing/testing.hpp"

namespace quillbox::store {
namespace {

namespace fs = std::filesystem;
using test::FaultFileOps;
using test::open_directory;
using test::read_file;
using test::TempDir;
using test::write_file;

constexpr LockWait kShortWait{std::chrono::milliseconds(100), std::chrono::milliseconds(10)};

// A copy of the fixture vault that this implementation created (it carries a valid marker).
struct MarkedVault {
  TempDir dir;
  std::string root;
  MarkedVault() : root(fs::canonical(dir.path()).string() + "/vault") {
    fs::copy(test::fixture_path("vault/basic"), root, fs::copy_options::recursive);
    EXPECT_TRUE(mark_vault_created(root).has_value());
  }
  std::string lock_path() const { return root + "/.lock"; }
};

void append_line(const std::string& path, const std::string& line) {
  std::ofstream out(path, std::ios::app);
  out << line << "\n";
}

TEST(VaultLock, TheLockFileIsPrivateAndRegular) {
  struct Case {
    std::string name;
    std::function<void(const std::string& lock)> make;
    std::string expected;  // error text with {lock}; empty: locks
  };
  const Case cases[] = {
      {"missing", [](const std::string&) {}, ""},
      {"shared mode",
       [](const std::string& lock) {
         write_file(lock, "");
         ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
       },
       ""},
      {"directory", [](const std::string& lock) { fs::create_directory(lock); },
       "failed to write {lock}: Is a directory (os error 21)"},
      {"fifo", [](const std::string& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
       "vault path is not a regular file: {lock}"},
      {"link",
       [](const std::string& lock) {
         write_file(lock + ".real", "");
         fs::create_symlink(lock + ".real", lock);
       },
       "failed to write {lock}: Too many levels of symbolic links (os error 40)"},
  };
  for (const Case& c : cases) {
    MarkedVault v;
    c.make(v.lock_path());
    UniqueFd root = open_directory(v.root);
    auto lock = acquire_vault_lock(root.get(), v.root, true);
    std::string expected = c.expected;
    if (auto at = expected.find("{lock}"); at != std::string::npos) {
      expected.replace(at, 6, v.lock_path());
    }
    EXPECT_EQ(lock ? "" : lock.error().display(), expected) << c.name;
    if (lock) {
      struct stat st {};
      ASSERT_EQ(::stat(v.lock_path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
      EXPECT_TRUE(release_vault_lock(std::move(*lock)).has_value()) << c.name;
    }
  }
}

TEST(VaultLock, WithVaultLockSerialisesTwoProcesses) {
  MarkedVault v;
  std::string log = v.dir.path().string() + "/log";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    auto store = open_vault_store_read_only(v.root);
    auto done = store ? with_vault_lock(*store,
                                        [&]() -> Result<void, StoreError> {
                                          (void)!::write(ready[1], "x", 1);
                                          ::usleep(300000);
                                          append_line(log, "child");
                                          return {};
                                        })
                      : Result<void, StoreError>(unexpected(store.error()));
    ::_exit(done ? 0 : 1);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);  // the child holds the lock now
  ::close(ready[0]);
  auto store = open_vault_store_read_only(v.root);
  ASSERT_TRUE(store.has_value()) << store.error().display();
  auto done = with_vault_lock(*store, [&]() -> Result<void, StoreError> {
    append_line(log, "parent");
    return {};
  });
  EXPECT_TRUE(done.has_value());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(log), "child\nparent\n");
}

TEST(VaultLock, GivesUpWhenAnotherHolderStays) {
  MarkedVault v;
  int held[2];
  int release[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = acquire_vault_lock_at(v.root);
    (void)!::write(held[1], lock ? "y" : "n", 1);
    char byte;
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(held[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  UniqueFd root = open_directory(v.root);
  auto busy = acquire_vault_lock(root.get(), v.root, true, real_file_ops(), kShortWait);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().display(), "failed to write " + v.lock_path() +
                                        ": vault is currently locked by another process, try "
                                        "again in a moment");
  (void)!::write(release[1], "x", 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The holder's exit released it.
  EXPECT_TRUE(acquire_vault_lock(root.get(), v.root, true, real_file_ops(), kShortWait));
  for (int fd : {held[0], held[1], release[0], release[1]}) ::close(fd);
}

TEST(VaultLock, TwoAcquisitionsInOneProcessExcludeEachOther) {
  MarkedVault v;
  UniqueFd root = open_directory(v.root);
  auto first = acquire_vault_lock(root.get(), v.root, true);
  ASSERT_TRUE(first.has_value());
  auto identity = stat_acquired_root(root.get()).value();
  EXPECT_TRUE(vault_root_locked_here(identity));
  EXPECT_FALSE(acquire_vault_lock(root.get(), v.root, true, real_file_ops(), kShortWait));
  ASSERT_TRUE(release_vault_lock(std::move(*first)).has_value());
  EXPECT_FALSE(vault_root_locked_here(identity));
  auto second = acquire_vault_lock(root.get(), v.root, true, real_file_ops(), kShortWait);
  EXPECT_TRUE(second.has_value());
}

TEST(VaultLock, AnUnlockFailureFailsOnlyASuccessfulStep) {
  MarkedVault v;
  for (bool step_succeeds : {true, false}) {
    FaultFileOps ops;
    ops.fail_nth("flock", 2, EIO);  // the first takes the lock, the second releases it
    auto store = open_vault_store_read_only(v.root, ops);
    ASSERT_TRUE(store.has_value());
    bool ran = false;
    auto r = with_vault_lock(*store, [&]() -> Result<int, StoreError> {
      ran = true;
      if (!step_succeeds) return unexpected(StoreError::message("step failed"));
      return 7;
    });
    EXPECT_TRUE(ran);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), step_succeeds ? "failed to write " + v.lock_path() +
                                                       ": Input/output error (os error 5)"
                                                 : "step failed");
  }
}

TEST(VaultLock, LockingByPathSkipsTheDataSafetyCheck) {
  TempDir dir;
  fs::copy(test::fixture_path("vault/basic"), dir / "vault", fs::copy_options::recursive);
  fs::create_directory_symlink(dir / "vault", dir / "link");
  // No marker and no backup hook: a locked operation on this vault is refused, but restore and
  // creation may still lock it.
  auto locked = acquire_vault_lock_at((dir / "link").string());
  ASSERT_TRUE(locked.has_value()) << locked.error().display();
  EXPECT_EQ(locked->first, fs::canonical(dir / "vault").string());
  EXPECT_EQ(locked->second.path(), locked->first + "/.lock");
  EXPECT_FALSE(fs::exists(dir / "vault/.quillbox-zell"));
}

}  // namespace
}  // namespace quillbox::store
