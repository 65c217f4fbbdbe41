#include "mcp/http/response.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mcp/http/request.hpp"
#include "testing/http_testing.hpp"

namespace quillbox::mcp {
namespace {

using test::memory_connection;

// What a writer puts on a connection whose last request line was request_line.
std::string written(std::string_view request_line,
                    const std::function<Result<void, NetError>(HttpConnection&)>& write) {
  std::string out;
  auto conn = memory_connection({std::string(request_line) + "\r\nHost: x\r\n\r\n"}, &out);
  (void)read_http_request(*conn, std::chrono::seconds(5), HttpTimeouts{}, true);
  EXPECT_TRUE(write(*conn));
  return out;
}

HttpResponse json_response(std::string body) {
  return HttpResponse::text(200, {{"Content-Type", "application/json"}}, body);
}

TEST(HttpResponses, AreWrittenByteForByte) {
  std::string big(3000, 'b');
  struct Case {
    const char* name;
    std::string request_line;
    std::function<Result<void, NetError>(HttpConnection&)> write;
    std::string expected;
  };
  const Case cases[] = {
      {"3000 bytes to HTTP/1.1 go as one chunk", "GET / HTTP/1.1",
       [&](HttpConnection& c) {
         return write_http_response(c, json_response(big), "HTTP/1.1", true, false);
       },
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
       "bb8\r\n" +
           big + "\r\n0\r\n\r\n"},
      {"2048 bytes use a length", "GET / HTTP/1.1",
       [&](HttpConnection& c) {
         return write_http_response(c, json_response(std::string(2048, 'x')), "HTTP/1.1", false,
                                    false);
       },
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2048\r\n"
       "Connection: close\r\n\r\n" +
           std::string(2048, 'x')},
      {"3000 bytes to HTTP/1.0 kept alive", "GET / HTTP/1.0",
       [&](HttpConnection& c) {
         return write_http_response(c, json_response(big), "HTTP/1.0", true, false);
       },
       "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 3000\r\n"
       "Connection: keep-alive\r\n\r\n" +
           big},
      {"HEAD keeps the length and drops the body", "HEAD / HTTP/1.1",
       [&](HttpConnection& c) {
         return write_http_response(c, json_response(big), "HTTP/1.1", true, true);
       },
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 3000\r\n\r\n"},
      {"HEAD of HTML has no length", "HEAD / HTTP/1.1",
       [&](HttpConnection& c) {
         return write_http_response(
             c, HttpResponse::text(200, {{"Content-Type", "text/html; charset=utf-8"}}, "<p>"),
             "HTTP/1.1", true, true);
       },
       "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"},
      {"503 through the general writer", "GET / HTTP/1.1",
       [&](HttpConnection& c) {
         return write_http_response(c, HttpResponse::text(503, {}, ""), "HTTP/1.1", true, false);
       },
       "HTTP/1.1 503 Internal Server Error\r\nContent-Length: 0\r\n\r\n"},
      {"413 through the general writer", "GET / HTTP/1.1",
       [&](HttpConnection& c) {
         return write_http_response(c, HttpResponse::text(413, {}, ""), "HTTP/1.1", true, false);
       },
       "HTTP/1.1 413 Request Entity Too Large\r\nContent-Length: 0\r\n\r\n"},
      {"plain 413", "GET / HTTP/1.1",
       [](HttpConnection& c) { return write_plain_status(c, 413, "request too large"); },
       "HTTP/1.1 413 Payload Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "X-Content-Type-Options: nosniff\r\nContent-Length: 18\r\nConnection: close\r\n\r\n"
       "request too large\n"},
      {"plain answer to an invalid HEAD HTTP/1.0 line", "HEAD * HTTP/1.0",
       [](HttpConnection& c) { return write_plain_status(c, 400, "bad request"); },
       "HTTP/1.0 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "X-Content-Type-Options: nosniff\r\nContent-Length: 12\r\n\r\n"},
      {"plain 503 kept alive", "POST /mcp HTTP/1.1",
       [](HttpConnection& c) {
         return write_plain_status_keepalive(c, 503, "server busy", "HTTP/1.1", true);
       },
       "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "X-Content-Type-Options: nosniff\r\nContent-Length: 12\r\n\r\nserver busy\n"},
      {"GET redirect escapes the link", "GET /x HTTP/1.1",
       [](HttpConnection& c) {
         return write_temporary_redirect(c, "/a<b>", "GET", "HTTP/1.1", true);
       },
       "HTTP/1.1 307 Temporary Redirect\r\nLocation: /a<b>\r\nContent-Type: text/html; "
       "charset=utf-8\r\nContent-Length: 47\r\n\r\n<a href=\"/a&lt;b&gt;\">Temporary "
       "Redirect</a>.\n\n"},
      {"redirect encodes bytes above 0x7f", "POST /x HTTP/1.1",
       [](HttpConnection& c) {
         return write_temporary_redirect(c, "/caf\xc3\xa9", "POST", "HTTP/1.1", false);
       },
       "HTTP/1.1 307 Temporary Redirect\r\nLocation: /caf%C3%A9\r\nContent-Length: 0\r\n"
       "Connection: close\r\n\r\n"},
      {"HEAD redirect", "HEAD /x HTTP/1.1",
       [](HttpConnection& c) {
         return write_temporary_redirect(c, "/y", "HEAD", "HTTP/1.1", true);
       },
       "HTTP/1.1 307 Temporary Redirect\r\nLocation: /y\r\nContent-Type: text/html; "
       "charset=utf-8\r\n\r\n"},
      {"302", "GET /x HTTP/1.0",
       [](HttpConnection& c) { return write_found_redirect(c, "https://a/b?c", "HTTP/1.0", true); },
       "HTTP/1.0 302 Found\r\nLocation: https://a/b?c\r\nContent-Length: 0\r\n"
       "Connection: keep-alive\r\n\r\n"},
      {"JSON-RPC 403", "POST /mcp HTTP/1.1",
       [](HttpConnection& c) {
         return write_jsonrpc_forbidden(c, 403, "invalid Origin header <\"x\">", "HTTP/1.1", true);
       },
       "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: 84\r\n\r\n"
       "{\"error\":{\"message\":\"invalid Origin header <\\\"x\\\">\",\"code\":-32600},"
       "\"jsonrpc\":\"2.0\"}\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written(c.request_line, c.write), c.expected) << c.name;
  }
}

TEST(HttpResponses, DrainingDropsKeepAlive) {
  HttpShutdownHandle state = new_http_shutdown_state();
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  UniqueFd a(pair[0], real_file_ops()), b(pair[1], real_file_ops());
  std::string out;
  auto conn = memory_connection({}, &out);
  auto registered = register_http_connection(state, a.get());
  ASSERT_TRUE(registered && *registered);
  conn->registration = std::move(**registered);
  ASSERT_TRUE(close_http_connections(*state));

  ASSERT_TRUE(write_http_response(*conn, HttpResponse::text(200, {}, ""), "HTTP/1.0", true, false));
  ASSERT_TRUE(write_http_response(*conn, HttpResponse::text(200, {}, ""), "HTTP/1.1", true, false));
  EXPECT_EQ(out,
            "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

TEST(JsonRpcErrorResponse, CarriesAllowFor405) {
  auto r = jsonrpc_error_response(405, std::nullopt, -32600, "method not allowed");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->headers, (std::vector<std::pair<std::string, std::string>>{
                            {"Content-Type", "application/json"}, {"Allow", "POST"}}));
  EXPECT_EQ(
      r->body.view(),
      "{\"error\":{\"message\":\"method not allowed\",\"code\":-32600},\"jsonrpc\":\"2.0\"}\n");
  auto with_id = jsonrpc_error_response(400, "7", -32600, "x");
  ASSERT_TRUE(with_id);
  EXPECT_EQ(with_id->headers.size(), 1u);
  EXPECT_EQ(with_id->body.view(),
            "{\"error\":{\"message\":\"x\",\"code\":-32600},\"jsonrpc\":\"2.0\",\"id\":7}\n");
}

}  // namespace
}  // namespace quillbox::mcp
