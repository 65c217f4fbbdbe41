#include "base/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "base/command_runner.hpp"
#include "testing/fixed_environment.hpp"
#include "testing/testing.hpp"

namespace quillbox {
namespace {

using test::FixedEnvironment;
using test::TempDir;

std::string text_of(const SecretBytes& bytes) { return std::string(as_text(bytes.span())); }

void make_executable(const std::filesystem::path& path, std::string_view content) {
  test::write_file(path, content);
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// Runs `sh -c script` with standard output captured.
Result<CommandOutput, ProcessError> shell(const std::string& script, ProcessSpec spec = {}) {
  spec.program = "sh";
  spec.args = {"-c", script};
  spec.output_mode = OutputMode::kCapture;
  return run_process(spec);
}

// The working directory for one test, restored afterwards.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& dir)
      : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDirectory() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

TEST(ExitStatusText, GoWording) {
  struct Case {
    const char* name;
    ExitState state;
    const char* text;
  };
  const Case cases[] = {
      {"success", {true, 0}, "exit status 0"},
      {"failure", {true, 1}, "exit status 1"},
      {"killed", {false, 0, true, SIGKILL}, "signal: killed"},
      {"core", {false, 0, true, SIGSEGV, true}, "signal: segmentation fault (core dumped)"},
      {"hangup", {false, 0, true, SIGHUP}, "signal: hangup"},
      {"unnamed zero", {false, 0, true, 0}, "signal: signal 0"},
      {"realtime", {false, 0, true, 40}, "signal: signal 40"},
      {"neither", {}, "exit status -1"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_exit_status(c.state), c.text) << c.name;
}

TEST(SplitPathList, KeepsEmptyElements) {
  struct Case {
    const char* path;
    std::vector<std::string> elements;
  };
  const Case cases[] = {
      {"", {}},
      {"/bin", {"/bin"}},
      {"/bin:/usr/bin", {"/bin", "/usr/bin"}},
      {":/bin", {"", "/bin"}},
      {"/bin:", {"/bin", ""}},
      {"/a::/b", {"/a", "", "/b"}},
      {":", {"", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_path_list(c.path), c.elements) << c.path;
}

TEST(LookPath, FindsOnlyExecutableRegularFiles) {
  TempDir dir;
  make_executable(dir / "tool", "#!/bin/sh\n");
  test::write_file(dir / "plain", "#!/bin/sh\n");
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::chmod((dir / "folder").c_str(), 0755), 0);
  FixedEnvironment env{{"PATH", "/nonexistent:" + dir.path().string()}};

  LookPathResult tool = look_path("tool", env);
  EXPECT_EQ(tool.kind, LookPathResult::Kind::kFound);
  EXPECT_EQ(tool.path, (dir / "tool").string());
  EXPECT_EQ(look_path("plain", env).kind, LookPathResult::Kind::kNotFound);
  EXPECT_EQ(look_path("folder", env).kind, LookPathResult::Kind::kNotFound);
  EXPECT_EQ(look_path("tool", FixedEnvironment{}).kind, LookPathResult::Kind::kNotFound)
      << "no PATH";
  // A name with a slash is never searched.
  EXPECT_EQ(look_path((dir / "tool").string(), FixedEnvironment{}).path, (dir / "tool").string());
  EXPECT_EQ(look_path("sub/tool", env).kind, LookPathResult::Kind::kNotFound);
}

TEST(LookPath, RelativeElementIsRefused) {
  TempDir dir;
  make_executable(dir / "xclip", "#!/bin/sh\nexit 0\n");
  WorkingDirectory cwd(dir.path());
  FixedEnvironment env{{"PATH", ":/usr/bin:/bin"}};
  EXPECT_EQ(look_path("xclip", env).kind, LookPathResult::Kind::kRelative);

  ProcessSpec spec;
  spec.program = "xclip";
  auto run = run_process(spec, env);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().kind, ProcessError::Kind::kRelativePath);
  EXPECT_EQ(run.error().text(),
            "exec: \"xclip\": cannot run executable found relative to current directory");

  // With a slash the same file is run as it is.
  spec.program = "./xclip";
  auto direct = run_process(spec, env);
  ASSERT_TRUE(direct.has_value()) << direct.error().text();
  EXPECT_TRUE(direct->exit.success());
}

TEST(RunProcess, StartFailuresReadAsGoWroteThem) {
  TempDir dir;
  make_executable(dir / "script.txt", "echo hello\n");
  make_executable(dir / "one", "#");
  struct Case {
    const char* name;
    std::string program;
    std::string working_dir;
    ProcessError::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {"not found", "quillbox-no-such-tool", "", ProcessError::Kind::kNotFound,
       "exec: \"quillbox-no-such-tool\": executable file not found in $PATH"},
      {"script without #!", (dir / "script.txt").string(), "", ProcessError::Kind::kStart,
       "fork/exec " + (dir / "script.txt").string() + ": exec format error"},
      {"one byte", (dir / "one").string(), "", ProcessError::Kind::kStart,
       "fork/exec " + (dir / "one").string() + ": exec format error"},
      {"missing working directory", "/bin/true", (dir / "gone").string(),
       ProcessError::Kind::kStart, "fork/exec /bin/true: no such file or directory"},
  };
  for (const Case& c : cases) {
    ProcessSpec spec;
    spec.program = c.program;
    spec.working_dir = c.working_dir;
    auto run = run_process(spec);
    ASSERT_FALSE(run.has_value()) << c.name;
    EXPECT_EQ(run.error().kind, c.kind) << c.name;
    EXPECT_EQ(run.error().text(), c.text) << c.name;
  }
}

TEST(RunProcess, ReportsHowTheChildEnded) {
  struct Case {
    const char* script;
    const char* text;
  };
  const Case cases[] = {
      {"exit 0", "exit status 0"},
      {"exit 3", "exit status 3"},
      {"kill -KILL $$", "signal: killed"},
      {"kill -TERM $$", "signal: terminated"},
  };
  for (const Case& c : cases) {
    auto run = shell(c.script);
    ASSERT_TRUE(run.has_value()) << c.script << ": " << run.error().text();
    EXPECT_EQ(format_exit_status(run->exit), c.text) << c.script;
    EXPECT_FALSE(run->timed_out) << c.script;
  }
}

TEST(RunProcess, FeedsInputAndCapturesOutputConcurrently) {
  // More than a pipe holds in both directions: a writer that waited for the reader (or the
  // other way round) would deadlock here.
  std::string input(1 << 20, 'x');
  for (std::size_t i = 0; i < input.size(); i += 997) input[i] = static_cast<char>('a' + i % 26);
  ProcessSpec spec;
  spec.program = "cat";
  spec.input = as_bytes(input);
  spec.output_mode = OutputMode::kCapture;
  auto run = run_process(spec);
  ASSERT_TRUE(run.has_value()) << run.error().text();
  EXPECT_TRUE(run->exit.success());
  EXPECT_TRUE(text_of(run->output) == input) << "output of " << run->output.size() << " bytes";
  EXPECT_FALSE(run->output_truncated);
}

TEST(RunProcess, CapturesBothStreamsWithinTheLimit) {
  ProcessSpec spec;
  spec.error_mode = OutputMode::kCapture;
  spec.output_limit = 1000;
  auto run = shell("head -c 100000 /dev/zero; printf oops >&2", std::move(spec));
  ASSERT_TRUE(run.has_value()) << run.error().text();
  EXPECT_TRUE(run->exit.success()) << "the child must not block on a full pipe";
  EXPECT_EQ(run->output.size(), 1000u);
  EXPECT_TRUE(run->output_truncated);
  EXPECT_EQ(text_of(run->error), "oops");
  EXPECT_FALSE(run->error_truncated);
}

TEST(RunProcess, InputWriteErrors) {
  // `true` exits without reading: the write of a large input meets a closed pipe.
  std::string input(4 << 20, 'x');
  auto runner = new_system_command_runner();
  auto piped = pipe_to(*runner, "true", {}, as_bytes(input), ChildEnvMode::kAllowList);
  ASSERT_FALSE(piped.has_value());
  EXPECT_EQ(piped.error().kind, ProcessError::Kind::kInputWrite);
  EXPECT_EQ(piped.error().text(), "write |1: broken pipe");

  auto ran = run_program(*runner, "true", {}, as_bytes(input), false, ChildEnvMode::kAllowList);
  ASSERT_TRUE(ran.has_value()) << ran.error().text();
  EXPECT_TRUE(ran->exit.success());
}

TEST(RunProcess, ChildEnvironmentIsBuiltFromScratch) {
  FixedEnvironment ours{
      {"PATH", "/usr/bin:/bin"}, {"HOME", "/home/someone"}, {"QUILLBOX_PASSPHRASE", "do-not-pass"},
      {"LANG", "C.UTF-8"},       {"BROKEN", "\xff\xfe"},    {"GNUPGHOME", "\xc3"}};
  struct Case {
    const char* name;
    ChildEnvMode mode;
    std::vector<std::string> pass;
    std::vector<std::pair<std::string, std::string>> set;
    std::set<std::string> expected;
  };
  const Case cases[] = {
      {"allow list",
       ChildEnvMode::kAllowList,
       {},
       {},
       {"PATH=/usr/bin:/bin", "HOME=/home/someone", "LANG=C.UTF-8"}},
      {"whole",
       ChildEnvMode::kWholeEnvironment,
       {},
       {},
       {"PATH=/usr/bin:/bin", "HOME=/home/someone", "LANG=C.UTF-8",
        "QUILLBOX_PASSPHRASE=do-not-pass"}},
      {"empty with passed and set names",
       ChildEnvMode::kEmpty,
       {"HOME", "BROKEN"},
       {{"LC_ALL", "C"}, {"GIT_TERMINAL_PROMPT", "0"}, {"LC_ALL", "POSIX"}},
       {"HOME=/home/someone", "GIT_TERMINAL_PROMPT=0", "LC_ALL=POSIX"}},
      {"set replaces ours",
       ChildEnvMode::kAllowList,
       {},
       {{"HOME", "/elsewhere"}},
       {"PATH=/usr/bin:/bin", "HOME=/elsewhere", "LANG=C.UTF-8"}},
  };
  for (const Case& c : cases) {
    ProcessSpec spec;
    spec.program = "/usr/bin/env";
    spec.output_mode = OutputMode::kCapture;
    spec.env.mode = c.mode;
    spec.env.pass = c.pass;
    for (const auto& [name, value] : c.set)
      spec.env.set.emplace_back(name, SecretString(std::string_view(value)));
    auto run = run_process(spec, ours);
    ASSERT_TRUE(run.has_value()) << c.name << ": " << run.error().text();
    std::set<std::string> seen;
    std::string text = text_of(run->output);
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      seen.insert(text.substr(start, end - start));
      start = end + 1;
    }
    EXPECT_EQ(seen, c.expected) << c.name;
  }
}

TEST(RunProcess, ChildInheritsNoDescriptorMaskOrIgnoredPipeSignal) {
  // A descriptor opened the careless way, without close-on-exec.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  struct sigaction ignore {};
  struct sigaction saved_pipe {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &saved_pipe), 0);
  sigset_t block, saved_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &saved_mask), 0);

