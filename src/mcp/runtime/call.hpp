// Tool calls: the McpRuntime interface through which the server runs tools, the outcome of one
// call, and the generic tool runtime that answers the tools needing nothing beyond the runtime's
// facts and its store adapter.
//
// The vault-backed runtime (StoreRuntime) implements McpRuntime for the server and ToolHost for
// the generic runtime and the value-release gate:
//
//   tools/call -> runtime.authorize_with(...) -> runtime.call_with_cancel(...)
//              -> run_gated_runtime_tool(host, ...)      (for the tools it does not answer itself)
//                   -> gate_value_access_tool(host, ...)  (value_release.hpp)
//                   -> call_runtime_tool(host, ..., approved set)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "core/gate/value_gate.hpp"
#include "crypto/hash.hpp"
#include "json/value.hpp"
#include "mcp/server/request_context.hpp"
#include "mcp/tools/tool_availability.hpp"
#include "store/entries/entry_view.hpp"

namespace quillbox::mcp {

// The answer of one tool call. The text may be a released value: it is wiped when released.
// The kind of a refusal where a caller acts on it: the call front ends a value-release call on an
// approval refusal but leaves a scope refusal to the tool, and the one-time-code audit writes no
// record for a refused argument. The text stays the tool's own.
enum class Refusal : std::uint8_t { kNone, kOutsideScope, kApproval, kArgument };

struct ToolResult {
  SecretString text;
  std::optional<json::JsonValue> structured;
  bool is_error = false;
  // A refusal the server answers as JSON-RPC error -32603 instead of an error result.
  bool protocol_error = false;
  Refusal refusal = Refusal::kNone;

  static ToolResult success(std::string_view text);
  // make_tool_error: an error result carrying the text.
  static ToolResult error(std::string_view text);
  // An error result of a refusal of the kind.
  static ToolResult refused(Refusal kind, std::string_view text);
};

// A call that failed: answered as JSON-RPC error -32603 with the message.
struct CallFailure {
  std::string message;
  Refusal refusal = Refusal::kNone;
};

using ToolCallOutcome = Result<ToolResult, CallFailure>;

inline Unexpected<CallFailure> call_failure(std::string message, Refusal refusal = Refusal::kNone) {
  return unexpected(CallFailure{std::move(message), refusal});
}

// Why the entries in scope of a value search could not be listed: a writer changed one meanwhile
// (a retry may succeed), or anything else.
enum class DiscoveryFailure : std::uint8_t { kEntryChanged, kFailed };

// One entry a value approval covers: its path and the SHA-256 of its stored file as read when
// the approval was asked for.
struct ValueAccessTarget {
  std::string path;
  bool removed = false;
  crypto::Sha256Digest digest{};
};

// What the value-release gate approved for one call; the value tools read entries only through
// it. An approval with method none says that nobody was asked.
struct ApprovedReadSet {
  std::vector<ValueAccessTarget> targets;
  std::optional<core::ValueApproval> approval;
};

// The tool runtime of one agent, as the server calls it. The order of the six operations is
// part of the interface. authorize, authorize_flagged and call have default forms in terms of
// the others; an implementation may still fill them itself.
class McpRuntime {
 public:
  virtual ~McpRuntime() = default;

