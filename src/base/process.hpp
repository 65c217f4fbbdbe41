// Running outside programs: the one process-spawn primitive.
//
// Every child (desktop tools, git, gpg, the editor, `run`) starts here, with Go's os/exec
// behaviour and error texts: the search-path rules of exec.LookPath, the refusal of files the
// kernel cannot execute, "fork/exec {path}: {error}", "write |1: {error}" and the texts of how a
// process ended. A child gets an environment built from scratch (never ours unchanged), none of
// our descriptors beyond the three standard ones, default signal dispositions for what we
// changed, and an empty signal mask. Optional: its own process group, a timeout that kills it
// (with its group), bounded capture of its output.
//
// Code that tests replace goes through CommandRunner (command_runner.hpp); run_process is its
// real implementation.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/environment.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"

namespace quillbox {

// How a child ended, from its wait status.
struct ExitState {
  bool exited = false;
  int exit_code = 0;  // bits 8-15 of the status, when exited
  bool signaled = false;
  int signal = 0;  // low 7 bits of the status, when signaled
  bool core_dumped = false;

  static ExitState from_wait_status(int status);
  bool success() const { return exited && exit_code == 0; }
};

// Go's text for how a process ended: "exit status 1", "signal: killed",
// "signal: segmentation fault (core dumped)", "signal: signal 40"; "exit status -1" otherwise.
std::string format_exit_status(const ExitState& state);

// Go's name of a signal below 32 ("hangup", "killed"), or empty (0 and 32 and above).
std::string_view go_signal_name(int signal);

// Which variables of our environment a child receives. Names or values that are not valid
// UTF-8 are never passed.
enum class ChildEnvMode {
  kEmpty,             // none (add what the child needs with ChildEnv::pass and ::set)
  kAllowList,         // only the names of kChildEnvAllowList
  kWholeEnvironment,  // every variable
};

// The variables `run` and the desktop tools may pass on to a child.
// clang-format off
inline constexpr std::array<std::string_view, 20> kChildEnvAllowList = {
    "PATH", "HOME", "TMPDIR", "TEMP", "TMP", "USER", "LOGNAME", "LANG", "LC_ALL", "SHELL",
    "TERM", "COLORTERM", "DISPLAY", "XAUTHORITY", "GIT_ASKPASS", "GIT_SSH", "GIT_SSH_COMMAND",
    "SSH_AUTH_SOCK", "SSH_AGENT_LAUNCHER", "GNUPGHOME"};
// clang-format on

// A child's environment: the base selection, more names taken from our environment, then
// variables set to given values (replacing earlier ones of the same name). Values set here may
// be secrets; they are wiped with the ProcessSpec.
struct ChildEnv {
  ChildEnvMode mode = ChildEnvMode::kAllowList;
  std::vector<std::string> pass;
  std::vector<std::pair<std::string, SecretString>> set;
};

// The "NAME=value" entries of the child's environment, in our environment's order, then the
// set ones. Wiped when released.
std::vector<SecretString> build_child_environment(const ChildEnv& env, const Environment& ours);

enum class InputMode {
  kPipe,     // a new pipe fed with ProcessSpec::input, closed after it (at once when empty)
  kNull,     // /dev/null
  kInherit,  // our standard input (an editor on the terminal)
};

enum class OutputMode {
  kDiscard,  // /dev/null
  kCapture,  // a new pipe, read into CommandOutput up to output_limit
  kInherit,  // our descriptor
};

inline constexpr std::size_t kDefaultOutputLimit = 16 * 1024 * 1024;

struct ProcessSpec {
  // Searched on PATH by look_path unless it contains "/".
  std::string program;
  std::vector<std::string> args;
  ChildEnv env;
  // Empty: our working directory.
  std::string working_dir;

