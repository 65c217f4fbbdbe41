// The web-search client against a local HTTPS server, its refusals, answer decoding and settings.
#include "mcp/api/web_search.hpp"

#include <gtest/gtest.h>

#include "testing/scripted_http_server.hpp"

namespace quillbox::mcp {
namespace {

class StillClock : public MonotonicClock {
 public:
  std::chrono::nanoseconds now() const override { return at; }
  std::chrono::nanoseconds at{std::chrono::seconds(1000)};
};

const std::array<ChatMessage, 2> kMessages{{{"system", "be <brief>"}, {"user", "q \"x\""}}};

struct Harness {
  PerplexityRateWindow window;
  StillClock clock;
  PerplexityChatOptions options(const test::ScriptedServer* server, std::int64_t limit = 10) {
    PerplexityChatOptions o;
    o.allow_private = server != nullptr;
    o.rate_limit_per_min = limit;
    if (server != nullptr) {
      o.settings.authorities = {{CaCertificate::Encoding::kPem, server->certificate()}};
    }
    o.window = &window;
    o.clock = &clock;
    return o;
  }
};

SecretString key() { return SecretString(std::string_view("pplx-secret")); }

TEST(PerplexityChat, SendsTheRequestAndReadsTheAnswer) {
  std::string answer =
      R"({"model":"sonar-pro","choices":[{"message":{"content":"hi"}}],"citations":["a",null],"x":1})";
  test::ScriptedServer server(
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.size()) + "\r\n\r\n" + answer,
      true);
  Harness h;
  std::string base = "https://localhost:" + std::to_string(server.port()) + "//";
  auto r = perplexity_chat(key(), base, kMessages, h.options(&server));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (PerplexityChatResult{"sonar-pro", {"a", ""}, "hi"}));
  std::string sent = server.request();
  EXPECT_TRUE(sent.starts_with("POST /chat/completions HTTP/1.1\r\n")) << sent;
  EXPECT_NE(sent.find("Authorization: Bearer pplx-secret\r\n"), std::string::npos);
  EXPECT_NE(sent.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_TRUE(
      sent.ends_with(R"({"model":"sonar-pro","messages":[{"role":"system","content":"be <brief>"},)"
                     R"({"role":"user","content":"q \"x\""}],"max_tokens":2048})"))
      << sent;
}

TEST(PerplexityChat, StatusOtherThan200) {
  test::ScriptedServer server("HTTP/1.1 429 Too Many\r\nContent-Length: 4\r\n\r\nsl\xFFw", true);
  Harness h;
  auto r = perplexity_chat(key(), "https://localhost:" + std::to_string(server.port()), kMessages,
                           h.options(&server));
  EXPECT_EQ(r.error(), "perplexity API returned status 429: sl\xEF\xBF\xBDw");
}

TEST(PerplexityChat, RefusalsBeforeSending) {
  struct Case {
    std::string base;
    std::string_view error;
  };
  const Case cases[] = {
      {"https://api.example\x01",
       "invalid perplexity base URL: parse \"https://api.example\\x01\": "
       "net/url: invalid control character in URL"},
      {":x", "invalid perplexity base URL: parse \":x\": missing protocol scheme"},
      {"a:b/c", "perplexity base URL must use HTTPS, got \"a\""},
      {"1a:b/c",
       "invalid perplexity base URL: parse \"1a:b/c\": first path segment in URL cannot "
       "contain colon"},
      {"http://api.example", "perplexity base URL must use HTTPS, got \"http\""},
      {"api.example.com", "perplexity base URL must use HTTPS, got \"\""},
      {"https://", "blocked request target: URL host is required"},
      {"https://u@127.0.0.1:8/x",
       "blocked request target \"127.0.0.1:8\": private or local network address"},
      {"https://localhost",
       "blocked request target \"localhost\": private or local network address"},
      {"https://[::1]", "perplexity API call failed: blocked private or local upstream host"},
      {"https://255.255.255.255",
       "perplexity API call failed: blocked private or local upstream host"},
      {"HTTPS://api.example",
       "perplexity API call failed: only HTTP and HTTPS template URLs are supported"},
  };
  for (const Case& c : cases) {
    Harness h;
    auto r = perplexity_chat(key(), c.base, kMessages, h.options(nullptr));
    ASSERT_FALSE(r) << c.base;
    EXPECT_EQ(r.error(), c.error) << c.base;
  }
}

