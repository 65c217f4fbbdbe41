#include "mcp/tools/entry_tools.hpp"

#include <algorithm>
#include <cctype>

#include "base/go_quote.hpp"
#include "core/gate/gate_mac.hpp"
#include "core/password.hpp"
#include "core/totp.hpp"
#include "gotemplate/library.hpp"
#include "json/go_json.hpp"
#include "json/go_number.hpp"
#include "json/reader.hpp"
#include "mcp/guards/approval.hpp"
#include "mcp/guards/approval_gate.hpp"
#include "mcp/runtime/store_runtime.hpp"
#include "mcp/server/render.hpp"
#include "mcp/tools/shaping.hpp"
#include "mcp/tools/tool_clipboard.hpp"
#include "mcp/tools/tool_writes.hpp"
#include "store/store_clock.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::string_view kQuarantined =
    "entry is in quarantine \u2014 run 'quillbox import review promote' to make it accessible";
constexpr std::string_view kEmptyEntryNotFound = "Entry \"\" not found";
constexpr std::string_view kNoAllowedPaths =
    "access denied: this agent profile has no allowed paths, so no entry is in scope";

std::string outside_scope(std::string_view shown) {
  return "access denied: path " + std::string(shown) + " outside allowed scope";
}

std::optional<std::string> optional_string(const json::JsonValue& arguments, std::string_view key) {
  if (!arguments.is_object()) return std::nullopt;
  const json::JsonValue* v = arguments.as_object().find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

std::string last_segment_or_whole(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view tail = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return std::string(tail.empty() ? path : tail);
}

bool no_scope(const std::vector<std::string>& patterns) {
  for (const std::string& pattern : patterns) {
    if (pattern == "*" || !clean_scope_path(pattern).empty()) return false;
  }
  return true;
}

std::vector<std::string> redact_list(const StoreRuntime& runtime, const store::Entry& entry) {
  const RuntimeFacts& facts = runtime.config().facts;
  std::vector<std::string> list = facts.redact_fields.value_or(std::vector<std::string>{});
  if (entry.secret_meta.type == "payment" && !runtime.config().expose_payment_values) {
    list.insert(list.end(), {"card_number", "cvc", "iban"});
  }
  return list;
}

void redact_data(store::Entry& entry, const std::vector<std::string>& list) {
  for (auto& [name, value] : entry.data) value = redact_entry_fields(name, value, list);
}

json::JsonValue int_value(std::int64_t n) { return json::JsonValue(json::JsonNumber::from_int(n)); }

// The delete and set tools' approval when no guard context is handed in.
std::optional<ToolResult> plain_write_approval(StoreRuntime& runtime, std::string_view tool,
                                               std::string_view path) {
  std::string mode = runtime.approval_mode();
  switch (classify_approval_mode(mode)) {
    case ApprovalDecision::kPass:
      return std::nullopt;
    case ApprovalDecision::kAsk: {
      auto ok = request_approval_and_wait(runtime.config().approval_queue.get(),
                                          runtime.config().facts.agent_name, tool, path,
                                          "agent write requires approval");
      if (!ok) return ToolResult::error(ok.error().message);
      return std::nullopt;
    }
    case ApprovalDecision::kRefuse:
      break;
  }
  if (mode == "deny") {
    return ToolResult::error(std::string(tool) + " denied: approval mode is 'deny'");
  }
  return ToolResult::error(std::string(tool) + " denied: unknown approval mode " +
                           quote_go_string(mode));
}

Result<std::string, std::string> write_time(const StoreRuntime& runtime) {
  auto text = store::format_utc_rfc3339(runtime.now());
  if (!text) return unexpected("format write clock: " + text.error());
  return std::move(*text);
}

// Embeds each field (ascending names) and scans the strings; failures as the caller words them.
struct EmbedFailure {
  std::string text;
  bool scan = false;  // the injection scan refused
};
Result<json::JsonObject, EmbedFailure> embed_fields(const StoreRuntime& runtime,
                                                    const store::Entry& entry,
                                                    std::string_view embed_prefix) {
  const RuntimeFacts& facts = runtime.config().facts;
  json::JsonObject out;
  for (const auto& [name, value] : entry.data) {
    auto embedded = embed_data_field(name, value, *runtime.config().random);
    if (!embedded) return unexpected(EmbedFailure{std::string(embed_prefix) + embedded.error()});
    if (embedded->is_string()) {
      auto scanned = scan_prompt_injection(embedded->as_string(), facts.prompt_injection_mode,
                                           facts.agent_name);
      if (!scanned) return unexpected(EmbedFailure{scanned.error(), true});
      *embedded = json::JsonValue(std::string(scanned->view()));
    }
    out.append_unchecked(name, std::move(*embedded));
  }
  return out;
}

}  // namespace

