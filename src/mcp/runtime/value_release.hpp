// The value-release gate of tools: before a tool call that can release secret values runs, it
// refuses what needs nobody's approval to refuse (paths outside the agent's scope, quarantined
// entries, the deny approval mode, a malformed handle), collects the entries the call will read
// with a digest of each stored file, and asks the runtime's value gate for an approval bound to
// exactly those entries. The handlers read the entries only through the approved set, so an
// entry that changed while the approval was pending is not released.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/gate/manifest.hpp"
#include "json/value.hpp"
#include "mcp/runtime/call.hpp"

namespace quillbox::mcp {

// What the value gate is asked to approve.
struct ToolApprovalRequest {
  core::AccessOperation operation = core::AccessOperation::kReveal;
  std::string agent_name;
  std::vector<std::string> allowed_paths;
  std::string description;  // such as "fetch a secret over MCP"
  std::optional<std::string> field;
  std::vector<ValueAccessTarget> targets;
};

// Nothing to approve here (the handler refuses or answers "not found" itself).
struct NoValueGate {};
// None, a refusal that ends the call, or the approved set.
using ValueGateOutcome = std::variant<NoValueGate, ToolCallOutcome, ApprovedReadSet>;

ValueGateOutcome gate_value_access_tool(ToolHost& host, std::string_view tool,
                                        const json::JsonValue& arguments);

// get_entry_value's approval-mode test: canReadValues passes, then approvalMode as stored:
// "none" and "auto" pass, "deny" and every other mode are error results.
std::optional<ToolResult> check_get_entry_value_approval_mode(const RuntimeFacts& facts);

// The refusal of a value search whose scope could not be discovered.
ToolResult discovery_refusal(std::string_view tool, DiscoveryFailure failure);

// The checked request of copy_to_clipboard and autotype: the request, or the refusal to pass on
// (a call failure, or an argument error as a ready result).
struct ClipboardRequest {
  std::string path;
};
struct AutotypeRequest {
  std::string path;
  std::string field;
};
Result<ClipboardRequest, ToolCallOutcome> check_clipboard_request(const RuntimeFacts& facts,
                                                                  const json::JsonValue& arguments);
Result<AutotypeRequest, ToolCallOutcome> check_autotype_request(const RuntimeFacts& facts,
                                                                const json::JsonValue& arguments);

}  // namespace quillbox::mcp
