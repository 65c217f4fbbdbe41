#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/files.hpp"
#include "base/utf8.hpp"

namespace quillbox {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::array<std::string_view, 32> kSignalNames = {
    "",
    "hangup",
    "interrupt",
    "quit",
    "illegal instruction",
    "trace/breakpoint trap",
    "aborted",
    "bus error",
    "floating point exception",
    "killed",
    "user defined signal 1",
    "segmentation fault",
    "user defined signal 2",
    "broken pipe",
    "alarm clock",
    "terminated",
    "stack fault",
    "child exited",
    "continued",
    "stopped (signal)",
    "stopped",
    "stopped (tty input)",
    "stopped (tty output)",
    "urgent I/O condition",
    "CPU time limit exceeded",
    "file size limit exceeded",
    "virtual timer expired",
    "profiling timer expired",
    "window changed",
    "I/O possible",
    "power failure",
    "bad system call",
};

ProcessError error(ProcessError::Kind kind, std::string message) {
  return ProcessError{kind, std::move(message)};
}

std::string go_quoted_name(std::string_view name) {
  return "exec: \"" + std::string(name) + "\": ";
}

// Go refuses before starting what the kernel could not execute itself (it would otherwise hand
// a script without "#!" to a shell); these are the magic numbers it lets through.
bool executable_format_accepted(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  unsigned char head[4] = {};
  std::size_t got = 0;
  bool read_failed = false;
  while (got < sizeof head) {
    ssize_t n = ::read(fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read_failed = true;
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (read_failed) return true;
  if (got < 2) return false;
  bool script_or_pe = (head[0] == '#' && head[1] == '!') || (head[0] == 'M' && head[1] == 'Z');
  if (got < 4 || script_or_pe) return script_or_pe;
  static constexpr std::array<std::array<unsigned char, 4>, 9> kMagic = {{
      {0x7F, 0x45, 0x4C, 0x46},  // ELF
      {0xFE, 0xED, 0xFA, 0xCE},
      {0xFE, 0xED, 0xFA, 0xCF},
      {0xCE, 0xFA, 0xED, 0xFE},
      {0xCF, 0xFA, 0xED, 0xFE},
      {0xCA, 0xFE, 0xBA, 0xBE},
      {0xCA, 0xFE, 0xBA, 0xBF},
      {0xBE, 0xBA, 0xFE, 0xCA},
      {0xBF, 0xBA, 0xFE, 0xCA},
  }};
  return std::any_of(kMagic.begin(), kMagic.end(),
                     [&](const auto& magic) { return std::memcmp(head, magic.data(), 4) == 0; });
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Waits for the child, retrying interrupted waits; the status, or the error number.
Result<int, int> wait_blocking(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return unexpected(errno);
  }
  return status;
}

// A started child and our ends of its pipes.
struct Child {
  pid_t pid = -1;
  int input = -1;   // we write
  int output = -1;  // we read
  int error = -1;   // we read
  int pidfd = -1;   // readable once the child has ended; -1 when the kernel has none

  void close_all() {
    close_fd(input);
    close_fd(output);
    close_fd(error);
    close_fd(pidfd);
  }
};

// Kills the child (with SIGKILL), closes its input and reaps it, ignoring every error.
void kill_and_reap(Child& child) {
  ::kill(child.pid, SIGKILL);
  close_fd(child.input);
  (void)wait_blocking(child.pid);
  child.close_all();
}

// pipe_to after a failed write: the caller has its answer, the child is waited for here.
void reap_in_background(Child child) {
  close_fd(child.input);
  auto reap = [child]() mutable {
    (void)wait_blocking(child.pid);
    child.close_all();
  };
  try {
    std::thread(reap).detach();
  } catch (const std::system_error&) {
    reap();
  }
}

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attr_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

struct Pipe {
  int read = -1;
  int write = -1;
};

Result<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return unexpected(errno);
  return Pipe{fds[0], fds[1]};
}

void add_stream(SpawnActions& actions, int target, OutputMode mode, int pipe_write) {
  switch (mode) {
    case OutputMode::kDiscard:
      posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", O_WRONLY, 0);
      break;
    case OutputMode::kCapture:
      posix_spawn_file_actions_adddup2(actions.get(), pipe_write, target);
      break;
    case OutputMode::kInherit:
      break;
  }
}

// Starts the found path. Every descriptor we open is close-on-exec, and the child closes all
// above 2 besides, so that it never holds a descriptor of ours (a lock, a pipe of another
// child, the vault directory) whoever opened it.
Result<Child, ProcessError> spawn(const std::string& path, const ProcessSpec& spec,
                                  const Environment& env) {
  std::vector<SecretString> environment = build_child_environment(spec.env, env);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (auto& entry : environment) {
    entry.push_back('\0');
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> args;
  args.reserve(spec.args.size() + 1);
  args.push_back(path);
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  auto start_error = [&](int code) {
    ProcessError e =
        error(ProcessError::Kind::kStart, "fork/exec " + path + ": " + go_error_text(code));
    e.os_code = code;
    return e;
  };
  Pipe in, out, err;
  auto close_pipes = [&] {
    for (Pipe* p : {&in, &out, &err}) {
      close_fd(p->read);
      close_fd(p->write);
    }
  };
  auto open_pipe = [&](Pipe& p) -> Result<void, ProcessError> {
    auto made = make_pipe();
    if (!made) {
      close_pipes();
      return unexpected(start_error(made.error()));
    }
    p = *made;
    return {};
  };
  if (spec.input_mode == InputMode::kPipe) TRY(open_pipe(in));
  if (spec.output_mode == OutputMode::kCapture) TRY(open_pipe(out));
  if (spec.error_mode == OutputMode::kCapture) TRY(open_pipe(err));

  SpawnActions actions;
  switch (spec.input_mode) {
    case InputMode::kPipe:
      posix_spawn_file_actions_adddup2(actions.get(), in.read, 0);
      break;
    case InputMode::kNull:
      posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
      break;
    case InputMode::kInherit:
      break;
  }
  add_stream(actions, 1, spec.output_mode, out.write);
  add_stream(actions, 2, spec.error_mode, err.write);
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  if (!spec.working_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(actions.get(), spec.working_dir.c_str());
  }

  SpawnAttributes attr;
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(attr.get(), &empty);
  // We ignore SIGPIPE ourselves; a child must see a closed pipe the ordinary way. Caught
  // signals return to their defaults at exec anyway, and a signal ignored since our start
  // (nohup) stays ignored for the child as it is for us.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(attr.get(), &defaults);
  if (spec.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(attr.get(), 0);
  }
  posix_spawnattr_setflags(attr.get(), flags);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), actions.get(), attr.get(), argv.data(), envp.data());
  close_fd(in.read);
  close_fd(out.write);
  close_fd(err.write);
  if (rc != 0) {
    close_pipes();
    return unexpected(start_error(rc));
  }
  Child child;
  child.pid = pid;
  child.input = in.write;
  child.output = out.read;
  child.error = err.read;
  child.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // Ours ends only: the child's ends stay blocking, as programs expect.
  for (int fd : {child.input, child.output, child.error}) {
    if (fd >= 0) ::fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  return child;
}

// Blocks SIGPIPE on this thread while we write to a child, so that a write to a closed pipe
// fails with EPIPE even where the process has not ignored the signal; a SIGPIPE our writes
// raised is taken off the thread again before the old mask returns.
class PipeSignalBlock {
 public:
  PipeSignalBlock() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    blocked_ = ::pthread_sigmask(SIG_BLOCK, &pipe_only, &saved_) == 0;
    sigset_t pending;
    was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }
  ~PipeSignalBlock() {
    if (!blocked_) return;
    if (raised_ && !was_pending_) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      timespec zero{};
      while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  PipeSignalBlock(const PipeSignalBlock&) = delete;
  PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;
  void note_broken_pipe() { raised_ = true; }

 private:
  sigset_t saved_{};
  bool blocked_ = false;
  bool was_pending_ = false;
  bool raised_ = false;
};

// One captured stream.
struct Capture {
  SecretBytes bytes;
  std::size_t limit = 0;
  bool truncated = false;

  void add(const std::uint8_t* data, std::size_t size) {
    std::size_t room = bytes.size() < limit ? limit - bytes.size() : 0;
    if (size > room) truncated = true;
    bytes.append(data, std::min(size, room));
  }
};

// Reads what is waiting on fd, handing each chunk to the live-output hook too; closes it at end
// of file or on an error (what was read before an error is kept, as Go's copy does). Whether
// anything was read.
bool read_some(int& fd, Capture& capture, std::span<std::uint8_t> buffer, bool until_empty,
               const ProcessSpec& spec, int stream) {
  bool progress = false;
  while (fd >= 0) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      progress = true;
      capture.add(buffer.data(), static_cast<std::size_t>(n));
      if (spec.on_output) spec.on_output(stream, buffer.first(static_cast<std::size_t>(n)));
      if (!until_empty) return progress;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return progress;
    close_fd(fd);
  }
  return progress;
}

// Feeds the child's input, collects its output and waits for its end: done when the input is
// written (or failed), the child has ended and both captured streams reached end of file.
Result<CommandOutput, ProcessError> supervise(Child& child, const ProcessSpec& spec) {
  CommandOutput result;
  Capture out{{}, spec.output_limit, false};
  Capture err{{}, spec.output_limit, false};
  std::span<const std::uint8_t> input =
      spec.input_mode == InputMode::kPipe ? spec.input : std::span<const std::uint8_t>();
  std::size_t written = 0;
  if (input.empty()) close_fd(child.input);
  PipeSignalBlock pipe_signal;
  std::optional<Clock::time_point> deadline;
  if (spec.timeout) deadline = Clock::now() + *spec.timeout;
  std::optional<int> status;
  std::array<std::uint8_t, 65536> buffer{};
  Clock::time_point started = Clock::now();
  Clock::time_point last_progress = started;
  auto note_end = [&] {
    result.run_time = Clock::now() - started;
    last_progress = Clock::now();
  };

  auto finish_after_deadline = [&] {
    result.timed_out = true;
    if (spec.new_process_group) {
      // The leader is not reaped yet or its group still has members: the ID cannot have been
      // reused for another group.
      ::kill(-child.pid, SIGKILL);
    } else if (!status) {
      ::kill(child.pid, SIGKILL);
    }
    close_fd(child.input);
    if (!status) {
      auto waited = wait_blocking(child.pid);
      if (waited) status = *waited;
    }
    result.run_time = Clock::now() - started;
    // A descendant outside the group may hold the pipes; take what is there and stop.
    read_some(child.output, out, buffer, true, spec, 1);
    read_some(child.error, err, buffer, true, spec, 2);
    close_fd(child.output);
    close_fd(child.error);
  };

  while (child.input >= 0 || !status || child.output >= 0 || child.error >= 0) {
    std::array<pollfd, 4> fds{};
    nfds_t count = 0;
    auto watch = [&](int fd, short events) {
      if (fd >= 0) fds[count++] = pollfd{fd, events, 0};
    };
    watch(child.input, POLLOUT);
    watch(child.output, POLLIN);
    watch(child.error, POLLIN);
    if (!status) watch(child.pidfd, POLLIN);

    int wait_ms = -1;
    if (!status && child.pidfd < 0) wait_ms = 2;  // no process descriptor: poll the child
    if (status && spec.output_grace && child.input < 0) {
      auto quiet_until = last_progress + *spec.output_grace;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(quiet_until - Clock::now());
      if (left.count() <= 0) {
        result.output_left_open = child.output >= 0;
        result.error_left_open = child.error >= 0;
        close_fd(child.output);
        close_fd(child.error);
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    // Once the child ended, the grace period (when given) rules what is left of the run.
    if (deadline && !(status && spec.output_grace)) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) {
        finish_after_deadline();
        break;
      }
      int left_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
      wait_ms = wait_ms < 0 ? left_ms : std::min(wait_ms, left_ms);
    }
    if (::poll(fds.data(), count, wait_ms) < 0 && errno != EINTR) {
      int code = errno;
      kill_and_reap(child);
      return unexpected(error(ProcessError::Kind::kWait, IoError::from_errno(code).text()));
    }

    if (child.input >= 0) {
      ssize_t n = ::write(child.input, input.data() + written, input.size() - written);
      int code = n < 0 ? errno : 0;
      if (code == EPIPE) pipe_signal.note_broken_pipe();
      if (n > 0) written += static_cast<std::size_t>(n);
      bool failed = (n < 0 && code != EAGAIN && code != EINTR) || n == 0;
      if (failed || written == input.size()) close_fd(child.input);
      if (failed && spec.report_input_error) {
        std::string detail = n == 0 ? "failed to write whole buffer" : go_error_text(code);
        reap_in_background(std::move(child));
        child = Child{};
        return unexpected(error(ProcessError::Kind::kInputWrite, "write |1: " + detail));
      }
    }
    bool progress = read_some(child.output, out, buffer, false, spec, 1);
    progress = read_some(child.error, err, buffer, false, spec, 2) || progress;
    if (progress) last_progress = Clock::now();

    if (!status) {
      int raw = 0;
      pid_t got = ::waitpid(child.pid, &raw, WNOHANG);
      if (got == child.pid) {
        status = raw;
        note_end();
      } else if (got < 0 && errno != EINTR) {
        int code = errno;
        kill_and_reap(child);
        return unexpected(error(ProcessError::Kind::kWait, IoError::from_errno(code).text()));
      }
    }
  }
  secure_wipe(buffer.data(), buffer.size());
  child.close_all();
  result.exit = status ? ExitState::from_wait_status(*status) : ExitState{};
  result.output = std::move(out.bytes);
  result.error = std::move(err.bytes);
  result.output_truncated = out.truncated;
  result.error_truncated = err.truncated;
  return result;
}

}  // namespace

