#include "mcp/tools/host_tools.hpp"

#include <algorithm>

#include "base/go_quote.hpp"
#include "core/password.hpp"
#include "mcp/server/render.hpp"
#include "mcp/tools/shaping.hpp"
#include "mcp/tools/tool_search.hpp"
#include "store/entries/field_descriptors.hpp"

namespace quillbox::mcp {
namespace {

// Where the error codes are documented; a setting of the build.
constexpr std::string_view kErrorsDocUrl = "https://orvanel.example/docs/errors";

std::string outside_scope(std::string_view path) {
  return "access denied: path " + quote_debug_string(path) + " outside allowed scope";
}

json::JsonArray string_array(const std::vector<std::string>& items) {
  json::JsonArray out;
  out.reserve(items.size());
  for (const std::string& item : items) out.emplace_back(item);
  return out;
}

json::JsonValue int_value(std::int64_t n) { return json::JsonValue(json::JsonNumber::from_int(n)); }

json::JsonValue quota(std::int64_t used, std::int64_t limit) {
  json::JsonObject out;
  out.append_unchecked("used", int_value(used));
  out.append_unchecked("limit", int_value(limit));
  return json::JsonValue(std::move(out));
}

ToolCallOutcome health(const RuntimeFacts& facts) {
  json::JsonObject payload;
  payload.append_unchecked("server", facts.server_name);
  payload.append_unchecked("status", "healthy");
  payload.append_unchecked("transport", facts.transport);
  payload.append_unchecked("version", facts.server_version);
  return json_tool_result(json::JsonValue(std::move(payload)));
}

ToolCallOutcome whoami(ToolHost& host, const RuntimeFacts& facts) {
  auto entries = host.list_vault_entries_for_tool();
  if (!entries) return call_failure("list entries: " + entries.error());

  json::JsonObject profile;
  profile.append_unchecked("name", facts.agent_name);
  profile.append_unchecked("tier", facts.tier);
  profile.append_unchecked("allowed_paths", string_array(facts.allowed_paths));
  profile.append_unchecked("approval_mode", facts.approval_mode);
  profile.append_unchecked("can_write", facts.can_write);
  profile.append_unchecked("can_run_commands", facts.can_run_commands);
  profile.append_unchecked("can_use_clipboard", facts.can_use_clipboard);
  profile.append_unchecked("can_use_autotype", facts.can_use_autotype);
  profile.append_unchecked("redact_fields",
                           facts.redact_fields ? json::JsonValue(string_array(*facts.redact_fields))
                                               : json::JsonValue());

  json::JsonValue tools;
  if (facts.tool_filter) {
    auto summary = tool_availability_summary(*facts.tool_filter);
    if (!summary) return call_failure(std::move(summary.error()));
    tools = std::move(*summary);
  } else {
    json::JsonArray unavailable;
    for (const UnavailableTool& u : facts.unavailable_tools) {
      json::JsonObject entry;
      entry.append_unchecked("name", u.name);
      entry.append_unchecked("code", u.code);
      entry.append_unchecked("reason", u.reason);
      unavailable.emplace_back(std::move(entry));
    }
    json::JsonObject lists;
    lists.append_unchecked("available", string_array(facts.available_tools));
    lists.append_unchecked("unavailable", std::move(unavailable));
    tools = json::JsonValue(std::move(lists));
  }

  json::JsonObject quotas;
  quotas.append_unchecked("reads_per_hour", quota(facts.reads_used, facts.max_reads_per_hour));
  quotas.append_unchecked("reads_per_day", quota(facts.reads_used, facts.max_reads_per_day));
  quotas.append_unchecked("secrets_per_session",
                          quota(facts.secrets_in_session, facts.max_secrets_in_session));

  json::JsonObject vault;
  vault.append_unchecked("unlocked", facts.vault_unlocked);
  vault.append_unchecked("entries_count",
                         json::JsonValue(json::JsonNumber::from_uint(entries->size())));
  vault.append_unchecked("dir", facts.vault_dir);

  json::JsonObject payload;
  payload.append_unchecked("agent", facts.agent_name);
  payload.append_unchecked("orvanel_version", facts.server_version);
  payload.append_unchecked("profile", std::move(profile));
  payload.append_unchecked("tools", std::move(tools));
  payload.append_unchecked("quotas", std::move(quotas));
  payload.append_unchecked("vault", std::move(vault));
  payload.append_unchecked("cli_alternative_hint",
                           "Use 'quillbox status' for a comprehensive overview.");
  payload.append_unchecked("errors_doc",
                           "See " + std::string(kErrorsDocUrl) + " for error code documentation.");
  payload.append_unchecked(
      "tier_upgrade_hint",
      "Upgrade your agent tier in ~/.quillbox/config.yaml to unlock additional tools.");
  return json_tool_result(json::JsonValue(std::move(payload)));
}

ToolCallOutcome list_entries(ToolHost& host, const RuntimeFacts& facts,
                             const json::JsonValue& arguments) {
  std::string prefix;
  bool include_details = false;
  if (arguments.is_object()) {
    const json::JsonObject& args = arguments.as_object();
    if (const json::JsonValue* p = args.find("prefix"); p && p->is_string())
      prefix = p->as_string();
    if (const json::JsonValue* d = args.find("include_details"); d && d->is_bool()) {
      include_details = d->as_bool();
    }
  }
  if (!path_in_allowed_scope(facts.allowed_paths, prefix))
    return call_failure(outside_scope(prefix));
  auto entries = host.list_vault_entries_for_tool();
  if (!entries) return call_failure("list entries: " + entries.error());
  std::vector<const EntrySummary*> kept;
  for (const EntrySummary& entry : *entries) {
    if (entry.path.starts_with(prefix)) kept.push_back(&entry);
  }
  std::sort(kept.begin(), kept.end(),
            [](const EntrySummary* a, const EntrySummary* b) { return a->path < b->path; });
  json::JsonArray payload;
  for (const EntrySummary* entry : kept) {
    if (!include_details) {
      payload.emplace_back(entry->path);
      continue;
    }
    json::JsonObject details;
    details.append_unchecked("path", render_tool_output(entry->path));
    if (entry->auto_rotate) details.append_unchecked("auto_rotate", true);
    details.append_unchecked("field_count",
                             json::JsonValue(json::JsonNumber::from_uint(entry->field_count)));
    payload.emplace_back(std::move(details));
  }
  return json_tool_result(json::JsonValue(std::move(payload)));
}

ToolCallOutcome get_entry(ToolHost& host, const RuntimeFacts& facts,
                          const json::JsonValue& arguments) {
  auto path = read_string_argument(arguments, "path");
  if (!path) return std::move(path.error());
  if (!path_in_allowed_scope(facts.allowed_paths, *path)) return call_failure(outside_scope(*path));
  auto record = host.load_entry_record_for_tool(*path);
  if (!record) return call_failure("get entry: " + record.error());
  if (!*record) return ToolResult::error("entry not found: " + *path);
  const store::EntryView& view = **record;
  json::JsonObject meta;
  meta.append_unchecked("created", normalize_rfc3339_text(view.created));
  meta.append_unchecked("updated", normalize_rfc3339_text(view.updated));
  meta.append_unchecked("version", int_value(view.version));
  json::JsonObject payload;
  payload.append_unchecked("path", *path);
  payload.append_unchecked("meta", std::move(meta));
  payload.append_unchecked("auto_rotate", view.auto_rotate);
  payload.append_unchecked("field_count",
                           json::JsonValue(json::JsonNumber::from_uint(view.fields.size())));
  payload.append_unchecked("fields", store::describe_entry_fields(view));
  if (view.expires_at) payload.append_unchecked("expires_at", *view.expires_at);
  return json_tool_result(json::JsonValue(std::move(payload)));
}

ToolCallOutcome generate_password(const json::JsonValue& arguments, crypto::RandomSource& random) {
  std::int64_t length = core::kDefaultPasswordLength;
  bool symbols = true;
  if (arguments.is_object()) {
    const json::JsonObject& args = arguments.as_object();
    if (const json::JsonValue* l = args.find("length"); l && l->is_number()) {
      length = truncate_to_int64(l->as_number());
    }
    if (const json::JsonValue* s = args.find("symbols"); s && s->is_bool()) symbols = s->as_bool();
  }
  auto password = core::generate_random_password(length, symbols, random);
  if (!password) return call_failure(password.error().text());
  ToolResult result;
  result.text = std::move(*password);
  return result;
}

ToolCallOutcome orvanel_search(const json::JsonValue& arguments) {
  auto intent = read_string_argument(arguments, "intent");
  if (!intent) {
    return ToolResult::error("missing required argument: " +
                             std::string(intent.error().text.view()));
  }
  std::optional<std::string_view> mode;
  if (arguments.is_object()) {
    const json::JsonValue* r = arguments.as_object().find("return");
    if (r && r->is_string() && (r->as_string() == "names" || r->as_string() == "spec")) {
      mode = r->as_string();
    }
  }
  auto answer = cli_usage_hint(*intent, mode.value_or("spec"));
  if (!answer) return call_failure(std::move(answer.error()));
  return ToolResult::success(*answer);
}

}  // namespace

ToolCallOutcome answer_health(HostCall& call) { return health(call.host.facts()); }

ToolCallOutcome answer_whoami(HostCall& call) { return whoami(call.host, call.host.facts()); }

ToolCallOutcome answer_auth_status(HostCall& call) {
  RuntimeFacts facts = call.host.facts();
  return auth_status(facts, facts.auth_method);
}

ToolCallOutcome answer_list_entries(HostCall& call) {
  return list_entries(call.host, call.host.facts(), call.arguments);
}

ToolCallOutcome answer_get_entry(HostCall& call) {
  return get_entry(call.host, call.host.facts(), call.arguments);
}

ToolCallOutcome answer_generate_password(HostCall& call) {
  return generate_password(call.arguments, call.random);
}

ToolCallOutcome answer_orvanel_search(HostCall& call) { return orvanel_search(call.arguments); }

ToolCallOutcome answer_no_command_executor(HostCall& call) {
  return call_failure(std::string(call.tool) + " has no configured command executor");
}

}  // namespace quillbox::mcp
