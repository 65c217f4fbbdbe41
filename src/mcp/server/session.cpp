#include "mcp/server/session.hpp"

#include <cstdio>

#include "json/go_decode_errors.hpp"
#include "json/go_params.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mcp/guards/audit_identity.hpp"
#include "mcp/server/prompts.hpp"
#include "mcp/server/settings.hpp"
#include "mcp/tools/catalog.hpp"
#include "mcp/tools/shaping.hpp"

namespace quillbox::mcp {

const std::string_view kServerInstructions =
    "QuillBox redacts secret values by default: get_entry and get_entry_value return a reference "
    "(a \"handle\", e.g. op://path/field) instead of the plaintext, plus a per-field \"usage\" "
    "hint. Do not try to resolve that reference yourself \u2014 you are not meant to see the "
    "value.\n"
    "\n"
    "To consume a secret without seeing it:\n"
    "  - run_command / execute_with_secret: pass \"path.field\" (not the op:// handle) as an env "
    "map value, e.g. {\"env\": {\"GH_TOKEN\": \"github.token\"}}. QuillBox resolves and injects "
    "it; only the child process sees the value.\n"
    "  - copy_to_clipboard / autotype: for interactive, human-facing use.\n"
    "  - request_credential: ask the user to supply or confirm a credential directly.\n"
    "\n"
    "If a tool call is denied (run_denied / not in allowed_tools), the error names the exact "
    "profile fix \u2014 read it before giving up. See docs/agent-integration.md for the full "
    "recipe and a runner-profile example.";

namespace {

constexpr std::string_view kVaultLocked = "vault locked: run 'quillbox unlock' first";

JsonRpcMessage error_answer(const JsonRpcMessage& request, std::int64_t code, std::string message,
                            std::optional<std::string> data = std::nullopt) {
  std::optional<json::JsonValue> value;
  if (data) value = json::JsonValue(std::move(*data));
  return make_error_response(request.id, code, std::move(message), std::move(value));
}

JsonRpcMessage not_initialized(const JsonRpcMessage& request) {
  return error_answer(request, kServerError, "Server not initialized");
}

std::string kind_name(std::string_view value) {
  return std::string(json::go_json_kind_name(json::json_value_kind(value)));
}

std::string catalog_failure(std::string text) {
  return McpServerError{McpServerError::Kind::kToolCatalog, std::move(text)}.text();
}

// The protocol version asked for in the initialize params, or a Go decoding error text.
Result<std::optional<std::string>, std::string> requested_protocol_version(
    const std::optional<std::string>& params) {
  std::optional<std::string> requested;
  if (!params || json::json_value_kind(*params) == json::JsonKind::kNull) return requested;
  if (json::json_value_kind(*params) != json::JsonKind::kObject) {
    return unexpected(json::go_cannot_unmarshal(kind_name(*params), "server.InitializeParams"));
  }
  for (const json::GoMember& m : TRY(json::parse_go_params_object(*params))) {
    json::JsonKind kind = json::json_value_kind(m.value);
    if (json::go_key_matches(m.name, "protocolVersion")) {
      if (kind == json::JsonKind::kNull) continue;
      if (kind != json::JsonKind::kString) {
        return unexpected(json::go_cannot_unmarshal_field(
            kind_name(m.value), "InitializeParams.protocolVersion", "string"));
      }
      requested = json::unquote_go_string(m.value);
    } else if (json::go_key_matches(m.name, "clientInfo")) {
      if (kind == json::JsonKind::kNull) continue;
      if (kind != json::JsonKind::kObject) {
        return unexpected(json::go_cannot_unmarshal_field(
            kind_name(m.value), "InitializeParams.clientInfo", "server.ClientInfo"));
      }
      for (const json::GoMember& c : TRY(json::parse_go_params_object(m.value))) {
        for (std::string_view field : {"name", "version"}) {
          if (!json::go_key_matches(c.name, field)) continue;
          json::JsonKind member = json::json_value_kind(c.value);
          if (member != json::JsonKind::kNull && member != json::JsonKind::kString) {
            return unexpected(json::go_cannot_unmarshal_field(
                kind_name(c.value), "ClientInfo.clientInfo." + std::string(field), "string"));
          }
        }
      }
    }
  }
  return requested;
}

DispatchOutcome handle_initialize(McpSession& session, const JsonRpcMessage& request) {
  auto requested = requested_protocol_version(request.params);
  if (!requested) return error_answer(request, kInvalidParams, "Invalid params", requested.error());
  std::string_view version = kProtocolVersions[0];
  if (*requested && is_supported_protocol_version(**requested)) version = **requested;
  session.initialized = true;

  // Written member by member, in this order, not sorted.
  json::JsonWriter w(json::JsonEscaping::kGoHtmlSafe);
  w.begin_object();
  w.key("capabilities");
  w.raw_value(R"({"tools":{},"prompts":{}})");
  w.key("serverInfo");
  w.begin_object();
  w.key("name");
  w.string(session.server_name);
  w.key("version");
  w.string(session.server_version);
  w.end_object();
  w.key("protocolVersion");
  w.string(version);
  w.key("instructions");
  w.string(kServerInstructions);
  w.end_object();
  return make_raw_result_response(request.id, w.take_secret());
}

// true only when the last member named exactly "include_all_tools" holds the literal true.
bool include_all_tools(const std::optional<std::string>& params) {
  if (!params) return false;
  auto members = json::parse_go_params_object(*params);
  if (!members) return false;
  bool include_all = false;
  for (const json::GoMember& m : *members) {
    if (m.name == "include_all_tools") include_all = m.value == "true";
  }
  return include_all;
}

DispatchOutcome handle_tools_list(McpSession& session, const JsonRpcMessage& request) {
  bool include_all = include_all_tools(request.params);
  auto catalog = load_tool_catalog();
  if (!catalog) return unexpected(catalog_failure(catalog.error()));
  json::JsonArray tools;
  for (const ToolDefinition& tool : **catalog) {
    if (auto entry = write_tools_list(tool, session.tool_settings, include_all)) {
      tools.push_back(std::move(*entry));
    }
  }
  json::JsonObject result;
  result.append_unchecked("tools", std::move(tools));
  return make_result_response(request.id, json::JsonValue(std::move(result)));
}

struct CallParams {
  std::string name;
  std::optional<std::string> arguments;  // the raw text
};

// tools/call params, member names matched the Go way; a failure is the data of -32602.
Result<CallParams, std::string> decode_call_params(const std::optional<std::string>& params) {
  CallParams out;
  TRY(read_params_object(
      params, "tools/call parameter object or null",
      [&](std::string_view name, json::JsonReader& r) -> Result<void, std::string> {
        if (json::go_key_matches(name, "name")) {
          auto value = TRY(read_string_or_null(r, [](json::JsonKind kind) {
            return json::go_cannot_unmarshal_field(json::go_json_kind_name(kind), ".name",
                                                   "string");
          }));
          if (value) out.name = std::move(*value);
          return {};
        }
        if (auto kind = r.peek_kind(); !kind) return unexpected(kind.error().text());
        std::size_t start = r.offset();
        if (auto skipped = r.skip_value(); !skipped) return unexpected(skipped.error().text());
        if (json::go_key_matches(name, "arguments")) {
          out.arguments = std::string(r.text().substr(start, r.offset() - start));
        }
        return {};
      }));
  return out;
}

}  // namespace

bool is_supported_protocol_version(std::string_view version) {
  for (std::string_view supported : kProtocolVersions) {
    if (version == supported) return true;
  }
  return false;
}

McpSession new_agent_session(const SessionConfig& config) {
  McpSession session;
  session.server_name = config.server_name;
  session.server_version = config.server_version;
  session.tool_settings = config.tool_settings;
  session.tool_scope = config.tool_scope;
  session.registry_hash = config.registry_hash;
  session.audit_label = config.audit_label;
  session.cancel_flag = new_cancel_flag();
  session.admission = config.admission;
  session.runtime = config.runtime;
  return session;
}

void set_session_tool_settings(McpSession& session, ToolAvailabilityContext settings) {
  session.tool_settings = std::move(settings);
}
void set_session_tool_scope(McpSession& session, std::vector<std::string> scope) {
  session.tool_scope = std::move(scope);
}
void set_session_registry_hash(McpSession& session, std::string hash) {
  session.registry_hash = std::move(hash);
}
void set_session_audit_label(McpSession& session, std::string label) {
  session.audit_label = std::move(label);
}

DispatchOutcome dispatch_jsonrpc_request(McpSession& session, const JsonRpcMessage& message) {
  if (message.result || message.error) return std::nullopt;
  const std::string& method = message.method;
  if (message.id && !method.empty() && session.admission) {
    if (auto refusal = session.admission->admit("mcp:" + method)) {
      return error_answer(message, kServerError, std::move(*refusal));
    }
  }
  if (method == "initialize") return handle_initialize(session, message);
  if (method == "notifications/initialized" || method == "initialized") return std::nullopt;
  if (method == "ping")
    return make_result_response(message.id, json::JsonValue(json::JsonObject()));
  if (method == "tools/list") {
    if (!session.initialized) return not_initialized(message);
    return handle_tools_list(session, message);
  }
  if (method == "tools/call") return handle_tools_call(session, message);
  if (method == "prompts/list" || method == "prompts/get") {
    return handle_prompts_request(session.initialized, message, *session.random);
  }
  if (!message.id) return std::nullopt;
  return error_answer(message, kMethodNotFound, "Method not found: " + method);
}

DispatchOutcome handle_tools_call(McpSession& session, const JsonRpcMessage& request) {
  if (!session.initialized) return not_initialized(request);
  if (!session.runtime) return error_answer(request, kInternalError, std::string(kVaultLocked));

  auto params = decode_call_params(request.params);
  if (!params) return error_answer(request, kInvalidParams, "Invalid params", params.error());

  json::JsonValue arguments = json::JsonValue(json::JsonObject());
  if (params->arguments && !params->arguments->empty() &&
      json::json_value_kind(*params->arguments) != json::JsonKind::kNull) {
    const std::string& raw = *params->arguments;
    if (json::json_value_kind(raw) != json::JsonKind::kObject) {
      return error_answer(request, kInternalError,
                          "parse arguments: " +
                              json::go_cannot_unmarshal(kind_name(raw), "map[string]interface {}"));
    }
    if (auto overflow = json::find_overflowing_number(raw)) {
      return error_answer(request, kInternalError,
                          "parse arguments: json: cannot unmarshal number " +
                              std::string(*overflow) + " into Go value of type float64");
    }
    auto parsed = json::parse_json(raw);
    if (!parsed)
      return error_answer(request, kInvalidParams, "Invalid params", parsed.error().text());
    arguments = std::move(*parsed);
  }

  auto catalog = load_tool_catalog();
  if (!catalog) return unexpected(catalog_failure(catalog.error()));
  const std::string& name = params->name;
  if (!find_tool(**catalog, name)) {
    return error_answer(request, kInternalError, "unknown tool: " + name);
  }
  bool out_of_scope = false;
  if (session.tool_scope) {
    auto allowed = tool_in_allowed_list(*session.tool_scope, name);
    if (!allowed) return unexpected(catalog_failure(allowed.error()));
    out_of_scope = !*allowed;
  }
  bool drift = false;
  if (session.registry_hash && !session.registry_hash->empty()) {
    auto current = tool_registry_hash();
    if (!current) return unexpected(catalog_failure(current.error()));
    drift = *current != *session.registry_hash;
  }

  ScopedAuditIdentity identity(
      {session.audit_label.value_or(std::string()), new_request_id(*session.random)});
  McpRuntime& runtime = *session.runtime;
  ToolResult result;
  if (auto refusal = runtime.authorize_with(name, arguments, out_of_scope, drift)) {
    if (refusal->protocol_error) {
      return error_answer(request, kInternalError, std::string(refusal->text.view()));
    }
    result = std::move(*refusal);
  } else {
    auto outcome =
        runtime.call_with_cancel(name, arguments, RequestContext::with_flag(session.cancel_flag));
    if (!outcome) return error_answer(request, kInternalError, std::move(outcome.error().message));
    result = std::move(*outcome);
  }
  return make_raw_result_response(request.id, attach_structured_content(result));
}

Result<std::optional<SecretString>, std::string> decode_stdio_frame(std::string_view bytes,
                                                                    McpSession& session) {
  if (bytes.size() > kMaxFrameBytes) return std::optional(frame_too_large_response());
  if (auto bad = utf8_error_text(bytes)) {
    return std::optional(write_jsonrpc_response(
        make_error_response(std::nullopt, kParseError, "Parse error", json::JsonValue(*bad))));
  }
  return parse_jsonrpc_frame(bytes, session);
}

Result<std::optional<SecretString>, std::string> parse_jsonrpc_frame(std::string_view text,
                                                                     McpSession& session) {
  auto answer = [](JsonRpcMessage message) {
    return std::optional<SecretString>(write_jsonrpc_response(message));
  };
  if (text.size() > kMaxFrameBytes) return std::optional(frame_too_large_response());
  if (exceeds_nesting_depth(text)) {
    return answer(make_error_response(std::nullopt, kParseError, "Parse error",
                                      json::JsonValue("exceeded max nesting depth")));
  }
  auto message = parse_jsonrpc_envelope(text, /*reject_duplicates=*/true);
  if (!message) {
    return answer(make_error_response(std::nullopt, kParseError, "Parse error",
                                      json::JsonValue(std::move(message.error()))));
  }
  if (message->jsonrpc != "2.0") {
    return answer(make_error_response(message->id, kInvalidRequest, "Invalid Request",
                                      json::JsonValue("jsonrpc must be 2.0")));
  }
  if (!message->id) {
    TRY(dispatch_jsonrpc_request(session, *message));
    return std::optional<SecretString>();
  }
  if (message->method.empty()) {
    return answer(make_error_response(message->id, kInvalidRequest, "Invalid Request",
                                      json::JsonValue("method is required")));
  }
  std::optional<JsonRpcMessage> reply = TRY(dispatch_jsonrpc_request(session, *message));
  if (!reply) return answer(internal_error_response(message->id));
  if (!reply->id) reply->id = message->id;
  return answer(std::move(*reply));
}

void write_stderr_line(std::string_view text) {
  flockfile(stderr);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  funlockfile(stderr);
}

}  // namespace quillbox::mcp
