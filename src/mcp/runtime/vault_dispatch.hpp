// The vault tool dispatcher: once the call front has rate-limited, authorised and (where needed)
// approved a call, dispatch_vault_tool runs the body of the tool's row (tools/tool_table.hpp),
// or the gated generic runtime (run_gated_runtime_tool, call.hpp) for a row without one, and
// appends the record the row names.
#pragma once

#include <string>
#include <string_view>

#include "json/value.hpp"
#include "mcp/api/web_search.hpp"
#include "mcp/runtime/call.hpp"
#include "mcp/server/request_context.hpp"

namespace quillbox::mcp {

class StoreRuntime;

// The answer of a tool that did what it was asked and has nothing to tell.
inline constexpr std::string_view kToolSuccessJson = "{\"success\": true}";

// The argument's string, or "<invalid>" when it is missing or of another kind: the path of audit
// records.
std::string argument_label(const json::JsonValue& arguments, std::string_view key);

// approved: the call front's approval record; null when the call went through without one.
// web_search: the web-search settings taken from the approved "config.yaml", for those tools.
ToolCallOutcome dispatch_vault_tool(StoreRuntime& runtime, std::string_view tool,
                                    const json::JsonValue& arguments, const RequestContext& context,
                                    const ApprovedReadSet* approved,
                                    const WebSearchSettings* web_search = nullptr);

}  // namespace quillbox::mcp