bool approved_by_person(const ApprovedReadSet* approved) {
  return approved && approved->approval &&
         approved->approval->method != core::ApprovalMethod::kNone;
}

std::string format_empty_segment_refusal(std::string_view path) {
  return "entry path " + quote_go_string(path) +
         ": invalid path: path contains empty segment (double slash)";
}

std::string_view classification_name(std::int32_t level) {
  switch (level) {
    case 0:
      return "public";
    case 1:
      return "internal";
    case 2:
      return "confidential";
    case 3:
      return "secret";
    case 4:
      return "restricted";
    default:
      return "unknown";
  }
}

std::optional<bool> json_value_as_bool(const json::JsonValue& value) {
  if (value.is_bool()) return value.as_bool();
  if (value.is_string()) {
    if (value.as_string() == "true") return true;
    if (value.as_string() == "false") return false;
  }
  return std::nullopt;
}

bool approval_mode_requires_approval(const RuntimeFacts& facts) {
  std::string mode = effective_approval_mode(facts);
  return mode == "prompt" || mode == "deny";
}

ToolCallOutcome handle_delete_entry(StoreRuntime& runtime, const json::JsonValue& arguments,
                                    WriteApprovalContext* approval) {
  const RuntimeFacts& facts = runtime.config().facts;
  if (!facts.can_write) return call_failure("delete operations not permitted for this agent");
  auto path = read_string_argument(arguments, "path");
  if (!path) return std::move(path.error());
  if (!path_in_allowed_scope(facts.allowed_paths, *path)) {
    return call_failure(outside_scope(quote_debug_string(*path)));
  }
  if (approval) {
    auto gate = gate_tool_approval(runtime.guards(), "delete_entry", *path, std::nullopt,
                                   runtime.approval_mode());
    approval->gate_refused = !gate.has_value();
    if (!gate) return ToolResult::error(gate.error());
  } else if (auto refusal = plain_write_approval(runtime, "delete_entry", *path)) {
    return std::move(*refusal);
  }
  auto deleted = commit_tool_delete(runtime, *path);
  if (!deleted) {
    if (deleted.error().entry_not_found) return ToolResult::error(deleted.error().message);
    return call_failure("vault operation failed: " + deleted.error().message);
  }
  return ToolResult::success("Successfully deleted entry: " + *path);
}

