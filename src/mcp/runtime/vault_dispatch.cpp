#include "mcp/runtime/vault_dispatch.hpp"

#include "json/reader.hpp"
#include "mcp/runtime/store_runtime.hpp"
#include "mcp/tools/tool_table.hpp"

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
    if (outcome->refusal == Refusal::kArgument) return;
    if (outcome->refusal == Refusal::kApproval) {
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

// The record the dispatcher writes after the call, from the row's audit label and subject.
void audit_tail(StoreRuntime& runtime, const ToolRow& row, const json::JsonValue& arguments,
                const ToolCallOutcome& outcome, bool gate_refused) {
  bool ok = succeeded(outcome);
  auto record = [&](std::string_view path) { runtime.audit_record(row.audit_label, path, ok); };
  switch (row.audit_subject) {
    case AuditSubject::kNone:
      return;
    case AuditSubject::kId:
      return record(argument_label(arguments, "id"));
    case AuditSubject::kQuery:
      return record(argument_label(arguments, "query"));
    case AuditSubject::kPath:
      return record(argument_label(arguments, "path"));
    case AuditSubject::kPrefix: {
      const json::JsonValue* prefix =
          arguments.is_object() ? arguments.as_object().find("prefix") : nullptr;
      return record(prefix && prefix->is_string() ? prefix->as_string() : "");
    }
    case AuditSubject::kNothing:
      return record("");
    case AuditSubject::kScan:
      return record(ok ? "<scan>" : "<invalid>");
    case AuditSubject::kPassword:
      return record("password");
    case AuditSubject::kPathUnlessGated:
      if (!gate_refused) record(argument_label(arguments, "path"));
      return;
    case AuditSubject::kTemplateType: {
      const json::JsonValue* type =
          arguments.is_object() ? arguments.as_object().find("template_type") : nullptr;
      if (!type || !type->is_string() || type->as_string().empty()) return;
      runtime.audit_record(ok ? "template_generated" : "template_failed", type->as_string(), ok);
      return;
    }
    case AuditSubject::kTotpDestination:
      return audit_generate_totp(runtime, arguments, outcome);
  }
}

}  // namespace

std::string argument_label(const json::JsonValue& arguments, std::string_view key) {
  const json::JsonValue* value = arguments.is_object() ? arguments.as_object().find(key) : nullptr;
  if (value && value->is_string()) return value->as_string();
  return "<invalid>";
}

ToolCallOutcome dispatch_vault_tool(StoreRuntime& runtime, std::string_view tool,
                                    const json::JsonValue& arguments, const RequestContext& context,
                                    const ApprovedReadSet* approved,
                                    const WebSearchSettings* web_search) {
  const ToolRow* row = find_tool_row(tool);
  if (!row) return run_gated_runtime_tool(runtime, tool, arguments, context);
  VaultCall call{runtime, tool, arguments, context, approved, web_search};
  ToolCallOutcome outcome =
      row->run ? row->run(call) : run_gated_runtime_tool(runtime, tool, arguments, context);
  audit_tail(runtime, *row, arguments, outcome, call.gate_refused);
  return outcome;
}

}  // namespace quillbox::mcp
