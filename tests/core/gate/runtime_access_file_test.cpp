#include "core/gate/runtime_access_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "testing/fault_file_ops.hpp"
#include "testing/testing.hpp"

namespace quillbox::core {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr WallTime kNow{1767225600, 0};

// A generous deadline for tests that must not time out on a loaded machine.
constexpr FlockTiming kPatient{std::chrono::seconds(20), milliseconds(2)};

std::string outcome(const Result<void, GateRefusal>& r) {
  return r ? "ok" : std::string(gate_refusal_code(r.error()));
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A process that holds the lock file until it is told to let go (or exits after hold_for).
class LockHolder {
 public:
  LockHolder(const fs::path& lock_path, milliseconds hold_for) {
    int ready[2], release[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(2);
      char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
      pollfd p{release[0], POLLIN, 0};
      (void)::poll(&p, 1, static_cast<int>(hold_for.count()));
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_fd_ = release[1];
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the holder took the lock";
    ::close(ready[0]);
  }
  ~LockHolder() { wait(); }

  void wait() {
    if (pid_ <= 0) return;
    ::close(release_fd_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
};

TEST(RuntimeAccessFile, FirstUseCreatesBothFilesPrivately) {
  test::TempDir vault;
  FileRuntimeAccessLedger ledger(vault.path().string());
  bool ran = false;
  auto r = ledger.update_limiter_state(kNow, [&](LimiterState& state) -> Result<void, GateRefusal> {
    ran = true;
    EXPECT_EQ(state, LimiterState{}) << "a missing file is the fresh state";
    limiter_record_prompt(state, kNow);
    return {};
  });
  EXPECT_EQ(outcome(r), "ok");
  EXPECT_TRUE(ran);
  EXPECT_EQ(
      test::read_file(vault / ".runtime-access.json"),
      R"({"schema_version":1,"prompts":[1767225600],"consecutive_non_approvals":0,"cooldown_until":null,"last_seen":1767225600})");
  EXPECT_EQ(mode_of(vault / ".runtime-access.json"), 0600u);
  EXPECT_EQ(mode_of(vault / ".runtime-access.lock"), 0600u);
  EXPECT_EQ(names_in(vault.path()),
            (std::vector<std::string>{".runtime-access.json", ".runtime-access.lock"}));
}

TEST(RuntimeAccessFile, WritesBackAfterARefusingStepAndMakesTheLockPrivate) {
  test::TempDir vault;
  test::write_file(vault / ".runtime-access.lock", "");
  ::chmod((vault / ".runtime-access.lock").c_str(), 0644);
  test::write_file(vault / ".runtime-access.json", "not json");
  FileRuntimeAccessLedger ledger(vault.path().string());
  auto r = ledger.update_limiter_state(kNow, [](LimiterState& state) -> Result<void, GateRefusal> {
    // Unusable contents read as a cooldown, which the step sees.
    EXPECT_EQ(state.cooldown_until, std::optional<std::uint64_t>(kNow.seconds + 30));
    return unexpected(GateRefusal::kApprovalDenied);
  });
  EXPECT_EQ(outcome(r), "approval_denied");
  EXPECT_EQ(mode_of(vault / ".runtime-access.lock"), 0600u);
  EXPECT_EQ(
      read_limiter_state(test::read_file(vault / ".runtime-access.json"), kNow).cooldown_until,
      std::optional<std::uint64_t>(kNow.seconds + 30));
}

TEST(RuntimeAccessFile, FailsClosedOnFileFailures) {
  auto no_op = [](LimiterState&) -> Result<void, GateRefusal> { return {}; };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    std::function<void(test::FaultFileOps&)> fault;
    bool step_runs;
  };
  const Case cases[] = {
      {"state file is a directory",
       [](const fs::path& v) { fs::create_directory(v / ".runtime-access.json"); }, nullptr, false},
      {"state file is a symbolic link",
       [](const fs::path& v) {
         test::write_file(v / "elsewhere", "{}");
         fs::create_symlink(v / "elsewhere", v / ".runtime-access.json");
       },
       nullptr, false},
      {"lock file cannot be opened", nullptr,
       [](test::FaultFileOps& ops) { ops.fail_nth("openat", 1, EACCES); }, false},
      {"chmod fails", nullptr, [](test::FaultFileOps& ops) { ops.fail_nth("fchmod", 1, EPERM); },
       false},
      {"flock fails", nullptr, [](test::FaultFileOps& ops) { ops.fail_nth("flock", 1, ENOLCK); },
       false},
      {"read fails", nullptr, [](test::FaultFileOps& ops) { ops.fail_nth("read", 1, EIO); }, false},
      {"write fails", nullptr, [](test::FaultFileOps& ops) { ops.fail_nth("write", 1, ENOSPC); },
       true},
      {"fsync fails", nullptr, [](test::FaultFileOps& ops) { ops.fail_nth("fsync", 1, EIO); },
       true},
      {"rename fails", nullptr, [](test::FaultFileOps& ops) { ops.fail_nth("renameat", 1, EXDEV); },
       true},
      {"directory sync fails", nullptr,
       [](test::FaultFileOps& ops) { ops.fail_nth("fsync", 2, EIO); }, true},
  };
  for (const Case& c : cases) {
    test::TempDir vault;
    std::string earlier = R"({"schema_version":1,"prompts":[],"consecutive_non_approvals":2})";
    if (c.prepare) {
      c.prepare(vault.path());
    } else {
      test::write_file(vault / ".runtime-access.json", earlier);
    }
    test::FaultFileOps ops;
    if (c.fault) c.fault(ops);
    std::vector<std::string> before = names_in(vault.path());
    bool ran = false;
    FileRuntimeAccessLedger ledger(vault.path().string(), ops);
    auto r = ledger.update_limiter_state(kNow, [&](LimiterState& s) {
      ran = true;
      return no_op(s);
    });
    EXPECT_EQ(outcome(r), "approval_busy") << c.name;
    EXPECT_EQ(ran, c.step_runs) << c.name;
    std::vector<std::string> after = names_in(vault.path());
    std::erase(after, ".runtime-access.lock");
    std::erase(before, ".runtime-access.lock");
    if (std::string(c.name) != "directory sync fails") {
      EXPECT_EQ(after, before) << c.name << ": no temporary file left, nothing replaced";
      if (!c.prepare) {
        EXPECT_EQ(test::read_file(vault / ".runtime-access.json"), earlier) << c.name;
      }
    }
  }
  // The symbolic link's target kept its mode: the lock was never opened through it.
  test::TempDir vault;
  test::write_file(vault / "target", "");
  ::chmod((vault / "target").c_str(), 0644);
  fs::create_symlink(vault / "target", vault / ".runtime-access.lock");
  FileRuntimeAccessLedger ledger(vault.path().string());
  EXPECT_EQ(outcome(ledger.update_limiter_state(kNow, no_op)), "approval_busy");
  EXPECT_EQ(mode_of(vault / "target"), 0644u);
}

TEST(RuntimeAccessFile, TimingDefaults) {
  FlockTiming timing;
  EXPECT_EQ(timing.deadline, milliseconds(200));
  EXPECT_EQ(timing.retry_interval, milliseconds(2));
}

TEST(RuntimeAccessFile, FlockRetriesOnlyWhileTheLockIsHeldElsewhere) {
  test::TempDir dir;
  int fd = ::open((dir / "l").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  test::FaultFileOps interrupted;
  interrupted.fail_nth("flock", 1, EINTR);
  auto r = flock_with_deadline(fd, interrupted, kPatient);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().timed_out);
  EXPECT_EQ(r.error().error.code, EINTR);
  EXPECT_EQ(interrupted.count("flock"), 1);

  test::FaultFileOps busy;
  busy.fail = [](std::string_view op, std::string_view) -> std::optional<Errno> {
    if (op == "flock") return Errno{EWOULDBLOCK};
    return std::nullopt;
  };
  auto timed_out = flock_with_deadline(fd, busy, FlockTiming{milliseconds(0), milliseconds(2)});
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().timed_out);
  EXPECT_EQ(busy.count("flock"), 1) << "tried once even with no time to wait";
  ::close(fd);
}

TEST(RuntimeAccessFile, AnotherProcessHoldingTheLockMakesItBusy) {
  test::TempDir vault;
  LockHolder holder(vault / ".runtime-access.lock", milliseconds(60000));
  test::FaultFileOps ops;
  FileRuntimeAccessLedger ledger(vault.path().string(), ops);
  bool ran = false;
  auto start = std::chrono::steady_clock::now();
  auto r = ledger.update_limiter_state(kNow, [&](LimiterState&) -> Result<void, GateRefusal> {
    ran = true;
    return {};
  });
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(outcome(r), "approval_busy");
  EXPECT_FALSE(ran);
  EXPECT_GE(waited, milliseconds(200)) << "it waited out the deadline";
  EXPECT_GE(ops.count("flock"), 2) << "and tried again meanwhile";
  EXPECT_FALSE(fs::exists(vault / ".runtime-access.json"));
}

TEST(RuntimeAccessFile, ALockReleasedWithinTheDeadlineLetsItProceed) {
  test::TempDir vault;
  LockHolder holder(vault / ".runtime-access.lock", milliseconds(30));
  FileRuntimeAccessLedger ledger(vault.path().string(), real_file_ops(), kPatient);
  auto r = ledger.update_limiter_state(
      kNow, [](LimiterState&) -> Result<void, GateRefusal> { return {}; });
  EXPECT_EQ(outcome(r), "ok");
  EXPECT_TRUE(fs::exists(vault / ".runtime-access.json"));
}

TEST(RuntimeAccessFile, ProcessesUpdateOneAfterAnother) {
  test::TempDir vault;
  constexpr int kProcesses = 5;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      FileRuntimeAccessLedger ledger(vault.path().string(), real_file_ops(), kPatient);
      auto r = ledger.update_limiter_state(kNow, [](LimiterState& s) -> Result<void, GateRefusal> {
        // A read-modify-write that a lost update would show.
        ++s.consecutive_non_approvals;
        std::this_thread::sleep_for(milliseconds(5));
        return {};
      });
      ::_exit(r ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  LimiterState s = read_limiter_state(test::read_file(vault / ".runtime-access.json"), kNow);
  EXPECT_EQ(s.consecutive_non_approvals, static_cast<std::uint32_t>(kProcesses));
}

}  // namespace
}  // namespace quillbox::core
