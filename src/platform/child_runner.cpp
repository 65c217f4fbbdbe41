#include "platform/child_runner.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "base/go_quote.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"
#include "core/redaction.hpp"
#include "platform/ephemeral_files.hpp"

namespace quillbox::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kCleanupFailed = "failed to securely clean temporary secret files";

std::atomic<std::uint64_t> ephemeral_dir_counter{0};
std::atomic<std::int32_t> child_pid_slot{0};
std::atomic<std::int32_t> child_group_slot{0};
std::atomic<bool> forwarding_active{false};

// Holds a slot at -1 from before the start, then the child's ID, and empties it on every way
// out.
class PublishedSlot {
 public:
  explicit PublishedSlot(std::atomic<std::int32_t>* slot) : slot_(slot) {
    if (slot_ != nullptr) slot_->store(-1, std::memory_order_release);
  }
  ~PublishedSlot() {
    if (slot_ != nullptr) slot_->store(0, std::memory_order_release);
  }
  PublishedSlot(const PublishedSlot&) = delete;
  PublishedSlot& operator=(const PublishedSlot&) = delete;
  void publish(pid_t pid) {
    if (slot_ != nullptr) slot_->store(static_cast<std::int32_t>(pid), std::memory_order_release);
  }

 private:
  std::atomic<std::int32_t>* slot_;
};

// The name reduced for the sensitivity test: ASCII letters upper-cased, everything but A-Z and
// 0-9 dropped.
bool looks_sensitive(std::string_view name) {
  std::string folded;
  for (char c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) folded.push_back(c);
  }
  return std::any_of(kSensitiveEnvWords.begin(), kSensitiveEnvWords.end(),
                     [&](std::string_view word) { return folded.find(word) != std::string::npos; });
}

// The child's environment selection; pass-through pieces that look sensitive are refused.
ChildEnv build_env(const ChildCommandSpec& spec, const EphemeralFileSet* files,
                   std::vector<std::string>& rejected) {
  ChildEnv env;
  env.mode = ChildEnvMode::kEmpty;
  env.pass = spec.inherit;
  for (const std::string& text : spec.pass_env) {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t comma = std::min(text.find(',', start), text.size());
      std::string piece = text.substr(start, comma - start);
      start = comma + 1;
      if (piece.empty()) continue;
      if (looks_sensitive(piece)) {
        rejected.push_back(std::move(piece));
      } else {
        env.pass.push_back(std::move(piece));
      }
    }
  }
  std::sort(rejected.begin(), rejected.end());
  for (const auto& [name, value] : spec.secret_vars) env.set.emplace_back(name, value.clone());
  for (const auto& [name, value] : spec.extra_vars) env.set.emplace_back(name, value.clone());
  if (files != nullptr) {
    for (auto& [name, path] : files->variables())
      env.set.emplace_back(name, SecretString(std::string_view(path)));
  }
  return env;
}

// The exec interface takes C strings: a NUL would cut a name, a value or an argument short.
bool holds_nul(const ChildCommandSpec& spec, const ChildEnv& env) {
  auto has = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  if (std::any_of(spec.argv.begin(), spec.argv.end(), has)) return true;
  if (std::any_of(env.pass.begin(), env.pass.end(), has)) return true;
  return std::any_of(env.set.begin(), env.set.end(), [&](const auto& entry) {
    return has(entry.first) || has(entry.second.view());
  });
}

// The start failure's text, as the earlier tool worded it: a program that is not there is
// named as Go named it; any other failure of the start is the system's text.
std::string start_failure(const ProcessError& error, const ChildCommandSpec& spec) {
  const std::string& program = spec.argv.front();
  auto not_found = [&] {
    if (program.find('/') == std::string::npos) {
      return "exec: " + quote_go_string(program) + ": executable file not found in $PATH";
    }
    return "fork/exec " + program + ": no such file or directory";
  };
  switch (error.kind) {
    case ProcessError::Kind::kNotFound: {
      // The search refused a file that is there: not executable (or not a regular file).
      struct stat st {};
      if (program.find('/') != std::string::npos && ::lstat(program.c_str(), &st) == 0) {
        return IoError::from_errno(EACCES).text();
      }
      return not_found();
    }
    case ProcessError::Kind::kStart:
      // ENOENT from exec itself: a script whose interpreter is missing.
      if (error.os_code == ENOENT) return not_found();
      if (error.os_code != 0) return IoError::from_errno(error.os_code).text();
      return error.text();
    default:
      return error.text();
  }
}

