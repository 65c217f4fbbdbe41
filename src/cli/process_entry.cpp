#include "cli/process_entry.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <mutex>

#include "cli/command_line.hpp"

namespace quillbox::cli {
namespace {

std::once_flag start_once;
timespec start_instant{};

struct ThreadCall {
  const std::function<std::uint8_t()>* body;
  std::uint8_t status = 0;
};

void report_crash(const char* what) {
  std::fprintf(stderr, "fatal error in thread 'quillbox': %s\n", what);
  std::fflush(stderr);
}

std::uint8_t run_guarded(const std::function<std::uint8_t()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    report_crash(e.what());
  } catch (...) {
    report_crash("unknown exception");
  }
  return kCrashExitStatus;
}

void* thread_main(void* arg) {
  // Named from inside, so that the body never runs under the parent's name.
  pthread_setname_np(pthread_self(), "quillbox");
  auto* call = static_cast<ThreadCall*>(arg);
  call->status = run_guarded(*call->body);
  return nullptr;
}

}  // namespace

void prepare_process() {
  // The allocator grows each thread's arena a few pages at a time, trims it as soon as a little
  // is free and maps every block from 128 KiB on its own. In a process with threads, each such
  // change of its mappings interrupts every processor running one of them: hundreds of times in
  // a listing of a large vault, whose readers each allocate. Larger steps leave a few; pages
  // reserved but not yet touched cost no memory.
  (void)mallopt(M_TOP_PAD, 8 << 20);
  (void)mallopt(M_TRIM_THRESHOLD, 16 << 20);
  (void)mallopt(M_MMAP_THRESHOLD, 4 << 20);
  // Before any secret is read: a core dump or another process's ptrace would show its memory.
  (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit no_core{0, 0};
  (void)setrlimit(RLIMIT_CORE, &no_core);
  std::signal(SIGPIPE, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    // open() takes the lowest free descriptor, which is this one: the lower ones are open.
    int opened = open("/dev/null", O_RDWR);
    if (opened != fd && opened >= 0) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

void note_process_start() {
  std::call_once(start_once, [] { clock_gettime(CLOCK_MONOTONIC, &start_instant); });
}

timespec process_start_instant() {
  note_process_start();
  return start_instant;
}

std::uint8_t run_on_command_thread(const std::function<std::uint8_t()>& body) {
  ThreadCall call{&body};
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0 &&
                 pthread_attr_setstacksize(&attr, kCommandThreadStackSize) == 0 &&
                 pthread_create(&thread, &attr, thread_main, &call) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return run_guarded(body);
  if (pthread_join(thread, nullptr) != 0) return kCrashExitStatus;
  return call.status;
}

std::uint8_t spawn_main_thread(int argc, char** argv) {
  note_process_start();
  return run_on_command_thread([&] { return collect_args_and_dispatch(argc, argv); });
}

std::uint8_t collect_args_and_dispatch(int argc, char** argv) {
  RawArgs args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return run_command_line(args);
}

}  // namespace quillbox::cli
