#include "cli/server/approval_command.hpp"

#include <variant>

#include "base/go_quote.hpp"
#include "base/go_time.hpp"
#include "base/unicode_space.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/vault_paths.hpp"
#include "cli/server/approval_client.hpp"
#include "json/record_reader.hpp"
#include "json/writer.hpp"
#include "yaml/emitter.hpp"

namespace quillbox::cli {
namespace {

using json::JsonError;
using json::JsonReader;

Result<void, JsonError> read_entry(JsonReader& r, ApprovalEntry& entry) {
  static constexpr json::RecordFields<10> kFields{
      {"agent_name", "path", "write", "reason", "created_at", "expires_at", "id", "status",
       "decided_at", "decided_by"},
      {false, false, false, false, false, false, false, false, true, true}};
  return json::read_record(r, "struct ApprovalEntry", kFields,
                           [&](JsonReader& v, std::size_t i) -> Result<void, JsonError> {
                             if (i == 2) {
                               entry.write = TRY(json::read_typed_bool(v));
                               return {};
                             }
                             std::string text = TRY(json::read_typed_string(v));
                             std::string* fields[] = {
                                 &entry.agent_name, &entry.path,       nullptr,
                                 &entry.reason,     &entry.created_at, &entry.expires_at,
                                 &entry.id,         &entry.status,     &entry.decided_at};
                             if (i == 9) {
                               entry.decided_by = std::move(text);
                             } else {
                               *fields[i] = std::move(text);
                             }
                             return {};
                           });
}

Result<void, JsonError> read_outcome(JsonReader& r, ApprovalOutcome& outcome) {
  static constexpr json::RecordFields<4> kFields{{"id", "status", "decided_at", "decided_by"},
                                                 {false, false, true, true}};
  return json::read_record(r, "struct ApprovalOutcome", kFields,
                           [&](JsonReader& v, std::size_t i) -> Result<void, JsonError> {
                             std::string text = TRY(json::read_typed_string(v));
                             if (i == 0) {
                               outcome.id = std::move(text);
                             } else if (i == 1) {
                               outcome.status = std::move(text);
                             } else if (i == 2) {
                               outcome.decided_at = std::move(text);
                             } else {
                               outcome.decided_by = std::move(text);
                             }
                             return {};
                           });
}

template <class T, class Fn>
Result<T, std::string> decode_answer(std::uint16_t status, std::string_view body, Fn read) {
  if (status < 200 || status > 299) return unexpected(approval_server_refusal(status, body));
  T out;
  JsonReader r(body);
  auto decoded = read(r, out);
  if (decoded) decoded = r.finish();
  if (!decoded) return unexpected("decode approval response: " + decoded.error().text());
  return out;
}

void write_entry_json(json::JsonWriter& w, const ApprovalEntry& e) {
  w.begin_object();
  const std::pair<std::string_view, const std::string*> texts[] = {{"agent_name", &e.agent_name},
                                                                   {"path", &e.path}};
  for (const auto& [key, value] : texts) {
    w.key(key);
    w.string(*value);
  }
  w.key("write");
  w.boolean(e.write);
  const std::pair<std::string_view, const std::string*> rest[] = {
      {"reason", &e.reason}, {"created_at", &e.created_at}, {"expires_at", &e.expires_at},
      {"id", &e.id},         {"status", &e.status},         {"decided_at", &e.decided_at}};
  for (const auto& [key, value] : rest) {
    w.key(key);
    w.string(*value);
  }
  if (e.decided_by) {
    w.key("decided_by");
    w.string(*e.decided_by);
  }
  w.end_object();
}

void write_outcome_object(json::JsonWriter& w, const ApprovalOutcome& o) {
  w.begin_object();
  w.key("id");
  w.string(o.id);
  w.key("status");
  w.string(o.status);
  w.key("decided_at");
  w.string(o.decided_at);
  if (o.decided_by) {
    w.key("decided_by");
    w.string(*o.decided_by);
  }
  w.end_object();
}

// "key: value\n" at the indentation, the value rendered as the earlier tool's YAML wrote texts.
void field_line(std::string& out, int indent, std::string_view key, std::string_view text,
                int continuation) {
  yaml::GoYamlEmitter emitter;
  emitter.column = indent + static_cast<std::int64_t>(key.size()) + 2;
  emitter.whitespace = true;
  emitter.indention = false;
  yaml::write_go_yaml_scalar(emitter, text, false, continuation);
  std::string value = std::move(emitter.output);
  if (!value.empty() && value.back() == '\n') value.pop_back();
  out.append(static_cast<std::size_t>(indent), ' ');
  out.append(key);
  out += ": " + value + "\n";
}

void raw_line(std::string& out, int indent, std::string_view key, std::string_view value) {
  out.append(static_cast<std::size_t>(indent), ' ');
  out.append(key);
  out += ": " + std::string(value) + "\n";
}

// The expiry as RFC 3339 without the fraction, its offset kept; the text as received when it
// does not read or cannot be written back.
std::string expiry_text(const std::string& text) {
  auto time = parse_go_time_rfc3339(text);
  if (!time || time->year < 0 || time->year > 9999 || time->offset % 60 != 0) return text;
  GoTime whole = *time;
  whole.nanosecond = 0;
  return format_rfc3339_nano(whole);
}

std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

}  // namespace

Result<std::vector<ApprovalEntry>, std::string> fetch_pending_approvals(std::uint16_t status,
                                                                        std::string_view body) {
  return decode_answer<std::vector<ApprovalEntry>>(
      status, body,
      [](JsonReader& r, std::vector<ApprovalEntry>& entries) -> Result<void, JsonError> {
        static constexpr json::RecordFields<1> kFields{{"requests"}};
        return json::read_record(r, "struct ApprovalList", kFields,
                                 [&](JsonReader& v, std::size_t) -> Result<void, JsonError> {
                                   if (TRY(v.peek_kind()) != json::JsonKind::kArray) {
                                     return unexpected(json::type_error_at_next(v, "a sequence"));
                                   }
                                   TRY(v.begin_array());
                                   for (bool first = true; TRY(v.has_next_element(first));) {
                                     ApprovalEntry entry;
                                     TRY(read_entry(v, entry));
                                     entries.push_back(std::move(entry));
                                   }
                                   return v.end_array();
                                 });
      });
}

Result<ApprovalOutcome, std::string> post_approval_decision(std::uint16_t status,
                                                            std::string_view body) {
  return decode_answer<ApprovalOutcome>(
      status, body, [](JsonReader& r, ApprovalOutcome& outcome) -> Result<void, JsonError> {
        static constexpr json::RecordFields<1> kFields{{"outcome"}};
        return json::read_record(
            r, "struct ApprovalDecision", kFields,
            [&](JsonReader& v, std::size_t) { return read_outcome(v, outcome); });
      });
}

std::string write_approval_list_json(const std::vector<ApprovalEntry>& entries) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.begin_object();
  w.key("requests");
  w.begin_array();
  for (const ApprovalEntry& e : entries) write_entry_json(w, e);
  w.end_array();
  w.end_object();
  return w.take() + "\n";
}