  // authorize_with with both token facts false.
  virtual std::optional<ToolResult> authorize(std::string_view tool,
                                              const json::JsonValue& arguments);
  // A copy of the agent name the runtime serves.
  virtual std::string runtime_label() const = 0;
  // Nothing when the call may go on, else the refusal (is_error set; protocol_error set when it
  // must be answered as JSON-RPC error -32603). scope_denied: the token's tool scope does not
  // cover the tool; registry_drift: the token's recorded registry hash is not the current one.
  virtual std::optional<ToolResult> authorize_with(std::string_view tool,
                                                   const json::JsonValue& arguments,
                                                   bool scope_denied, bool registry_drift) = 0;
  // authorize_with with scope_denied false.
  virtual std::optional<ToolResult> authorize_flagged(std::string_view tool,
                                                      const json::JsonValue& arguments,
                                                      bool registry_drift);
  // call_with_cancel with a fresh root context.
  virtual ToolCallOutcome call(std::string_view tool, const json::JsonValue& arguments);
  virtual ToolCallOutcome call_with_cancel(std::string_view tool, const json::JsonValue& arguments,
                                           const RequestContext& context) = 0;
};

// The call's approval record, or the error result "{tool} requires an approved call: value access
// on this vault needs an approval (design §5.4)". Never asks for an approval itself.
Result<const ApprovedReadSet*, ToolResult> require_approved_call(const ApprovedReadSet* approved,
                                                                 std::string_view tool);

struct UnavailableTool {
  std::string name;
  std::string code;
  std::string reason;
};

// The values of the vault-backed runtime that the generic runtime and the value-release gate
// read, current at the call. Profile values carry their "config.yaml" names in comments.
struct RuntimeFacts {
  std::string server_name = "Orvanel Vault MCP";
  std::string server_version = "1.0.0";
  std::string transport = "stdio";
  std::string agent_name;
  std::string tier;
  std::vector<std::string> allowed_paths;                 // allowedPaths
  std::string approval_mode;                              // approvalMode, empty when unset
  bool require_approval = false;                          // requireApproval
  bool can_read_values = false;                           // canReadValues
  bool can_write = false;                                 // canWrite
  bool can_run_commands = false;                          // canRunCommands
  bool can_use_clipboard = false;                         // canUseClipboard
  bool can_use_autotype = false;                          // canUseAutotype
  std::optional<std::vector<std::string>> redact_fields;  // redactFields
  std::string prompt_injection_mode;                      // promptInjectionMode
  std::int64_t max_reads_per_hour = 0;
  std::int64_t max_reads_per_day = 0;
  std::int64_t max_secrets_in_session = 0;
  std::vector<std::string> available_tools;
  std::vector<UnavailableTool> unavailable_tools;
  // When present, orvanel_whoami reports the catalog's availability under it instead of the two
  // lists above.
  std::optional<ToolAvailabilityContext> tool_filter;
  std::string vault_dir;
  bool vault_unlocked = false;
  std::string auth_method;
  std::string cache_backend;
  std::string cache_message;
  bool cache_persistent = false;
  bool touch_id_available = false;
  std::int64_t reads_used = 0;
  std::int64_t secrets_in_session = 0;
};

// The effective approval mode: approvalMode when set, else "prompt" with requireApproval, else
// "none".
std::string effective_approval_mode(const RuntimeFacts& facts);

// One entry of a vault listing.
struct EntrySummary {
  std::string path;
  std::vector<std::string> field_names;
  std::size_t field_count = 0;
  bool auto_rotate = false;
};

struct ToolApprovalRequest;

// The value gate a runtime may hold, as the value-release gate asks it.
class ToolValueGate {
 public:
  virtual ~ToolValueGate() = default;
  // Whether approvals are required on this vault.
  virtual bool switched_on() const = 0;
  // An approval bound to the targets, or the refusal kind (approval_unavailable, approval_busy,
  // approval_denied, ...).
  virtual Result<ApprovedReadSet, GateRefusal> request_approval(
      const ToolApprovalRequest& request) = 0;
};

// What the generic runtime and the value-release gate need of the vault-backed runtime: its
// facts, its store adapter, its value gate and the handlers of the entry tools.
class ToolHost {
 public:
  virtual ~ToolHost() = default;

  virtual RuntimeFacts facts() const = 0;

  // Every entry of the unlocked vault; failure: the store's text (such as the locked-vault text).
  virtual Result<std::vector<EntrySummary>, std::string> list_vault_entries_for_tool() = 0;
  // An entry without its values, read without approval; nothing when it does not exist.
  virtual Result<std::optional<store::EntryView>, std::string> load_entry_record_for_tool(
      std::string_view path) = 0;
  // The stored (encrypted) bytes of an entry; nothing when it does not exist.
  virtual Result<std::optional<Bytes>, std::string> read_entry_bytes_for_tool(
      std::string_view path) = 0;
  // One target per entry inside the allowed paths.
  virtual Result<std::vector<ValueAccessTarget>, DiscoveryFailure> read_value_access_targets(
      const std::vector<std::string>& allowed_paths) = 0;

  // The runtime's value gate, or null when it holds none.
  virtual ToolValueGate* value_gate() = 0;

  // The entry tools the vault tools answer (fetch, search, find_entries, delete_entry,
  // orvanel_delete, get_entry_value, set_entry_field, sanitize_output, generate_template,
  // generate_totp), with the call's approved set; nothing when the host has no handler.
  virtual std::optional<ToolCallOutcome> handle_entry_tool(std::string_view tool,
                                                           const json::JsonValue& arguments,
                                                           const ApprovedReadSet* approved) = 0;
};

// The string argument of that key: 'missing string argument "{}"' when the arguments are not an
// object or lack it, 'argument "{}" is not a string' for another kind; both are error results.
Result<std::string, ToolResult> read_string_argument(const json::JsonValue& arguments,
                                                     std::string_view key);

// The get_auth_status answer: the session cache, the auth method and Touch ID's availability,
// written in declaration order with the standard escapes.
ToolCallOutcome auth_status(const RuntimeFacts& facts, std::string_view method);

// The RFC 3339 text rewritten in its canonical form when it reads as one; otherwise unchanged.
std::string normalize_rfc3339_text(std::string_view text);

// A JSON number truncated toward zero, saturating at the 64-bit range.
std::int64_t truncate_to_int64(const json::JsonNumber& number);

// The generic tool runtime: a tool whose row has an answer body runs it over the host
// (tools/host_tools.hpp: health, orvanel_whoami, get_auth_status, list_entries, get_entry,
// get_entry_metadata, generate_password, orvanel_search; the command tools refused for want of
// a command executor); a row with an entry body is handed to the host; any other name is the
// call failure "read-only runtime has no handler for {}".
ToolCallOutcome call_runtime_tool(ToolHost& host, std::string_view tool,
                                  const json::JsonValue& arguments, const ApprovedReadSet* approved,
                                  crypto::RandomSource& random = crypto::system_random());

// Checks the context ("upstream request cancelled", "upstream request timed out"), passes the
// value-release gate and then runs call_runtime_tool with what it approved. A gate refusal is
// the outcome unchanged.
ToolCallOutcome run_gated_runtime_tool(ToolHost& host, std::string_view tool,
                                       const json::JsonValue& arguments,
                                       const RequestContext& context);

}  // namespace quillbox::mcp