// Masks with the values and, when asked, the detectors; built once per run.
class Masker {
 public:
  Masker(std::span<const SecretString> values, bool use_detectors)
      : values_(values), use_detectors_(use_detectors) {
    if (use_detectors_) {
      redactor_.detectors.push_back(
          std::make_unique<core::CredentialPatternDetector>(core::build_redaction_detectors()));
      redactor_.source = "command_output";
    }
  }

  SecretString mask(std::string_view bytes) const {
    std::vector<std::string_view> values;
    values.reserve(values_.size());
    if (!use_detectors_) {
      for (const SecretString& v : values_) values.push_back(v.view());
      std::string masked = core::redact_secret_values(bytes, values).text;
      SecretString out = utf8_lossy_secret(masked);
      secure_wipe(masked.data(), masked.size());
      return out;
    }
    SecretString text = utf8_lossy_secret(bytes);
    for (const SecretString& v : values_) {
      if (is_valid_utf8(v.view())) values.push_back(v.view());
    }
    std::string masked = core::redact_secret_values(text.view(), values).text;
    auto detected = core::redact_detected_secrets(redactor_, masked, {});
    secure_wipe(masked.data(), masked.size());
    std::string& final_text = detected ? detected->text : detected.error().outcome.text;
    SecretString out{std::string_view(final_text)};
    secure_wipe(final_text.data(), final_text.size());
    return out;
  }

 private:
  std::span<const SecretString> values_;
  bool use_detectors_;
  core::Redactor redactor_;
};

// The live output of one stream: whole lines masked and handed to the sink; a line longer than
// the limit is cut there and the rest of it dropped.
class LiveLines {
 public:
  LiveLines(int stream, OutputSink& sink, const Masker& masker)
      : stream_(stream), sink_(sink), masker_(masker) {}

  void add(ByteView chunk) {
    for (std::uint8_t byte : chunk) {
      if (byte == '\n') {
        if (dropping_) {
          dropping_ = false;
          emit(true);
        } else {
          emit(true);
        }
        continue;
      }
      if (dropping_) {
        truncated_ = true;
        continue;
      }
      if (line_.size() >= kChildCaptureLimit) {
        emit(false);
        truncated_ = true;
        dropping_ = true;
        continue;
      }
      line_.push_back(byte);
    }
  }

  // End of file: what is left, without a line ending.
  void finish() {
    if (!line_.empty()) emit(false);
  }

  bool truncated() const { return truncated_; }

 private:
  void emit(bool newline) {
    SecretString text = masker_.mask(as_text(line_.span()));
    if (newline) text.push_back('\n');
    sink_.write_chunk(stream_, as_bytes(text.view()));
    line_.clear();
  }

  int stream_;
  OutputSink& sink_;
  const Masker& masker_;
  SecretBytes line_;
  bool dropping_ = false;
  bool truncated_ = false;
};

void wait_while_forwarding() {
  while (forwarding_active.load(std::memory_order_acquire)) std::this_thread::yield();
}

void forward_through(std::atomic<std::int32_t>& slot, int signal, bool group) {
  auto deadline = Clock::now() + std::chrono::seconds(2);
  std::int32_t pid = slot.load(std::memory_order_acquire);
  while (pid == -1) {
    if (Clock::now() >= deadline) return;
    timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
    pid = slot.load(std::memory_order_acquire);
  }
  if (pid >= 1 && signal >= 1 && signal <= 31) ::kill(group ? -pid : pid, signal);
}

}  // namespace

std::vector<std::string> collect_denied_env_names(std::span<const std::string> names) {
  std::vector<std::string> denied;
  for (const std::string& name : names) {
    if (std::find(kDeniedEnvNames.begin(), kDeniedEnvNames.end(), name) != kDeniedEnvNames.end()) {
      denied.push_back(name);
    }
  }
  std::sort(denied.begin(), denied.end());
  return denied;
}

