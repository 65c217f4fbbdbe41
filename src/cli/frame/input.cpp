#include "cli/frame/input.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "base/panic.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/global_options.hpp"
#include "cli/frame/shared_routines.hpp"
#include "cli/frame/unlock_policy.hpp"
#include "platform/terminal.hpp"

namespace quillbox::cli {
namespace {

constexpr std::size_t kLineBuffer = 4096;
// A hung-up terminal answers every read with end of input at once; a person pressing the
// end-of-input key does not come close to this many in a row.
constexpr int kRapidEndsOfInput = 64;
constexpr auto kRapidEndOfInput = std::chrono::milliseconds(5);

struct SharedReader {
  std::mutex mutex;
  SecretBytes buffer;
  std::size_t position = 0;
  std::size_t filled = 0;
};

SharedReader& shared_reader() {
  static SharedReader reader;
  return reader;
}

std::atomic<bool> pipe_warning_considered{false};

// Standard input on a descriptor of our own, numbered 3 or higher, closed on exec.
Result<UniqueFd, IoError> duplicate_stdin() {
  int fd = fcntl(0, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return unexpected(IoError::from_errno(errno));
  return UniqueFd(fd, real_file_ops());
}

// The terminal layer's "{text} (os error {n})" in Go's words: the number dropped and the first
// letter lower-cased.
std::string go_wording(std::string text) {
  std::size_t os = text.find(" (os error");
  if (os != std::string::npos) text.resize(os);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

std::string read_error(std::string_view label, std::string_view reason) {
  return "read " + std::string(label) + ": " + std::string(reason);
}

SecretString trimmed_text(const SecretBytes& bytes) {
  SecretString text = utf8_lossy_secret(as_text(bytes.span()));
  std::string_view trimmed = trim_unicode_space(text.view());
  return SecretString(trimmed);
}

std::optional<std::string> env_text(const Environment& env, const char* name) {
  auto value = env.get(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// The terminal of standard input itself, through the one terminal layer, with echo off.
Result<platform::TerminalHandle, std::string> quiet_terminal() {
  const char* name = ttyname(0);
  std::optional<platform::TerminalHandle> terminal =
      name != nullptr ? platform::open_terminal_at(name) : std::nullopt;
  if (!terminal) return unexpected(go_wording(IoError::from_errno(ENOTTY).text()));
  if (auto quiet = platform::disable_echo(*terminal); !quiet) {
    return unexpected(go_wording(quiet.error()));
  }
  return std::move(*terminal);
}

// One line from the terminal: backspace honoured, carriage returns dropped.
Result<SecretBytes, std::string> read_terminal_line(platform::TerminalHandle terminal,
                                                    std::string_view label) {
  SecretBytes line;
  line.reserve(kLineBuffer);
  std::optional<std::string> failure;
  int rapid = 0;
  std::optional<std::chrono::steady_clock::time_point> last_end;
  while (true) {
    std::uint8_t byte = 0;
    ssize_t n = ::read(terminal.fd(), &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = go_wording(IoError::from_errno(errno).text());
      break;
    }
    if (n == 0) {
      auto now = std::chrono::steady_clock::now();
      rapid = last_end && now - *last_end <= kRapidEndOfInput ? rapid + 1 : 0;
      last_end = now;
      if (rapid >= kRapidEndsOfInput) {
        if (line.empty()) failure = "EOF";
        break;
      }
      continue;
    }
    if (byte == '\n') break;
    if (byte == '\r') continue;
    if (byte == 0x08) {
      if (!line.empty()) line.resize(line.size() - 1);
      continue;
    }
    line.push_back(byte);
  }
  platform::restore_terminal_mode(terminal);
  write_stderr("\n");
  if (failure) return unexpected(read_error(label, *failure));
  return line;
}

void warn_non_terminal(std::string_view label, const Environment& env) {
  if (quiet_switch() || no_pipe_warning_switch()) return;
  if (auto value = env_text(env, "QUILLBOX_NO_PIPE_WARNING"); value && !env_flag_is_off(*value)) {
    return;
  }
  if (pipe_warning_considered.exchange(true)) return;
  std::string warning = "Reading " + std::string(label) +
                        " from a non-TTY source \u2014 the producing process may expose it in "
                        "'ps' or audit logs. Prefer 'quillbox unlock'.\n";
  if (!write_stderr(warning)) panic("failed printing to stderr");
}

// One line of standard input read byte by byte: what follows the line feed stays unread.
Result<SecretBytes, std::string> read_unshared_line(std::string_view label) {
  auto fd = duplicate_stdin();
  if (!fd) return unexpected(read_error(label, fd.error().text()));
  SecretBytes line;
  line.reserve(kLineBuffer);
  while (true) {
    std::uint8_t byte = 0;
    ssize_t n = ::read(fd->get(), &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (line.empty()) return unexpected(read_error(label, IoError::from_errno(errno).text()));
      return line;
    }
    if (n == 0) {
      if (line.empty()) return unexpected(read_error(label, "EOF"));
      return line;
    }
    if (byte == '\n') return line;
    line.push_back(byte);
  }
}

Result<SecretBytes, std::string> read_shared_line(std::string_view label) {
  auto line = read_stdin_raw();
  if (!line) return unexpected(read_error(label, line.error().text()));
  if (line->bytes.empty() && line->end_of_input) return unexpected(read_error(label, "EOF"));
  return std::move(line->bytes);
}

bool allowed_by_variable(const Environment& env) {
  auto value = env.get("QUILLBOX_ALLOW_ENV_PASSPHRASE");
  return value && (*value == "1" || *value == "yes" || *value == "true");
}

bool env_passphrase_usable(const UnlockPolicy& policy, const Environment& env) {
  std::optional<bool> allow;
  bool disable = false;
  if (policy.security) {
    allow = policy.security->allow_env_passphrase;
    disable = policy.security->disable_env_passphrase;
  }
  // Disabling wins over every way of allowing, QUILLBOX_ALLOW_ENV_PASSPHRASE included.
  if (disable) return false;
  if (allow && *allow) return true;
  return allowed_by_variable(env);
}

// QUILLBOX_PASSPHRASE when it is set, UTF-8 and not empty.
std::optional<SecretString> env_passphrase(const Environment& env) {
  auto value = env.get("QUILLBOX_PASSPHRASE");
  if (!value) return std::nullopt;
  std::optional<SecretString> passphrase;
  if (!value->empty() && is_valid_utf8(*value)) passphrase.emplace(std::string_view(*value));
  secure_wipe(value->data(), value->size());
  return passphrase;
}

}  // namespace

Result<StdinLine, IoError> read_stdin_raw() {
  SharedReader& reader = shared_reader();
  std::lock_guard lock(reader.mutex);
  if (reader.buffer.empty()) reader.buffer.resize(kLineBuffer);
  UniqueFd fd = TRY(duplicate_stdin());
  StdinLine line;
  while (true) {
    std::uint8_t* begin = reader.buffer.data() + reader.position;
    std::size_t available = reader.filled - reader.position;
    std::size_t take = available;
    for (std::size_t i = 0; i < available; ++i) {
      if (begin[i] == '\n') {
        take = i + 1;
        break;
      }
    }
    line.bytes.append(begin, take);
    secure_wipe(begin, take);
    reader.position += take;
    if (take > 0 && line.bytes.view().back() == '\n') return line;
    reader.position = reader.filled = 0;
    ssize_t n = ::read(fd.get(), reader.buffer.data(), reader.buffer.size());
    while (n < 0 && errno == EINTR)
      n = ::read(fd.get(), reader.buffer.data(), reader.buffer.size());
    if (n < 0 && line.bytes.empty()) return unexpected(IoError::from_errno(errno));
    if (n <= 0) {
      line.end_of_input = true;
      return line;
    }
    reader.filled = static_cast<std::size_t>(n);
  }
}

std::optional<SecretString> read_stdin_to_string() {
  auto line = read_stdin_raw();
  if (!line || line->bytes.empty()) return std::nullopt;
  return utf8_lossy_secret(as_text(line->bytes.span()));
}

std::string prompt_label(std::string_view prompt) {
  std::string_view label = trim_unicode_space(prompt);
  while (label.ends_with(':')) label.remove_suffix(1);
  return std::string(trim_unicode_space(label));
}

Result<SecretString, std::string> read_prompt_line(std::string_view prompt, bool use_shared_reader,
                                                   const Environment& env) {
  // Echo goes off before the prompt appears, so that nothing typed at once is ever shown.
  std::optional<Result<platform::TerminalHandle, std::string>> terminal;
  if (isatty(0)) terminal.emplace(quiet_terminal());
  flockfile(stderr);
  bool written = fwrite_unlocked(prompt.data(), 1, prompt.size(), stderr) == prompt.size();
  bool flushed = written && fflush_unlocked(stderr) == 0;
  int flush_errno = errno;
  funlockfile(stderr);
  if (!written) panic("failed printing to stderr");
  if (!flushed) return unexpected("prompt: " + IoError::from_errno(flush_errno).text());

  std::string label = prompt_label(prompt);
  Result<SecretBytes, std::string> line = [&]() -> Result<SecretBytes, std::string> {
    if (terminal) {
      if (!*terminal) return unexpected(read_error(label, terminal->error()));
      return read_terminal_line(std::move(**terminal), label);
    }
    warn_non_terminal(label, env);
    return use_shared_reader ? read_shared_line(label) : read_unshared_line(label);
  }();
  if (!line) return unexpected(std::move(line.error()));
  return trimmed_text(*line);
}

bool read_env_passphrase(std::string_view config_text, const Environment& env) {
  if (!env_passphrase(env)) return false;
  auto policy = parse_unlock_policy(config_text);
  return policy && env_passphrase_usable(*policy, env);
}

void warn_env_passphrase(const Environment& env) {
  if (quiet_switch()) return;
  if (auto value = env_text(env, "QUILLBOX_NO_ENV_WARNING"); value && !env_flag_is_off(*value)) {
    return;
  }
  if (!write_stderr("QUILLBOX_PASSPHRASE is active \u2014 environment passphrases are visible in "
                    "process listings and crash dumps.\n")) {
    panic("failed printing to stderr");
  }
}

Result<SecretString, sync::OpenError> obtain_vault_passphrase(std::string_view config_text,
                                                              bool interactive,
                                                              bool sessions_shared,
                                                              const Environment& env) {
  using sync::OpenError;
  using sync::OpenErrorKind;
  auto policy = parse_unlock_policy(config_text);
  if (!policy) return unexpected("parse unlock policy: " + policy.error());
  if (std::optional<SecretString> passphrase = env_passphrase(env)) {
    if (env_passphrase_usable(*policy, env)) {
      warn_env_passphrase(env);
      return std::move(*passphrase);
    }
    bool turned_off = policy->security && policy->security->disable_env_passphrase;
    if (!interactive) {
      if (turned_off) {
        return unexpected(OpenError(OpenErrorKind::kEnvPassphraseTurnedOff,
                                    "vault locked: QUILLBOX_PASSPHRASE is set but env passphrase "
                                    "unlock is disabled by security.disable_env_passphrase"));
      }
      return unexpected(OpenError(OpenErrorKind::kEnvPassphraseDisabled,
                                  "vault locked: QUILLBOX_PASSPHRASE is set but env passphrase "
                                  "unlock is disabled"));
    }
    if (!quiet_switch()) {
      write_stderr(turned_off
                       ? "QUILLBOX_PASSPHRASE is set but ignored: this vault's config.yaml sets "
                         "security.disable_env_passphrase: true.\n"
                       : "QUILLBOX_PASSPHRASE is set but ignored: env passphrase unlock is "
                         "disabled. Set QUILLBOX_ALLOW_ENV_PASSPHRASE=1 or "
                         "security.allow_env_passphrase: true in config.yaml to allow it.\n");
    }
  }
  if (interactive) {
    auto typed = read_prompt_line("Passphrase: ", false, env);
    if (!typed) {
      return unexpected(
          OpenError(OpenErrorKind::kPassphraseRead, "read passphrase: " + typed.error()));
    }
    return std::move(*typed);
  }
  if (sessions_shared) {
    return unexpected(OpenError(OpenErrorKind::kLocked,
                                "vault locked: run 'quillbox unlock' first (for headless/CI see "
                                "security.allow_env_passphrase)"));
  }
  return unexpected(OpenError(
      OpenErrorKind::kLocked,
      "vault locked: 'quillbox unlock' sessions are shared across processes only through a "
      "Secret Service keyring (GNOME Keyring or KWallet) in this D-Bus session; start one, or for "
      "headless/CI set security.allow_env_passphrase: true / QUILLBOX_ALLOW_ENV_PASSPHRASE=1"));
}

}  // namespace quillbox::cli
