// The JSON-RPC 2.0 envelope of the MCP server: the message type, its decoding with the earlier
// Go server's rules and error texts, and the exact text of every answer the server writes.
//
//   JsonRpcMessage m = TRY(parse_jsonrpc_envelope(line, /*reject_duplicates=*/true));
//   SecretString answer = write_jsonrpc_response(make_error_response(m.id, -32601, "...", {}));
//
// Raw JSON texts (id, params, result) are kept as written, after Go's HTML-safe rewrite
// (go_html_escape_json_text): an id is echoed byte for byte, 7.0 stays 7.0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace quillbox::mcp {

inline constexpr std::size_t kMaxFrameBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxNestingDepth = 10000;

inline constexpr std::int64_t kParseError = -32700;
inline constexpr std::int64_t kInvalidRequest = -32600;
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;
inline constexpr std::int64_t kInternalError = -32603;
inline constexpr std::int64_t kServerError = -32000;

struct RPCError {
  std::int64_t code = 0;
  std::string message;
  std::optional<json::JsonValue> data;
};

// One request, notification or answer. An empty method means there is none. The result may
// carry a value released to the agent, so it is wiped when released.
struct JsonRpcMessage {
  std::optional<RPCError> error;
  std::string jsonrpc;
  std::string method;
  std::optional<std::string> id;
  std::optional<std::string> params;
  std::optional<SecretString> result;
};

// Decodes one message as the earlier Go server unmarshalled "transport.Message": the text must
// be one JSON value (else the reader's text, "... at line {} column {}"); null is the empty
// message; another non-object is "json: cannot unmarshal {} into Go value of type
// transport.Message"; members match "jsonrpc", "method", "id", "params", "result", "error"
// case-insensitively (others ignored, null leaves a field alone, the first type error ends the
// decode). With reject_duplicates a field set twice is refused ("duplicate field `id`", inside
// "error": "duplicate field `code` in error"). An error object is checked, not kept: the
// decoded RPCError is empty.
Result<JsonRpcMessage, std::string> parse_jsonrpc_envelope(std::string_view text,
                                                           bool reject_duplicates);

// Reads a request's params with the reader, lone surrogate escapes repaired first: absent or null
// params read nothing; another kind is the reader's "invalid type: {found}, expected {expected}
// at line {} column {}"; each member's name goes to read_member with the reader at its value,
// which it must consume. Syntax errors are the reader's texts.
using ParamsMemberReader =
    std::function<Result<void, std::string>(std::string_view name, json::JsonReader& reader)>;
Result<void, std::string> read_params_object(const std::optional<std::string>& params,
                                             std::string_view expected,
                                             const ParamsMemberReader& read_member);

// A member that is a string or null: the string, or nothing for null; another kind is the text
// refuse gives for it.
Result<std::optional<std::string>, std::string> read_string_or_null(
    json::JsonReader& reader, const std::function<std::string(json::JsonKind)>& refuse);

// Whether "[" and "{" outside strings nest deeper than 10000. One pass over any bytes.
bool exceeds_nesting_depth(std::string_view frame);

// The text of the first UTF-8 error, as the stdio frame check words it: "invalid utf-8
// sequence of {} bytes from index {}" or "incomplete utf-8 byte sequence from index {}".
std::optional<std::string> utf8_error_text(std::string_view bytes);

// {"error":{["data":…,]"message":…,"code":…},"jsonrpc":…[,"method":…][,"id":…][,"params":…]
// [,"result":…]} with Go's HTML-safe escapes; raw texts copied unchanged.
SecretString write_jsonrpc_response(const JsonRpcMessage& message);

JsonRpcMessage make_error_response(std::optional<std::string> id, std::int64_t code,
                                   std::string message, std::optional<json::JsonValue> data);
// The result value written by Go's encoder (sorted keys, HTML-safe escapes).
JsonRpcMessage make_result_response(std::optional<std::string> id, const json::JsonValue& result);
// A result already written as JSON text (kept as it is).
JsonRpcMessage make_raw_result_response(std::optional<std::string> id, SecretString result);
// -32603 "Internal error", no data.
JsonRpcMessage internal_error_response(std::optional<std::string> id);
// {"error":{"message":"MCP frame exceeds 8 MiB limit","code":-32600},"jsonrpc":"2.0"}
SecretString frame_too_large_response();

}  // namespace quillbox::mcp