void TerminalSink::write_chunk(int stream, ByteView bytes) {
  std::FILE* out = stream == 0 ? stdout : stderr;
  flockfile(out);
  (void)std::fwrite(bytes.data(), 1, bytes.size(), out);
  if (stream == 0) (void)std::fflush(out);
  funlockfile(out);
}

SecretString mask_secret_values(std::string_view bytes, std::span<const SecretString> values,
                                bool use_detectors) {
  return Masker(values, use_detectors).mask(bytes);
}

Result<ProcessResult, ChildRunError> exec_with_secrets(const ChildCommandSpec& spec,
                                                       std::shared_ptr<OutputSink> sink,
                                                       const RunnerOptions& options) {
  const Environment& our_env = options.env != nullptr ? *options.env : process_environment();
  FileOps& ops = options.ops != nullptr ? *options.ops : real_file_ops();
  if (spec.argv.empty())
    return unexpected(std::string("command must contain at least one element"));

  std::shared_ptr<EphemeralFileSet> files;
  if (!spec.files.empty()) {
    files = TRY(EphemeralFileSet::create(ephemeral_base_dir(our_env), ephemeral_dir_counter, ops));
    for (const auto& [name, content] : spec.files) {
      if (!is_valid_ephemeral_file_name(name)) {
        (void)files->clean();
        return unexpected("invalid file name " + name + ": must match [A-Za-z0-9_]+");
      }
      if (auto made = files->materialize(name, content.span()); !made) {
        (void)files->clean();
        return unexpected("materialize file " + name + ": " + made.error().text());
      }
    }
  }
  // From here every way out wipes the files; a failing wipe is added to the error.
  auto fail = [&](std::string text,
                  ChildRunErrorKind kind =
                      ChildRunErrorKind::kNotStarted) -> Result<ProcessResult, ChildRunError> {
    if (files && !files->clean()) text += "; " + std::string(kCleanupFailed);
    return unexpected(ChildRunError(kind, std::move(text)));
  };

  Clock::time_point start = Clock::now();
  std::atomic<std::int32_t>* slot = nullptr;
  if (spec.timeout) {
    slot = &child_group_slot;
  } else if (sink) {
    slot = &child_pid_slot;
  }
  PublishedSlot published(slot);

  ProcessResult result;
  ChildEnv env = build_env(spec, files.get(), result.rejected_env_vars);

  ProcessSpec process;
  process.program = spec.argv.front();
  process.args.assign(spec.argv.begin() + 1, spec.argv.end());
  process.env = std::move(env);
  if (spec.working_dir) process.working_dir = *spec.working_dir;
  process.input_mode = spec.null_stdin ? InputMode::kNull : InputMode::kInherit;
  process.output_mode = OutputMode::kCapture;
  process.error_mode = OutputMode::kCapture;
  process.output_limit = kChildCaptureLimit;
  process.output_grace = sink ? options.grace_with_sink : options.grace_without_sink;
  process.on_started = [&](pid_t pid) { published.publish(pid); };
  if (spec.timeout) {
    auto left = *spec.timeout - (Clock::now() - start);
    if (left <= std::chrono::nanoseconds::zero()) {
      return fail("failed to run command: context deadline exceeded");
    }
    process.new_process_group = true;
    process.timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(left);
  }

  if (holds_nul(spec, process.env)) {
    return fail("failed to run command: nul byte found in provided data");
  }
  if (spec.working_dir) {
    struct stat st {};
    if (::stat(spec.working_dir->c_str(), &st) != 0) {
      return fail("failed to run command: " + IoError::from_errno(errno).text());
    }
  }

  Masker masker(spec.mask_values, spec.use_detectors);
  std::optional<LiveLines> live_out;
  std::optional<LiveLines> live_err;
  if (sink) {
    live_out.emplace(0, *sink, masker);
    live_err.emplace(1, *sink, masker);
    process.on_output = [&](int stream, std::span<const std::uint8_t> chunk) {
      (stream == 1 ? *live_out : *live_err).add(chunk);
    };
  }

  auto ran = run_process(process, our_env);
  if (!ran) {
    if (ran.error().kind == ProcessError::Kind::kWait) {
      return fail("wait for command: " + ran.error().text(), ChildRunErrorKind::kFailed);
    }
    return fail("failed to run command: " + start_failure(ran.error(), spec));
  }
  wait_while_forwarding();
  CommandOutput& output = *ran;
  result.duration = output.run_time;

  if (output.timed_out) {
    result.exit_code = -1;
    result.timed_out = true;
  } else {
    if (sink && !output.output_left_open) live_out->finish();
    if (sink && !output.error_left_open) live_err->finish();
    if (!output.output_left_open) {
      result.stdout_text = masker.mask(as_text(output.output.span()));
      result.stdout_truncated = output.output_truncated || (sink && live_out->truncated());
    }
    if (!output.error_left_open) {
      result.stderr_text = masker.mask(as_text(output.error.span()));
      result.stderr_truncated = output.error_truncated || (sink && live_err->truncated());
    }
    result.exit_code = output.exit.exited ? output.exit.exit_code : -1;
  }
  if (files && !files->clean()) return unexpected(std::string(kCleanupFailed));
  return result;
}

