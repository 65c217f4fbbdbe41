// The tools that put a secret to use at the person's desk instead of handing it to the agent,
// or that take one from the person: secure_input and request_credential (a value typed into the
// terminal goes straight into the vault), secret_unseal (a value handle back to its value, with
// the approval mode and the session cap) and autotype (a field typed into the focused window).
#include "base/go_quote.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "core/secret_ref.hpp"
#include "mcp/guards/approval_gate.hpp"
#include "mcp/guards/tool_approvals.hpp"
#include "mcp/runtime/store_runtime.hpp"
#include "mcp/runtime/value_release.hpp"
#include "mcp/runtime/vault_dispatch.hpp"
#include "mcp/tools/entry_tools.hpp"
#include "mcp/tools/shaping.hpp"
#include "mcp/tools/vault_tools.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::string_view kEmptyEntryNotFound = "Entry \"\" not found";

}  // namespace

ToolCallOutcome handle_secure_input(StoreRuntime& runtime, std::string_view tool,
                                    const json::JsonValue& arguments, std::string_view title) {
  const RuntimeFacts& facts = runtime.config().facts;
  std::string label = argument_label(arguments, "path");
  auto fail = [&](ToolCallOutcome outcome) {
    runtime.audit_record(tool, label, false);
    return outcome;
  };
  if (!facts.can_write) return fail(call_failure("write operations not permitted for this agent"));
  auto path = read_string_argument(arguments, "path");
  if (!path) return fail(std::move(path.error()));
  auto field = read_string_argument(arguments, "field");
  if (!field) return fail(std::move(field.error()));
  std::string description;
  if (const json::JsonValue* d = arguments.as_object().find("description"); d && d->is_string()) {
    description = d->as_string();
  } else if (const json::JsonValue* r = arguments.as_object().find("reason"); r && r->is_string()) {
    description = r->as_string();
  }
  if (!path_in_allowed_scope(facts.allowed_paths, *path)) {
    return fail(call_failure("access denied: path " + quote_debug_string(*path) +
                             " outside allowed scope"));
  }
  if (auto gate = gate_tool_approval(runtime.guards(), tool, *path, std::string_view(*field),
                                     runtime.approval_mode());
      !gate) {
    return ToolResult::error(gate.error());
  }
  constexpr std::string_view kNoTty = "secure input unavailable on this host (no controlling TTY)";
  platform::SecureInputDialog* dialog = runtime.config().secure_input_dialog.get();
  if (!dialog || !dialog->terminal_is_available()) return fail(call_failure(std::string(kNoTty)));
  platform::SecureInputRequest request;
  request.title = std::string(title);
  request.entry = *path;
  request.field = *field;
  request.details = description;
  request.timeout = std::chrono::seconds(60);
  auto typed = dialog->ask(request);
  if (!typed) {
    using Kind = platform::SecureInputError::Kind;
    switch (typed.error().kind) {
      case Kind::kNoTerminal:
        return fail(call_failure(std::string(kNoTty)));
      case Kind::kTimedOut:
        return fail(ToolResult::error("secure input timed out"));
      case Kind::kCanceledByUser:
        return fail(ToolResult::error("secure input canceled by user"));
      case Kind::kEmptyValue:
        return fail(ToolResult::error("secure input canceled: empty value provided"));
      default:
        return fail(call_failure("secure input failed: " + typed.error().text()));
    }
  }
  std::string_view value = trim_unicode_space(typed->view());
  if (value.empty()) return fail(ToolResult::error("secure input canceled: empty value provided"));
  ToolCallOutcome stored = store_secure_input_value(runtime, *path, *field, value);
  runtime.audit_record(tool, label, stored.has_value());
  return stored;
}

