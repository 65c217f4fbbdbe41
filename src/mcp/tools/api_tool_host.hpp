// execute_api_request in the vault runtime: the runtime as the API tool's host, the approval
// inputs the API and payment questions read of it, and what the call front asks the person to
// approve for an API request.
#pragma once

#include <optional>

#include "json/value.hpp"
#include "mcp/api/api_request_tool.hpp"
#include "mcp/runtime/call.hpp"
#include "mcp/runtime/call_front.hpp"
#include "mcp/server/request_context.hpp"

namespace quillbox::mcp {

class StoreRuntime;

// The agent, its effective mode, the queue (used when attached), the dialog, the time limit, the
// granted counter and the audit log of the runtime.
ApprovalInputs approval_inputs(StoreRuntime& runtime);

ToolCallOutcome run_execute_api_request(StoreRuntime& runtime, const json::JsonValue& arguments,
                                        const RequestContext& context,
                                        const ApprovedReadSet* approved);

// The template's bytes (a file template), its credential entry and the request line; nothing
// when the template, endpoint or method do not pass (the tool then reports why).
std::optional<CallApprovalContent> api_request_content(StoreRuntime& runtime,
                                                       const json::JsonValue& arguments);

}  // namespace quillbox::mcp
