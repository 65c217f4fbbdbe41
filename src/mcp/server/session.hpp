// The MCP server's method dispatcher: one agent's session, protocol negotiation at
// "initialize", the tool list, tools/call through the agent's McpRuntime, the prompts, and the
// checks that turn one line of standard input into a message for it.
//
//   McpSession session = new_agent_session(config);
//   auto answer = TRY(decode_stdio_frame(line, session));  // nothing for a notification
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/random.hpp"
#include "mcp/runtime/call.hpp"
#include "mcp/server/envelope.hpp"
#include "mcp/server/request_context.hpp"
#include "mcp/tools/tool_availability.hpp"

namespace quillbox::mcp {

// The four protocol versions, newest first; the first is the default.
inline constexpr std::array<std::string_view, 4> kProtocolVersions = {"2025-11-25", "2025-06-18",
                                                                      "2025-03-26", "2024-11-05"};

// Only the four versions, byte for byte.
bool is_supported_protocol_version(std::string_view version);

// The instructions text of the "initialize" answer.
extern const std::string_view kServerInstructions;

// Admits each request before it is dispatched: nothing, or a refusal text answered with -32000.
class RequestAdmission {
 public:
  virtual ~RequestAdmission() = default;
  // label: "mcp:" and the method name.
  virtual std::optional<std::string> admit(std::string_view label) = 0;
};

// The server's admission: every request passes.
class AdmitAllRequests final : public RequestAdmission {
 public:
  std::optional<std::string> admit(std::string_view) override { return std::nullopt; }
};

// What the server setup hands each new session.
struct SessionConfig {
  std::string server_name = "Orvanel Vault MCP";
  std::string server_version = "1.0.0";
  ToolAvailabilityContext tool_settings;
  std::optional<std::vector<std::string>> tool_scope;
  std::optional<std::string> registry_hash;
  std::optional<std::string> audit_label;
  std::shared_ptr<RequestAdmission> admission = std::make_shared<AdmitAllRequests>();
  std::shared_ptr<McpRuntime> runtime;  // null when the vault is not unlocked
};

// One agent connection's state.
struct McpSession {
  std::string server_name;
  std::string server_version;
  ToolAvailabilityContext tool_settings;
  // Tools the authenticating token may call ("*" for all); absent over stdio.
  std::optional<std::vector<std::string>> tool_scope;
  // The tool-registry hash the token was issued under; absent over stdio.
  std::optional<std::string> registry_hash;
  std::optional<std::string> audit_label;
  CancelFlag cancel_flag;
  std::shared_ptr<RequestAdmission> admission;
  std::shared_ptr<McpRuntime> runtime;
  bool initialized = false;
  // Data markers of the prompts and request ids of tool calls.
  crypto::RandomSource* random = &crypto::system_random();
};

// Copies the configuration's texts and lists, shares its admission and runtime, makes a new
// lowered cancel flag and starts uninitialised.
McpSession new_agent_session(const SessionConfig& config);

// Setters the HTTP router uses before each dispatch, from the authenticated token.
void set_session_tool_settings(McpSession& session, ToolAvailabilityContext settings);
void set_session_tool_scope(McpSession& session, std::vector<std::string> scope);
void set_session_registry_hash(McpSession& session, std::string hash);
void set_session_audit_label(McpSession& session, std::string label);

// An answer, no answer, or a fatal error text that ends the server. The caller gives an answer
// without an id the request's id.
using DispatchOutcome = Result<std::optional<JsonRpcMessage>, std::string>;

DispatchOutcome dispatch_jsonrpc_request(McpSession& session, const JsonRpcMessage& message);

// tools/call: initialised, a runtime, the name and arguments, the catalog entry, the token's
// scope and registry drift, authorisation with options and the call with the session's cancel
// flag; the result completed by attach_structured_content.
DispatchOutcome handle_tools_call(McpSession& session, const JsonRpcMessage& message);

// The answer line of one stdio frame (the line without its line feed), nothing for a
// notification, or a fatal error: longer than 8 MiB, not UTF-8, nested too deep, not decodable
// and the envelope's checks are answered here; the rest is dispatched.
Result<std::optional<SecretString>, std::string> decode_stdio_frame(std::string_view bytes,
                                                                    McpSession& session);
// The same for a frame known to be UTF-8.
Result<std::optional<SecretString>, std::string> parse_jsonrpc_frame(std::string_view text,
                                                                     McpSession& session);

// The server's warning sink: the text and a line feed on standard error, under its lock.
void write_stderr_line(std::string_view text);

}  // namespace quillbox::mcp
