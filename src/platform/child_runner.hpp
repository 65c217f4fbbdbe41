// Running a program with secrets in its reach: the one routine behind `run`, the agent server's
// command tools and `file use`.
//
// exec_with_secrets starts the child through the process-spawn primitive (base/process) with an
// environment built from nothing: the caller's allow-list of our variables, pass-through names
// (refused when they look like secrets), then the secret variables and the paths of short-lived
// secret files (platform/ephemeral_files). Both outputs are captured (102400 bytes each) with
// every secret value masked, and with a sink also shown live, line by line, masked the same way.
// The files are wiped and removed before it returns, whatever happened.
//
// While a child runs, its process ID stands in one of two process-wide slots, so that the
// command signal listener (platform/signal_listener) can forward a terminating signal to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/environment.hpp"
#include "base/file_ops.hpp"
#include "base/kinded_error.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"

namespace quillbox::platform {

// Per captured stream, and per live line.
inline constexpr std::size_t kChildCaptureLimit = 102400;

// Words that make a pass-through name look like a secret (matched in the name upper-cased with
// everything but A-Z and 0-9 removed).
inline constexpr std::array<std::string_view, 9> kSensitiveEnvWords = {
    "PASSPHRASE", "PASSWORD",   "PASSWD",      "SECRET",    "TOKEN",
    "APIKEY",     "CREDENTIAL", "CREDENTIALS", "PRIVATEKEY"};

// The names an agent's command may not set: each lets a variable change what program runs or
// what it loads.
inline constexpr std::array<std::string_view, 15> kDeniedEnvNames = {"ENV",
                                                                     "PATH",
                                                                     "RUBYOPT",
                                                                     "LD_AUDIT",
                                                                     "BASH_ENV",
                                                                     "PERL5OPT",
                                                                     "PERL5LIB",
                                                                     "LD_PRELOAD",
                                                                     "PYTHONPATH",
                                                                     "NODE_OPTIONS",
                                                                     "PYTHONSTARTUP",
                                                                     "LD_LIBRARY_PATH",
                                                                     "DYLD_LIBRARY_PATH",
                                                                     "DYLD_INSERT_LIBRARIES",
                                                                     "DYLD_FALLBACK_LIBRARY_PATH"};

// The names of `names` that stand on kDeniedEnvNames byte for byte (no case folding, no
// prefixes), sorted, duplicates kept. Empty: nothing denied.
std::vector<std::string> collect_denied_env_names(std::span<const std::string> names);

struct ChildCommandSpec {
  // The limit; the child then leads a process group of its own, which the limit kills.
  std::optional<std::chrono::nanoseconds> timeout;
  std::vector<std::string> argv;  // argv[0] is the program
  std::map<std::string, SecretString> secret_vars;
  // File name -> content, each materialized and named to the child as QUILLBOX_FILE_{name}.
  std::map<std::string, SecretBytes> files;
  // Set after secret_vars, in order.
  std::vector<std::pair<std::string, SecretString>> extra_vars;
  // Our own variables to pass on; each text may hold several names separated by commas.
  std::vector<std::string> pass_env;
  std::vector<SecretString> mask_values;
  // Our variables the child inherits.
  std::vector<std::string> inherit;
  std::optional<std::string> working_dir;
  // Masking also runs the built-in credential detectors.
  bool use_detectors = false;
  // Standard input from /dev/null instead of ours: for a server whose own input is a protocol
  // stream that a child must not read.
  bool null_stdin = false;
};

struct ProcessResult {
  SecretString stdout_text;  // masked, lossy UTF-8
  SecretString stderr_text;
  int exit_code = 0;  // -1 when a signal ended the child or it timed out
  bool timed_out = false;
  std::chrono::nanoseconds duration{};
  bool stdout_truncated = false;
  bool stderr_truncated = false;
  std::vector<std::string> rejected_env_vars;  // sorted
};

// Where a child's masked output goes while it runs: stream 0 is standard output, 1 standard
// error.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void write_chunk(int stream, ByteView bytes) = 0;
};

