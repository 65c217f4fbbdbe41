#include "store/audit/audit_export.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include "base/files.hpp"
#include "base/go_duration.hpp"
#include "base/go_time.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "json/go_json.hpp"
#include "store/audit/audit_files.hpp"
#include "store/audit/audit_keys.hpp"
#include "store/store_error.hpp"

namespace quillbox::store {
namespace {

// A log is at most its rotation size plus one record; this only stops a stray huge file from
// exhausting memory.
constexpr std::uint64_t kLogReadLimit = std::uint64_t{1} << 30;
constexpr GoDurationNanos kNanosPerSecond = 1000000000;
constexpr GoDurationNanos kSecondsPerDay = 86400;

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) decode_utf8(text, pos);
  return count;
}

// The first n characters of the text.
std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) decode_utf8(text, pos);
  return text.substr(0, pos);
}

// Left-aligned in width characters; a longer text is kept whole.
void append_padded(std::string& out, std::string_view text, std::size_t width) {
  out.append(text);
  for (std::size_t n = char_count(text); n < width; ++n) out.push_back(' ');
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The agent a directory entry belongs to, or empty.
std::string agent_of_entry(std::string_view name) {
  if (!name.starts_with(kAuditLogPrefix)) return {};
  if (name.size() > 10 && name.ends_with(kAuditLogSuffix)) {
    return std::string(name.substr(kAuditLogPrefix.size(),
                                   name.size() - kAuditLogPrefix.size() - kAuditLogSuffix.size()));
  }
  std::string_view rest = name.substr(kAuditLogPrefix.size());
  std::size_t at = rest.find(".log.rotated.");
  if (at == std::string_view::npos) return {};
  return std::string(rest.substr(0, at));
}

Result<std::vector<std::string>, std::string> agents_to_export(const std::string& dir,
                                                               std::string_view agent,
                                                               FileOps& ops) {
  if (!agent.empty() && agent != "all") {
    if (agent.find('/') != std::string_view::npos || agent.find('\\') != std::string_view::npos ||
        agent == "." || agent == "..") {
      return unexpected(std::string("invalid agent name"));
    }
    return std::vector<std::string>{std::string(agent)};
  }
  auto names = list_directory_names(dir, ops);
  if (!names) {
    return unexpected(std::string(names.error().on_entry ? "read audit directory entry: "
                                                         : "read audit directory: ") +
                      names.error().io.text());
  }
  std::set<std::string> agents;
  for (const std::string& name : *names) {
    std::string found = agent_of_entry(utf8_lossy(name));
    if (!found.empty()) agents.insert(std::move(found));
  }
  return std::vector<std::string>(agents.begin(), agents.end());
}

struct SourcedRecord {
  LogEntry record;
  std::string source_file;
};

// The agent's records in chain order: its rotated files by name, then the live log.
Result<std::vector<SourcedRecord>, std::string> load_agent(const std::string& dir,
                                                           const std::string& agent, FileOps& ops) {
  auto fail = [&](const std::string& text) { return "load agent " + agent + ": " + text; };
  std::string live = audit_log_name(agent);
  auto names = list_directory_names(dir, ops);
  if (!names) return unexpected(fail(names.error().io.text()));
  std::vector<std::string> files;
  for (std::string& name : *names) {
    if (name == live || is_rotated_log_name(name, live)) files.push_back(std::move(name));
  }
  std::sort(files.begin(), files.end(), [&](const std::string& a, const std::string& b) {
    if ((a == live) != (b == live)) return b == live;
    return a < b;
  });
  std::vector<SourcedRecord> records;
  for (const std::string& name : files) {
    auto content = read_file_bounded(join_vault_path(dir, name), kLogReadLimit, ops);
    if (!content) {
      const SafeFileError& e = content.error();
      return unexpected(fail(e.is_not_regular_file() ? e.text() : e.io.text()));
    }
    if (!*content) continue;  // removed since the listing
    std::string source = is_valid_utf8(name) ? name : std::string();
    AuditRecordReader reader(**content);
    while (std::optional<LogEntry> record = reader.next()) {
      records.push_back({std::move(*record), source});
    }
  }
  return records;
}

// The window in nanoseconds, or nothing when the text does not read as one.
std::optional<GoDurationNanos> since_window(std::string_view since) {
  if (since.ends_with('d')) {
    std::string_view number = since.substr(0, since.size() - 1);
    bool plus = number.starts_with('+');
    if (plus) number.remove_prefix(1);
    if (number.empty() || number.starts_with('+') || (plus && number.starts_with('-'))) {
      return std::nullopt;
    }
    std::int64_t days = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), days);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return days * kSecondsPerDay * kNanosPerSecond;
  }
  if (auto nanos = parse_go_duration_nanos(since)) return GoDurationNanos{*nanos};
  return std::nullopt;
}