ExitState ExitState::from_wait_status(int status) {
  ExitState state;
  if (WIFEXITED(status)) {
    state.exited = true;
    state.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    state.signaled = true;
    state.signal = WTERMSIG(status);
    state.core_dumped = WCOREDUMP(status);
  }
  return state;
}

std::string_view go_signal_name(int signal) {
  if (signal <= 0 || signal >= static_cast<int>(kSignalNames.size())) return {};
  return kSignalNames[static_cast<std::size_t>(signal)];
}

std::string format_exit_status(const ExitState& state) {
  if (state.signaled) {
    std::string_view name = go_signal_name(state.signal);
    std::string text =
        "signal: " + (name.empty() ? "signal " + std::to_string(state.signal) : std::string(name));
    if (state.core_dumped) text += " (core dumped)";
    return text;
  }
  if (state.exited) return "exit status " + std::to_string(state.exit_code);
  return "exit status -1";
}

std::vector<SecretString> build_child_environment(const ChildEnv& spec, const Environment& ours) {
  auto allowed = [&](std::string_view name) {
    if (std::find(spec.pass.begin(), spec.pass.end(), name) != spec.pass.end()) return true;
    switch (spec.mode) {
      case ChildEnvMode::kEmpty:
        return false;
      case ChildEnvMode::kAllowList:
        return std::find(kChildEnvAllowList.begin(), kChildEnvAllowList.end(), name) !=
               kChildEnvAllowList.end();
      case ChildEnvMode::kWholeEnvironment:
        return true;
    }
    return false;
  };
  auto overridden = [&](std::string_view name) {
    return std::any_of(spec.set.begin(), spec.set.end(),
                       [&](const auto& entry) { return entry.first == name; });
  };
  std::vector<SecretString> out;
  auto add = [&](std::string_view name, std::string_view value) {
    SecretString entry;
    entry.reserve(name.size() + value.size() + 2);
    entry.append(name.data(), name.size());
    entry.push_back('=');
    entry.append(value.data(), value.size());
    out.push_back(std::move(entry));
  };
  for (auto& [name, value] : ours.entries()) {
    bool usable = !name.empty() && is_valid_utf8(name) && is_valid_utf8(value);
    if (usable && allowed(name) && !overridden(name)) add(name, value);
    secure_wipe(value.data(), value.size());
  }
  for (std::size_t i = 0; i < spec.set.size(); ++i) {
    const std::string& name = spec.set[i].first;
    const SecretString& value = spec.set[i].second;
    bool later = std::any_of(spec.set.begin() + static_cast<std::ptrdiff_t>(i) + 1, spec.set.end(),
                             [&](const auto& entry) { return entry.first == name; });
    if (!later) add(name, value.view());
  }
  return out;
}

