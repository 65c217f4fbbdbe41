#include "cli/frame/error_report.hpp"

#include <cstdio>

#include "base/panic.hpp"
#include "json/writer.hpp"

namespace quillbox::cli {
namespace {

bool write_locked(std::FILE* stream, std::string_view text) {
  flockfile(stream);
  bool ok = fwrite_unlocked(text.data(), 1, text.size(), stream) == text.size() &&
            fflush_unlocked(stream) == 0;
  funlockfile(stream);
  return ok;
}

std::string error_line(std::string_view message) {
  std::string line = "Error: ";
  line += message;
  line += '\n';
  return line;
}

std::string with_newline(std::string_view text) {
  std::string out(text);
  out += '\n';
  return out;
}

// Which steps of the shared mapping a mapper takes, in the order they are tried.
struct MapperRules {
  bool not_initialized = true;
  enum class Locked { kNone, kWithUnlockHint, kPlain } locked = Locked::kNone;
};

// The error's line, then its own hint when it has one.
void print_general(const CommandError& error) {
  write_stderr(error_text(error.message, error.hint));
}

std::uint8_t map_result(const CommandResult& result, const MapperRules& rules) {
  if (result) return 0;
  const CommandError& error = result.error();
  if (error.reported) return error.exit_code;
  if (auto status = report_classified_error(error)) return *status;
  if (rules.not_initialized && error.kind == CommandErrorKind::kNotInitialized) {
    print_not_initialized_error(error.message);
    return 3;
  }
  if (error.kind == CommandErrorKind::kVaultLocked) {
    if (rules.locked == MapperRules::Locked::kWithUnlockHint) {
      // A refusal that knows why the vault stayed locked carries its own hint.
      std::string_view hint = error.hint ? std::string_view(*error.hint) : kUnlockHint;
      write_stderr(error_line(error.message) + with_newline(hint));
      return 4;
    }
    if (rules.locked == MapperRules::Locked::kPlain) {
      print_error_line(error.message);
      return 4;
    }
  }
  print_general(error);
  return error.kind == CommandErrorKind::kGeneral ? error.exit_code : 1;
}

}  // namespace

bool write_stderr(std::string_view text) { return write_locked(stderr, text); }
bool write_stdout(std::string_view text) { return write_locked(stdout, text); }

CommandResult as_command_result(Result<void, std::string> result) {
  if (result) return {};
  return unexpected(CommandError(std::move(result.error())));
}

void print_error_line(std::string_view message) { write_stderr(error_line(message)); }

std::string error_text(std::string_view message, std::optional<std::string_view> hint) {
  std::string out = error_line(message);
  if (hint) out += with_newline(*hint);
  return out;
}

void print_not_initialized_error(std::string_view message) {
  std::string_view first = message.substr(0, message.find('\n'));
  if (first.size() < message.size() && first.ends_with('\r')) first.remove_suffix(1);
  write_stderr(error_text(first, kQuickStartHint));
}

void print_error_with_find_hint(std::string_view message) {
  write_stderr(error_text(message, kFindHint));
}

CommandError print_error_with_hint(std::uint8_t status, std::string_view message,
                                   std::optional<std::string_view> hint) {
  write_stderr(error_text(message, hint));
  return CommandError::already_reported(status);
}

void print_arg_count_error(std::string_view expected, std::size_t received) {
  std::string message =
      "accepts " + std::string(expected) + " arg(s), received " + std::to_string(received);
  if (!write_stderr(error_line(message))) panic("failed printing to stderr");
}

void reject_version_flag() { print_error_line("unknown flag: --version"); }

std::string flat_error_json(std::string_view code, std::optional<std::uint8_t> exit_code,
                            std::string_view message) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.begin_object();
  w.key("code");
  w.string(code);
  if (exit_code) {
    w.key("exit_code");
    w.unsigned_integer(*exit_code);
  }
  w.key("message");
  w.string(message);
  w.key("ok");
  w.boolean(false);
  w.key("schema_version");
  w.integer(1);
  w.end_object();
  return w.take();
}

void print_usage_error(std::string_view message, bool json) {
  if (json) {
    write_stdout(flat_error_json("invalid_value", 9, message) + "\n");
  } else {
    write_stderr("Error: invalid_value: " + with_newline(message));
  }
}

std::optional<std::uint8_t> report_classified_error(const CommandError& error, bool touch_id) {
  if (error.reported) return std::nullopt;
  switch (error.kind) {
    case CommandErrorKind::kConfigInvalid:
      write_stderr(error_text(error.message, kDoctorHint));
      return 6;
    case CommandErrorKind::kHardenedRefusal: {
      std::optional<std::string_view> hint;
      if (error.exit_code == 4) hint = kTouchIdSessionHint;
      write_stderr(error_text(error.message, hint));
      return error.exit_code;
    }
    case CommandErrorKind::kPassphraseRead:
      write_stderr(error_text(error.message, touch_id ? kTouchIdUnlockHint : kUnlockHint));
      return 4;
    default:
      return std::nullopt;
  }
}

std::uint8_t exit_code_from_result(const CommandResult& result) { return map_result(result, {}); }

std::uint8_t exit_code_from_passphrase_result(const CommandResult& result) {
  return map_result(result, {.not_initialized = false});
}

std::uint8_t exit_code_from_entry_result(const CommandResult& result) {
  return map_result(result, {.locked = MapperRules::Locked::kWithUnlockHint});
}

std::uint8_t report_not_initialized(const CommandResult& result) {
  return map_result(result, {.locked = MapperRules::Locked::kPlain});
}

std::uint8_t command_result_exit_code(const CommandResult& result) {
  if (result) return 0;
  const CommandError& error = result.error();
  if (error.reported) return error.exit_code;
  if (auto status = report_classified_error(error)) return *status;
  if (error.kind == CommandErrorKind::kNotInitialized && error.exit_code == 3) {
    print_not_initialized_error(error.message);
    return 3;
  }
  print_general(error);
  // A locked vault ends with 1 here, as every text error did.
  return error.kind == CommandErrorKind::kVaultLocked ? 1 : error.exit_code;
}

}  // namespace quillbox::cli
