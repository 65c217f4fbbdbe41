#include "mcp/http/request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/http_testing.hpp"

namespace quillbox::mcp {
namespace {

using test::memory_connection;

const HttpTimeouts kTimeouts{};

std::string request_with(std::string_view head_lines, std::string_view body = {}) {
  return std::string("POST /mcp HTTP/1.1\r\nHost: localhost\r\n") + std::string(head_lines) +
         "\r\n" + std::string(body);
}

std::string chunked(std::string_view framing) {
  return request_with("Transfer-Encoding: chunked\r\n", framing);
}

struct Outcome {
  bool request = false;  // a request was read
  NetErrorKind kind = NetErrorKind::kOther;
  std::string text;  // the error's text
  std::string body;
};

Outcome read_one(std::vector<std::string> chunks) {
  auto conn = memory_connection(std::move(chunks));
  auto read = read_http_request(*conn, kTimeouts.header, kTimeouts, true);
  if (!read) return {false, read.error().kind, read.error().text(), {}};
  if (!*read) return {false, NetErrorKind::kOther, "none", {}};
  return {true, NetErrorKind::kOther, "", std::string((*read)->body.view())};
}

TEST(ReadHttpRequest, RefusesWhatTheLimitsAndSyntaxRefuse) {
  std::string line8192 = "GET /" + std::string(8192 - 16, 'a') + " HTTP/1.1\r\n";
  ASSERT_EQ(line8192.size(), 8192u);
  std::string header_block = "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: ";
  std::string padded =
      header_block + std::string(16384 - header_block.size() - 4, 'p') + "\r\n\r\n";
  ASSERT_EQ(padded.size(), 16384u);

  struct Case {
    const char* name;
    std::string input;
    bool ok;
    NetErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      {"request line of 8192 bytes", line8192 + "Host: x\r\n\r\n", true, {}, ""},
      {"request line of 8193 bytes", "GET /a" + line8192.substr(5) + "Host: x\r\n\r\n", false,
       NetErrorKind::kInvalidData, "HTTP line too large"},
      {"header block of 16384 bytes", padded, true, {}, ""},
      {"header block of 16385 bytes", header_block + "p" + padded.substr(header_block.size()),
       false, NetErrorKind::kInvalidData, "HTTP headers too large"},
      {"two spaces", "GET  / HTTP/1.1\r\nHost: x\r\n\r\n", false, NetErrorKind::kInvalidData,
       "invalid HTTP request line"},
      {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", false, NetErrorKind::kInvalidData,
       "invalid HTTP request line"},
      {"target without slash", "GET * HTTP/1.1\r\nHost: x\r\n\r\n", false,
       NetErrorKind::kInvalidData, "invalid HTTP request line"},
      {"control byte in target", "GET /a\x01 HTTP/1.1\r\nHost: x\r\n\r\n", false,
       NetErrorKind::kInvalidData, "invalid HTTP request line"},
      {"method not a token", "G@T / HTTP/1.1\r\nHost: x\r\n\r\n", false, NetErrorKind::kInvalidData,
       "invalid HTTP request line"},
      {"LF-only request line", "GET / HTTP/1.1\nHost: x\r\n\r\n", false, NetErrorKind::kInvalidData,
       "HTTP lines must end in CRLF"},
      {"non-UTF-8 header", "GET / HTTP/1.1\r\nHost: \xff\r\n\r\n", false,
       NetErrorKind::kInvalidData, "HTTP headers must be UTF-8"},
      {"space before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", false,
       NetErrorKind::kInvalidData, "invalid HTTP header name"},
      {"folded header", "GET / HTTP/1.1\r\nHost: x\r\n X-A: b\r\n\r\n", false,
       NetErrorKind::kInvalidData, "invalid HTTP header name"},
      {"header without colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", false,
       NetErrorKind::kInvalidData, "malformed HTTP header"},
      {"control byte in value", "GET / HTTP/1.1\r\nHost: x\x7f\r\n\r\n", false,
       NetErrorKind::kInvalidData, "invalid HTTP header value"},
      {"tab in value", "GET / HTTP/1.1\r\nHost: x\r\nX-A: a\tb\r\n\r\n", true, {}, ""},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", false, NetErrorKind::kInvalidData,
       "missing Host header"},
      {"empty Host", "GET / HTTP/1.1\r\nHost:  \r\n\r\n", false, NetErrorKind::kInvalidData,
       "missing Host header"},
      {"two Content-Length", request_with("Content-Length: 0\r\nContent-Length: 0\r\n"), false,
       NetErrorKind::kInvalidData, "duplicate HTTP header"},
      {"two Authorization", request_with("Authorization: a\r\nauthorization: b\r\n"), false,
       NetErrorKind::kInvalidData, "duplicate HTTP header"},
      {"two X-Forwarded-For",
       request_with("X-Forwarded-For: a\r\nX-Forwarded-For: b\r\n"),
       true,
       {},
       ""},
      {"Expect 100-continue any case", request_with("Expect: 100-CONTINUE\r\n"), true, {}, ""},
      {"other Expect", request_with("Expect: later\r\n"), false, NetErrorKind::kInvalidData,
       "expectation failed"},
      {"Expect on HTTP/1.0", "GET / HTTP/1.0\r\nHost: x\r\nExpect: later\r\n\r\n", true, {}, ""},
      {"chunked on HTTP/1.0",
       "POST / HTTP/1.0\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false,
       NetErrorKind::kInvalidData, "ambiguous or unsupported transfer encoding"},
      {"chunked with Content-Length",
       request_with("Transfer-Encoding: chunked\r\nContent-Length: 1\r\n", "0\r\n\r\n"), false,
       NetErrorKind::kInvalidData, "ambiguous or unsupported transfer encoding"},
      {"gzip then chunked", request_with("Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n"),
       false, NetErrorKind::kInvalidData, "ambiguous or unsupported transfer encoding"},
      {"Content-Length with plus", request_with("Content-Length: +1\r\n", "a"), false,
       NetErrorKind::kInvalidData, "invalid Content-Length"},
      {"empty Content-Length", request_with("Content-Length:\r\n"), false,
       NetErrorKind::kInvalidData, "invalid Content-Length"},
      {"Content-Length exponent", request_with("Content-Length: 1e3\r\n"), false,
       NetErrorKind::kInvalidData, "invalid Content-Length"},
      {"Content-Length 2^63", request_with("Content-Length: 9223372036854775808\r\n"), false,
       NetErrorKind::kInvalidData, "invalid Content-Length"},
      {"short body", request_with("Content-Length: 5\r\n", "abc"), false,
       NetErrorKind::kUnexpectedEof, "early eof"},
      {"oversized body off /mcp",
       "POST /other HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n", false,
       NetErrorKind::kInvalidData, "invalid JSON"},
      {"body not UTF-8", request_with("Content-Length: 2\r\n", "\xc3\x28"), false,
       NetErrorKind::kInvalidData, "request body is not UTF-8"},
      {"headers cut off", "GET / HTTP/1.1\r\nHost: x\r\n", false, NetErrorKind::kUnexpectedEof,
       "incomplete HTTP headers"},
      {"line cut off", "GET / HTT", false, NetErrorKind::kUnexpectedEof, "incomplete HTTP line"},
      {"nothing sent", "", false, NetErrorKind::kOther, "none"},
  };
  for (const Case& c : cases) {
    Outcome got = read_one({c.input});
    EXPECT_EQ(got.request, c.ok) << c.name << ": " << got.text;
    if (!c.ok) {
      EXPECT_EQ(got.text, c.text) << c.name;
      if (c.text != "none") {
        EXPECT_EQ(got.kind, c.kind) << c.name;
      }
    }
  }
}

TEST(ReadHttpRequest, KeepsTheServersHeadersTrimmedAndJoinsAccept) {
  auto conn = memory_connection(
      {"POST /mcp?x=1 HTTP/1.1\r\nHOST:  127.0.0.1:8421 \r\nAccept: application/json\r\n"
       "accept: text/event-stream\r\nAuthorization: Bearer abc\r\nX-Orvanel-Agent: a\r\n"
       "X-Forwarded-For: 1.1.1.1\r\nX-Forwarded-For: 2.2.2.2\r\nMcp-Protocol-Version: "
       "2025-06-18\r\nX-Other: dropped\r\nContent-Length: 4\r\n\r\n{\"a\"}trailing"});
  auto read = read_http_request(*conn, kTimeouts.header, kTimeouts, true);
  ASSERT_TRUE(read && *read) << (read ? "none" : read.error().text());
  const HttpRequest& r = **read;
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/mcp?x=1");
  EXPECT_EQ(r.path(), "/mcp");
  EXPECT_EQ(r.version, "HTTP/1.1");
  EXPECT_EQ(r.host, "127.0.0.1:8421");
  EXPECT_EQ(r.accept, "application/json,text/event-stream");
  ASSERT_TRUE(r.authorization);
  EXPECT_EQ(r.authorization->view(), "Bearer abc");
  EXPECT_EQ(r.agent, "a");
  EXPECT_EQ(r.forwarded_for, "1.1.1.1");
  EXPECT_EQ(r.mcp_protocol_version, "2025-06-18");
  EXPECT_EQ(r.body.view(), "{\"a\"");
  EXPECT_FALSE(r.origin);
  EXPECT_FALSE(r.preset_answer);
  // The bytes after the body stay for the next request.
  EXPECT_EQ(as_text(conn->buffered()), "}trailing");
}

TEST(ReadHttpRequest, ReadsPipelinedRequestsAndSetsTheWriterFlags) {
  auto conn =
      memory_connection({"HEAD /a HTTP/1.0\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n"
                         "Content-Length: 2\r\n\r\nhiGET /c HTTP/1.1\r\n",
                         "Host: x\r\n\r\n"});
  std::vector<std::string> targets;
  for (bool first = true;; first = false) {
    auto read = read_http_request(*conn, kTimeouts.header, kTimeouts, first);
    ASSERT_TRUE(read) << read.error().text();
    if (!*read) break;
    targets.push_back((*read)->target + " " + std::string((*read)->body.view()));
    if (targets.size() == 1) {
      EXPECT_TRUE(conn->head_request);
      EXPECT_TRUE(conn->http10);
    } else {
      EXPECT_FALSE(conn->head_request);
      EXPECT_FALSE(conn->http10);
    }
  }
  EXPECT_EQ(targets, (std::vector<std::string>{"/a ", "/b hi", "/c "}));
}

TEST(ReadHttpRequest, InvalidRequestLineStillSetsTheFlags) {
  auto conn = memory_connection({"HEAD * HTTP/1.0\r\nHost: x\r\n\r\n"});
  auto read = read_http_request(*conn, kTimeouts.header, kTimeouts, true);
  ASSERT_FALSE(read);
  EXPECT_TRUE(conn->head_request);
  EXPECT_TRUE(conn->http10);
}

TEST(ReadHttpRequest, ChunkedBodies) {
  std::string tiny;
  for (int i = 0; i < 10000; ++i) tiny += "1\r\nx\r\n";
  std::string long_extensions;
  for (int i = 0; i < 2000; ++i) long_extensions += "1;" + std::string(40, 'e') + "\r\nx\r\n";
  struct Case {
    const char* name;
    std::string framing;
    bool ok;
    std::string expected;  // the body, or the error text
  };
  const Case cases[] = {
      {"two chunks and a trailer", "3\r\nabc\r\n2\r\nde\r\n0\r\nX-Trace: 1\r\n\r\n", true, "abcde"},
      {"sixteen hex digits", "0000000000000003\r\nabc\r\n0\r\n\r\n", true, "abc"},
      {"seventeen hex digits", "00000000000000003\r\nabc\r\n0\r\n\r\n", false,
       "invalid chunk length"},
      {"extension", "1a;name=value\r\n" + std::string(26, 'z') + "\r\n0\r\n\r\n", true,
       std::string(26, 'z')},
      {"space before extension", "1a ;x\r\n" + std::string(26, 'z') + "\r\n0\r\n\r\n", false,
       "invalid chunk length"},
      {"trailing space", "3  \r\nabc\r\n0\r\n\r\n", true, "abc"},
      {"LF-only size line", "3\nabc\r\n0\r\n\r\n", false, "invalid chunk header terminator"},
      {"bad data terminator", "3\r\nabcXY0\r\n\r\n", false, "invalid chunk data terminator"},
      {"data cut off", "5\r\nab", false, "incomplete chunk framing"},
      {"no size line", "", false, "incomplete chunk header"},
      {"no trailers", "0\r\n", false, "incomplete chunk trailers"},
      {"many one-byte chunks", tiny + "0\r\n\r\n", true, std::string(10000, 'x')},
      {"one-byte chunks with long extensions", long_extensions + "0\r\n\r\n", false,
       "excessive chunk overhead"},
      {"authorization trailer", "0\r\nAuthorization: x\r\n\r\n", false,
       "invalid or security-sensitive chunk trailer"},
      {"agent trailer any case", "0\r\nx-ORVANEL-agent: x\r\n\r\n", false,
       "invalid or security-sensitive chunk trailer"},
      {"trailer without colon", "0\r\nnocolon\r\n\r\n", false, "invalid chunk trailer"},
      {"trailers too large",
       "0\r\nX-A: " + std::string(9000, 'a') + "\r\nX-B: " + std::string(9000, 'b') + "\r\n\r\n",
       false, "chunk trailers too large"},
  };
  for (const Case& c : cases) {
    Outcome got = read_one({chunked(c.framing)});
    EXPECT_EQ(got.request, c.ok) << c.name << ": " << got.text;
    EXPECT_EQ(c.ok ? got.body : got.text, c.expected) << c.name;
  }
}

TEST(ReadHttpRequest, OversizedBodies) {
  std::string unfinished_array = "[" + std::string(kMaxRequestBody + 100, ' ');
  std::string broken = "{x" + std::string(kMaxRequestBody + 100, ' ');
  std::string exact = std::string(kMaxRequestBody - 2, ' ') + "{}";
  struct Case {
    const char* name;
    std::string input;
    std::optional<PresetAnswer> preset;
    std::string error;
  };
  const Case cases[] = {
      {"1 MiB exactly", request_with("Content-Length: 1048576\r\n", exact), std::nullopt, ""},
      {"unfinished array to /mcp",
       request_with("Content-Length: " + std::to_string(unfinished_array.size()) + "\r\n",
                    unfinished_array),
       PresetAnswer{413, "request body too large"}, ""},
      {"syntax error to /mcp",
       request_with("Content-Length: " + std::to_string(broken.size()) + "\r\n", broken),
       PresetAnswer{400, "invalid JSON"}, ""},
      {"chunked over 1 MiB", chunked("100001\r\n" + std::string(0x100001, ' ') + "\r\n0\r\n\r\n"),
       std::nullopt, "request body too large"},
      {"chunked over 1 MiB with a syntax error",
       chunked("100001\r\n]" + std::string(0x100000, ' ') + "\r\n0\r\n\r\n"), std::nullopt,
       "invalid JSON"},
  };
  for (const Case& c : cases) {
    auto conn = memory_connection({c.input});
    auto read = read_http_request(*conn, kTimeouts.header, kTimeouts, true);
    if (!c.error.empty()) {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error().text(), c.error) << c.name;
      EXPECT_EQ(read.error().kind, NetErrorKind::kInvalidData) << c.name;
      continue;
    }
    ASSERT_TRUE(read && *read) << c.name << ": " << (read ? "none" : read.error().text());
    const HttpRequest& r = **read;
    EXPECT_EQ(r.preset_answer.has_value(), c.preset.has_value()) << c.name;
    if (c.preset && r.preset_answer) {
      EXPECT_EQ(r.preset_answer->status, c.preset->status) << c.name;
      EXPECT_EQ(r.preset_answer->message, c.preset->message) << c.name;
      EXPECT_TRUE(r.body.empty()) << c.name;
    } else {
      EXPECT_EQ(r.body.size(), kMaxRequestBody) << c.name;
    }
  }
}

