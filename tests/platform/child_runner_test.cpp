#include "platform/child_runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "testing/fixed_environment.hpp"
#include "testing/testing.hpp"

namespace quillbox::platform {
namespace {

using namespace std::chrono_literals;
using test::FixedEnvironment;
using test::TempDir;

// Keeps what a child wrote live, per stream.
class RecordingSink final : public OutputSink {
 public:
  void write_chunk(int stream, ByteView bytes) override {
    std::lock_guard lock(mutex_);
    (stream == 0 ? out_ : err_).append(as_text(bytes));
  }
  std::string out() const {
    std::lock_guard lock(mutex_);
    return out_;
  }
  std::string err() const {
    std::lock_guard lock(mutex_);
    return err_;
  }

 private:
  mutable std::mutex mutex_;
  std::string out_;
  std::string err_;
};

std::string text(const SecretString& s) { return std::string(s.view()); }

FixedEnvironment base_env(const TempDir& tmp) {
  FixedEnvironment env{{"PATH", "/usr/bin:/bin"}, {"TMPDIR", tmp.path().string()}};
  return env;
}

ChildCommandSpec shell(std::string script) {
  ChildCommandSpec spec;
  spec.argv = {"sh", "-c", std::move(script)};
  spec.inherit = {"PATH"};
  return spec;
}

std::set<std::string> lines_of(std::string_view text) {
  std::set<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) out.insert(line);
  return out;
}

TEST(ChildRunner, BuildsTheEnvironmentFromNothing) {
  TempDir tmp;
  FixedEnvironment env = base_env(tmp);
  env.set("HOME", "/home/u");
  env.set("GITHUB_TOKEN", "ghp_x");
  env.set("my_api_key", "k");
  env.set("EDITOR", "vi");
  env.set("SHARED", "ours");
  ChildCommandSpec spec;
  spec.argv = {"/usr/bin/env"};
  spec.inherit = {"PATH", "HOME", "LANG"};
  spec.pass_env = {"PATH,,GITHUB_TOKEN,my_api_key,HOME", "EDITOR,GITHUB_TOKEN"};
  spec.secret_vars.emplace("SHARED", SecretString(std::string_view("secret")));
  spec.secret_vars.emplace("B_VAR", SecretString(std::string_view("b")));
  spec.extra_vars.emplace_back("B_VAR", SecretString(std::string_view("extra")));
  RunnerOptions options;
  options.env = &env;
  auto result = exec_with_secrets(spec, nullptr, options);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(lines_of(text(result->stdout_text)),
            (std::set<std::string>{"PATH=/usr/bin:/bin", "HOME=/home/u", "EDITOR=vi",
                                   "SHARED=secret", "B_VAR=extra"}));
  EXPECT_EQ(result->rejected_env_vars,
            (std::vector<std::string>{"GITHUB_TOKEN", "GITHUB_TOKEN", "my_api_key"}));
  EXPECT_EQ(result->exit_code, 0);
}

TEST(ChildRunner, ReportsHowTheChildEnded) {
  struct Case {
    const char* name;
    const char* script;
    int exit_code;
  };
  const Case cases[] = {
      {"success", "exit 0", 0},
      {"status 3", "exit 3", 3},
      {"killed by SIGTERM", "kill -TERM $$", -1},
  };
  TempDir tmp;
  FixedEnvironment env = base_env(tmp);
  RunnerOptions options;
  options.env = &env;
  for (const Case& c : cases) {
    auto result = exec_with_secrets(shell(c.script), nullptr, options);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
    EXPECT_EQ(result->exit_code, c.exit_code) << c.name;
    EXPECT_FALSE(result->timed_out) << c.name;
  }
}

TEST(ChildRunner, StartFailuresUseTheEarlierTexts) {
  TempDir tmp;
  FixedEnvironment env = base_env(tmp);
  RunnerOptions options;
  options.env = &env;
  struct Case {
    const char* name;
    ChildCommandSpec spec;
    std::string error;
  };
  ChildCommandSpec empty;
  ChildCommandSpec missing;
  missing.argv = {"no-such-program-q1"};
  ChildCommandSpec quoted;
  quoted.argv = {"bad\tname"};
  ChildCommandSpec path;
  path.argv = {"/nonexistent/prog"};
  ChildCommandSpec no_dir = shell("true");
  no_dir.working_dir = (tmp / "gone").string();
  ChildCommandSpec nul_value = shell("true");
  nul_value.secret_vars.emplace("A", SecretString(std::string_view("x\0y", 3)));
  ChildCommandSpec bad_file = shell("true");
  bad_file.files.emplace("ok_name", SecretBytes(as_bytes("1")));
  bad_file.files.emplace("bad-name", SecretBytes(as_bytes("2")));
  ChildCommandSpec zero_timeout = shell("true");
  zero_timeout.timeout = 0ns;
  std::string plain_file = (tmp / "plain").string();
  std::ofstream(plain_file) << "echo hi\n";
  ChildCommandSpec not_executable;
  not_executable.argv = {plain_file};
  std::string orphan_script = (tmp / "orphan").string();
  std::ofstream(orphan_script) << "#!/nonexistent/interpreter\n";
  ASSERT_EQ(::chmod(orphan_script.c_str(), 0700), 0);
  ChildCommandSpec no_interpreter;
  no_interpreter.argv = {orphan_script};
  Case cases[] = {
      {"empty argv", std::move(empty), "command must contain at least one element"},
      {"not on PATH", std::move(missing),
       "failed to run command: exec: \"no-such-program-q1\": executable file not found in $PATH"},
      {"quoted the Go way", std::move(quoted),
       "failed to run command: exec: \"bad\\tname\": executable file not found in $PATH"},
      {"missing path", std::move(path),
       "failed to run command: fork/exec /nonexistent/prog: no such file or directory"},
      {"missing working directory", std::move(no_dir),
       "failed to run command: No such file or directory (os error 2)"},
      {"NUL in a value", std::move(nul_value),
       "failed to run command: nul byte found in provided data"},
      {"file name with a hyphen", std::move(bad_file),
       "invalid file name bad-name: must match [A-Za-z0-9_]+"},
      {"no time left", std::move(zero_timeout), "failed to run command: context deadline exceeded"},
      {"not executable", std::move(not_executable),
       "failed to run command: Permission denied (os error 13)"},
      {"interpreter missing", std::move(no_interpreter),
       "failed to run command: fork/exec " + orphan_script + ": no such file or directory"},
  };
  for (Case& c : cases) {
    auto result = exec_with_secrets(c.spec, nullptr, options);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().message, c.error) << c.name;
    std::set<std::string> left;
    for (const std::string& name : test::names_in(tmp.path())) {
      if (name != "plain" && name != "orphan") left.insert(name);
    }
    EXPECT_TRUE(left.empty()) << c.name << ": left files behind";
    EXPECT_EQ(published_child_pid(), 0) << c.name;
    EXPECT_EQ(published_child_group(), 0) << c.name;
  }
}

