// Tools whose bodies have not arrived yet answer that they are unavailable.
#include "mcp/vault_tools.hpp"

namespace quillbox::mcp {
namespace {
ToolCallOutcome pending(std::string_view tool) {
  return call_failure(std::string(tool) + " is not available in this build");
}
}  // namespace

ToolCallOutcome handle_request_share(StoreRuntime&, const json::JsonValue&) {
  return pending("request_share");
}
ToolCallOutcome handle_approve_share(StoreRuntime&, const json::JsonValue&,
                                     const ApprovedReadSet*) {
  return pending("approve_share");
}
ToolCallOutcome handle_revoke_share(StoreRuntime&, const json::JsonValue&) {
  return pending("revoke_share");
}
ToolCallOutcome handle_list_shares(StoreRuntime&, const json::JsonValue&) {
  return pending("list_shares");
}
ToolCallOutcome handle_set_auth_method(StoreRuntime&, const json::JsonValue&) {
  return pending("set_auth_method");
}
std::optional<ToolCallOutcome> auth_status_override(StoreRuntime&) { return std::nullopt; }
ToolCallOutcome handle_secure_input(StoreRuntime&, std::string_view tool, const json::JsonValue&) {
  return pending(tool);
}
ToolCallOutcome handle_secret_unseal(StoreRuntime&, const json::JsonValue&,
                                     const ApprovedReadSet*) {
  return pending("secret_unseal");
}
ToolCallOutcome autotype_entry_field(StoreRuntime&, const json::JsonValue&,
                                     const ApprovedReadSet*) {
  return pending("autotype");
}
ToolCallOutcome handle_run_command(StoreRuntime&, const json::JsonValue&, const ApprovedReadSet*) {
  return pending("run_command");
}
ToolCallOutcome handle_execute_with_secret(StoreRuntime&, const json::JsonValue&,
                                           const ApprovedReadSet*) {
  return pending("execute_with_secret");
}
ToolCallOutcome handle_audit_self(StoreRuntime&, const json::JsonValue&) {
  return pending("orvanel_audit_self");
}

}  // namespace quillbox::mcp
