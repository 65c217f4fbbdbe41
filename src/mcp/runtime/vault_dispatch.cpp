#include "mcp/runtime/vault_dispatch.hpp"

#include "json/reader.hpp"
#include "mcp/runtime/store_runtime.hpp"
#include "mcp/tools/api_tool_host.hpp"
#include "mcp/tools/entry_tools.hpp"
#include "mcp/tools/tool_clipboard.hpp"
#include "mcp/tools/vault_tools.hpp"

namespace quillbox::mcp {
namespace {

bool succeeded(const ToolCallOutcome& outcome) { return outcome && !outcome->is_error; }

// The record of generate_totp: none for argument refusals, the deny record for a refused
// release, else by destination.
void audit_generate_totp(StoreRuntime& runtime, const json::JsonValue& arguments,
                         const ToolCallOutcome& outcome) {
  std::string path = argument_label(arguments, "path");
  if (!outcome) {
    runtime.audit_record("generate_totp", path, false);
    return;
  }
  std::string_view text = outcome->text.view();
  if (outcome->is_error) {
    if (text == "clipboard not available" || text == "autotype not available on this platform" ||
        text.starts_with("invalid destination ") || text.starts_with("return_code must be true")) {
      return;
    }
    if (text == "generate_totp_return requires approval but no TTY or GUI dialog available" ||
        text == "generate_totp_return denied: approval mode is 'deny'") {
      runtime.audit_record("approval.generate_totp_return.denied", path, false);
      return;
    }
    runtime.audit_record("generate_totp", path, false);
    return;
  }
  std::string_view kind = "autotype";
  if (auto parsed = json::parse_json(text); parsed && parsed->is_object()) {
    const json::JsonValue* destination = parsed->as_object().find("destination");
    if (destination && destination->is_string() && destination->as_string() == "clipboard") {
      kind = "clipboard";
    } else if (parsed->as_object().find("code")) {
      kind = "return";
    }
  }
  runtime.audit_record("generate_totp." + std::string(kind), path, true);
}

// The dispatcher's audit tail.
void audit_tail(StoreRuntime& runtime, std::string_view tool, const json::JsonValue& arguments,
                const ToolCallOutcome& outcome, bool handled) {
  bool ok = succeeded(outcome);
  auto record = [&](std::string_view action, std::string_view path) {
    runtime.audit_record(action, path, ok);
  };
  if (tool == "fetch") return record("fetch_openai", argument_label(arguments, "id"));
  if (tool == "search") return record("search_openai", argument_label(arguments, "query"));
  if (tool == "get_entry") return record("get", argument_label(arguments, "path"));
  if (tool == "list_shares") return record("share_list", "");
  if (tool == "list_entries") {
    const json::JsonValue* prefix =
        arguments.is_object() ? arguments.as_object().find("prefix") : nullptr;
    return record("list", prefix && prefix->is_string() ? prefix->as_string() : "");
  }
  if (tool == "find_entries") return record("find", argument_label(arguments, "query"));
  if (tool == "delete_entry" || tool == "orvanel_delete") {
    if (!handled) record("delete", argument_label(arguments, "path"));
    return;
  }
  if (tool == "set_entry_field") {
    if (!handled) record("set", argument_label(arguments, "path"));
    return;
  }
  if (tool == "get_entry_value") return record("get_value", argument_label(arguments, "path"));
  if (tool == "get_entry_metadata") {
    return record("get_metadata", argument_label(arguments, "path"));
  }
  if (tool == "sanitize_output") return record("sanitize_output", ok ? "<scan>" : "<invalid>");
  if (tool == "generate_password") return record("generate", "password");
  if (tool == "generate_template") {
    const json::JsonValue* type =
        arguments.is_object() ? arguments.as_object().find("template_type") : nullptr;
    if (!type || !type->is_string() || type->as_string().empty()) return;
    return record(ok ? "template_generated" : "template_failed", type->as_string());
  }
  if (tool == "generate_totp") audit_generate_totp(runtime, arguments, outcome);
}

ToolCallOutcome route(StoreRuntime& runtime, std::string_view tool,
                      const json::JsonValue& arguments, const RequestContext& context,
                      const ApprovedReadSet* approved, bool& handled) {
  if (tool == "fetch") return handle_fetch(runtime, arguments, approved);
  if (tool == "search") return handle_search(runtime, arguments, approved);
  if (tool == "autotype") return autotype_entry_field(runtime, arguments, approved);
  if (tool == "list_shares") return handle_list_shares(runtime, arguments);
  if (tool == "run_command") return handle_run_command(runtime, arguments, approved);
  if (tool == "secure_input" || tool == "request_credential") {
    return handle_secure_input(runtime, tool, arguments);
  }
  if (tool == "revoke_share") return handle_revoke_share(runtime, arguments);
  if (tool == "find_entries") return handle_find_entries(runtime, arguments, approved);
  if (tool == "request_share") return handle_request_share(runtime, arguments);
  if (tool == "approve_share") return handle_approve_share(runtime, arguments, approved);
  if (tool == "secret_unseal") return handle_secret_unseal(runtime, arguments, approved);
  if (tool == "generate_totp") return handle_generate_totp(runtime, arguments, true, approved);
  if (tool == "set_auth_method") return handle_set_auth_method(runtime, arguments);
  if (tool == "get_auth_status") {
    if (auto answer = auth_status_override(runtime)) return std::move(*answer);
    return run_gated_runtime_tool(runtime, tool, arguments, context);
  }
  if (tool == "get_entry_value") return handle_get_entry_value(runtime, arguments, approved);
  if (tool == "copy_to_clipboard") return copy_entry_to_clipboard(runtime, arguments, approved);
  if (tool == "orvanel_audit_self") return handle_audit_self(runtime, arguments);
  if (tool == "execute_with_secret") {
    return handle_execute_with_secret(runtime, arguments, approved);
  }
  if (tool == "prepare_payment") {
    return handle_prepare_payment(runtime, arguments, context, approved);
  }
  if (tool == "execute_api_request") {
    return run_execute_api_request(runtime, arguments, context, approved);
  }
  if (tool == "perplexity_search" || tool == "perplexity_ask") {
    // The web-search key and settings of a call are not wired into this runtime yet.
    return call_failure(std::string(tool) + " is not available in this build");
  }
  if (tool == "delete_entry" || tool == "orvanel_delete" || tool == "set_entry_field") {
    if (!runtime.config().approval_queue) {
      WriteApprovalContext approval;
      ToolCallOutcome outcome = tool == "set_entry_field"
                                    ? handle_set_entry_field(runtime, arguments, &approval)
                                    : handle_delete_entry(runtime, arguments, &approval);
      handled = approval.gate_refused;
      return outcome;
    }
  }
  return run_gated_runtime_tool(runtime, tool, arguments, context);
}

}  // namespace

std::string argument_label(const json::JsonValue& arguments, std::string_view key) {
  const json::JsonValue* value = arguments.is_object() ? arguments.as_object().find(key) : nullptr;
  if (value && value->is_string()) return value->as_string();
  return "<invalid>";
}

ToolCallOutcome dispatch_vault_tool(StoreRuntime& runtime, std::string_view tool,
                                    const json::JsonValue& arguments, const RequestContext& context,
                                    const ApprovedReadSet* approved) {
  bool handled = false;
  ToolCallOutcome outcome = route(runtime, tool, arguments, context, approved, handled);
  audit_tail(runtime, tool, arguments, outcome, handled);
  return outcome;
}

}  // namespace quillbox::mcp
