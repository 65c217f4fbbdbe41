#include "cli/commands/audit/audit_views.hpp"

#include <fcntl.h>

#include <cerrno>
#include <charconv>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/go_duration.hpp"
#include "base/go_time.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "cli/commands/agent/table_text.hpp"
#include "cli/commands/audit/audit_log_reading.hpp"
#include "platform/fallback_keyring.hpp"
#include "store/audit/audit_keys.hpp"
#include "store/store_error.hpp"

namespace quillbox::cli {
namespace {

constexpr SinceNanos kNanosPerSecond = 1000000000;
constexpr SinceNanos kNanosPerDay = kNanosPerSecond * 86400;

CommandError as_error(std::string text) { return CommandError(std::move(text)); }

Result<void, CommandError> write_out(std::string_view text) {
  if (!write_stdout(text)) return unexpected(CommandError(IoError::from_errno(errno).text()));
  return {};
}

SinceNanos now_nanos() {
  WallTime now = system_clock().now();
  return static_cast<SinceNanos>(now.seconds) * kNanosPerSecond + now.nanos;
}

std::optional<SinceNanos> record_nanos(std::string_view ts) {
  auto parsed = parse_rfc3339_time(ts);
  if (!parsed) return std::nullopt;
  return static_cast<SinceNanos>(unix_seconds(*parsed)) * kNanosPerSecond + parsed->nanosecond;
}

// The leading "+"/"-" and digits of a day count; nothing without digits or beyond 64 bits.
std::optional<std::int64_t> leading_day_count(std::string_view text) {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  std::size_t end = at;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == at) return std::nullopt;
  std::int64_t days = 0;
  std::string_view digits = text.substr(at, end - at);
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), days);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return text[0] == '-' ? -days : days;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The listing form with Go's HTML-safe escapes; the five characters occur only inside strings.
std::string records_json(const std::vector<store::LogEntry>& records) {
  std::string out = store::serialize_audit_record(records);
  replace_all(out, "&", "\\u0026");
  replace_all(out, "<", "\\u003c");
  replace_all(out, ">", "\\u003e");
  replace_all(out, "\u2028", "\\u2028");
  replace_all(out, "\u2029", "\\u2029");
  return out + "\n";
}

// write_padded_column: the column's width and one separating space, at least one space.
std::string padded(std::string_view text, std::size_t width) {
  return pad_column(text, width) + " ";
}

// An agent name becomes part of a file name in the vault directory.
bool is_safe_agent_name(std::string_view name) {
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name != "." && name != "..";
}

}  // namespace

std::optional<SinceNanos> parse_since_duration(std::string_view text) {
  if (!text.empty() && text.back() == 'd') {
    auto days = leading_day_count(text.substr(0, text.size() - 1));
    if (!days) return std::nullopt;
    return static_cast<SinceNanos>(*days) * kNanosPerDay;
  }
  if (text == "0" || text == "+0" || text == "-0") return SinceNanos{0};
  auto nanos = parse_go_duration_nanos(text);
  if (!nanos) return std::nullopt;
  return SinceNanos{*nanos};
}

bool audit_log_since_filter(bool failed, std::optional<SinceNanos> lower_bound,
                            const store::LogEntry& record) {
  if (failed && record.ok) return false;
  if (!lower_bound) return true;
  auto at = record_nanos(record.ts);
  return at && *at >= *lower_bound;
}

