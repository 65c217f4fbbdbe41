#include "cli/process_entry.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "base/panic.hpp"
#include "testing/testing.hpp"

namespace quillbox::cli {
namespace {

using quillbox::test::run_program;

TEST(CommandThread, RunsOnANamedThreadWithALargeStack) {
  std::string name;
  std::size_t stack = 0;
  std::uint8_t status = run_on_command_thread([&]() -> std::uint8_t {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return 42;
  });
  EXPECT_EQ(status, 42);
  EXPECT_EQ(name, "quillbox");
  EXPECT_GE(stack, kCommandThreadStackSize);
}

TEST(CommandThread, ACrashGivesStatus101) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_on_command_thread([]() -> std::uint8_t { panic("broken invariant"); }), 101);
  EXPECT_EQ(run_on_command_thread([]() -> std::uint8_t { throw std::bad_alloc(); }), 101);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("'quillbox'"), std::string::npos) << err;
  EXPECT_NE(err.find("broken invariant"), std::string::npos) << err;
}

TEST(ProcessStart, TheFirstInstantWins) {
  timespec first = process_start_instant();
  note_process_start();
  timespec again = process_start_instant();
  EXPECT_EQ(first.tv_sec, again.tv_sec);
  EXPECT_EQ(first.tv_nsec, again.tv_nsec);
}

TEST(Binary, NeitherDumpableNorAllowedACoreFile) {
  auto probe = run_program({"strace", "-o", "/dev/null", "true"});
  if (probe.exit_status != 0) GTEST_SKIP() << "strace cannot trace here: " << probe.err;
  // The main thread's calls, before the command thread (which reads any secret) exists.
  auto traced = run_program(
      {"strace", "-e", "trace=prctl,setrlimit,prlimit64,clone,clone3", QUILLBOX_BINARY, "version"},
      {}, {"ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_EQ(traced.exit_status, 0) << traced.err;
  std::size_t dumpable = traced.err.find("prctl(PR_SET_DUMPABLE, SUID_DUMP_DISABLE) = 0");
  std::size_t core = traced.err.find("RLIMIT_CORE, {rlim_cur=0, rlim_max=0}, NULL) = 0");
  std::size_t thread = traced.err.find("clone");
  ASSERT_NE(dumpable, std::string::npos) << traced.err;
  ASSERT_NE(core, std::string::npos) << traced.err;
  EXPECT_LT(std::max(dumpable, core), thread) << traced.err;
}

TEST(Binary, VersionAndUnknownCommands) {
  auto version = run_program({QUILLBOX_BINARY, "version", "extra"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, "quillbox 0.28.0\n");

  // A word that is not UTF-8 reaches the dispatcher unchanged and fails cleanly.
  auto odd = run_program({QUILLBOX_BINARY, "\xff\xfe"});
  EXPECT_EQ(odd.exit_status, 1);
  EXPECT_NE(odd.err.find("unknown command \"\\u{fffd}\\u{fffd}\""), std::string::npos) << odd.err;
}

TEST(Binary, ClosedDescriptorsAndClosedPipes) {
  // Standard descriptors closed at start are reopened on /dev/null, so output still "works".
  auto closed = run_program(
      {"sh", "-c", std::string("exec 0<&- 1>&- 2>&-; ") + QUILLBOX_BINARY + " version"});
  EXPECT_EQ(closed.exit_status, 0);
  // Writing into a pipe whose reader is gone fails with an error, never kills by SIGPIPE.
  auto piped = run_program({"sh", "-c",
                            std::string("exec 3>&1; (sleep 0.2; ") + QUILLBOX_BINARY +
                                " version; echo status=$? >&3) | true"});
  EXPECT_NE(piped.out.find("status=1"), std::string::npos) << piped.out << piped.err;
}

}  // namespace
}  // namespace quillbox::cli