ToolCallOutcome handle_fetch(StoreRuntime& runtime, const json::JsonValue& arguments,
                             const ApprovedReadSet* approved) {
  const RuntimeFacts& facts = runtime.config().facts;
  auto id = read_string_argument(arguments, "id");
  if (!id) return std::move(id.error());
  if (!path_in_allowed_scope(facts.allowed_paths, *id)) {
    return ToolResult::error(outside_scope(quote_debug_string(*id)));
  }
  if (is_quarantine_path(*id)) return ToolResult::error(kQuarantined);
  if (!approved) {
    auto record = runtime.adapter().load_entry_record_for_tool(*id);
    if (record && !*record) return ToolResult::error(kEmptyEntryNotFound);
    return std::move(require_approved_call(nullptr, "fetch").error());
  }
  auto read = runtime.adapter().read_approved_entry_for_tool(*approved, *id);
  if (!read) return call_failure("fetch entry: " + read.error());
  if (!*read) return ToolResult::error(kEmptyEntryNotFound);
  store::Entry& entry = (*read)->entry;

  json::JsonObject metadata;
  metadata.append_unchecked("created", normalize_rfc3339_text(entry.meta.created));
  metadata.append_unchecked("type", entry.secret_meta.type);
  metadata.append_unchecked("updated", normalize_rfc3339_text(entry.meta.updated));
  metadata.append_unchecked("version", int_value(entry.meta.version));

  json::JsonObject document;
  document.append_unchecked("id", render_tool_output(*id));
  document.append_unchecked("metadata", std::move(metadata));
  document.append_unchecked("title", render_tool_output(last_segment_or_whole(*id)));
  document.append_unchecked("url", "quillbox://entry/" + render_tool_output(*id));

  bool values_allowed = std::find(facts.available_tools.begin(), facts.available_tools.end(),
                                  "get_entry_value") != facts.available_tools.end() &&
                        facts.can_read_values && !entry.data.empty();
  if (values_allowed) {
    std::vector<std::string> list = redact_list(runtime, entry);
    redact_data(entry, list);
    std::int32_t classification = list.empty() ? entry.classification : 0;
    if (list.empty() && classification > 2 && !runtime.config().auto_unseal) {
      return build_value_handle(*id, entry);
    }
    if (auto taken = take_session_secrets(runtime.secrets_in_session, facts.max_secrets_in_session,
                                          static_cast<std::int64_t>(entry.data.size()));
        !taken) {
      return ToolResult::error(taken.error());
    }
    auto values = embed_fields(runtime, entry, "embed data field: ");
    if (!values) return call_failure(std::move(values.error().text));
    document.append_unchecked("values", std::move(*values));
  }
  json::JsonValue structured(std::move(document));
  ToolCallOutcome outcome = json_tool_result(structured);
  if (outcome) outcome->structured = std::move(structured);
  return outcome;
}

void collect_matching_field_paths(std::vector<std::string>& out, const std::string& field_path,
                                  const json::JsonValue& value, std::string_view query,
                                  const std::vector<std::string>& redact_patterns) {
  if (field_matches_redact_pattern(field_path, redact_patterns)) return;
  if (value.is_object()) {
    for (const json::JsonMember* member : value.as_object().sorted()) {
      std::string child = field_path.empty() ? member->key : field_path + "." + member->key;
      collect_matching_field_paths(out, child, member->value, query, redact_patterns);
    }
    return;
  }
  if (value.is_array()) {
    const json::JsonArray& items = value.as_array();
    for (std::size_t i = 0; i < items.size(); ++i) {
      collect_matching_field_paths(out, field_path + "[" + std::to_string(i) + "]", items[i], query,
                                   redact_patterns);
    }
    return;
  }
  std::string candidate;
  if (value.is_string()) {
    candidate = core::ascii_lowercase(value.as_string());
  } else {
    candidate = json::to_go_json_string(value);
  }
  bool match = !field_path.empty() && candidate.find(query) != std::string::npos;
  std::fill(candidate.begin(), candidate.end(), '\0');
  if (match) out.push_back(field_path);
}

Result<std::vector<SearchMatch>, std::string> find_entries_in_scope(
    StoreRuntime& runtime, std::string_view query, const ApprovedReadSet* approved) {
  const RuntimeFacts& facts = runtime.config().facts;
  if (no_scope(facts.allowed_paths)) return unexpected(std::string(kNoAllowedPaths));
  std::string needle = core::ascii_lowercase(query);
  std::vector<SearchMatch> matches;
  if (!approved) return matches;
  auto entries = runtime.adapter().list_entries_for_scope(*approved);
  if (!entries) return unexpected("find entries: " + entries.error());
  std::vector<std::string> redact = facts.redact_fields.value_or(std::vector<std::string>{});
  for (const EntryFieldView& item : *entries) {
    if (!path_in_allowed_scope(facts.allowed_paths, item.name)) continue;
    if (core::ascii_lowercase(item.name).find(needle) != std::string::npos) {
      matches.push_back({item.name, {"path"}});
      continue;
    }
    std::vector<std::string> fields;
    for (const auto& [name, value] : item.entry.data) {
      collect_matching_field_paths(fields, name, value, needle, redact);
    }
    std::sort(fields.begin(), fields.end());
    if (!fields.empty()) matches.push_back({item.name, std::move(fields)});
  }
  std::stable_sort(matches.begin(), matches.end(),
                   [](const SearchMatch& a, const SearchMatch& b) { return a.path < b.path; });
  return matches;
}