TEST(ChildRunner, MasksSecretsLiveAndInTheCapture) {
  TempDir tmp;
  FixedEnvironment env = base_env(tmp);
  RunnerOptions options;
  options.env = &env;
  ChildCommandSpec spec = shell(
      "printf 'a %s b %s\\n' \"$LONG\" \"$SHORT\"; printf 'err %s' \"$SHORT\" >&2; "
      "printf 'tail %s' \"$SHORT\"");
  spec.secret_vars.emplace("LONG", SecretString(std::string_view("hunter2-and-more")));
  spec.secret_vars.emplace("SHORT", SecretString(std::string_view("hunter2")));
  spec.mask_values.emplace_back(std::string_view("hunter2"));
  spec.mask_values.emplace_back(std::string_view("hunter2-and-more"));
  spec.mask_values.emplace_back(std::string_view(""));
  for (bool with_sink : {false, true}) {
    auto sink = std::make_shared<RecordingSink>();
    auto result = exec_with_secrets(spec, with_sink ? sink : nullptr, options);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(text(result->stdout_text), "a *** b ***\ntail ***") << with_sink;
    EXPECT_EQ(text(result->stderr_text), "err ***") << with_sink;
    EXPECT_EQ(sink->out(), with_sink ? "a *** b ***\ntail ***" : "");
    EXPECT_EQ(sink->err(), with_sink ? "err ***" : "");
  }
}