TEST(PerplexityChat, RateWindowCountsEveryCall) {
  Harness h;
  auto call = [&] { return perplexity_chat(key(), "http://x", kMessages, h.options(nullptr, 2)); };
  EXPECT_EQ(call().error(), "perplexity base URL must use HTTPS, got \"http\"");
  EXPECT_EQ(call().error(), "perplexity base URL must use HTTPS, got \"http\"");
  EXPECT_EQ(call().error(), "perplexity rate limit exceeded: max 2 requests per minute");
  h.clock.at += std::chrono::seconds(61);
  EXPECT_EQ(call().error(), "perplexity base URL must use HTTPS, got \"http\"");
}

TEST(DecodePerplexityAnswer, GoTexts) {
  struct Case {
    std::string_view body;
    std::string_view error;  // empty: decodes
  };
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"\x01", "invalid character '\\x01' looking for beginning of value"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"[]", "json: cannot unmarshal array into Go value of type server.perplexityChatResponse"},
      {R"({"choices":[{"index":1.5}]})",
       "json: cannot unmarshal number 1.5 into Go struct field perplexityChatChoice.choices.index "
       "of type int"},
      {R"({"choices":[{"index":99999999999999999999}]})",
       "json: cannot unmarshal number 99999999999999999999 into Go struct field "
       "perplexityChatChoice.choices.index of type int"},
      {R"({"citations":[1]})",
       "json: cannot unmarshal number into Go struct field perplexityChatResponse.citations of "
       "type string"},
      {R"({"choices":[{},{"message":[]}]})",
       "json: cannot unmarshal array into Go struct field perplexityChatChoice.choices.message of "
       "type server.perplexityMessage"},
      {R"({"usage":{"total_tokens":"3"}})",
       "json: cannot unmarshal string into Go struct field perplexityUsage.usage.total_tokens of "
       "type int"},
      {R"({"model":5})",
       "json: cannot unmarshal number into Go struct field perplexityChatResponse.model of type "
       "string"},
      {"null", ""},
  };
  for (const Case& c : cases) {
    auto r = decode_perplexity_answer(c.body);
    EXPECT_EQ(r ? "" : r.error(), c.error) << c.body;
  }
  EXPECT_EQ(*decode_perplexity_answer(R"({"CHOICES":[{"message":{"content":"a"}},{}]})"),
            (PerplexityChatResult{"", {}, "a"}));
  EXPECT_EQ(*decode_perplexity_answer(R"({"choices":[{}]})"), (PerplexityChatResult{"", {}, ""}));
  EXPECT_EQ(*decode_perplexity_answer(R"({"model":"m"})"), (PerplexityChatResult{"m", {}, {}}));
}

TEST(PerplexitySettings, ReadersOfConfig) {
  std::string_view config =
      "mcp:\n  perplexity:\n    api_key: quillbox://_config/search#token\n"
      "    base_url: https://search.example\n    rate_limit_per_min: -4\nother: 1\n";
  EXPECT_EQ(read_perplexity_settings(config),
            (PerplexitySettings{"https://search.example", 0, false}));
  EXPECT_EQ(read_perplexity_api_key(config)->view(), "quillbox://_config/search#token");
  EXPECT_FALSE(read_perplexity_settings("mcp: {}\n"));
  EXPECT_EQ(read_perplexity_settings("mcp: {perplexity: {}}\n"),
            (PerplexitySettings{"", 0, false}));
  EXPECT_FALSE(read_perplexity_api_key("mcp: {perplexity: {api_key: ''}}\n"));
  EXPECT_EQ(parse_mcp_perplexity_config("mcp: {perplexity: {}, perplexity: {}}\n").error(),
            "duplicate field `perplexity`");
  EXPECT_FALSE(read_perplexity_settings("mcp: {perplexity: {base_url: a, base_url: b}}\n"));
  EXPECT_TRUE(verify_config_classifiable("a: 1\n"));
  EXPECT_TRUE(verify_config_classifiable("a: [\n").error().starts_with("config_unclassifiable: "));
  EXPECT_FALSE(read_perplexity_settings("a: [\n"));
}

}  // namespace
}  // namespace quillbox::mcp