ToolCallOutcome handle_find_entries(StoreRuntime& runtime, const json::JsonValue& arguments,
                                    const ApprovedReadSet* approved) {
  const RuntimeFacts& facts = runtime.config().facts;
  auto query = read_string_argument(arguments, "query");
  if (!query) return std::move(query.error());
  auto scope = parse_scope_argument(arguments);
  if (!scope) return std::move(scope.error());
  std::vector<SearchMatch> matches;
  if (*scope == ScopeMode::kValues) {
    auto found = find_entries_in_scope(runtime, *query, approved);
    if (!found) return call_failure(std::move(found.error()));
    matches = std::move(*found);
  } else {
    if (no_scope(facts.allowed_paths)) return call_failure(std::string(kNoAllowedPaths));
    std::string needle = core::ascii_lowercase(*query);
    auto entries = runtime.adapter().list_vault_entries_for_tool();
    if (!entries) return call_failure("find entries: " + entries.error());
    std::vector<SearchMatch> by_path;
    std::vector<SearchMatch> by_field;
    for (const EntrySummary& entry : *entries) {
      if (!path_in_allowed_scope(facts.allowed_paths, entry.path)) continue;
      if (core::ascii_lowercase(entry.path).find(needle) != std::string::npos) {
        by_path.push_back({entry.path, {"path"}});
        continue;
      }
      std::vector<std::string> fields;
      for (const std::string& name : entry.field_names) {
        if (core::ascii_lowercase(name).find(needle) != std::string::npos) fields.push_back(name);
      }
      std::sort(fields.begin(), fields.end());
      fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
      if (!fields.empty()) by_field.push_back({entry.path, std::move(fields)});
    }
    auto by_name = [](const SearchMatch& a, const SearchMatch& b) { return a.path < b.path; };
    std::stable_sort(by_path.begin(), by_path.end(), by_name);
    std::stable_sort(by_field.begin(), by_field.end(), by_name);
    matches = std::move(by_path);
    for (SearchMatch& m : by_field) matches.push_back(std::move(m));
  }
  json::JsonArray answer;
  for (const SearchMatch& match : matches) {
    json::JsonObject item;
    item.append_unchecked("Path", render_tool_output(match.path));
    json::JsonArray fields;
    for (const std::string& field : match.fields) fields.emplace_back(field);
    item.append_unchecked("Fields", std::move(fields));
    answer.emplace_back(std::move(item));
  }
  json::GoJsonFormatter w;
  w.value(json::JsonValue(std::move(answer)), json::MemberOrder::kAsStored);
  return ToolResult::success(w.buffer());
}

ToolCallOutcome handle_search(StoreRuntime& runtime, const json::JsonValue& arguments,
                              const ApprovedReadSet* approved) {
  auto query = read_string_argument(arguments, "query");
  if (!query) return std::move(query.error());
  auto found = find_entries_in_scope(runtime, *query, approved);
  if (!found) return call_failure(std::move(found.error()));
  json::JsonArray results;
  for (const SearchMatch& match : *found) {
    std::string joined;
    for (const std::string& field : match.fields) {
      if (!joined.empty()) joined += ", ";
      joined += field;
    }
    json::JsonObject item;
    item.append_unchecked("content", "Matching fields: " + joined);
    item.append_unchecked("id", render_tool_output(match.path));
    item.append_unchecked("title", render_tool_output(last_segment_or_whole(match.path)));
    item.append_unchecked("url", "quillbox://entry/" + render_tool_output(match.path));
    results.emplace_back(std::move(item));
  }
  json::JsonValue list(results);
  ToolResult result = ToolResult::success(json::to_go_json_string(list));
  json::JsonObject structured;
  structured.append_unchecked("results", std::move(list));
  result.structured = json::JsonValue(std::move(structured));
  return result;
}