  auto fds = shell("cd /proc/self/fd && echo *");
  auto status = shell("grep -E '^(SigBlk|SigIgn)' /proc/self/status");

  ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  ::sigaction(SIGPIPE, &saved_pipe, nullptr);
  ::close(leaked);
  ASSERT_TRUE(fds.has_value()) << fds.error().text();
  ASSERT_TRUE(status.has_value()) << status.error().text();
  // The shell's own descriptors besides 0-2 are the directory it lists.
  std::string listed = " " + text_of(fds->output);
  EXPECT_EQ(listed.find(" " + std::to_string(leaked) + " "), std::string::npos) << listed;
  EXPECT_NE(text_of(status->output).find("SigBlk:\t0000000000000000"), std::string::npos)
      << text_of(status->output);
  std::string text = text_of(status->output);
  std::size_t ignored_at = text.find("SigIgn:\t");
  ASSERT_NE(ignored_at, std::string::npos) << text;
  unsigned long long ignored = std::stoull(text.substr(ignored_at + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << text;
}

TEST(RunProcess, TimeoutKillsTheWholeGroup) {
  TempDir dir;
  std::string pid_file = (dir / "grandchild").string();
  ProcessSpec spec;
  spec.new_process_group = true;
  spec.timeout = std::chrono::milliseconds(300);
  pid_t child = -1;
  spec.on_started = [&](pid_t pid) { child = pid; };
  auto run = shell("sleep 30 & echo $! > " + pid_file + "; wait", std::move(spec));
  ASSERT_TRUE(run.has_value()) << run.error().text();
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(format_exit_status(run->exit), "signal: killed");
  EXPECT_GT(child, 0);

  std::string grandchild = test::read_file(pid_file);
  while (!grandchild.empty() && grandchild.back() == '\n') grandchild.pop_back();
  ASSERT_FALSE(grandchild.empty());
  // Gone, or a zombie waiting for whoever adopted it, once the kill has been acted upon.
  auto state = [&] {
    std::string stat = test::read_file("/proc/" + grandchild + "/stat");
    std::size_t paren = stat.rfind(')');
    return paren == std::string::npos ? std::string("gone") : stat.substr(paren + 2, 1);
  };
  for (int i = 0; i < 400 && state() != "gone" && state() != "Z"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string last = state();
  EXPECT_TRUE(last == "gone" || last == "Z") << last;
}

TEST(RunProcess, TimeoutDoesNotWaitForADescendantHoldingThePipe) {
  TempDir dir;
  std::string pid_file = (dir / "sleeper").string();
  ProcessSpec spec;
  spec.timeout = std::chrono::milliseconds(200);
  auto run = shell("sleep 30 & echo $! > " + pid_file + "; echo started", std::move(spec));
  std::string sleeper = test::read_file(pid_file);
  if (!sleeper.empty()) ::kill(std::stoi(sleeper), SIGKILL);
  ASSERT_TRUE(run.has_value()) << run.error().text();
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(format_exit_status(run->exit), "exit status 0");
  EXPECT_EQ(text_of(run->output), "started\n");
}

TEST(RunProcess, WorkingDirectoryAndStartCallback) {
  TempDir dir;
  ProcessSpec spec;
  spec.working_dir = dir.path().string();
  pid_t started = -1;
  spec.on_started = [&](pid_t pid) { started = pid; };
  auto run = shell("pwd; echo $$", std::move(spec));
  ASSERT_TRUE(run.has_value()) << run.error().text();
  EXPECT_EQ(text_of(run->output), dir.path().string() + "\n" + std::to_string(started) + "\n");
}

TEST(RunProcess, LiveOutputSeesEveryChunkBeyondTheLimit) {
  ProcessSpec spec;
  spec.error_mode = OutputMode::kCapture;
  spec.output_limit = 10;
  std::string live_out, live_err;
  spec.on_output = [&](int stream, std::span<const std::uint8_t> chunk) {
    (stream == 1 ? live_out : live_err).append(as_text(chunk));
  };
  auto run = shell("printf 0123456789abcdef; printf err >&2", std::move(spec));
  ASSERT_TRUE(run.has_value()) << run.error().text();
  EXPECT_EQ(live_out, "0123456789abcdef");
  EXPECT_EQ(live_err, "err");
  EXPECT_EQ(text_of(run->output), "0123456789");
  EXPECT_TRUE(run->output_truncated);
  EXPECT_FALSE(run->output_left_open);
}

TEST(RunProcess, GraceLeavesAStreamADescendantHolds) {
  TempDir dir;
  std::string pid_file = (dir / "sleeper").string();
  ProcessSpec spec;
  spec.error_mode = OutputMode::kCapture;
  spec.output_grace = std::chrono::milliseconds(100);
  // The timeout no longer applies once the child ended: the grace decides.
  spec.timeout = std::chrono::seconds(20);
  auto started = std::chrono::steady_clock::now();
  auto run = shell("echo out; exec 2>&-; sleep 30 & echo $! > " + pid_file, std::move(spec));
  std::string sleeper = test::read_file(pid_file);
  if (!sleeper.empty()) ::kill(std::stoi(sleeper), SIGKILL);
  ASSERT_TRUE(run.has_value()) << run.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(run->timed_out);
  EXPECT_TRUE(run->output_left_open);
  EXPECT_FALSE(run->error_left_open);
  EXPECT_EQ(text_of(run->output), "out\n");
  EXPECT_TRUE(run->exit.success());
}

TEST(StartDetachedProcess, LeavesTheProgramRunning) {
  TempDir dir;
  std::string marker = (dir / "marker").string();
  ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-c", "sleep 0.1; echo done > " + marker};
  auto started = start_detached_process(std::move(spec));
  ASSERT_TRUE(started.has_value()) << started.error().text();
  EXPECT_GT(*started, 0);
  EXPECT_FALSE(std::filesystem::exists(marker));
  for (int i = 0; i < 500 && test::read_file(marker) != "done\n"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(test::read_file(marker), "done\n");

  ProcessSpec missing;
  missing.program = "/nonexistent/quillbox-tool";
  EXPECT_FALSE(start_detached_process(std::move(missing)).has_value());
}

TEST(SystemCommandRunner, ReadsOnlyUtf8VariablesAndAbsolutePathHits) {
  FixedEnvironment env{{"PATH", ":/usr/bin:/bin"}, {"GOOD", "yes"}, {"BAD", "\xff"}};
  auto runner = new_system_command_runner(env);
  EXPECT_EQ(runner->env_var("GOOD"), "yes");
  EXPECT_EQ(runner->env_var("BAD"), std::nullopt);
  EXPECT_EQ(runner->env_var("UNSET"), std::nullopt);
  EXPECT_TRUE(runner->is_on_path("sh"));
  EXPECT_FALSE(runner->is_on_path("quillbox-no-such-tool"));
}

}  // namespace
}  // namespace quillbox
