// The bodies of the vault tools the dispatcher answers itself (beyond the entry tools of
// entry_tools.hpp and the clipboard copy of tool_clipboard.hpp). Each writes its own audit
// records; each file pair named below holds one group.
#pragma once

#include <optional>
#include <string_view>

#include "json/value.hpp"
#include "mcp/runtime/call.hpp"
#include "mcp/server/request_context.hpp"

namespace quillbox::mcp {

class StoreRuntime;

// share_tools.cpp: request_share, approve_share, revoke_share, list_shares.
ToolCallOutcome handle_request_share(StoreRuntime& runtime, const json::JsonValue& arguments);
ToolCallOutcome handle_approve_share(StoreRuntime& runtime, const json::JsonValue& arguments,
                                     const ApprovedReadSet* approved);
ToolCallOutcome handle_revoke_share(StoreRuntime& runtime, const json::JsonValue& arguments);
ToolCallOutcome handle_list_shares(StoreRuntime& runtime, const json::JsonValue& arguments);

// auth_tools.cpp: set_auth_method, and get_auth_status while an override is set.
ToolCallOutcome handle_set_auth_method(StoreRuntime& runtime, const json::JsonValue& arguments);
std::optional<ToolCallOutcome> auth_status_override(StoreRuntime& runtime);

// interactive_tools.cpp: secure_input and request_credential (each with its dialog's title);
// secret_unseal; autotype.
ToolCallOutcome handle_secure_input(StoreRuntime& runtime, std::string_view tool,
                                    const json::JsonValue& arguments, std::string_view title);
ToolCallOutcome handle_secret_unseal(StoreRuntime& runtime, const json::JsonValue& arguments,
                                     const ApprovedReadSet* approved);
ToolCallOutcome autotype_entry_field(StoreRuntime& runtime, const json::JsonValue& arguments,
                                     const ApprovedReadSet* approved);

// command_tools.cpp: run_command and execute_with_secret.
ToolCallOutcome handle_run_command(StoreRuntime& runtime, const json::JsonValue& arguments,
                                   const ApprovedReadSet* approved);
ToolCallOutcome handle_execute_with_secret(StoreRuntime& runtime, const json::JsonValue& arguments,
                                           const ApprovedReadSet* approved);

// payment_tool.cpp: prepare_payment.
ToolCallOutcome handle_prepare_payment(StoreRuntime& runtime, const json::JsonValue& arguments,
                                       const RequestContext& context,
                                       const ApprovedReadSet* approved);

// audit_self_tool.cpp: orvanel_audit_self.
ToolCallOutcome handle_audit_self(StoreRuntime& runtime, const json::JsonValue& arguments);

}  // namespace quillbox::mcp