ToolCallOutcome build_value_handle(std::string_view path, const store::Entry& entry) {
  std::string field = entry.data.empty() ? std::string() : entry.data.begin()->first;
  json::JsonObject handle;
  handle.append_unchecked("classification", std::string(classification_name(entry.classification)));
  handle.append_unchecked("handle", "op://" + std::string(path) + "/" + field);
  handle.append_unchecked("note", "Use secret_unseal tool to reveal the value");
  handle.append_unchecked("usage", value_usage_hint(path, field));
  return json_tool_result(json::JsonValue(std::move(handle)));
}

ToolCallOutcome handle_get_entry_value(StoreRuntime& runtime, const json::JsonValue& arguments,
                                       const ApprovedReadSet* approved) {
  const RuntimeFacts& facts = runtime.config().facts;
  auto path = read_string_argument(arguments, "path");
  if (!path) return std::move(path.error());
  if (!path_in_allowed_scope(facts.allowed_paths, *path)) {
    return call_failure(outside_scope(*path));
  }
  if (is_quarantine_path(*path)) return ToolResult::error(kQuarantined);
  if (!approved) {
    auto record = runtime.adapter().load_entry_record_for_tool(*path);
    if (record && !*record) return ToolResult::error("entry not found: " + *path);
    return std::move(require_approved_call(nullptr, "get_entry_value").error());
  }
  auto read = runtime.adapter().read_approved_entry_for_tool(*approved, *path);
  if (!read) return call_failure("get entry: " + read.error());
  if (!*read) return ToolResult::error("entry not found: " + *path);
  store::Entry& entry = (*read)->entry;

  std::vector<std::string> list = redact_list(runtime, entry);
  redact_data(entry, list);
  if (!list.empty()) {
    entry.secret_meta = store::SecretMetadata{};
    entry.classification = 0;
  } else if (entry.classification > 2 && !runtime.config().auto_unseal) {
    return build_value_handle(*path, entry);
  }
  if (auto taken = take_session_secrets(runtime.secrets_in_session, facts.max_secrets_in_session,
                                        static_cast<std::int64_t>(entry.data.size()));
      !taken) {
    return ToolResult::error(taken.error());
  }
  auto data = embed_fields(runtime, entry, "");
  if (!data) {
    if (data.error().scan) return ToolResult::error(data.error().text);
    return call_failure(std::move(data.error().text));
  }

  json::JsonObject meta;
  meta.append_unchecked("created", entry.meta.created);
  meta.append_unchecked("updated", entry.meta.updated);
  meta.append_unchecked("version", int_value(entry.meta.version));
  if (!entry.meta.tags.empty()) {
    json::JsonArray tags;
    for (const std::string& tag : entry.meta.tags) tags.emplace_back(tag);
    meta.append_unchecked("tags", std::move(tags));
  }
  json::JsonObject secret_meta;
  if (!entry.secret_meta.type.empty()) secret_meta.append_unchecked("type", entry.secret_meta.type);
  if (!entry.secret_meta.usage_hint.empty()) {
    secret_meta.append_unchecked("usage_hint", render_tool_output(entry.secret_meta.usage_hint));
  }
  if (entry.secret_meta.auto_rotate) secret_meta.append_unchecked("auto_rotate", true);
  if (entry.secret_meta.expires_at) {
    secret_meta.append_unchecked("expires_at", *entry.secret_meta.expires_at);
  }
  json::JsonObject answer;
  if (entry.classification != 0)
    answer.append_unchecked("classification", int_value(entry.classification));
  answer.append_unchecked("data", std::move(*data));
  answer.append_unchecked("meta", std::move(meta));
  answer.append_unchecked("secret_meta", std::move(secret_meta));
  return json_tool_result(json::JsonValue(std::move(answer)));
}

ToolCallOutcome handle_sanitize_output(const json::JsonValue& arguments) {
  auto text = read_string_argument(arguments, "text");
  if (!text) return std::move(text.error());
  std::string sanitized = render_tool_output(*text);
  json::JsonObject answer;
  answer.append_unchecked("original_length",
                          json::JsonValue(json::JsonNumber::from_uint(text->size())));
  answer.append_unchecked("sanitized", sanitized);
  answer.append_unchecked("sanitized_length",
                          json::JsonValue(json::JsonNumber::from_uint(sanitized.size())));
  answer.append_unchecked("was_modified", sanitized != *text);
  return json_tool_result(json::JsonValue(std::move(answer)));
}

