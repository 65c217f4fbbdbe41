// What the two command tools share besides their arguments: the check of a secret reference's
// entry path against the agent's scope and the policies (for the operation "run"), and the
// report of an argument error with its audit record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp/runtime/call.hpp"
#include "mcp/tools/command_args.hpp"

namespace quillbox::mcp {

class StoreRuntime;

// Nothing when allowed; else the refusal, after its "scope_denied" or "policy_denied" record.
std::optional<std::string> check_secret_ref_policy(StoreRuntime& runtime, std::string_view path);

// kInvalid: an error result with the message; kDenied: the call failure "command execution
// denied: executable {} not in agent allowlist". The audit record first, when it has a path.
ToolCallOutcome report_command_arg_error(StoreRuntime& runtime, std::string_view tool,
                                         const CommandArgError& error);

}  // namespace quillbox::mcp