  InputMode input_mode = InputMode::kPipe;
  // Written to the child's standard input by kPipe; must stay valid during the run.
  std::span<const std::uint8_t> input;
  // A failed write of the input fails the run at once ("write |1: {}"); otherwise it is
  // ignored, as a tool may exit without reading everything.
  bool report_input_error = false;

  OutputMode output_mode = OutputMode::kDiscard;
  OutputMode error_mode = OutputMode::kDiscard;
  // Per captured stream; what is beyond it is read and dropped, and the result says so.
  std::size_t output_limit = kDefaultOutputLimit;

  // The child leads a new process group, so that a timeout kills its children too. Not for a
  // program that must read the terminal (it would stop on SIGTTIN).
  bool new_process_group = false;
  // When it passes before the child ended: SIGKILL to the child (to its group with
  // new_process_group); the result has timed_out set.
  std::optional<std::chrono::nanoseconds> timeout;
  // Called with the child's process ID right after it started (to forward signals to it).
  std::function<void(pid_t)> on_started;
  // Called on the supervising thread with each chunk read from a captured stream (1: output,
  // 2: error) as it arrives, the part beyond output_limit included: live output.
  std::function<void(int stream, std::span<const std::uint8_t> chunk)> on_output;
  // After the child ended, a captured stream that is still open (a descendant holds it) is read
  // only while data keeps coming on either stream: once none came for this long, the run ends
  // and CommandOutput marks the stream left open. Unset: every stream is read to its end.
  std::optional<std::chrono::nanoseconds> output_grace;
};

// A child that ran. An unsuccessful end is not an error here; callers judge `exit`.
struct CommandOutput {
  SecretBytes output;  // captured standard output
  SecretBytes error;   // captured standard error
  ExitState exit;
  bool timed_out = false;
  bool output_truncated = false;
  bool error_truncated = false;
  // output_grace passed before the stream's end of file.
  bool output_left_open = false;
  bool error_left_open = false;
  // From the start of the child to when its end (or the kill after the timeout) was seen.
  std::chrono::nanoseconds run_time{};
};

struct ProcessError {
  enum class Kind {
    kNotFound,      // exec: "{}": executable file not found in $PATH
    kRelativePath,  // exec: "{}": cannot run executable found relative to current directory
    kStart,         // fork/exec {}: {} (exec format error included)
    kInputWrite,    // write |1: {}
    kWait,          // the system's text, as it gives it
  };
  Kind kind = Kind::kStart;
  std::string message;
  int os_code = 0;  // kStart: the system's error number, when it gave one

  const std::string& text() const { return message; }
};

// Where look_path found a program.
struct LookPathResult {
  enum class Kind { kFound, kRelative, kNotFound };
  Kind kind = Kind::kNotFound;
  std::string path;  // kFound: what to run
};

// exec.LookPath: a name with "/" is used as it is when executable; otherwise each element of
// PATH (an empty one is ".") joined with the name, the first executable regular file wins, and
// one found through a relative element is refused.
LookPathResult look_path(std::string_view name, const Environment& env = process_environment());

// A regular file (links followed) that the effective user may execute.
bool is_executable_file(const std::string& path);

// filepath.SplitList: elements between ":", empty ones kept; nothing for the empty text.
std::vector<std::string> split_path_list(std::string_view path);

// The system's message for an error number, without " (os error N)", lower-cased.
std::string go_error_text(int os_code);

// Runs a program to its end as its ProcessSpec says; `env` is where PATH and the passed variables
// come from.
Result<CommandOutput, ProcessError> run_process(const ProcessSpec& spec,
                                                const Environment& env = process_environment());

// Starts a program that outlives the call (the clipboard clearer): standard streams as the
// spec says (kPipe and kCapture are not for this use and count as kNull and kDiscard), no
// timeout; a thread of ours reaps it when it ends. Its process ID.
Result<pid_t, ProcessError> start_detached_process(ProcessSpec spec,
                                                   const Environment& env = process_environment());

}  // namespace quillbox