std::optional<std::string> validate_totp_json_params(std::string_view algorithm,
                                                     std::int64_t digits, std::int64_t period) {
  if (!algorithm.empty()) {
    std::string upper(algorithm);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper != "SHA1" && upper != "SHA256" && upper != "SHA512") {
      return "invalid TOTP algorithm " + quote_go_string(algorithm) +
             ": must be SHA1, SHA256, or SHA512";
    }
  }
  if (digits != 0 && digits != 6 && digits != 8) {
    return "invalid TOTP digits " + std::to_string(digits) + ": must be 6 or 8";
  }
  if (period < 0 || period > 3600) {
    return "invalid TOTP period " + std::to_string(period) + ": must be 1-3600 seconds";
  }
  return std::nullopt;
}

namespace {

std::int64_t number_member(const json::JsonObject& object, std::string_view key) {
  const json::JsonValue* v = object.find(key);
  if (!v || !v->is_number()) return 0;
  return truncate_to_int64(v->as_number());
}

std::string_view go_type_name(const json::JsonValue& value) {
  if (value.is_bool()) return "bool";
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  return "array";
}

// The totp field's value: the parsed object (or null), or the refusal.
Result<json::JsonValue, std::string> parse_totp_value(std::string_view text) {
  auto parsed = json::parse_json(text);
  if (!parsed) return unexpected("invalid TOTP JSON: " + parsed.error().text());
  if (parsed->is_null()) return std::move(*parsed);
  if (!parsed->is_object()) {
    return unexpected("invalid TOTP JSON: json: cannot unmarshal " +
                      std::string(go_type_name(*parsed)) +
                      " into Go value of type map[string]interface {}");
  }
  const json::JsonObject& object = parsed->as_object();
  const json::JsonValue* algorithm = object.find("algorithm");
  std::string algorithm_text = algorithm && algorithm->is_string() ? algorithm->as_string() : "";
  if (auto invalid = validate_totp_json_params(algorithm_text, number_member(object, "digits"),
                                               number_member(object, "period"))) {
    return unexpected("invalid TOTP: " + *invalid);
  }
  return std::move(*parsed);
}

ToolResult weak_password_refusal(const core::PasswordStrength& strength) {
  json::JsonObject answer;
  answer.append_unchecked("entropy", strength.entropy == 0
                                         ? int_value(0)
                                         : json::JsonValue(json::JsonNumber::from_text(
                                               json::format_go_float64(strength.entropy))));
  answer.append_unchecked("message", strength.message +
                                         " \u2014 re-call with force:true to store this password "
                                         "(the entry will be tagged as weak)");
  if (!strength.missing.empty()) {
    json::JsonArray missing;
    for (const std::string& m : strength.missing) missing.emplace_back(m);
    answer.append_unchecked("missing", std::move(missing));
  }
  answer.append_unchecked("weak", true);
  json::GoJsonFormatter w;
  w.value(json::JsonValue(std::move(answer)), json::MemberOrder::kSorted);
  return ToolResult::error(w.buffer());
}

}  // namespace

