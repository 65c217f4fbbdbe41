#include "mcp/runtime/value_release.hpp"

#include "base/go_quote.hpp"
#include "core/gate/setting_reports.hpp"
#include "core/secret_ref.hpp"
#include "mcp/server/settings.hpp"
#include "mcp/tools/shaping.hpp"
#include "mcp/tools/tool_table.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::string_view kQuarantined =
    "entry is in quarantine \u2014 run 'quillbox import review promote' to make it accessible";

std::string outside_scope_text(std::string_view quoted_path) {
  return "access denied: path " + std::string(quoted_path) + " outside allowed scope";
}

ToolCallOutcome refuse_result(std::string_view text) { return ToolResult::error(text); }
ToolCallOutcome refuse_call(std::string text) { return call_failure(std::move(text)); }
ToolCallOutcome outside_scope_result(std::string_view quoted_path) {
  return ToolResult::refused(Refusal::kOutsideScope, outside_scope_text(quoted_path));
}
ToolCallOutcome outside_scope_call(std::string_view quoted_path) {
  return call_failure(outside_scope_text(quoted_path), Refusal::kOutsideScope);
}

std::optional<std::string> string_argument(const json::JsonValue& arguments, std::string_view key) {
  if (!arguments.is_object()) return std::nullopt;
  const json::JsonValue* value = arguments.as_object().find(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->as_string();
}

// What a single-entry tool needs approved, once its early refusals are passed.
struct Planned {
  core::AccessOperation operation = core::AccessOperation::kReveal;
  std::string path;
  std::string description;
  std::optional<std::string> field;
};

using Plan = std::variant<NoValueGate, ToolCallOutcome, Planned>;

Plan plan_fetch(const RuntimeFacts& facts, const json::JsonValue& arguments,
                core::AccessOperation operation) {
  auto id = string_argument(arguments, "id");
  if (!id) return NoValueGate{};
  if (!path_in_allowed_scope(facts.allowed_paths, *id)) {
    return outside_scope_result(quote_debug_string(*id));
  }
  if (is_quarantine_path(*id)) return refuse_result(kQuarantined);
  return Planned{operation, *id, "fetch a secret over MCP", std::nullopt};
}

Plan plan_entry_value(const RuntimeFacts& facts, const json::JsonValue& arguments) {
  auto path = string_argument(arguments, "path");
  if (!path) return NoValueGate{};
  if (!path_in_allowed_scope(facts.allowed_paths, *path)) {
    return outside_scope_call(quote_debug_string(*path));
  }
  if (is_quarantine_path(*path)) return refuse_result(kQuarantined);
  if (auto refusal = check_get_entry_value_approval_mode(facts)) return std::move(*refusal);
  auto field = string_argument(arguments, "field");
  core::AccessOperation kind =
      field ? core::AccessOperation::kReveal : core::AccessOperation::kRevealEntry;
  return Planned{kind, *path, "read a secret value over MCP", field};
}

Plan plan_totp(const RuntimeFacts& facts, const json::JsonValue& arguments,
               core::AccessOperation operation) {
  auto path = string_argument(arguments, "path");
  if (!path) return NoValueGate{};
  if (!path_in_allowed_scope(facts.allowed_paths, *path)) {
    return outside_scope_call(quote_debug_string(*path));
  }
  return Planned{operation, *path, "generate a one-time code over MCP", std::nullopt};
}

Plan plan_handle(const RuntimeFacts& facts, const json::JsonValue& arguments,
                 core::AccessOperation operation) {
  auto handle = string_argument(arguments, "handle");
  if (!handle) return NoValueGate{};
  auto parsed = core::parse_op_secret_ref(*handle);
  if (!parsed) return refuse_result("invalid handle format: " + *handle);
  if (!parsed->field) return refuse_result("secret_unseal requires a field handle");
  if (!path_in_allowed_scope(facts.allowed_paths, parsed->entry_path)) {
    return outside_scope_call(quote_debug_string(parsed->entry_path));
  }
  return Planned{operation, parsed->entry_path, "unseal a secret handle over MCP", parsed->field};
}

Plan plan_single_entry(const RuntimeFacts& facts, ValueTarget target,
                       const json::JsonValue& arguments, core::AccessOperation operation) {
  switch (target) {
    case ValueTarget::kFetchId:
      return plan_fetch(facts, arguments, operation);
    case ValueTarget::kEntryValue:
      return plan_entry_value(facts, arguments);
    case ValueTarget::kTotpEntry:
      return plan_totp(facts, arguments, operation);
    case ValueTarget::kHandleEntry:
      return plan_handle(facts, arguments, operation);
    case ValueTarget::kClipboard: {
      auto request = check_clipboard_request(facts, arguments);
      if (!request) return std::move(request.error());
      return Planned{operation, request->path, "copy a secret to the clipboard over MCP",
                     "password"};
    }
    case ValueTarget::kAutotype: {
      auto request = check_autotype_request(facts, arguments);
      if (!request) return std::move(request.error());
      return Planned{operation, request->path, "autotype a secret over MCP", request->field};
    }
    case ValueTarget::kNone:
    case ValueTarget::kValueSearch:
    case ValueTarget::kScopedSearch:
      // The command, API, web-search, payment, share and auth tools are approved by their own
      // flows; the searches are planned by gate_value_access_tool.
      return NoValueGate{};
  }
  return NoValueGate{};
}

ValueGateOutcome ask_gate(ToolHost& host, const RuntimeFacts& facts, std::string_view tool,
                          ToolApprovalRequest request) {
  ToolValueGate* gate = host.value_gate();
  if (gate && gate->switched_on() && facts.approval_mode == "deny") return NoValueGate{};
  if (request.targets.empty()) return NoValueGate{};
  std::string name(tool);
  if (!gate) {
    return ToolCallOutcome(ToolResult::error(
        name +
        " requires an approved call: value access on this vault needs an approval "
        "(design \u00a75.4)"));
  }
  auto approved = gate->request_approval(request);
  if (approved) return std::move(*approved);
  if (approved.error() == GateRefusal::kApprovalUnavailable) {
    return ToolCallOutcome(ToolResult::refused(
        Refusal::kApproval, core::approval_unavailable_message(facts.vault_dir)));
  }
  return ToolCallOutcome(ToolResult::refused(
      Refusal::kApproval, name +
                              " refused: " + std::string(gate_refusal_message(approved.error())) +
                              " (" + std::string(gate_refusal_code(approved.error())) + ")"));
}

}  // namespace

