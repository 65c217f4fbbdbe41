// The tool call front (StoreRuntime::call_with_cancel): cancellation and deadline, the agent's
// rate limit, the value approval a value-releasing tool needs (through the value-release gate
// for the entry tools, or through a request built from the tool's own approval content), the
// dispatch, the anomaly feed and the one answer for a locked vault.
//
// A tool that the front approves itself describes what the approval covers with a
// CallApprovalContent: the entries it will read (bound to their stored files), the
// configuration it depends on, the facts it commits to (such as the command line), and the
// lines the person is shown.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "core/gate/manifest.hpp"
#include "json/value.hpp"
#include "mcp/runtime/call.hpp"

namespace quillbox::mcp {

class StoreRuntime;

struct CallApprovalContent {
  core::AccessOperation operation = core::AccessOperation::kReveal;
  std::vector<ValueAccessTarget> entries;  // entry items
  std::optional<Bytes> config;             // "config.yaml" as read
  // Other items read again when the approval is given ("template:{name}"), with their bytes.
  std::vector<std::pair<std::string, Bytes>> items;
  std::vector<std::pair<std::string, std::string>> facts;  // named items: name, text
  std::string subject;
  std::vector<std::string> details;
  std::string path;  // the request's path
};

// Adds the entry item of the path when its stored file can be read.
void add_entry_item(StoreRuntime& runtime, CallApprovalContent& content, std::string_view path);

// What a tool's preparation gives the front: nothing to ask (the tool needs no approval, or its
// preparation failed and the tool reports the failure), the content to approve, or the end of
// the call.
using PreparedApproval = std::variant<std::monostate, CallApprovalContent, ToolCallOutcome>;

// The approval content of a tool the front approves itself.
PreparedApproval prepare_call_approval(StoreRuntime& runtime, std::string_view tool,
                                       const json::JsonValue& arguments);

// "value access on vault ... needs approval at this computer ..." for approval_unavailable,
// else "{tool} refused: {code} ({message})".
std::string describe_approval_refusal(const StoreRuntime& runtime, std::string_view tool,
                                      GateRefusal kind);

}  // namespace quillbox::mcp