ToolCallOutcome handle_set_entry_field(StoreRuntime& runtime, const json::JsonValue& arguments,
                                       WriteApprovalContext* approval) {
  const RuntimeFacts& facts = runtime.config().facts;
  if (!facts.can_write) return call_failure("write operations not permitted for this agent");
  auto path = read_string_argument(arguments, "path");
  if (!path) return std::move(path.error());
  auto field = read_string_argument(arguments, "field");
  if (!field) return std::move(field.error());
  auto value = read_string_argument(arguments, "value");
  if (!value) return std::move(value.error());
  SecretString secret_value{std::string_view(*value)};
  std::fill(value->begin(), value->end(), '\0');
  if (!path_in_allowed_scope(facts.allowed_paths, *path)) {
    return call_failure(outside_scope(*path));
  }
  if (approval) {
    auto gate = gate_tool_approval(runtime.guards(), "set_entry_field", *path,
                                   std::string_view(*field), runtime.approval_mode());
    approval->gate_refused = !gate.has_value();
    if (!gate) return ToolResult::error(gate.error());
  } else if (auto refusal = plain_write_approval(runtime, "set_entry_field", *path)) {
    return std::move(*refusal);
  }
  bool force = false;
  if (arguments.is_object()) {
    if (const json::JsonValue* f = arguments.as_object().find("force")) {
      force = json_value_as_bool(*f).value_or(false);
    }
  }
  json::JsonValue stored;
  if (*field == "totp") {
    auto parsed = parse_totp_value(secret_value.view());
    if (!parsed) return ToolResult::error(parsed.error());
    stored = std::move(*parsed);
  } else {
    if (*field == "password" && !force) {
      core::PasswordStrength strength = core::check_password_strength(secret_value.view());
      if (strength.weak) return weak_password_refusal(strength);
    }
    stored = json::JsonValue(std::string(secret_value.view()));
  }
  auto time = write_time(runtime);
  if (!time) return call_failure(std::move(time.error()));
  auto written = write_entry_field_with_commit(runtime, *path, *field, std::move(stored), *time);
  if (!written) return call_failure("vault operation failed: " + written.error());
  return ToolResult::success("Set " + *path + "." + *field + " = ***");
}

ToolCallOutcome handle_generate_template(const json::JsonValue& arguments) {
  auto type = optional_string(arguments, "template_type");
  if (!type) return ToolResult::error("template_type is required");
  std::string name = optional_string(arguments, "name").value_or("app");
  if (auto output = optional_string(arguments, "output_path"); output && !output->empty()) {
    return ToolResult::error("output_path is not supported by this runtime");
  }
  const json::JsonValue* dry_run = arguments.as_object().find("dry_run");
  if (!dry_run || !dry_run->is_bool() || !dry_run->as_bool()) {
    return ToolResult::error(
        "generate_template non-dry-run secret release is not supported by this runtime");
  }
  gotemplate::TemplateRefs refs;
  if (const json::JsonValue* r = arguments.as_object().find("secret_refs"); r && r->is_object()) {
    for (const json::JsonMember* member : r->as_object().sorted()) {
      if (member->value.is_string()) refs[member->key] = member->value.as_string();
    }
  }
  auto rendered = gotemplate::render_template_dry_run(*type, name, refs);
  if (!rendered) return ToolResult::error("render template: " + rendered.error().message);
  auto wrapped = wrap_data_block("rendered_template", *rendered);
  if (!wrapped) return call_failure("embed rendered template: " + wrapped.error());
  return ToolResult::success(render_tool_output(*wrapped));
}