TEST(ClassifyOversizedJson, CutOffIsTooLargeAndSyntaxErrorsAreInvalid) {
  struct Case {
    std::string text;
    OversizedJson expected;
  };
  const Case cases[] = {
      {"[1,2", OversizedJson::kTooLarge},
      {"{\"a\":\"unterminated", OversizedJson::kTooLarge},
      {"[1]", OversizedJson::kTooLarge},
      {"[1]  ", OversizedJson::kTooLarge},
      {"[1] x", OversizedJson::kInvalid},
      {"[1,]", OversizedJson::kInvalid},
      {std::string(127, '['), OversizedJson::kTooLarge},
      {std::string(128, '['), OversizedJson::kInvalid},  // the reader's nesting limit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_oversized_json(c.text), c.expected) << c.text.substr(0, 20);
  }
}

TEST(ReadHttpLine, LimitsAndEnds) {
  struct Case {
    std::string input;
    bool ok;
    std::string expected;  // the line, "none", or the error text
  };
  const Case cases[] = {
      {"123456789\n", true, "123456789\n"},
      {"1234567890\n", false, "HTTP line too large"},
      {"abc", false, "incomplete HTTP line"},
      {"", true, "none"},
  };
  for (const Case& c : cases) {
    auto conn = memory_connection({c.input});
    auto line = read_http_line(*conn, 10);
    ASSERT_EQ(line.has_value(), c.ok) << c.input;
    if (!c.ok) {
      EXPECT_EQ(line.error().text(), c.expected) << c.input;
    } else {
      EXPECT_EQ(*line ? std::string((*line)->view()) : "none", c.expected) << c.input;
    }
  }
}

}  // namespace
}  // namespace quillbox::mcp
