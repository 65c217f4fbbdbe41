// The broker's request reader and answers, over bytes in memory.
#include "mcp/broker/proxy_request.hpp"

#include <gtest/gtest.h>

namespace quillbox::mcp {
namespace {

Result<std::optional<ProxyRequest>, ProxyReadError> read(std::vector<std::string> chunks,
                                                         std::string* output = nullptr) {
  auto stream = make_memory_stream(std::move(chunks), output);
  return read_proxy_request(*stream);
}

TEST(ReadProxyRequest, RefusesWhatIsAmbiguous) {
  struct Case {
    std::string bytes;
    std::string_view error;
  };
  const std::string host = "Host: h\r\n";
  const Case cases[] = {
      {"GET  / HTTP/1.1\r\n" + host + "\r\n", "invalid request line"},
      {"GET / HTTP/2.0\r\n" + host + "\r\n", "invalid request line"},
      {"GET / http/1.1\r\n" + host + "\r\n", "invalid request line"},
      {"GET / HTTP/1.1\r\nHost : h\r\n\r\n", "invalid header"},
      {"GET / HTTP/1.1\r\n" + host + host + "\r\n", "ambiguous framing"},
      {"GET / HTTP/1.1\r\nA: 1\r\n\r\n", "missing Host"},
      {"GET / HTTP/1.1\r\n" + host + "Content-Length: x\r\n\r\n", "invalid Content-Length"},
      {"GET / HTTP/1.1\r\n" + host + "Content-Length: 16777217\r\n\r\n", "invalid body framing"},
      {"GET / HTTP/1.1\r\n" + host + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
       "invalid body framing"},
      {"GET / HTTP/1.1\r\n" + host + "Expect: later\r\n\r\n", "unsupported expectation"},
      {"GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip, chunked\r\n\r\n",
       "unsupported transfer encoding"},
      {"GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n1 \r\na\r\n0\r\n\r\n",
       "invalid chunk"},
      {"GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n1\r\nab0\r\n\r\n",
       "invalid chunk terminator"},
      {"GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0\r\n",
       "incomplete trailer"},
      {"GET / HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nab", "incomplete body"},
      {"GET / HT", "incomplete proxy line"},
      {"GET /" + std::string(8200, 'a') + " HTTP/1.1\r\n", "proxy line exceeds limits"},
  };
  for (const Case& c : cases) {
    auto r = read({c.bytes});
    ASSERT_FALSE(r) << c.bytes.substr(0, 60);
    EXPECT_EQ(r.error().text, c.error) << c.bytes.substr(0, 60);
  }
  auto none = read({});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(ReadProxyRequest, MergesHeadersAndDecodesBodies) {
  std::string continued;
  auto r = read({"POST http://h/x HTTP/1.1\r\nHost: h\r\nAccept: a\r\naccept: b\r\nCookie: c=1\r\n"
                 "Cookie: d=2\r\nExpect: 100-Continue\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\nTrailer: x\r\n\r\n"},
                &continued);
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().text);
  const ProxyRequest& req = **r;
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "http://h/x");
  EXPECT_EQ(req.headers.at("accept").view(), "a, b");
  EXPECT_EQ(req.headers.at("cookie").view(), "c=1; d=2");
  EXPECT_FALSE(req.headers.contains("expect"));
  EXPECT_EQ(as_text(req.body.span()), "abcde");
  EXPECT_EQ(continued, "HTTP/1.1 100 Continue\r\n\r\n");

  std::string head = "GET / HTTP/1.1\r\nHost: h\r\nX: ";
  std::string fits = head + std::string(65534 - head.size() - 2, 'a') + "\r\n\r\n";
  EXPECT_TRUE(read({fits}));
  std::string over = head + std::string(65535 - head.size() - 2, 'a') + "\r\n\r\n";
  EXPECT_EQ(read({over}).error().text, "proxy line exceeds limits");
  EXPECT_TRUE(
      read({"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 16777216\r\n\r\n"}).error().text ==
      "incomplete body");
}

TEST(WriteBrokerResponse, StatusLineLengthAndSafeHeaders) {
  std::string out;
  auto stream = make_memory_stream({}, &out);
  ASSERT_TRUE(write_broker_response(*stream, 503,
                                    {{"x-ok", "1"}, {"x-bad", "a\nb"}, {"bad name", "v"}}, "body"));
  EXPECT_EQ(out,
            "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 4\r\n"
            "x-ok: 1\r\n\r\nbody");
  out.clear();
  ASSERT_TRUE(write_broker_error(*stream, 299, "nope"));
  EXPECT_EQ(out,
            "HTTP/1.1 299 \r\nConnection: close\r\nContent-Length: 5\r\ncontent-type: text/plain; "
            "charset=utf-8\r\nx-content-type-options: nosniff\r\n\r\nnope\n");
  EXPECT_EQ(normalize_broker_host("[::FFFF:10.0.0.1]"), "::ffff:10.0.0.1");
  EXPECT_EQ(normalize_broker_host("API.Example.COM."), "api.example.com.");
}

}  // namespace
}  // namespace quillbox::mcp
