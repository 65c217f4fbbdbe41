// Tool authorisation: before anything is read or run, whether the agent may call the tool with
// these arguments. The checks run in a fixed order and stop at the first refusal; most refusals
// leave a "tool_denied" record.
#include "mcp/runtime/tool_authorize.hpp"

#include <algorithm>

#include "base/go_quote.hpp"
#include "core/secret_ref.hpp"
#include "mcp/guards/policy_context.hpp"
#include "mcp/runtime/store_runtime.hpp"
#include "mcp/server/settings.hpp"
#include "mcp/tools/tool_table.hpp"

namespace quillbox::mcp {
namespace {

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<std::string> string_argument(const json::JsonValue& arguments, std::string_view key) {
  if (!arguments.is_object()) return std::nullopt;
  const json::JsonValue* v = arguments.as_object().find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// The entry path the policies are asked about.
std::string policy_path(const ToolRow& row, const json::JsonValue& arguments) {
  switch (row.subject) {
    case ToolSubject::kHandle: {
      auto handle = string_argument(arguments, "handle");
      if (!handle) return "";
      auto parsed = core::parse_op_secret_ref(*handle);
      return parsed ? parsed->entry_path : "";
    }
    case ToolSubject::kId:
      return string_argument(arguments, "id").value_or("");
    case ToolSubject::kPath:
    case ToolSubject::kQuery:
      return string_argument(arguments, "path").value_or("");
  }
  return "";
}

const AvailabilityNote* find_note(const StoreRuntime& runtime, std::string_view tool,
                                  std::optional<std::string_view> status) {
  for (const AvailabilityNote& note : runtime.config().availability_notes) {
    if (note.tool == tool && (!status || note.status == *status)) return &note;
  }
  return nullptr;
}

// The policy step; nothing when it passes.
std::optional<ToolResult> check_policies(StoreRuntime& runtime, std::string_view tool,
                                         const ToolRow& row, const json::JsonValue& arguments) {
  const auto& rules = runtime.config().policy_rules;
  if (!rules) return std::nullopt;
  std::string path = policy_path(row, arguments);
  if (path.empty()) return std::nullopt;
  const std::string& agent = runtime.config().facts.agent_name;
  core::PolicyRequest request =
      git_branch_context({}, agent, path, row.policy_operation, {}, *runtime.config().git.commands,
                         *runtime.config().git.env);
  core::PolicyDecision decision = core::evaluate_policy(*rules, request);
  core::PolicyActionKind kind =
      decision.matched ? decision.action.kind() : core::PolicyActionKind::kDeny;
  if (kind == core::PolicyActionKind::kAllow) return std::nullopt;
  if (kind == core::PolicyActionKind::kRequireBiometry) {
    bool releases_values = row.access.has_value();
    if (row.value_target == ValueTarget::kScopedSearch) {
      releases_values = string_argument(arguments, "scope").value_or("") == "values";
    }
    if (releases_values) return std::nullopt;
    runtime.audit_record("policy_biometry", path, false);
    BiometricAuthenticator* hook = runtime.config().biometric.get();
    if (!hook || !hook->is_available()) {
      runtime.audit_record("policy_biometry_unavailable", tool, false);
      return ToolResult::error("policy requires biometric verification for tool " +
                               quote_go_string(tool) +
                               ", but biometric authentication is not available on this "
                               "platform. Agent " +
                               quote_go_string(agent) + " cannot execute this tool");
    }
    auto verified =
        require_biometric_verification(hook, tool,
                                       "Orvanel Vault agent " + quote_go_string(agent) +
                                           " is requesting tool " + quote_go_string(tool));
    if (!verified) {
      runtime.audit_record("policy_biometry_failed", tool, false);
      return ToolResult::error("biometric verification failed for tool " + quote_go_string(tool) +
                               ": " + verified.error());
    }
    runtime.audit_record("policy_biometry_passed", path, true);
    return std::nullopt;
  }
  runtime.audit_record("policy_denied", path, false);
  std::string suffix =
      decision.matched && !decision.rule.empty() ? " by rule " + decision.rule : "";
  return ToolResult::error("policy denied tool " + std::string(tool) + suffix);
}

}  // namespace

Result<void, std::string> require_biometric_verification(BiometricAuthenticator* hook,
                                                         std::string_view subject,
                                                         std::string_view reason) {
  if (!hook) return unexpected(std::string("biometric challenger not initialized"));
  if (!hook->is_available()) {
    return unexpected(std::string(kBiometricUnavailable) +
                      ": biometric authentication is not available on this platform");
  }
  auto done = hook->authenticate(reason, std::chrono::seconds(120));
  if (done) return {};
  std::string what(subject);
  if (subject == "set_auth_method") what = "auth method change";
  if (subject == "agent_tier_upgrade") what = "agent tier upgrade";
  return unexpected(
      "biometric verification for " + what + " failed: " +
      (done.error().unavailable ? "touch id not available" : "touch id authentication failed"));
}

ToolResult refuse_with_denial_audit(const StoreRuntime& runtime, std::string_view tool,
                                    const json::JsonValue& arguments, ToolResult refusal) {
  return describe_denied_subject(tool, arguments, runtime.audit(), std::move(refusal));
}

std::optional<ToolResult> StoreRuntime::authorize_with(std::string_view tool,
                                                       const json::JsonValue& arguments,
                                                       bool scope_denied, bool registry_drift) {
  auto deny = [&](std::string text) {
    return refuse_with_denial_audit(*this, tool, arguments, ToolResult::error(text));
  };
  const StoreRuntimeConfig& c = config_;
  if (c.allowed_tools && !contains(*c.allowed_tools, tool)) {
    return deny("tool " + std::string(tool) + " is not allowed");
  }
  if (const AvailabilityNote* note = find_note(*this, tool, kNotAvailable)) {
    return deny(note->message);
  }
  const ToolRow* row = find_tool_row(tool);
  // An alias is held to its tool's tier.
  std::string_view tier_name = row ? canonical_tool_row(*row).name : tool;
  std::optional<std::string_view> tier;
  if (!c.facts.tier.empty()) tier = c.facts.tier;
  bool restricted = tier_blocks_tool(tier, tier_name);
  if (restricted) {
    std::string needed = c.facts.tier == "read-only" ? "standard" : "admin";
    return deny("Tool \"" + std::string(tool) + "\" requires tier \"" + needed + "\"");
  }
  if (!contains(c.registered_tools, tool)) {
    if (const AvailabilityNote* note = find_note(*this, tool, kBlockedByAgent)) {
      return deny(note->message);
    }
  }
  if (scope_denied) return deny("Tool " + std::string(tool) + " requires tier \"token_scope\"");
  if (registry_drift) {
    audit_record("tool_registry_drift", tool, false);
    return ToolResult::error(
        "tool registry has changed since this token was issued \u2014 re-issue the token with "
        "'quillbox agent token new " +
        c.facts.agent_name + "'");
  }
  // A name without a row is asked about as a plain read of its "path".
  static constexpr ToolRow kUnlisted{};
  if (auto refusal = check_policies(*this, tool, row ? *row : kUnlisted, arguments)) {
    return refusal;
  }
  if (row && row->needs_command_permission && !c.facts.can_run_commands) {
    std::string profile =
        c.profile_name.empty() || c.profile_name == "default" ? "<name>" : c.profile_name;
    ToolResult refusal = deny(
        "command execution not permitted for this agent: set \"canRunCommands: true\" in its "
        "profile (quillbox config set agents." +
        profile + ".canRunCommands true), or add \"" + std::string(tool) +
        "\" to allowed_tools if tier-based scoping applies. For interactive use without running "
        "commands, use copy_to_clipboard, autotype, or request_credential instead");
    refusal.protocol_error = true;
    return refusal;
  }
  if (contains(c.registered_tools, tool)) return std::nullopt;
  if (const AvailabilityNote* note = find_note(*this, tool, std::nullopt)) {
    return deny(note->message);
  }
  return deny("tool " + std::string(tool) + " is not allowed");
}

}  // namespace quillbox::mcp