ToolCallOutcome handle_secret_unseal(StoreRuntime& runtime, const json::JsonValue& arguments,
                                     const ApprovedReadSet* approved) {
  constexpr std::string_view kTool = "secret_unseal";
  const RuntimeFacts& facts = runtime.config().facts;
  auto handle = read_string_argument(arguments, "handle");
  if (!handle) {
    runtime.audit_record(kTool, "<invalid>", false);
    return std::move(handle.error());
  }
  auto parsed = core::parse_op_secret_ref(*handle);
  if (!parsed) {
    runtime.audit_record(kTool, *handle, false);
    return ToolResult::error("invalid handle format: " + *handle);
  }
  if (!parsed->field) {
    runtime.audit_record(kTool, parsed->entry_path, false);
    return ToolResult::error("secret_unseal requires a field handle");
  }
  const std::string& path = parsed->entry_path;
  const std::string& field = *parsed->field;
  std::string label = path + "/" + field;
  auto scope_refusal = [&] {
    return call_failure("access denied: path " + quote_debug_string(path) +
                        " outside allowed scope");
  };
  if (!path_in_allowed_scope(facts.allowed_paths, path)) {
    runtime.audit_record(kTool, label, false);
    return scope_refusal();
  }
  if (!approved_by_person(approved)) {
    std::string key = facts.agent_name + ":secret_unseal:" + *handle;
    bool known = false;
    {
      auto lock = runtime.guards().remembered.mutex.lock();
      known = !lock.poisoned() && runtime.guards().remembered.keys.contains(key);
    }
    std::string mode = runtime.approval_mode();
    if (!known && mode != "none" && mode != "auto") {
      if (mode == "deny") {
        runtime.audit_record("approval.secret_unseal.denied", label, false);
        runtime.audit_record(kTool, label, false);
        return ToolResult::error("secret_unseal denied: approval mode is 'deny'");
      }
      if (mode != "prompt") {
        runtime.audit_record(kTool, label, false);
        return ToolResult::error("secret_unseal denied: invalid approval mode");
      }
      auto granted = approve_secret_unseal(runtime, *handle);
      if (!granted) {
        runtime.audit_record(kTool, label, false);
        return ToolResult::error(granted.error());
      }
      if (granted->remembered) {
        {
          auto lock = runtime.guards().remembered.mutex.lock();
          if (!lock.poisoned()) runtime.guards().remembered.keys.insert(key);
        }
        runtime.audit_record("secret_unseal_remembered", label, true);
      }
    }
    if (!approved) {
      runtime.audit_record(kTool, label, false);
      auto record = runtime.adapter().load_entry_record_for_tool(path);
      if (record && !*record) return ToolResult::error("entry not found: " + path);
      return std::move(require_approved_call(nullptr, kTool).error());
    }
  }
  if (!path_in_allowed_scope(facts.allowed_paths, path)) return scope_refusal();
  std::int64_t cap = facts.max_secrets_in_session;
  bool counted = false;
  if (cap >= 1) {
    std::int64_t current = runtime.secrets_in_session.load();
    do {
      if (current >= cap) {
        return ToolResult::error("max secrets per session exceeded (" + std::to_string(current) +
                                 "/" + std::to_string(cap) + ")");
      }
    } while (!runtime.secrets_in_session.compare_exchange_weak(current, current + 1));
    counted = true;
  }
  auto reveal = [&]() -> ToolCallOutcome {
    auto read = runtime.adapter().read_approved_entry_for_tool(*approved, path);
    if (!read || !*read) return ToolResult::error("entry not found: " + path);
    const json::JsonValue* value = (*read)->entry.data.find(field);
    if (!value) {
      return ToolResult::error("field " + quote_debug_string(field) + " not found in entry " +
                               path);
    }
    if (value->is_array() || value->is_object()) {
      return ToolResult::error("field " + quote_debug_string(field) + " in entry " + path +
                               " is not a scalar string \u2014 use a leaf field handle (e.g. " +
                               label + "/<subfield>)");
    }
    ToolResult result;
    if (value->is_string()) {
      result.text = SecretString(std::string_view(value->as_string()));
    } else if (value->is_bool()) {
      result.text = SecretString(std::string_view(value->as_bool() ? "true" : "false"));
    } else if (value->is_number()) {
      result.text = SecretString(std::string_view(value->as_number().text()));
    }
    return result;
  };
  ToolCallOutcome outcome = reveal();
  bool ok = outcome && !outcome->is_error;
  if (!ok && counted) runtime.secrets_in_session.fetch_sub(1);
  if (ok && !counted) runtime.secrets_in_session.fetch_add(1);
  runtime.audit_record(kTool, label, ok);
  return outcome;
}

ToolCallOutcome autotype_entry_field(StoreRuntime& runtime, const json::JsonValue& arguments,
                                     const ApprovedReadSet* approved) {
  constexpr std::string_view kTool = "autotype";
  auto request = check_autotype_request(runtime.facts(), arguments);
  if (!request) {
    ToolCallOutcome& refusal = request.error();
    if (refusal) {
      runtime.audit_record(kTool, "<invalid>", false);
    } else if (!runtime.facts().can_use_autotype) {  // refused before the path is read
      runtime.audit_record(kTool, "<autotype-denied>", false);
    } else {
      runtime.audit_record(kTool, argument_label(arguments, "path"), false);
    }
    return std::move(refusal);
  }
  const std::string& path = request->path;
  auto fail = [&](ToolCallOutcome outcome) {
    runtime.audit_record(kTool, path, false);
    return outcome;
  };
  if (!approved_by_person(approved)) {
    std::string mode = runtime.approval_mode();
    if (mode == "deny" || mode == "prompt") {
      return fail(call_failure("autotype denied: approval required but cannot be granted"));
    }
  }
  if (!approved) {
    auto record = runtime.adapter().load_entry_record_for_tool(path);
    if (record && !*record) return fail(ToolResult::error(kEmptyEntryNotFound));
    return fail(std::move(require_approved_call(nullptr, kTool).error()));
  }
  auto read = runtime.adapter().read_approved_entry_for_tool(*approved, path);
  if (!read) return fail(call_failure("read entry: " + read.error()));
  if (!*read) return fail(ToolResult::error(kEmptyEntryNotFound));
  const json::JsonValue* value = (*read)->entry.data.find(request->field);
  if (!value) {
    return fail(ToolResult::error("field " + quote_go_string(request->field) +
                                  " not found in entry " + path));
  }
  if (!value->is_string()) {
    return fail(ToolResult::error("field " + quote_go_string(request->field) + " is not a string"));
  }
  platform::Autotyper* typer = runtime.config().autotyper.get();
  if (!typer) return ToolResult::error("autotype not available on this platform");
  if (auto typed = typer->type_text(as_bytes(value->as_string())); !typed) {
    return fail(ToolResult::error("autotype failed: " + typed.error().text()));
  }
  runtime.audit_record(kTool, path, true);
  return ToolResult::success(kToolSuccessJson);
}

}  // namespace quillbox::mcp