// Our own standard output (flushed) and standard error, each under its stream lock; write
// failures are ignored.
class TerminalSink final : public OutputSink {
 public:
  void write_chunk(int stream, ByteView bytes) override;
};

// The services and waits of one run; tests shorten the waits.
struct RunnerOptions {
  const Environment* env = nullptr;  // the process environment when null
  FileOps* ops = nullptr;            // the real file operations when null
  // After the child ended, how long output that stops coming is still waited for.
  std::chrono::nanoseconds grace_with_sink = std::chrono::seconds(2);
  std::chrono::nanoseconds grace_without_sink = std::chrono::milliseconds(250);
};

// Why a child could not be run to its end, for the callers that report these their own way.
enum class ChildRunErrorKind : std::uint8_t {
  kFailed,      // setting up, waiting or cleaning up
  kNotStarted,  // "failed to run command: {}"
  kTimedOut,    // "command timed out after {}" (where the caller makes the time-out an error)
};

using ChildRunError = KindedError<ChildRunErrorKind>;

// Runs the child to its end. A non-zero exit, a signal or the timeout are results, not errors;
// errors are the texts of setting up, starting and waiting ("failed to run command: {}",
// "invalid file name {}: must match [A-Za-z0-9_]+", ...), with "; failed to securely clean
// temporary secret files" added when the clean-up failed too.
Result<ProcessResult, ChildRunError> exec_with_secrets(const ChildCommandSpec& spec,
                                                       std::shared_ptr<OutputSink> sink,
                                                       const RunnerOptions& options = {});

// The values `run` hands over.
struct RunValues {
  std::map<std::string, SecretString> secret_vars;
  std::vector<std::string> argv;
  std::vector<std::string> pass_env;
  std::optional<std::string> working_dir;
  std::optional<std::chrono::nanoseconds> timeout;
  std::vector<SecretString> mask_values;
};

// `run`'s child: the allow-listed environment, the secret variables with `extra` (the egress
// broker's variables) over them, masked with the detectors, shown live on the terminal.
Result<ProcessResult, std::string> run_child_with_env(
    const RunValues& values, const std::map<std::string, SecretString>& extra = {},
    const RunnerOptions& options = {});

// The masking of outputs: every mask value replaced by "***" (on the bytes, then lossy UTF-8),
// or with detectors on the lossy text, valid UTF-8 values only, then the credential patterns.
SecretString mask_secret_values(std::string_view bytes, std::span<const SecretString> values,
                                bool use_detectors);

// The agent server's command tools.
struct ExecRequest {
  std::vector<std::string> argv;
  std::map<std::string, SecretString> secret_vars;
  std::map<std::string, SecretBytes> files;
  std::vector<SecretString> mask_values;
  std::optional<std::string> working_dir;
  std::optional<std::chrono::nanoseconds> timeout;
};

struct ExecOutput {
  SecretString stdout_text;
  SecretString stderr_text;
  std::chrono::nanoseconds duration{};
  int exit_code = 0;
  bool timed_out = false;
};

class CommandExecutor {
 public:
  virtual ~CommandExecutor() = default;
  virtual Result<ExecOutput, std::string> run(const ExecRequest& request) const = 0;
};

// Runs through exec_with_secrets: the allow-listed environment, no pass-through, detectors on,
// no sink, standard input from /dev/null.
std::shared_ptr<CommandExecutor> new_command_executor(RunnerOptions options = {});

// The published child: 0 none, -1 being started, else its process ID (the group's ID for a
// child with a timeout).
std::int32_t published_child_pid();
std::int32_t published_child_group();

// Sends the signal (1-31) to the published child, or to its process group; waits up to 2 s for
// a child that is being started, and does nothing without one.
void forward_signal_to_child(int signal);
void forward_signal_to_child_group(int signal);

// Set by the signal listener before it forwards a terminating signal; from then on a runner
// that sees its child end does not release the child's slot or clean up, as the process is
// about to end.
void set_signal_forwarding_active();
bool signal_forwarding_active();

}  // namespace quillbox::platform