ToolCallOutcome handle_generate_totp(StoreRuntime& runtime, const json::JsonValue& arguments,
                                     bool with_clipboard, const ApprovedReadSet* approved) {
  const RuntimeFacts& facts = runtime.config().facts;
  auto path = read_string_argument(arguments, "path");
  if (!path) return std::move(path.error());
  if (!path_in_allowed_scope(facts.allowed_paths, *path)) {
    return call_failure(outside_scope(*path));
  }
  if (!approved) {
    auto record = runtime.adapter().load_entry_record_for_tool(*path);
    if (record && !*record) return ToolResult::error("entry not found: " + *path);
    return std::move(require_approved_call(nullptr, "generate_totp").error());
  }
  std::string destination = optional_string(arguments, "destination")
                                .value_or(facts.can_use_clipboard  ? "clipboard"
                                          : facts.can_use_autotype ? "autotype"
                                                                   : "return");
  bool return_code = false;
  if (const json::JsonValue* r = arguments.as_object().find("return_code"); r && r->is_bool()) {
    return_code = r->as_bool();
  }
  auto read = runtime.adapter().read_approved_entry_for_tool(*approved, *path);
  if (!read) return call_failure("get entry: " + read.error());
  if (!*read) return ToolResult::error("entry not found: " + *path);
  const json::JsonValue* totp = (*read)->entry.data.find("totp");
  const json::JsonValue* secret =
      totp && totp->is_object() ? totp->as_object().find("secret") : nullptr;
  if (!secret || !secret->is_string() || secret->as_string().empty()) {
    return call_failure("entry " + *path + " does not have TOTP configuration");
  }
  const json::JsonObject& object = totp->as_object();
  std::string algorithm = "SHA1";
  if (const json::JsonValue* a = object.find("algorithm");
      a && a->is_string() && !a->as_string().empty()) {
    algorithm = a->as_string();
  }
  auto int32_member = [&](std::string_view key, std::int32_t fallback) {
    const json::JsonValue* v = object.find(key);
    if (!v || !v->is_number() || !v->as_number().is_integer()) return fallback;
    auto n = json::parse_int64_text(v->as_number().text());
    if (!n || *n < INT32_MIN || *n > INT32_MAX) return fallback;
    return static_cast<std::int32_t>(*n);
  };
  std::int32_t digits = int32_member("digits", 6);
  std::int32_t period = int32_member("period", 30);
  WallTime now = runtime.now();
  if (now.seconds < 0) {
    return call_failure("failed to generate TOTP code: time is before the Unix epoch");
  }
  auto code = core::totp_code(secret->as_string(), algorithm, digits, period, now.seconds);
  if (!code) return call_failure("failed to generate TOTP code: " + code.error());

  if (destination == "clipboard") {
    if (!facts.can_use_clipboard) {
      return call_failure("clipboard operations not permitted for this agent");
    }
    if (!approved_by_person(approved) && approval_mode_requires_approval(facts)) {
      return call_failure(
          "generate_totp denied: approval required but clipboard mode does not support approval");
    }
    if (!with_clipboard || !runtime.config().clipboard) {
      return ToolResult::refused(Refusal::kArgument, "clipboard not available");
    }
    auto seconds = copy_totp_to_clipboard(runtime, code->code);
    if (!seconds) return ToolResult::error(seconds.error());
    json::JsonObject answer;
    answer.append_unchecked("clipboard_clears_in", int_value(*seconds));
    answer.append_unchecked("destination", "clipboard");
    answer.append_unchecked("success", true);
    return json_tool_result(json::JsonValue(std::move(answer)));
  }
  if (destination == "autotype") {
    if (facts.can_use_autotype) {
      return ToolResult::refused(Refusal::kArgument, "autotype not available on this platform");
    }
    return call_failure("autotype operations not permitted for this agent");
  }
  if (destination == "return") {
    if (!return_code) {
      return ToolResult::refused(Refusal::kArgument,
                                 "return_code must be true when destination is \"return\"");
    }
    if (!approved_by_person(approved) && !facts.can_read_values) {
      std::string mode = effective_approval_mode(facts);
      if (mode == "prompt") {
        return ToolResult::refused(
            Refusal::kApproval,
            "generate_totp_return requires approval but no TTY or GUI dialog available");
      }
      if (mode == "deny") {
        return ToolResult::refused(Refusal::kApproval,
                                   "generate_totp_return denied: approval mode is 'deny'");
      }
    }
    auto expiry = store::format_utc_rfc3339(WallTime{code->step_end, 0});
    if (!expiry) return call_failure("format TOTP expiry: " + expiry.error());
    json::JsonObject answer;
    answer.append_unchecked("code", code->code);
    answer.append_unchecked("expires_at", *expiry);
    answer.append_unchecked("period", int_value(code->period));
    return json_tool_result(json::JsonValue(std::move(answer)));
  }
  return ToolResult::refused(Refusal::kArgument, "invalid destination \"" + destination +
                                                     "\": must be clipboard, autotype, or return");
}

ToolCallOutcome store_secure_input_value(StoreRuntime& runtime, std::string_view path,
                                         std::string_view field, std::string_view value) {
  auto time = write_time(runtime);
  if (!time) return call_failure(std::move(time.error()));
  auto written = write_entry_field_with_commit(runtime, path, field,
                                               json::JsonValue(std::string(value)), *time);
  if (!written) return call_failure("vault operation failed: " + written.error());
  return ToolResult::success("Securely stored " + std::string(path) + "." + std::string(field) +
                             " = *** (value hidden from agent)");
}

}  // namespace quillbox::mcp