TEST(ChildRunner, DetectorsReplaceCredentialPatterns) {
  std::vector<SecretString> values;
  values.emplace_back(std::string_view("s3cr3t"));
  EXPECT_EQ(text(mask_secret_values("key AKIAIOSFODNN7EXAMPLE pw s3cr3t", values, true)),
            "key [REDACTED] pw ***");
  EXPECT_EQ(text(mask_secret_values("key AKIAIOSFODNN7EXAMPLE pw s3cr3t", values, false)),
            "key AKIAIOSFODNN7EXAMPLE pw ***");
  // Bytes that are not UTF-8: masked first, then made text.
  std::vector<SecretString> binary;
  binary.emplace_back(std::string_view("\xff\xfe"));
  EXPECT_EQ(text(mask_secret_values("a\xff\xfe b \xff", binary, false)), "a*** b \uFFFD");
}

TEST(ChildRunner, BoundsCaptureAndLiveLines) {
  TempDir tmp;
  FixedEnvironment env = base_env(tmp);
  RunnerOptions options;
  options.env = &env;
  auto sink = std::make_shared<RecordingSink>();
  ChildCommandSpec spec = shell("head -c 200000 /dev/zero | tr '\\0' a; printf '\\nok\\n' >&2");
  auto result = exec_with_secrets(spec, sink, options);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->stdout_text.size(), kChildCaptureLimit);
  EXPECT_EQ(text(result->stdout_text), std::string(kChildCaptureLimit, 'a'));
  EXPECT_TRUE(result->stdout_truncated);
  EXPECT_FALSE(result->stderr_truncated);
  EXPECT_EQ(sink->out(), std::string(kChildCaptureLimit, 'a'));
  EXPECT_EQ(sink->err(), "\nok\n");

  // A long line cut live: the rest of it is dropped up to its line end.
  auto long_line = std::make_shared<RecordingSink>();
  ChildCommandSpec two_lines = shell("head -c 102401 /dev/zero | tr '\\0' b; printf '\\nnext\\n'");
  auto second = exec_with_secrets(two_lines, long_line, options);
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(long_line->out(), std::string(kChildCaptureLimit, 'b') + "\nnext\n");
  EXPECT_TRUE(second->stdout_truncated);
}

