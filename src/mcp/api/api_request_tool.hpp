// The "execute_api_request" tool: an agent calls an outside HTTP API through a template while
// the credential stays in the vault. The template is loaded and checked, the endpoint and
// method preflighted, the call approved and checked against scope and policy, the credential
// placed and placeholders substituted, the request sent through the upstream policy, and the
// answer masked with every form in which a secret could show. Also the approval questions of
// this tool and of the payment tool.
//
// The vault runtime lends the tool what only it has through ApiToolHost; everything else is
// here, so the tool runs the same under any runtime and under a test's fake host.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/value.hpp"
#include "mcp/api/upstream_policy.hpp"
#include "mcp/guards/approval.hpp"
#include "mcp/guards/approval_gate.hpp"
#include "mcp/runtime/call.hpp"
#include "mcp/server/request_context.hpp"
#include "platform/approval_prompt.hpp"

namespace quillbox::mcp {

class ApiToolHost {
 public:
  virtual ~ApiToolHost() = default;
  virtual std::string vault_root() const = 0;
  virtual UpstreamSettings upstream_settings() const = 0;
  // Whether the entry path lies inside the agent profile's allowed paths.
  virtual bool path_in_allowed_scope(std::string_view entry_path) const = 0;
  // The agent's approval mode applied (approve_api_request over the runtime's state).
  virtual Result<void, std::string> approve_api_request() = 0;
  // The vault's access policy for the operation "run" on the entry (writes its own audit).
  virtual Result<void, std::string> evaluate_tool_policy_rules(std::string_view entry_path) = 0;
  // The entry's "data" object read through the call's approved-call record; none when the entry
  // does not exist.
  virtual Result<std::optional<json::JsonObject>, std::string> read_entry_fields(
      std::string_view entry_path) = 0;
  // append_tool_audit_record with the action "execute_api_request" unless another is named.
  virtual void audit(std::string_view action, std::string_view path, bool success) = 0;
};

// Runs one call; approved is the call's approved-call record, or none.
ToolResult handle_execute_api_request(ApiToolHost& host, const json::JsonValue& arguments,
                                      const RequestContext& context,
                                      const ApprovedReadSet* approved);

// What an approval question needs of the runtime.
struct ApprovalInputs {
  std::string agent;
  std::string mode;  // the effective approval mode
  bool use_queue = false;
  ApprovalQueue* queue = nullptr;
  platform::ApprovalDialog* dialog = nullptr;
  std::chrono::nanoseconds timeout{0};  // zero: 30 seconds
  std::atomic<std::uint64_t>* approvals_granted = nullptr;
  std::function<void(std::string_view action, std::string_view path, bool success)> audit;
  std::string working_directory;
};

Result<void, std::string> approve_api_request(const ApprovalInputs& inputs);
Result<void, std::string> approve_payment_request(const ApprovalInputs& inputs,
                                                  std::string_view audit_path,
                                                  std::string_view description,
                                                  const RequestContext& context);

// The "timeout" argument in whole seconds, 1 to 300 (30 when absent).
Result<std::uint64_t, std::string> api_request_timeout(const json::JsonValue* timeout);

}  // namespace quillbox::mcp
