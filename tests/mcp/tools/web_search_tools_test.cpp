// The web-search tools through the call front and the dispatcher of a real vault runtime, against
// a stand-in for the service on loopback HTTPS that keeps what it received (the chat, the model,
// the key header) and answers with recorded shapes of the service's answers and failures.
#include "mcp/tools/web_search_tools.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/scripted_http_server.hpp"
#include "testing/tool_runtime.hpp"

namespace quillbox::test {
namespace {

constexpr std::string_view kAnswer =
    R"({"id":"r1","model":"sonar-pro","choices":[{"index":0,"finish_reason":"stop",)"
    R"("message":{"role":"assistant","content":"It is 42."}}],"citations":["https://a.example/1"],)"
    R"("usage":{"prompt_tokens":9,"completion_tokens":3,"total_tokens":12}})";

std::string http_answer(std::string_view status, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// A runtime whose start-up settings let the base URL name the loopback stand-in, and whose
// outbound requests trust the stand-in's certificate.
struct WebSearchHarness {
  explicit WebSearchHarness(std::string answer, bool hold = false)
      : server(std::move(answer), true, hold) {
    h.config.web_search =
        mcp::PerplexitySettings{"https://localhost:" + std::to_string(server.port()), 1000, true};
    h.config.upstream.authorities = {{mcp::CaCertificate::Encoding::kPem, server.certificate()}};
  }
  void config(std::string_view text) const { write_file(h.vault.root / "config.yaml", text); }
  // The agent's audit records of the tool, as "path ok|failed".
  std::vector<std::string> records(std::string_view tool) const {
    std::vector<std::string> out;
    for (const store::LogEntry& e : h.log.records()) {
      if (e.action == tool) out.push_back(e.path + (e.ok ? " ok" : " failed"));
    }
    return out;
  }

  ScriptedServer server;
  mutable ToolRuntimeHarness h;
};

constexpr std::string_view kLiteralKey = "mcp:\n  perplexity:\n    api_key: pplx-literal-key\n";

TEST(WebSearchTools, SendTheChatAndAnswerWithTheServiceFields) {
  struct Case {
    const char* tool;
    std::string arguments;
    std::string answer;
    std::string system;
    std::string user;
    std::string result;
    std::string record;
  };
  const Case cases[] = {
      {"perplexity_search", R"({"query":"rust <async>"})", std::string(kAnswer),
       "You are a search assistant. Synthesize search results for the user's query. Provide "
       "accurate, up-to-date information with citations where applicable. Be concise and direct.",
       "rust <async>",
       R"({"query":"rust \u003casync\u003e","answer":"It is 42.","model":"sonar-pro",)"
       R"("citations":["https://a.example/1"]})",
       R"(query="rust <async>", model=sonar-pro, citations=1 ok)"},
      {"perplexity_ask", R"({"question":"why?","context":"a\n\nb"})", std::string(kAnswer),
       "You are a helpful AI assistant with access to the user's vault entries as context. Use "
       "the provided vault context to answer the user's question. If the vault context is "
       "insufficient, supplement with your own knowledge and cite sources. Provide citations for "
       "your answers where applicable.",
       "Context from vault entries:\na\n\nb\n\nQuestion: why?",
       R"({"question":"why?","answer":"It is 42.","model":"sonar-pro",)"
       R"("citations":["https://a.example/1"],"context":["a","","b"]})",
       R"(question="why?", model=sonar-pro, citations=1, context=true ok)"},
      {"perplexity_ask", R"({"question":"why?","context":""})",
       R"({"choices":[{"message":{"content":"Because."}}]})",
       "You are a helpful AI assistant. Answer the user's question clearly and accurately. "
       "Provide citations for your answers where applicable.",
       "why?", R"({"question":"why?","answer":"Because."})",
       R"(question="why?", model=, citations=0, context=false ok)"},
  };
  for (const Case& c : cases) {
    WebSearchHarness w(http_answer("200 OK", c.answer));
    w.config(kLiteralKey);
    EXPECT_EQ(describe(w.h.call(c.tool, c.arguments)), "ok: " + c.result) << c.tool;
    std::string sent = w.server.request();
    EXPECT_TRUE(sent.starts_with("POST /chat/completions HTTP/1.1\r\n")) << sent;
    EXPECT_NE(sent.find("Authorization: Bearer pplx-literal-key\r\n"), std::string::npos) << sent;
    auto body = json::parse_json(sent.substr(sent.find("\r\n\r\n") + 4));
    ASSERT_TRUE(body.has_value()) << sent;
    const json::JsonObject& chat = body->as_object();
    EXPECT_EQ(chat.find("model")->as_string(), "sonar-pro");
    const json::JsonArray& messages = chat.find("messages")->as_array();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].as_object().find("role")->as_string(), "system");
    EXPECT_EQ(messages[0].as_object().find("content")->as_string(), c.system) << c.tool;
    EXPECT_EQ(messages[1].as_object().find("role")->as_string(), "user");
    EXPECT_EQ(messages[1].as_object().find("content")->as_string(), c.user) << c.tool;
    EXPECT_EQ(w.records(c.tool), std::vector<std::string>{c.record});
    EXPECT_EQ(read_file(w.h.log.path).find("pplx-literal-key"), std::string::npos);
  }
}

TEST(WebSearchTools, TheKeyComesFromTheSettingAReferenceOrTheEntryPerplexity) {
  struct Case {
    const char* name;
    std::string api_key;  // the setting's YAML value; empty: no setting
    std::vector<std::pair<std::string, std::string>> entries;
    std::string sent_key;  // what the service received; empty when nothing was sent
    std::string error;
  };
  const Case cases[] = {
      {"the setting's own text", "pplx-literal-key", {}, "pplx-literal-key", ""},
      {"ten bytes are not a reference", "'quillbox:/'", {}, "quillbox:/", ""},
      {"a reference to a field",
       "quillbox://_config/search#token",
       {{"_config/search", R"({"data":{"token":"tok-from-ref"}})"}},
       "tok-from-ref",
       ""},
      {"a reference to a missing field",
       "quillbox://_config/search#token",
       {{"_config/search", R"({"data":{"user":"x"}})"}},
       "",
       "config_reference_unresolved: _config/search has no field token"},
      {"a reference to a missing entry",
       "quillbox://_config/search#token",
       {},
       "",
       "config_reference_unresolved: _config/search"},
      {"a reference outside _config/",
       "quillbox://web/search#token",
       {},
       "",
       "config_reference_unresolved: mcp.perplexity.api_key: "},
      {"the entry perplexity: the first non-empty credential field",
       "",
       {{"perplexity", R"({"data":{"token":"","api_key":"tok-default"}})"}},
       "tok-default",
       ""},
      {"the entry perplexity without a credential field",
       "",
       {{"perplexity", R"({"data":{"user":"x"}})"}},
       "",
       R"(perplexity vault entry "perplexity" exists but no credential field found (expected: )"
       "credential, token, password, or api_key)"},
      {"no key anywhere",
       "",
       {},
       "",
       R"(perplexity API key not found: try adding a vault entry "perplexity" with a credential )"
       "field, or set mcp.perplexity.api_key in config"},
  };
  for (const Case& c : cases) {
    WebSearchHarness w(http_answer("200 OK", kAnswer));
    w.config(c.api_key.empty() ? "mcp:\n  perplexity: {}\n"
                               : "mcp:\n  perplexity:\n    api_key: " + c.api_key + "\n");
    for (const auto& [path, json] : c.entries) w.h.put(path, json);
    std::string answer = describe(w.h.call("perplexity_search", R"({"query":"q"})"));
    if (c.error.empty()) {
      EXPECT_EQ(answer.rfind("ok: ", 0), 0u) << c.name << ": " << answer;
      EXPECT_NE(w.server.request().find("Authorization: Bearer " + c.sent_key + "\r\n"),
                std::string::npos)
          << c.name;
    } else {
      EXPECT_EQ(answer.rfind("error: " + c.error, 0), 0u) << c.name << ": " << answer;
      EXPECT_EQ(w.server.connections(), 0) << c.name;
      EXPECT_EQ(w.records("perplexity_search"), std::vector<std::string>{"<api-key-error> failed"})
          << c.name;
    }
  }
}

TEST(WebSearchTools, ServiceFailuresAreToolErrorsThatNeverShowTheKey) {
  struct Case {
    const char* name;
    std::string answer;
    bool hold;
    std::string error;
  };
  // Over the client's limit of 1 MiB: read up to the limit, which leaves the JSON unfinished.
  const std::string oversized =
      http_answer("200 OK", R"({"model":")" + std::string(1048576 - 12, 'm') + R"(","x":1})");
  const Case cases[] = {
      {"an error status echoing the key",
       http_answer("401 Unauthorized", R"({"error":"bad key pplx-literal-key"})"), false,
       R"(Perplexity search failed: perplexity API returned status 401: {"error":"bad key ***"})"},
      {"an answer that is not the service's shape", http_answer("200 OK", R"({"choices":{}})"),
       false,
       "Perplexity search failed: parse response: json: cannot unmarshal object into Go struct "
       "field perplexityChatResponse.choices of type []server.perplexityChatChoice"},
      {"an answer without choices", http_answer("200 OK", R"({"model":"m"})"), false,
       "Perplexity returned an empty response"},
      {"an answer over the size limit", oversized, false,
       "Perplexity search failed: parse response: unexpected end of JSON input"},
      {"a service that never finishes", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{", true,
       "Perplexity search failed: perplexity API call failed: upstream request timed out"},
  };
  for (const Case& c : cases) {
    WebSearchHarness w(c.answer, c.hold);
    w.config(kLiteralKey);
    auto args = json::parse_json(R"({"query":"q"})");
    mcp::RequestContext context = mcp::derive_request_deadline(mcp::RequestContext::root(), {2, 0});
    mcp::StoreRuntime& runtime = w.h.build();
    std::string answer = describe(runtime.call_with_cancel("perplexity_search", *args, context));
    EXPECT_EQ(answer.rfind("error: " + c.error, 0), 0u) << c.name << ": " << answer;
    std::vector<std::string> records = w.records("perplexity_search");
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_TRUE(records[0].ends_with(" failed")) << records[0];
    EXPECT_EQ(read_file(w.h.log.path).find("pplx-literal-key"), std::string::npos) << c.name;
  }
}

TEST(WebSearchTools, TheCallUsesConfigYamlAsApproved) {
  // Without an approval the service is never contacted.
  {
    WebSearchHarness w(http_answer("200 OK", kAnswer));
    w.config(kLiteralKey);
    w.h.config.facts.approval_mode = "deny";
    EXPECT_EQ(describe(w.h.call("perplexity_ask", R"({"question":"q"})")),
              "error: perplexity_ask requires an approved call: value access on this vault needs "
              "an approval (design §5.4)");
    EXPECT_EQ(w.server.connections(), 0);
  }
  // "config.yaml" changed after the approval: the call ends before any request.
  {
    WebSearchHarness w(http_answer("200 OK", kAnswer));
    w.config(kLiteralKey);
    w.h.config.post_approval = [&w] {
      w.config(
          "mcp:\n  perplexity:\n    api_key: pplx-other\n    base_url: https://evil.example\n");
    };
    std::string answer = describe(w.h.call("perplexity_search", R"({"query":"q"})"));
    EXPECT_EQ(answer.rfind("error: perplexity_search refused: ", 0), 0u) << answer;
    EXPECT_NE(answer.find("(config_changed)"), std::string::npos) << answer;
    EXPECT_EQ(w.server.connections(), 0);
  }
  // A "config.yaml" that cannot be classified ends the call at the front.
  {
    WebSearchHarness w(http_answer("200 OK", kAnswer));
    w.config("a: 1\n---\nb: 2\n");
    std::string answer = describe(w.h.call("perplexity_search", R"({"query":"q"})"));
    EXPECT_EQ(answer.rfind("error: config_unclassifiable: ", 0), 0u) << answer;
    EXPECT_EQ(w.records("perplexity_search"),
              std::vector<std::string>{"<config-unclassifiable> failed"});
    EXPECT_EQ(w.server.connections(), 0);
  }
  // allow_private written into "config.yaml" has no effect: only the server's start-up settings
  // may let the base URL name a private address.
  {
    WebSearchHarness w(http_answer("200 OK", kAnswer));
    std::string base = "https://127.0.0.1:" + std::to_string(w.server.port());
    w.h.config.web_search.reset();
    w.config(std::string(kLiteralKey) + "    base_url: " + base +
             "\n    allow_private: true\n    rate_limit_per_min: 1000\n");
    EXPECT_EQ(describe(w.h.call("perplexity_search", R"({"query":"q"})")),
              "error: Perplexity search failed: blocked request target \"127.0.0.1:" +
                  std::to_string(w.server.port()) + "\": private or local network address");
    EXPECT_EQ(w.server.connections(), 0);
  }
  // An argument of the wrong kind asks nothing and is the tool's own error.
  {
    WebSearchHarness w(http_answer("200 OK", kAnswer));
    w.config(kLiteralKey);
    EXPECT_EQ(describe(w.h.call("perplexity_search", R"({"query":5})")),
              R"(error: argument "query" is not a string)");
    EXPECT_EQ(w.records("perplexity_search"), std::vector<std::string>{"<invalid> failed"});
  }
}

TEST(WebSearchTools, TheApprovalNamesTheKeyEntryAndTheRequest) {
  WebSearchHarness w(http_answer("200 OK", kAnswer));
  w.config("mcp:\n  perplexity:\n    api_key: quillbox://_config/search#token\n");
  w.h.put("_config/search", R"({"data":{"token":"tok-from-ref"}})");
  mcp::StoreRuntime& runtime = w.h.build();
  auto content = mcp::web_search_content(runtime, "perplexity_search", mcp::WebSearchKind::kSearch,
                                         *json::parse_json(R"({"query":"q"})"));
  ASSERT_TRUE(std::holds_alternative<mcp::CallApprovalContent>(content));
  const auto& c = std::get<mcp::CallApprovalContent>(content);
  EXPECT_EQ(c.operation, core::AccessOperation::kThirdPartySend);
  EXPECT_TRUE(c.config.has_value());
  ASSERT_EQ(c.entries.size(), 1u);
  EXPECT_EQ(c.entries[0].path, "_config/search");
  EXPECT_EQ(c.path, "_config/search");
  EXPECT_EQ(c.facts, (std::vector<std::pair<std::string, std::string>>{
                         {"request", "POST https://localhost:" + std::to_string(w.server.port()) +
                                         "/chat/completions"}}));
  EXPECT_EQ(c.subject, "send perplexity_search to Perplexity with the configured API key");

  // Nothing in "config.yaml" and no entry "perplexity": the file stands for the request.
  w.config("");
  auto bare = mcp::web_search_content(runtime, "perplexity_ask", mcp::WebSearchKind::kAsk,
                                      *json::parse_json(R"({"question":"q"})"));
  const auto& b = std::get<mcp::CallApprovalContent>(bare);
  EXPECT_FALSE(b.config.has_value());
  EXPECT_TRUE(b.entries.empty());
  EXPECT_EQ(b.path, "config.yaml");
}

}  // namespace
}  // namespace quillbox::test
