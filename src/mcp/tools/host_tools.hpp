// The tools the generic runtime answers from its host alone (health, orvanel_whoami,
// get_auth_status, list_entries, get_entry and get_entry_metadata, generate_password,
// orvanel_search), and the answer of the command tools on a host without a command executor.
// They are the "answer" bodies of their rows in tool_table.hpp.
#pragma once

#include "mcp/tools/tool_table.hpp"

namespace quillbox::mcp {

ToolCallOutcome answer_health(HostCall& call);
ToolCallOutcome answer_whoami(HostCall& call);
ToolCallOutcome answer_auth_status(HostCall& call);
ToolCallOutcome answer_list_entries(HostCall& call);
// get_entry and get_entry_metadata: the entry without its values.
ToolCallOutcome answer_get_entry(HostCall& call);
ToolCallOutcome answer_generate_password(HostCall& call);
ToolCallOutcome answer_orvanel_search(HostCall& call);
// "{tool} has no configured command executor".
ToolCallOutcome answer_no_command_executor(HostCall& call);

}  // namespace quillbox::mcp