CommandResult run_audit_log(const VaultSelection& vault, const AuditLogOptions& options,
                            const Environment& env) {
  std::optional<std::string> home = env.get("HOME");
  if (!home || home->empty() || !is_valid_utf8(*home)) {
    return unexpected(CommandError("cannot determine home directory"));
  }
  if (!is_safe_agent_name(options.agent)) return unexpected(CommandError("invalid agent name"));
  if (options.tail < 0) return unexpected(CommandError("tail must not be negative"));
  // The log lies where the server writes it: the selected vault, ~/.quillbox by default.
  std::string dir = TRY_MAP(resolve_vault_path(vault, env), as_error);
  std::string path = store::join_vault_path(dir, "audit-" + options.agent + ".log");

  AuditTail tail;
  auto opened = open_file_nofollow(path);
  if (!opened) return unexpected(CommandError("cannot open audit log: " + opened.error().text()));
  if (*opened) {
    auto read = read_audit_tail((*opened)->get(), static_cast<std::size_t>(options.tail));
    if (!read) return unexpected(CommandError("cannot open audit log: " + read.error()));
    tail = std::move(*read);
  }
  if (tail.overlong_lines > 0) {
    // Such a line holds no record this program writes; say so rather than hide it.
    (void)write_stderr("Warning: skipped " + std::to_string(tail.overlong_lines) +
                       " audit log line(s) of 64 KiB or more in " + path + "\n");
  }
  std::optional<SinceNanos> bound;
  if (auto since = parse_since_duration(options.since)) bound = now_nanos() - *since;
  std::vector<store::LogEntry> shown;
  for (store::LogEntry& record : tail.records) {
    if (audit_log_since_filter(options.failed, bound, record)) shown.push_back(std::move(record));
  }

  if (options.json) return write_out(shown.empty() ? std::string("null\n") : records_json(shown));
  if (shown.empty()) return write_out("No audit entries found.\n");
  std::string out = padded("TIME", 20) + padded("AGENT", 12) + padded("ACTION", 20) +
                    padded("TRANSPORT", 10) + padded("STATUS", 8) + "PATH\n";
  out += std::string(90, '-') + "\n";
  for (const store::LogEntry& record : shown) {
    out += padded(record.ts.substr(0, std::min<std::size_t>(record.ts.size(), 20)), 20);
    out += padded(record.agent, 12);
    out += padded(truncate_with_ellipsis(record.action, 20, 17), 20);
    out += padded(record.transport, 10);
    out += padded(record.ok ? "OK" : "FAIL", 8);
    out += truncate_with_ellipsis(record.path, 30, 27) + "\n";
  }
  out += "\nTotal: " + std::to_string(shown.size()) + " entries\n";
  return write_out(out);
}

namespace {

std::string sanitized_agent_file_part(std::string_view name) {
  std::string out(name);
  for (std::size_t at = out.find(".."); at != std::string::npos; at = out.find("..", at + 1)) {
    out.replace(at, 2, "_");
  }
  for (char& c : out) {
    if (c == '/' || c == '\\') c = '_';
  }
  return out;
}

std::optional<SinceNanos> agent_audit_since(std::string_view typed) {
  std::string_view text = trim_unicode_space(typed);
  if (text.empty()) return std::nullopt;
  if (text == "0" || text == "+0" || text == "-0") return SinceNanos{0};
  if (text.back() == 'd') {
    auto days = leading_day_count(text.substr(0, text.size() - 1));
    if (!days || *days < 0) return std::nullopt;
    return static_cast<SinceNanos>(*days) * kNanosPerDay;
  }
  auto nanos = parse_go_duration(text);
  if (!nanos || *nanos < 0) return std::nullopt;
  return SinceNanos{*nanos};
}

std::string details_of(const store::LogEntry& record) {
  std::string out = record.path;
  if (!record.field.empty()) out += ":" + record.field;
  if (!record.reason.empty()) out += (out.empty() ? "" : " ") + record.reason;
  return out.empty() ? "-" : out;
}

}  // namespace