Result<ProcessResult, std::string> run_child_with_env(
    const RunValues& values, const std::map<std::string, SecretString>& extra,
    const RunnerOptions& options) {
  ChildCommandSpec spec;
  spec.timeout = values.timeout;
  spec.argv = values.argv;
  for (const auto& [name, value] : values.secret_vars)
    spec.secret_vars.emplace(name, value.clone());
  for (const auto& [name, value] : extra) spec.secret_vars.insert_or_assign(name, value.clone());
  spec.pass_env = values.pass_env;
  for (const SecretString& v : values.mask_values) spec.mask_values.push_back(v.clone());
  spec.inherit.assign(kChildEnvAllowList.begin(), kChildEnvAllowList.end());
  spec.working_dir = values.working_dir;
  spec.use_detectors = true;
  auto ran = exec_with_secrets(spec, std::make_shared<TerminalSink>(), options);
  if (!ran) return unexpected(std::move(ran.error().message));
  return std::move(*ran);
}

namespace {

class SystemCommandExecutor final : public CommandExecutor {
 public:
  explicit SystemCommandExecutor(RunnerOptions options) : options_(options) {}

  Result<ExecOutput, std::string> run(const ExecRequest& request) const override {
    ChildCommandSpec spec;
    spec.timeout = request.timeout;
    spec.argv = request.argv;
    for (const auto& [name, value] : request.secret_vars) {
      spec.secret_vars.emplace(name, value.clone());
    }
    for (const auto& [name, content] : request.files) spec.files.emplace(name, content.clone());
    for (const SecretString& v : request.mask_values) {
      if (!v.empty()) spec.mask_values.push_back(v.clone());
    }
    spec.inherit.assign(kChildEnvAllowList.begin(), kChildEnvAllowList.end());
    spec.working_dir = request.working_dir;
    spec.use_detectors = true;
    spec.null_stdin = true;
    auto ran = exec_with_secrets(spec, nullptr, options_);
    if (!ran) return unexpected(std::move(ran.error().message));
    ProcessResult& result = *ran;
    return ExecOutput{std::move(result.stdout_text), std::move(result.stderr_text), result.duration,
                      result.exit_code, result.timed_out};
  }

 private:
  RunnerOptions options_;
};

}  // namespace

std::shared_ptr<CommandExecutor> new_command_executor(RunnerOptions options) {
  return std::make_shared<SystemCommandExecutor>(options);
}

std::int32_t published_child_pid() { return child_pid_slot.load(std::memory_order_acquire); }
std::int32_t published_child_group() { return child_group_slot.load(std::memory_order_acquire); }

void forward_signal_to_child(int signal) { forward_through(child_pid_slot, signal, false); }
void forward_signal_to_child_group(int signal) { forward_through(child_group_slot, signal, true); }

void set_signal_forwarding_active() { forwarding_active.store(true, std::memory_order_release); }
bool signal_forwarding_active() { return forwarding_active.load(std::memory_order_acquire); }

}  // namespace quillbox::platform
