// The clipboard for tools: a copy through the runtime's clipboard followed by a timed clear that
// a newer copy cancels and the server's signal handling and exit path can force at once; and the
// copy_to_clipboard tool, which copies an entry's password without the agent seeing it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/value.hpp"
#include "mcp/runtime/call.hpp"

namespace quillbox::mcp {

class StoreRuntime;

// Copies and schedules the clear; the clear delay in seconds (also when it is below 1 and
// nothing is scheduled), or "clipboard copy failed: {}".
Result<std::int64_t, std::string> copy_totp_to_clipboard(StoreRuntime& runtime,
                                                         std::string_view text);

// Starts the clear of the copy just made, cancelling the previous one; nothing when the delay
// is below 1. One detached worker per copy waits out the delay.
void schedule_clipboard_clear(StoreRuntime& runtime);

// copy_to_clipboard after the call front: approval, the read through the approved set, the copy
// and its audit records; {"success": true}.
ToolCallOutcome copy_entry_to_clipboard(StoreRuntime& runtime, const json::JsonValue& arguments,
                                        const ApprovedReadSet* approved);

}  // namespace quillbox::mcp
