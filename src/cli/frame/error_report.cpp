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

std::string twice(std::string_view message) {
  std::string line = error_line(message);
  return line + line;
}

std::string with_newline(std::string_view text) {
  std::string out(text);
  out += '\n';
  return out;
}

void print_one_error_line(std::string_view message) { write_stderr(error_line(message)); }

// Which steps of the shared mapping a mapper takes, in the order they are tried.
struct MapperRules {
  bool reported = true;
  bool not_initialized = true;
  enum class Locked { kNone, kLineAndHint, kOneLine } locked = Locked::kNone;
  bool twice_otherwise = false;  // print_error_line instead of one error line
};

std::uint8_t map_result(const CommandResult& result, const MapperRules& rules) {
  if (result) return 0;
  const std::string& text = result.error();
  if (rules.reported && is_reported_error(text)) return reported_status(text);
  if (auto status = report_classified_error(text)) return *status;
  if (rules.not_initialized && is_not_initialized_error(text)) {
    print_not_initialized_error(text);
    return 3;
  }
  if (text.starts_with(kVaultLockedPrefix)) {
    if (rules.locked == MapperRules::Locked::kLineAndHint) {
      write_stderr(twice(text) + with_newline(kUnlockHint));
      return 4;
    }
    if (rules.locked == MapperRules::Locked::kOneLine) {
      print_one_error_line(text);
      return 4;
    }
  }
  if (rules.twice_otherwise) {
    print_error_line(text);
  } else {
    print_one_error_line(text);
  }
  return 1;
}

}  // namespace

bool write_stderr(std::string_view text) { return write_locked(stderr, text); }
bool write_stdout(std::string_view text) { return write_locked(stdout, text); }

std::string reported_error(std::uint8_t status) {
  return std::string(kReportedMarker) + std::to_string(status);
}

std::string hk_refusal_error(std::uint8_t status, std::string_view message) {
  return std::string(kHkRefusalMarker) + std::to_string(status) + ":" + std::string(message);
}

bool is_reported_error(std::string_view text) { return text.starts_with(kReportedMarker); }
bool is_config_invalid_error(std::string_view text) {
  return text.starts_with(kConfigInvalidPrefix);
}
bool is_not_initialized_error(std::string_view text) {
  return text.starts_with(kNotInitializedPrefix);
}

std::optional<std::uint8_t> parse_status_byte(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

std::uint8_t reported_status(std::string_view text, std::uint8_t fallback) {
  return parse_status_byte(text.substr(kReportedMarker.size())).value_or(fallback);
}

std::optional<HkRefusal> parse_hk_refusal(std::string_view text) {
  if (!text.starts_with(kHkRefusalMarker)) return std::nullopt;
  text.remove_prefix(kHkRefusalMarker.size());
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto status = parse_status_byte(text.substr(0, colon));
  if (!status) return std::nullopt;
  return HkRefusal{*status, std::string(text.substr(colon + 1))};
}

void print_error_line(std::string_view message) { write_stderr(twice(message)); }

void print_not_initialized_error(std::string_view message) {
  std::string_view first = message.substr(0, message.find('\n'));
  if (first.size() < message.size() && first.ends_with('\r')) first.remove_suffix(1);
  write_stderr(twice(first) + with_newline(kQuickStartHint));
}

void print_error_with_find_hint(std::string_view message) {
  write_stderr(with_newline(message) + twice(message) + with_newline(kFindHint));
}

std::string print_error_with_hint(std::uint8_t status, std::string_view message,
                                  std::optional<std::string_view> hint) {
  std::string out = twice(message);
  if (hint) out += with_newline(*hint);
  write_stderr(out);
  return reported_error(status);
}

void print_arg_count_error(std::string_view expected, std::size_t received) {
  std::string message =
      "accepts " + std::string(expected) + " arg(s), received " + std::to_string(received);
  if (!write_stderr(twice(message))) panic("failed printing to stderr");
}

void reject_version_flag() { write_stderr(twice("unknown flag: --version")); }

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

std::optional<std::uint8_t> report_classified_error(std::string_view text, bool touch_id) {
  if (is_config_invalid_error(text)) {
    write_stderr(twice(text) + with_newline(kDoctorHint));
    return 6;
  }
  if (auto refusal = parse_hk_refusal(text)) {
    std::string out = error_line(refusal->message);
    if (refusal->status == 4) out += with_newline(kTouchIdSessionHint);
    write_stderr(out);
    return refusal->status;
  }
  if (text.starts_with(kReadPassphrasePrefix)) {
    write_stderr(twice(text) + with_newline(touch_id ? kTouchIdUnlockHint : kUnlockHint));
    return 4;
  }
  return std::nullopt;
}

std::uint8_t exit_code_from_result(const CommandResult& result) { return map_result(result, {}); }

std::uint8_t exit_code_from_archive_result(const CommandResult& result) {
  return map_result(result, {.twice_otherwise = true});
}

std::uint8_t exit_code_from_passphrase_result(const CommandResult& result) {
  return map_result(result, {.reported = false, .not_initialized = false});
}

std::uint8_t exit_code_from_migration_result(const CommandResult& result) {
  return map_result(result, {.not_initialized = false, .twice_otherwise = true});
}

std::uint8_t exit_code_from_entry_result(const CommandResult& result) {
  return map_result(result, {.locked = MapperRules::Locked::kLineAndHint, .twice_otherwise = true});
}

std::uint8_t report_not_initialized(const CommandResult& result) {
  return map_result(result, {.locked = MapperRules::Locked::kOneLine});
}

std::uint8_t command_result_exit_code(const Result<void, CarriedError>& result) {
  if (result) return 0;
  const CarriedError& error = result.error();
  if (auto status = report_classified_error(error.text)) return *status;
  if (error.status == 3 && is_not_initialized_error(error.text)) {
    print_not_initialized_error(error.text);
    return 3;
  }
  print_error_line(error.text);
  return error.status;
}

}  // namespace quillbox::cli