std::string write_approval_outcome_json(const ApprovalOutcome& outcome) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.begin_object();
  w.key("outcome");
  write_outcome_object(w, outcome);
  w.end_object();
  return w.take() + "\n";
}

std::string write_approval_list_yaml(const std::vector<ApprovalEntry>& entries) {
  if (entries.empty()) return "requests: []\n";
  std::string out = "requests:\n";
  for (const ApprovalEntry& e : entries) {
    out += "    - request:\n";
    field_line(out, 8, "agentname", e.agent_name, 12);
    field_line(out, 8, "path", e.path, 12);
    raw_line(out, 8, "write", e.write ? "true" : "false");
    field_line(out, 8, "reason", e.reason, 12);
    raw_line(out, 8, "createdat", e.created_at);
    raw_line(out, 8, "expiresat", e.expires_at);
    field_line(out, 6, "id", e.id, 8);
    field_line(out, 6, "status", e.status, 8);
    raw_line(out, 6, "decidedat", e.decided_at);
    field_line(out, 6, "decidedby", e.decided_by.value_or(""), 8);
  }
  return out;
}

std::string write_approval_outcome_yaml(const ApprovalOutcome& outcome) {
  std::string out = "outcome:\n";
  field_line(out, 4, "id", outcome.id, 8);
  field_line(out, 4, "status", outcome.status, 8);
  raw_line(out, 4, "decidedat", outcome.decided_at);
  field_line(out, 4, "decidedby", outcome.decided_by.value_or(""), 8);
  return out;
}

std::string write_approval_list_text(const std::vector<ApprovalEntry>& entries) {
  if (entries.empty()) return "No pending approval requests.\n";
  auto row = [](std::string_view id, std::string_view agent, std::string_view path,
                std::string_view write, std::string_view status, std::string_view expires) {
    return padded(id, 18) + " " + padded(agent, 20) + " " + padded(path, 32) + " " +
           padded(write, 6) + " " + padded(status, 10) + " " + std::string(expires) + "\n";
  };
  std::string out = row("REQUEST ID", "AGENT", "PATH", "WRITE", "STATUS", "EXPIRES");
  for (const ApprovalEntry& e : entries) {
    out += row(e.id, e.agent_name, e.path, e.write ? "true" : "false", e.status,
               expiry_text(e.expires_at));
  }
  return out;
}

std::string write_approval_outcome_text(const ApprovalOutcome& outcome) {
  return "Approval request " + quote_go_string(outcome.id) + " " + outcome.status + ".\n";
}

CommandResult run_approval_command(const tree::Approval& record, const GlobalOptions& globals) {
  const auto* decide = std::get_if<tree::Approval::Decide>(&record.command);
  if (decide != nullptr && decide->approve == decide->deny) {
    return unexpected(std::string("exactly one of --approve or --deny is required"));
  }
  std::string vault = TRY(resolve_vault_path(VaultSelection{globals.vault, globals.profile}));
  TRY(require_initialized_vault(vault));
  OutputFormat format = OutputFormat::kText;
  if (globals.json || globals.output_text() == "json") {
    format = OutputFormat::kJson;
  } else if (globals.output_text() == "yaml") {
    format = OutputFormat::kYaml;
  }
  std::string text;
  if (decide == nullptr) {
    LocalApprovalAnswer answer =
        TRY(call_local_approval_api(vault, "GET", "/api/v1/local/approvals"));
    auto entries = TRY(fetch_pending_approvals(answer.status, answer.body));
    text = format == OutputFormat::kJson   ? write_approval_list_json(entries)
           : format == OutputFormat::kYaml ? write_approval_list_yaml(entries)
                                           : write_approval_list_text(entries);
  } else {
    std::string path = "/api/v1/local/approvals/" + decide->request_id + "/" +
                       (decide->approve ? "approve" : "deny");
    LocalApprovalAnswer answer = TRY(call_local_approval_api(vault, "POST", path));
    ApprovalOutcome outcome = TRY(post_approval_decision(answer.status, answer.body));
    text = format == OutputFormat::kJson   ? write_approval_outcome_json(outcome)
           : format == OutputFormat::kYaml ? write_approval_outcome_yaml(outcome)
                                           : write_approval_outcome_text(outcome);
  }
  if (globals.quiet) return {};
  (void)write_stdout(text);
  return {};
}

}  // namespace quillbox::cli
