// The front of the "/mcp" endpoint: the method, path, Content-Type and Accept checks with their
// answers, the protocol-version header, the nesting-depth guard and envelope decoding of the
// body, the hand-off to the session's dispatcher and the answer as an HttpResponse.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "mcp/http/request.hpp"
#include "mcp/http/response.hpp"
#include "mcp/server/envelope.hpp"
#include "mcp/server/session.hpp"

namespace quillbox::mcp {

// A refusal, in this order: not POST (405 "method not allowed"), a path other than "/mcp" (404
// "404 page not found"), a Content-Type that is not application/json (415), an Accept without
// both application/json and text/event-stream (406); none to go on. The error is the JSON
// writer's.
Result<std::optional<HttpResponse>, std::string> reject_mcp_request(const HttpRequest& request);

// The whole endpoint: the refusals above, then the body (nesting at most 10000, one envelope;
// else 400 "invalid JSON"), the MCP-Protocol-Version header (400 "unsupported
// MCP-Protocol-Version" with the message's id), and the dispatch: 202 with no body for a
// notification, 200 with the answer otherwise. The error is the dispatcher's fatal error.
Result<HttpResponse, std::string> handle_mcp_post(const HttpRequest& request, McpSession& session);

// The body as one message (the nesting guard, then the envelope without duplicate checks), or
// none.
std::optional<JsonRpcMessage> decode_jsonrpc_body(std::string_view body);

// Some piece of the comma-separated value is "*/*", "application/*" or "application/json", and
// some piece is "text/event-stream"; malformed pieces are ignored.
bool accept_allows_mcp(std::string_view accept);

// The lower-cased "type/subtype" of a media type with its parameters checked and dropped; none
// when malformed.
std::optional<std::string> parse_media_type(std::string_view value);

}  // namespace quillbox::mcp