TEST(ChildRunner, TimeoutKillsTheWholeGroup) {
  TempDir tmp;
  FixedEnvironment env = base_env(tmp);
  RunnerOptions options;
  options.env = &env;
  std::string pid_file = (tmp / "pid").string();
  ChildCommandSpec spec = shell("echo started; sleep 60 & echo $! > " + pid_file + "; wait");
  spec.timeout = 300ms;
  auto result = exec_with_secrets(spec, nullptr, options);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_TRUE(result->timed_out);
  EXPECT_EQ(result->exit_code, -1);
  EXPECT_TRUE(result->stdout_text.empty());
  EXPECT_TRUE(result->stderr_text.empty());
  EXPECT_GE(result->duration, 300ms);
  EXPECT_LT(result->duration, 5s);
  EXPECT_EQ(published_child_group(), 0);

  // The background sleep was in the group: it is gone (or a zombie waiting for its reaper).
  pid_t sleeper = std::stoi(test::read_file(pid_file));
  auto deadline = std::chrono::steady_clock::now() + 5s;
  bool gone = false;
  while (!gone && std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
    std::string pid, comm, state;
    gone = !(stat >> pid >> comm >> state) || state == "Z";
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

TEST(ChildRunner, OutputHeldOpenByABackgroundProcessIsAbandoned) {
  TempDir tmp;
  FixedEnvironment env = base_env(tmp);
  RunnerOptions options;
  options.env = &env;
  options.grace_without_sink = 100ms;
  std::string pid_file = (tmp / "pid").string();
  ChildCommandSpec spec = shell("echo early; echo to-stderr >&2; exec 2>&-; sleep 30 & echo $! > " +
                                pid_file + "; exit 4");
  auto start = std::chrono::steady_clock::now();
  auto result = exec_with_secrets(spec, nullptr, options);
  ::kill(std::stoi(test::read_file(pid_file)), SIGKILL);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(result->exit_code, 4);
  // Standard output is still held by the sleep: treated as empty. Standard error reached its end.
  EXPECT_EQ(text(result->stdout_text), "");
  EXPECT_FALSE(result->stdout_truncated);
  EXPECT_EQ(text(result->stderr_text), "to-stderr\n");
}

TEST(ChildRunner, FilesArePrivateAndGoneOnEveryPath) {
  struct Case {
    const char* name;
    const char* script;
    std::optional<std::chrono::nanoseconds> timeout;
    int exit_code;
  };
  const Case cases[] = {
      {"success", "exit 0", std::nullopt, 0},
      {"failure", "exit 5", std::nullopt, 5},
      {"timeout", "sleep 30", 200ms, -1},
  };
  TempDir tmp;
  FixedEnvironment env = base_env(tmp);
  RunnerOptions options;
  options.env = &env;
  std::string report = (tmp / "report").string();
  for (const Case& c : cases) {
    ChildCommandSpec spec = shell(
        "d=$(dirname \"$QUILLBOX_FILE_TLS\"); "
        "stat -c '%a %n' \"$d\" \"$QUILLBOX_FILE_TLS\" \"$QUILLBOX_FILE_b2\" > " +
        report +
        "; "
        "cat \"$QUILLBOX_FILE_TLS\" \"$QUILLBOX_FILE_b2\" >> " +
        report + "; " + c.script);
    spec.files.emplace("TLS", SecretBytes(as_bytes("cert-bytes|")));
    spec.files.emplace("b2", SecretBytes(as_bytes("other")));
    spec.timeout = c.timeout;
    auto result = exec_with_secrets(spec, nullptr, options);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
    EXPECT_EQ(result->exit_code, c.exit_code) << c.name;
    std::string seen = test::read_file(report);
    std::filesystem::remove(report);
    std::string dir_prefix = (tmp / ("quillbox-file-" + std::to_string(::getpid()) + "-")).string();
    EXPECT_NE(seen.find("700 " + dir_prefix), std::string::npos) << c.name << ": " << seen;
    EXPECT_NE(seen.find("/TLS\n"), std::string::npos) << c.name << ": " << seen;
    EXPECT_NE(seen.find("600 " + dir_prefix), std::string::npos) << c.name << ": " << seen;
    EXPECT_NE(seen.find("cert-bytes|other"), std::string::npos) << c.name << ": " << seen;
    std::set<std::string> left;
    for (const std::string& name : test::names_in(tmp.path())) {
      if (name != "plain" && name != "orphan") left.insert(name);
    }
    EXPECT_TRUE(left.empty()) << c.name << ": left files behind";
  }
}

TEST(ChildRunner, ForwardsSignalsToThePublishedChild) {
  TempDir tmp;
  FixedEnvironment env = base_env(tmp);
  struct Case {
    const char* name;
    bool group;  // with a timeout: the child leads its own group
  };
  for (Case c : {Case{"child", false}, Case{"group", true}}) {
    RunnerOptions options;
    options.env = &env;
    auto sink = std::make_shared<RecordingSink>();
    ChildCommandSpec spec =
        shell("trap 'echo got-term; exit 7' TERM; echo ready; while :; do sleep 0.05; done");
    if (c.group) spec.timeout = 60s;
    auto running =
        std::async(std::launch::async, [&] { return exec_with_secrets(spec, sink, options); });
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (sink->out().find("ready") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_GT(c.group ? published_child_group() : published_child_pid(), 0) << c.name;
    if (c.group) {
      forward_signal_to_child_group(SIGTERM);
    } else {
      forward_signal_to_child(SIGTERM);
    }
    auto result = running.get();
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
    EXPECT_EQ(result->exit_code, 7) << c.name;
    EXPECT_EQ(text(result->stdout_text), "ready\ngot-term\n") << c.name;
    EXPECT_EQ(published_child_pid(), 0) << c.name;
    EXPECT_EQ(published_child_group(), 0) << c.name;
  }
  // Nothing published: nothing to do, at once.
  auto start = std::chrono::steady_clock::now();
  forward_signal_to_child(SIGTERM);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(ChildRunner, RunChildWithEnvShowsMaskedOutputOnTheTerminal) {
  TempDir tmp;
  std::string out_path = (tmp / "out").string();
  test::in_child_process([&] {
    int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::dup2(fd, STDOUT_FILENO), STDOUT_FILENO);
    ::close(fd);
    RunValues values;
    values.argv = {"sh", "-c", "echo \"$A\"; echo alpha-value"};
    values.secret_vars.emplace("A", SecretString(std::string_view("alpha-value")));
    values.mask_values.emplace_back(std::string_view("alpha-value"));
    std::map<std::string, SecretString> extra;
    extra.emplace("A", SecretString(std::string_view("beta-value")));
    auto result = run_child_with_env(values, extra);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(text(result->stdout_text), "beta-value\n***\n");
  });
  EXPECT_EQ(test::read_file(out_path), "beta-value\n***\n");
}

TEST(ChildRunner, ExecutorCapturesWithoutOurInput) {
  TempDir tmp;
  FixedEnvironment env = base_env(tmp);
  RunnerOptions options;
  options.env = &env;
  auto executor = new_command_executor(options);
  ExecRequest request;
  request.argv = {"sh", "-c", "cat; echo \"$TOKEN\"; cat \"$QUILLBOX_FILE_F\""};
  request.secret_vars.emplace("TOKEN", SecretString(std::string_view("tok-123")));
  request.files.emplace("F", SecretBytes(as_bytes("file-secret")));
  request.mask_values.emplace_back(std::string_view("tok-123"));
  request.mask_values.emplace_back(std::string_view(""));
  auto output = executor->run(request);
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(text(output->stdout_text), "***\nfile-secret");
  EXPECT_EQ(output->exit_code, 0);
  EXPECT_FALSE(output->timed_out);
  EXPECT_TRUE(test::names_in(tmp.path()).empty());
}

TEST(DeniedEnvNames, OnlyExactNamesAreDenied) {
  struct Case {
    const char* name;
    std::vector<std::string> names;
    std::vector<std::string> denied;
  };
  const Case cases[] = {
      {"two denied", {"HOME", "PATH", "LD_PRELOAD"}, {"LD_PRELOAD", "PATH"}},
      {"case and affixes", {"path", "MY_PATH", "LD_PRELOAD_X", " PATH"}, {}},
      {"empty", {}, {}},
      {"twice", {"ENV", "BASH_ENV", "ENV"}, {"BASH_ENV", "ENV", "ENV"}},
  };
  for (const Case& c : cases) EXPECT_EQ(collect_denied_env_names(c.names), c.denied) << c.name;
}

}  // namespace
}  // namespace quillbox::platform