CommandResult run_agent_audit(const VaultSelection& vault, const AgentAuditOptions& options) {
  std::string dir = TRY_MAP(resolve_vault_path(vault), as_error);
  std::string path =
      store::join_vault_path(dir, "audit-" + sanitized_agent_file_part(options.agent) + ".log");
  auto opened = open_file_nofollow(path);
  if (!opened) return unexpected(CommandError("read audit log: " + opened.error().text()));
  if (!*opened) {
    return write_out("No audit log found for agent " + options.agent + " at " + path + "\n");
  }
  std::optional<std::size_t> keep;
  if (options.limit > 0) keep = static_cast<std::size_t>(options.limit);
  auto records = read_audit_records((*opened)->get(), keep);
  if (!records) return unexpected(CommandError("read audit log: " + records.error()));
  if (records->empty()) {
    return write_out("No audit entries found for agent " + options.agent + ".\n");
  }
  if (auto since = agent_audit_since(options.since)) {
    SinceNanos bound = now_nanos() - *since;
    std::vector<store::LogEntry> kept;
    for (store::LogEntry& record : *records) {
      auto at = record_nanos(record.ts);
      if (at && *at >= bound) kept.push_back(std::move(record));
    }
    *records = std::move(kept);
    if (records->empty()) return write_out("No audit entries match the filter criteria.\n");
  }
  if (options.format == "json") return write_out(records_json(*records));
  std::string out = pad_column("TIMESTAMP", 26) + " " + pad_column("ACTION", 20) + " " +
                    pad_column("OK", 8) + " DETAILS\n";
  for (const store::LogEntry& record : *records) {
    out += pad_column(record.ts, 26) + " " + pad_column(record.action, 20) + " " +
           pad_column(record.ok ? "\u2713" : "\u2717", 8) + " " + details_of(record) + "\n";
  }
  return write_out(out);
}

CommandResult run_audit_export(const VaultSelection& vault, const AuditExportRequest& request) {
  // The logs of the selected vault, where the server writes them (the earlier tool read
  // ~/.quillbox whatever vault was chosen, and so never saw another vault's records).
  std::string dir = TRY_MAP(resolve_vault_path(vault), as_error);
  store::AuditKeySet keys;
  std::string current_kid;
  if (request.verify) {
    auto keyring = platform::open_fallback_keyring();
    if (!keyring) return unexpected(CommandError("load HMAC key: audit keyring unavailable"));
    auto loaded = store::load_audit_verify_keys(dir, *keyring);
    if (!loaded) return unexpected(CommandError(loaded.error()));
    keys = std::move(loaded->keys);
    current_kid = std::move(loaded->current_kid);
  }
  std::string document;
  auto summary =
      store::export_audit_logs(dir, request.options, request.verify, keys, current_kid, document);
  if (!summary) return unexpected(CommandError(summary.error()));
  if (request.output && !request.output->empty()) {
    const std::string& path = *request.output;
    if (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0) {
      if (auto made = ensure_private_dir(path.substr(0, slash)); !made) {
        return unexpected(CommandError("create output directory: " + made.error().text()));
      }
    }
    if (auto written = write_file_atomic(path, document); !written) {
      return unexpected(CommandError("create output file: " + written.error().text()));
    }
  } else {
    TRY(write_out(document));
  }
  (void)write_stderr(store::audit_export_summary_line(*summary));
  return {};
}

CommandResult run_audit_rotate_key(const VaultSelection& vault) {
  std::string dir = TRY_MAP(resolve_vault_path(vault), as_error);
  auto keyring = platform::open_fallback_keyring();
  if (!keyring) return unexpected(CommandError("audit keyring unavailable"));
  auto rotated = store::rotate_audit_key(dir, *keyring);
  if (!rotated) return unexpected(CommandError("rotate HMAC key: " + rotated.error().message));
  std::string out = "New key: " + store::audit_key_id(rotated->key.span()) + " (first 4 bytes)\n";
  if (rotated->archive_path) {
    out += "HMAC key rotated successfully.\nOld key archived to: " + *rotated->archive_path + "\n";
  } else {
    out +=
        "HMAC key bootstrapped \u2014 no previous key existed, so no archive file was written.\n";
  }
  out += "A new audit log will be started on the next audit write.\n";
  return write_out(out);
}

}  // namespace quillbox::cli