std::vector<std::string> split_path_list(std::string_view path) {
  std::vector<std::string> out;
  if (path.empty()) return out;
  std::size_t start = 0;
  while (true) {
    std::size_t colon = path.find(':', start);
    out.emplace_back(path.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return out;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
#ifdef SYS_faccessat2
  long rc = ::syscall(SYS_faccessat2, AT_FDCWD, path.c_str(), X_OK, AT_EACCESS);
  if (rc == 0) return true;
  if (errno != ENOSYS) return false;
#endif
  // Without faccessat2, access() answers for the real IDs: only right when they are ours.
  if (::getuid() != ::geteuid() || ::getgid() != ::getegid()) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

LookPathResult look_path(std::string_view name, const Environment& env) {
  using Kind = LookPathResult::Kind;
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (is_executable_file(path)) return {Kind::kFound, path};
    return {};
  }
  std::optional<std::string> search = env.get("PATH");
  if (!search) return {};
  for (const std::string& element : split_path_list(*search)) {
    std::string candidate =
        (element.empty() ? std::string(".") : element) + "/" + std::string(name);
    if (!is_executable_file(candidate)) continue;
    if (candidate.starts_with('/')) return {Kind::kFound, candidate};
    return {Kind::kRelative, {}};
  }
  return {};
}

std::string go_error_text(int os_code) {
  std::string text = IoError::from_errno(os_code).text();
  std::size_t cut = text.find(" (os error");
  if (cut != std::string::npos) text.resize(cut);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

namespace {

Result<std::string, ProcessError> find_program(const ProcessSpec& spec, const Environment& env) {
  LookPathResult found = look_path(spec.program, env);
  switch (found.kind) {
    case LookPathResult::Kind::kNotFound:
      return unexpected(error(ProcessError::Kind::kNotFound,
                              go_quoted_name(spec.program) + "executable file not found in $PATH"));
    case LookPathResult::Kind::kRelative:
      return unexpected(error(ProcessError::Kind::kRelativePath,
                              go_quoted_name(spec.program) +
                                  "cannot run executable found relative to current directory"));
    case LookPathResult::Kind::kFound:
      break;
  }
  if (!executable_format_accepted(found.path)) {
    ProcessError e = error(ProcessError::Kind::kStart,
                           "fork/exec " + found.path + ": " + go_error_text(ENOEXEC));
    e.os_code = ENOEXEC;
    return unexpected(std::move(e));
  }
  return found.path;
}

}  // namespace

Result<CommandOutput, ProcessError> run_process(const ProcessSpec& spec, const Environment& env) {
  std::string path = TRY(find_program(spec, env));
  Child child = TRY(spawn(path, spec, env));
  if (spec.on_started) spec.on_started(child.pid);
  return supervise(child, spec);
}

Result<pid_t, ProcessError> start_detached_process(ProcessSpec detached, const Environment& env) {
  if (detached.input_mode == InputMode::kPipe) detached.input_mode = InputMode::kNull;
  if (detached.output_mode == OutputMode::kCapture) detached.output_mode = OutputMode::kDiscard;
  if (detached.error_mode == OutputMode::kCapture) detached.error_mode = OutputMode::kDiscard;
  std::string path = TRY(find_program(detached, env));
  Child child = TRY(spawn(path, detached, env));
  pid_t pid = child.pid;
  reap_in_background(std::move(child));
  return pid;
}

}  // namespace quillbox