ValueGateOutcome gate_value_access_tool(ToolHost& host, std::string_view tool,
                                        const json::JsonValue& arguments) {
  const ToolRow* row = find_tool_row(tool);
  if (!row) return NoValueGate{};
  std::optional<core::AccessOperation> operation = row->access;
  bool value_search = row->value_target == ValueTarget::kValueSearch;
  if (row->value_target == ValueTarget::kScopedSearch) {
    auto scope = string_argument(arguments, "scope");
    if (!scope || *scope != "values") return NoValueGate{};
    operation = core::AccessOperation::kSearchValues;
    value_search = true;
  }
  if (!operation) return NoValueGate{};
  RuntimeFacts facts = host.facts();
  ToolApprovalRequest request;
  request.agent_name = facts.agent_name;
  request.allowed_paths = facts.allowed_paths;
  request.operation = *operation;

  if (value_search) {
    auto query = string_argument(arguments, "query");
    if (!query) return NoValueGate{};
    if (facts.approval_mode == "deny") {
      return ToolCallOutcome(ToolResult::refused(
          Refusal::kApproval, std::string(tool) + " denied: approval mode is 'deny'"));
    }
    bool any_scope = false;
    for (const std::string& pattern : facts.allowed_paths) {
      if (pattern == "*" || !clean_scope_path(pattern).empty()) any_scope = true;
    }
    if (!any_scope) return NoValueGate{};
    auto targets = host.read_value_access_targets(facts.allowed_paths);
    if (!targets) return ToolCallOutcome(discovery_refusal(tool, targets.error()));
    request.targets = std::move(*targets);
    request.description = "search secret values over MCP";
    return ask_gate(host, facts, tool, std::move(request));
  }

  Plan plan = plan_single_entry(facts, row->value_target, arguments, *operation);
  if (std::holds_alternative<NoValueGate>(plan)) return NoValueGate{};
  if (auto* refusal = std::get_if<ToolCallOutcome>(&plan)) return std::move(*refusal);
  Planned& planned = std::get<Planned>(plan);
  auto bytes = host.read_entry_bytes_for_tool(planned.path);
  if (!bytes) return ToolCallOutcome(call_failure(std::move(bytes.error())));
  if (!*bytes) return NoValueGate{};
  request.operation = planned.operation;
  request.description = std::move(planned.description);
  request.field = std::move(planned.field);
  request.targets.push_back(ValueAccessTarget{planned.path, false, crypto::sha256(**bytes)});
  return ask_gate(host, facts, tool, std::move(request));
}

std::optional<ToolResult> check_get_entry_value_approval_mode(const RuntimeFacts& facts) {
  if (facts.can_read_values) return std::nullopt;
  const std::string& mode = facts.approval_mode;
  if (mode == "none" || mode == "auto") return std::nullopt;
  if (mode == "deny") {
    return ToolResult::refused(Refusal::kApproval,
                               "get_entry_value denied: approval mode is 'deny'");
  }
  return ToolResult::error(
      "get_entry_value requires approval but no interactive approval is available");
}

ToolResult discovery_refusal(std::string_view tool, DiscoveryFailure failure) {
  std::string name(tool);
  if (failure == DiscoveryFailure::kEntryChanged) {
    return ToolResult::refused(Refusal::kApproval,
                               name +
                                   " refused: a concurrent writer changed an entry while "
                                   "discovering the search scope; retry the call (entry_changed)");
  }
  return ToolResult::refused(Refusal::kApproval,
                             name +
                                 " refused: could not discover in-scope entries; to repair the "
                                 "name catalog, run quillbox verify --rebuild locally "
                                 "(search_discovery_failed)");
}

Result<ClipboardRequest, ToolCallOutcome> check_clipboard_request(
    const RuntimeFacts& facts, const json::JsonValue& arguments) {
  if (!facts.can_use_clipboard) {
    return unexpected(refuse_call("clipboard operations not permitted for this agent"));
  }
  auto path = read_string_argument(arguments, "path");
  if (!path) return unexpected(ToolCallOutcome(std::move(path.error())));
  if (!path_in_allowed_scope(facts.allowed_paths, *path)) {
    return unexpected(outside_scope_call(*path));
  }
  return ClipboardRequest{std::move(*path)};
}

Result<AutotypeRequest, ToolCallOutcome> check_autotype_request(const RuntimeFacts& facts,
                                                                const json::JsonValue& arguments) {
  if (!facts.can_use_autotype) {
    return unexpected(refuse_call("autotype operations not permitted for this agent"));
  }
  auto path = read_string_argument(arguments, "path");
  if (!path) return unexpected(ToolCallOutcome(std::move(path.error())));
  std::string field = string_argument(arguments, "field").value_or("password");
  if (!path_in_allowed_scope(facts.allowed_paths, *path)) {
    return unexpected(outside_scope_call(quote_go_string(*path)));
  }
  return AutotypeRequest{std::move(*path), std::move(field)};
}

}  // namespace quillbox::mcp