json::OrderedJson row_json(const AuditExportRow& row) {
  json::OrderedJson::Members members = audit_record_members(row.record);
  auto text = [&](std::string_view name, const std::string& value) {
    if (!value.empty()) members.emplace_back(std::string(name), json::OrderedJson::leaf(value));
  };
  text("verify_status", row.verify_status);
  text("redacted_path", row.redacted_path);
  members.emplace_back("original_index",
                       json::OrderedJson::leaf(json::JsonNumber::from_uint(row.original_index)));
  text("source_file", row.source_file);
  return json::OrderedJson::object(std::move(members));
}

// Go's indented encoding, with its HTML-safe escapes, and a final line feed.
void render_json(const AuditExportSummary& summary, const AuditExportOptions& options,
                 std::string_view action, std::string& out) {
  json::OrderedJson::Members doc;
  if (summary.rows.empty()) {
    doc.emplace_back("entries", json::OrderedJson::leaf(json::JsonValue()));
  } else {
    json::OrderedJson::Items rows;
    for (const AuditExportRow& row : summary.rows) rows.push_back(row_json(row));
    doc.emplace_back("entries", json::OrderedJson::list(std::move(rows)));
  }
  auto count = [](std::uint64_t n) {
    return json::OrderedJson::leaf(json::JsonNumber::from_uint(n));
  };
  doc.emplace_back("total", count(summary.rows.size()));
  if (summary.verified != 0) doc.emplace_back("verified", count(summary.verified));
  if (summary.legacy != 0) doc.emplace_back("legacy", count(summary.legacy));
  if (summary.tampered != 0) doc.emplace_back("tampered", count(summary.tampered));
  doc.emplace_back("agent", json::OrderedJson::leaf(options.agent));
  if (!action.empty()) doc.emplace_back("action", json::OrderedJson::leaf(std::string(action)));
  if (!options.since.empty()) doc.emplace_back("since", json::OrderedJson::leaf(options.since));
  if (options.failed_only) doc.emplace_back("failed_only", json::OrderedJson::leaf(true));
  json::write_go_json_indented(json::OrderedJson::object(std::move(doc)), 0, out);
  out.push_back('\n');
}

std::string counts_suffix(const AuditExportSummary& summary) {
  if (summary.verified == 0 && summary.tampered == 0) return {};
  return " (verified: " + std::to_string(summary.verified) +
         ", legacy: " + std::to_string(summary.legacy) +
         ", tampered: " + std::to_string(summary.tampered) + ")";
}

void render_table(const AuditExportSummary& summary, std::string& out) {
  if (summary.rows.empty()) {
    out += "No audit entries found.\n";
    return;
  }
  auto columns = [&out](std::string_view time, std::string_view agent, std::string_view action,
                        std::string_view transport, std::string_view status,
                        std::string_view path) {
    append_padded(out, time, 20);
    out.push_back(' ');
    append_padded(out, agent, 12);
    out.push_back(' ');
    append_padded(out, action, 20);
    out.push_back(' ');
    append_padded(out, transport, 10);
    out.push_back(' ');
    append_padded(out, status, 8);
    out.push_back(' ');
    out.append(path);
    out.push_back('\n');
  };
  columns("TIME", "AGENT", "ACTION", "TRANSPORT", "STATUS", "PATH");
  out.append(90, '-');
  out.push_back('\n');
  for (const AuditExportRow& row : summary.rows) {
    const LogEntry& r = row.record;
    std::string_view status = !row.verify_status.empty() ? std::string_view(row.verify_status)
                              : r.ok                     ? "OK"
                                                         : "FAIL";
    const std::string& path = row.redacted_path.empty() ? r.path : row.redacted_path;
    columns(first_chars(r.ts, 20), r.agent, truncate_with_dots(r.action, 20), r.transport, status,
            truncate_with_dots(path, 30));
  }
  out += "\nTotal: " + std::to_string(summary.rows.size()) + " entries" + counts_suffix(summary) +
         "\n";
}

}  // namespace

std::string legacy_audit_directory(std::string_view home) {
  return join_vault_path(home, ".quillbox");
}

