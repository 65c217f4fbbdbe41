#include "mcp/http/mcp_front.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/fake_mcp_runtime.hpp"

namespace quillbox::mcp {
namespace {

HttpRequest post(std::string body, std::string content_type = "application/json",
                 std::string accept = "application/json, text/event-stream") {
  HttpRequest r;
  r.method = "POST";
  r.target = "/mcp";
  r.version = "HTTP/1.1";
  r.content_type = std::move(content_type);
  r.accept = std::move(accept);
  r.body = SecretString(std::string_view(body));
  return r;
}

TEST(ParseMediaType, ParametersAreCheckedAndDropped) {
  struct Case {
    const char* value;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"Application/JSON; charset=utf-8", "application/json"},
      {"application/json;", "application/json"},
      {"application/json; a", std::nullopt},
      {"application/json; a=1; A=2", std::nullopt},
      {"application/json; a=\"x;y\"", "application/json"},
      {"application/json; a=\"\"", "application/json"},
      {"application/json; a=\"x\\\"y\"", "application/json"},
      {"application/json; a=\"unterminated", std::nullopt},
      {"application/json; a=\"x\"y\"", std::nullopt},
      {"application/json;; a=1", std::nullopt},
      {"application", std::nullopt},
      {"a/b/c", std::nullopt},
      {"/json", std::nullopt},
      {" text/plain ", "text/plain"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_media_type(c.value), c.expected) << c.value;
  }
}

TEST(AcceptAllowsMcp, NeedsJsonAndEventStream) {
  struct Case {
    const char* accept;
    bool allowed;
  };
  const Case cases[] = {
      {"application/json, text/event-stream", true},
      {"*/*", false},
      {"application/*, text/event-stream;q=0.5", true},
      {"text/event-stream, a/b/c, application/json", true},
      {"application/json", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(accept_allows_mcp(c.accept), c.allowed) << c.accept;
}

TEST(RejectMcpRequest, RefusalsInOrder) {
  struct Case {
    const char* name;
    HttpRequest request;
    int status;  // 0: go on
    std::string body;
  };
  HttpRequest get = post("{}");
  get.method = "GET";
  HttpRequest slash = post("{}");
  slash.target = "/mcp/";
  HttpRequest query = post("{}");
  query.target = "/mcp?x=1";
  HttpRequest no_type = post("{}");
  no_type.content_type.reset();
  Case cases[] = {
      {"GET", std::move(get), 405,
       "{\"error\":{\"message\":\"method not allowed\",\"code\":-32600},\"jsonrpc\":\"2.0\"}\n"},
      {"/mcp/", std::move(slash), 404, "404 page not found\n"},
      {"query", std::move(query), 0, ""},
      {"no content type", std::move(no_type), 415,
       "{\"error\":{\"message\":\"Content-Type must be application/json\",\"code\":-32600},"
       "\"jsonrpc\":\"2.0\"}\n"},
      {"text/plain", post("{}", "text/plain"), 415, ""},
      {"accept */*", post("{}", "application/json", "*/*"), 406,
       "{\"error\":{\"message\":\"Accept must include application/json and text/event-stream\","
       "\"code\":-32600},\"jsonrpc\":\"2.0\"}\n"},
  };
  for (Case& c : cases) {
    auto refused = reject_mcp_request(c.request);
    ASSERT_TRUE(refused) << c.name;
    EXPECT_EQ(refused->has_value() ? (*refused)->status : 0, c.status) << c.name;
    if (!c.body.empty() && *refused) {
      EXPECT_EQ((*refused)->body.view(), c.body) << c.name;
    }
  }
}

class McpPost : public ::testing::Test {
 protected:
  McpPost() {
    SessionConfig config;
    config.runtime = runtime_;
    session_ = new_agent_session(config);
  }
  std::shared_ptr<test::FakeMcpRuntime> runtime_ = std::make_shared<test::FakeMcpRuntime>();
  McpSession session_;
};

TEST_F(McpPost, AnswersDispatchesAndRefusesBadBodies) {
  std::string deep = std::string(10000, '[');
  struct Case {
    const char* name;
    std::string body;
    std::string version;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {"ping", R"({"jsonrpc":"2.0","id":7,"method":"ping"})", "", 200,
       "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{}}\n"},
      {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "", 202, ""},
      {"supported version", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "2025-06-18", 200,
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n"},
      {"unsupported version", R"({"jsonrpc":"2.0","id":"q","method":"ping"})", "2025-06-19", 400,
       "{\"error\":{\"message\":\"unsupported MCP-Protocol-Version\",\"code\":-32600},"
       "\"jsonrpc\":\"2.0\",\"id\":\"q\"}\n"},
      {"not JSON", "{", "", 400,
       "{\"error\":{\"message\":\"invalid JSON\",\"code\":-32700},\"jsonrpc\":\"2.0\"}\n"},
      {"10000 open brackets decode and fail", deep, "", 400,
       "{\"error\":{\"message\":\"invalid JSON\",\"code\":-32700},\"jsonrpc\":\"2.0\"}\n"},
      {"10001 open brackets fail the guard", deep + "[", "", 400,
       "{\"error\":{\"message\":\"invalid JSON\",\"code\":-32700},\"jsonrpc\":\"2.0\"}\n"},
  };
  for (const Case& c : cases) {
    HttpRequest request = post(c.body);
    if (!c.version.empty()) request.mcp_protocol_version = c.version;
    auto response = handle_mcp_post(request, session_);
    ASSERT_TRUE(response) << c.name << ": " << response.error();
    EXPECT_EQ(response->status, c.status) << c.name;
    EXPECT_EQ(response->body.view(), c.answer) << c.name;
  }
}

}  // namespace
}  // namespace quillbox::mcp