bool audit_record_since_filter(std::string_view since, std::string_view ts, WallTime now) {
  std::optional<GoDurationNanos> window = since_window(since);
  if (!window) return true;
  auto time = parse_rfc3339_time(ts);
  if (!time) return false;
  GoDurationNanos instant =
      GoDurationNanos{unix_seconds(*time)} * kNanosPerSecond + time->nanosecond;
  GoDurationNanos current = GoDurationNanos{now.seconds} * kNanosPerSecond + now.nanos;
  return instant >= current - *window;
}

std::string truncate_with_dots(std::string_view text, std::size_t width) {
  if (char_count(text) <= width) return std::string(text);
  std::string out(first_chars(text, width >= 3 ? width - 3 : 0));
  out += "...";
  return out;
}

Result<AuditExportSummary, std::string> export_audit_logs(std::string_view audit_dir,
                                                          const AuditExportOptions& options,
                                                          bool verify, const AuditKeySet& keys,
                                                          std::string_view current_kid,
                                                          std::string& out, FileOps& ops,
                                                          const SessionClock& clock) {
  std::string dir(audit_dir);
  if (auto made = create_dirs_nofollow(dir, 0777, ops); !made) {
    return unexpected("create audit directory: " + made.error().message);
  }
  std::string_view action = trim_unicode_space(options.action);
  std::vector<std::string> agents = TRY(agents_to_export(dir, options.agent, ops));

  AuditExportSummary summary;
  for (const std::string& agent : agents) {
    std::vector<SourcedRecord> records = TRY(load_agent(dir, agent, ops));
    std::vector<AuditStatus> statuses;
    if (verify) {
      std::vector<LogEntry> chain;
      chain.reserve(records.size());
      for (const SourcedRecord& r : records) chain.push_back(r.record);
      statuses = verify_audit_chain(chain, keys, current_kid).statuses;
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
      LogEntry& record = records[i].record;
      if (options.failed_only && record.ok) continue;
      if (!action.empty() && record.action != action) continue;
      AuditExportRow row;
      if (verify) row.verify_status = audit_status_text(statuses[i]);
      if (options.redact_paths) {
        row.redacted_path = redact_audit_path(record.path);
        record.path.clear();
      }
      row.record = std::move(record);
      row.source_file = std::move(records[i].source_file);
      row.original_index = i;
      summary.rows.push_back(std::move(row));
    }
  }

  if (!options.since.empty()) {
    WallTime now = clock.now();
    std::erase_if(summary.rows, [&](const AuditExportRow& row) {
      return !audit_record_since_filter(options.since, row.record.ts, now);
    });
  }
  for (const AuditExportRow& row : summary.rows) {
    if (row.verify_status == "verified") ++summary.verified;
    if (row.verify_status == "legacy") ++summary.legacy;
    if (row.verify_status == "tampered") ++summary.tampered;
  }
  std::stable_sort(
      summary.rows.begin(), summary.rows.end(),
      [](const AuditExportRow& a, const AuditExportRow& b) { return a.record.ts < b.record.ts; });

  std::string format = ascii_lower(options.format);
  std::string document;
  if (format == "table" || format == "text") {
    render_table(summary, document);
  } else if (format == "json") {
    render_json(summary, options, action, document);
  } else {
    return unexpected("unsupported export format: " + options.format);
  }
  out += document;
  return summary;
}

std::string audit_export_summary_line(const AuditExportSummary& summary) {
  return "Exported " + std::to_string(summary.rows.size()) + " audit entries" +
         counts_suffix(summary) + "\n";
}

Result<AuditVerifyKeys, std::string> load_audit_verify_keys(std::string_view vault_dir,
                                                            core::KeyringBackend& keyring,
                                                            crypto::RandomSource& random,
                                                            FileOps& ops) {
  auto key = create_audit_key(vault_dir, keyring, random, ops);
  if (!key) return unexpected("load HMAC key: " + key.error().message);
  AuditVerifyKeys result;
  result.current_kid = audit_key_id(key->span());
  result.keys.emplace(result.current_kid, std::move(*key));
  return result;
}

Result<void, std::string> write_audit_export_file(const std::string& path,
                                                  std::string_view document, FileOps& ops) {
  if (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash != 0) {
    if (auto made = ensure_private_dir(path.substr(0, slash), ops); !made) {
      return unexpected("create output directory: " + made.error().text());
    }
  }
  if (auto written = write_file_atomic(path, document, ops); !written) {
    return unexpected("create output file: " + written.error().text());
  }
  return {};
}

}  // namespace quillbox::store
