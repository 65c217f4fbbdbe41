#include "mcp/server/session.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "json/reader.hpp"
#include "mcp/tools/catalog.hpp"
#include "testing/fake_mcp_runtime.hpp"
#include "testing/random_sources.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::string_view kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})";

struct Server {
  Server() {
    SessionConfig config;
    config.tool_settings.api_requests_available = true;
    config.tool_settings.secure_input_available = true;
    config.tool_settings.request_credential_available = true;
    config.tool_settings.totp_available = true;
    config.runtime = runtime;
    session = new_agent_session(config);
    session.random = &random;
  }

  // The answer line, or "" for none; a fatal error fails the test.
  std::string send(std::string_view line) {
    auto answer = decode_stdio_frame(line, session);
    EXPECT_TRUE(answer.has_value()) << line << ": " << answer.error();
    if (!answer || !*answer) return {};
    return std::string((*answer)->view());
  }

  std::shared_ptr<test::FakeMcpRuntime> runtime = std::make_shared<test::FakeMcpRuntime>();
  test::CountingRandom random;
  McpSession session;
};

json::JsonValue parsed(std::string_view text) {
  auto v = json::parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(json::JsonValue());
}

struct Exchange {
  std::string request;
  std::string answer;  // "" when nothing is written
};

void expect_exchanges(std::string_view name, const std::vector<Exchange>& steps,
                      bool initialize_first) {
  Server server;
  if (initialize_first) server.send(kInitialize);
  for (const Exchange& step : steps) {
    EXPECT_EQ(server.send(step.request), step.answer) << name << ": " << step.request;
  }
}

TEST(McpDispatch, EnvelopeErrorsAnswerWithFixedTexts) {
  struct Case {
    std::string name;
    std::vector<Exchange> steps;
  };
  const Case cases[] = {
      {"ping needs no initialize",
       {{R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
         R"({"jsonrpc":"2.0","id":1,"result":{}})"}}},
      {"syntax error",
       {{"{",
         R"({"error":{"data":"EOF while parsing an object at line 1 column 1","message":"Parse error","code":-32700},"jsonrpc":"2.0"})"}}},
      {"empty line",
       {{"",
         R"({"error":{"data":"EOF while parsing a value at line 1 column 0","message":"Parse error","code":-32700},"jsonrpc":"2.0"})"}}},
      {"trailing text",
       {{"{} x",
         R"({"error":{"data":"trailing characters at line 1 column 4","message":"Parse error","code":-32700},"jsonrpc":"2.0"})"}}},
      {"not an object",
       {{"[1]",
         R"({"error":{"data":"json: cannot unmarshal array into Go value of type transport.Message","message":"Parse error","code":-32700},"jsonrpc":"2.0"})"}}},
      {"null frame",
       {{"null",
         R"({"error":{"data":"jsonrpc must be 2.0","message":"Invalid Request","code":-32600},"jsonrpc":"2.0"})"}}},
      {"wrong tag keeps the id",
       {{R"({"jsonrpc":"1.0","id":7,"method":"ping"})",
         R"({"error":{"data":"jsonrpc must be 2.0","message":"Invalid Request","code":-32600},"jsonrpc":"2.0","id":7})"}}},
      {"wrong tag on a notification is answered",
       {{R"({"jsonrpc":"1.0","method":"x"})",
         R"({"error":{"data":"jsonrpc must be 2.0","message":"Invalid Request","code":-32600},"jsonrpc":"2.0"})"}}},
      {"tag given as a number",
       {{R"({"jsonrpc":2,"id":1})",
         R"({"error":{"data":"json: cannot unmarshal number into Go struct field Message.jsonrpc of type string","message":"Parse error","code":-32700},"jsonrpc":"2.0"})"}}},
      {"duplicate member, any case",
       {{R"({"jsonrpc":"2.0","id":1,"ID":2,"method":"ping"})",
         R"({"error":{"data":"duplicate field `id`","message":"Parse error","code":-32700},"jsonrpc":"2.0"})"}}},
      {"unknown notification writes nothing", {{R"({"jsonrpc":"2.0","method":"nope"})", ""}}},
      {"null id is echoed",
       {{R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
         R"({"jsonrpc":"2.0","id":null,"result":{}})"}}},
      {"id text is kept, made HTML-safe and compact",
       {{R"({"jsonrpc":"2.0","id":"<a&b>","method":"ping"})",
         R"({"jsonrpc":"2.0","id":"\u003ca\u0026b\u003e","result":{}})"},
        {R"({"jsonrpc":"2.0","id":7.0,"method":"ping"})",
         R"({"jsonrpc":"2.0","id":7.0,"result":{}})"},
        {R"({"jsonrpc":"2.0","id":[ 1 , "a b" ],"method":"ping"})",
         R"({"jsonrpc":"2.0","id":[1,"a b"],"result":{}})"}}},
      {"member names match the Go way",
       {{R"({"JSONRPC":"2.0","Id":3,"Method":"ping","x":[{}]})",
         R"({"jsonrpc":"2.0","id":3,"result":{}})"}}},
      {"an answer object gets method is required",
       {{R"({"jsonrpc":"2.0","id":3,"result":{}})",
         R"({"error":{"data":"method is required","message":"Invalid Request","code":-32600},"jsonrpc":"2.0","id":3})"}}},
      {"a request carrying a result is not dispatched",
       {{R"({"jsonrpc":"2.0","id":4,"method":"ping","result":{}})",
         R"({"error":{"message":"Internal error","code":-32603},"jsonrpc":"2.0","id":4})"}}},
      {"a method without an answer",
       {{R"({"jsonrpc":"2.0","id":"a","method":"notifications/initialized"})",
         R"({"error":{"message":"Internal error","code":-32603},"jsonrpc":"2.0","id":"a"})"}}},
      {"methods are case-sensitive",
       {{R"({"jsonrpc":"2.0","id":5,"method":"Ping"})",
         R"({"error":{"message":"Method not found: Ping","code":-32601},"jsonrpc":"2.0","id":5})"}}},
      {"calls before initialize",
       {{R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
         R"({"error":{"message":"Server not initialized","code":-32000},"jsonrpc":"2.0","id":2})"},
        {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"health"}})",
         R"({"error":{"message":"Server not initialized","code":-32000},"jsonrpc":"2.0","id":3})"},
        {R"({"jsonrpc":"2.0","id":4,"method":"prompts/list"})",
         R"({"error":{"message":"Server not initialized","code":-32000},"jsonrpc":"2.0","id":4})"}}},
      {"non-UTF-8 frames",
       {{"\xC3\x28",
         R"({"error":{"data":"invalid utf-8 sequence of 1 bytes from index 0","message":"Parse error","code":-32700},"jsonrpc":"2.0"})"},
        {"\"ab\xE2\x82",
         R"({"error":{"data":"incomplete utf-8 byte sequence from index 3","message":"Parse error","code":-32700},"jsonrpc":"2.0"})"},
        {"\xF0\x9F\x98\x28",
         R"({"error":{"data":"invalid utf-8 sequence of 3 bytes from index 0","message":"Parse error","code":-32700},"jsonrpc":"2.0"})"},
        {"\xED\xA0\x80",
         R"({"error":{"data":"invalid utf-8 sequence of 1 bytes from index 0","message":"Parse error","code":-32700},"jsonrpc":"2.0"})"}}},
      {"notification sets initialised",
       {{R"({"jsonrpc":"2.0","method":"initialize"})", ""},
        {R"({"jsonrpc":"2.0","id":1,"method":"prompts/get","params":{"name":""}})",
         R"({"error":{"message":"Missing prompt name","code":-32602},"jsonrpc":"2.0","id":1})"}}},
  };
  for (const Case& c : cases) expect_exchanges(c.name, c.steps, /*initialize_first=*/false);
}

TEST(McpDispatch, FramesAreLimitedInSizeAndDepth) {
  Server server;
  const std::string too_large =
      R"({"error":{"message":"MCP frame exceeds 8 MiB limit","code":-32600},"jsonrpc":"2.0"})";
  std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping","pad":")";
  std::string exact = ping + std::string(kMaxFrameBytes - ping.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), kMaxFrameBytes);
  EXPECT_EQ(server.send(exact), R"({"jsonrpc":"2.0","id":1,"result":{}})");
  EXPECT_EQ(server.send(exact + " "), too_large);

  const std::string too_deep =
      R"({"error":{"data":"exceeded max nesting depth","message":"Parse error","code":-32700},"jsonrpc":"2.0"})";
  std::string deepest = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_EQ(
      server.send(deepest),
      R"({"error":{"data":"json: cannot unmarshal array into Go value of type transport.Message","message":"Parse error","code":-32700},"jsonrpc":"2.0"})");
  EXPECT_EQ(server.send("[" + deepest + "]"), too_deep);
  // Brackets in strings do not count, escaped quotes do not end them, surplus closers do not
  // make the depth negative.
  std::string in_string = "[\"\\\"" + std::string(10001, '[') + "\"]";
  EXPECT_NE(server.send(in_string), too_deep);
  EXPECT_EQ(server.send(std::string(5, ']') + std::string(10001, '{')), too_deep);
}

TEST(McpDispatch, InitializeNegotiatesTheVersion) {
  auto answer_with = [](std::string_view params) {
    Server server;
    std::string line =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" + std::string(params) + "}";
    return server.send(line);
  };
  auto version_of = [](const std::string& answer) -> std::string {
    json::JsonValue v = parsed(answer);
    const json::JsonValue* result = v.as_object().find("result");
    if (!result) return "error: " + answer;
    return result->as_object().find("protocolVersion")->as_string();
  };
  struct Case {
    std::string params;
    std::string version;
  };
  const Case cases[] = {
      {"null", "2025-11-25"},
      {"{}", "2025-11-25"},
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2024-11-05","capabilities":5})", "2024-11-05"},
      {R"({"protocolVersion":"2030-01-01"})", "2025-11-25"},
      {R"({"protocolVersion":"2025-03-26 "})", "2025-11-25"},
      {R"({"PROTOCOLVERSION":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2025-03-26","protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2025-06-18","protocolVersion":null})", "2025-06-18"},
      {R"({"clientInfo":{"name":"c","version":null},"protocolVersion":"2024-11-05"})",
       "2024-11-05"},
  };
  for (const Case& c : cases) EXPECT_EQ(version_of(answer_with(c.params)), c.version) << c.params;

  struct Refused {
    std::string params;
    std::string data;
  };
  const Refused refused[] = {
      {R"({"protocolVersion":20250618})",
       "json: cannot unmarshal number into Go struct field InitializeParams.protocolVersion of "
       "type string"},
      {R"({"clientInfo":{"name":5}})",
       "json: cannot unmarshal number into Go struct field ClientInfo.clientInfo.name of type "
       "string"},
      {R"({"clientInfo":{"VERSION":[]}})",
       "json: cannot unmarshal array into Go struct field ClientInfo.clientInfo.version of type "
       "string"},
      {R"({"clientInfo":"c"})",
       "json: cannot unmarshal string into Go struct field InitializeParams.clientInfo of type "
       "server.ClientInfo"},
      {R"("x")", "json: cannot unmarshal string into Go value of type server.InitializeParams"},
  };
  for (const Refused& c : refused) {
    json::JsonValue answer = parsed(answer_with(c.params));
    const json::JsonValue* error = answer.as_object().find("error");
    ASSERT_NE(error, nullptr) << c.params;
    EXPECT_EQ(error->as_object().find("code")->as_number().text(), "-32602") << c.params;
    EXPECT_EQ(error->as_object().find("data")->as_string(), c.data) << c.params;
  }

  // A refused initialize leaves the session uninitialised.
  Server server;
  server.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1}})");
  EXPECT_EQ(
      server.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"),
      R"({"error":{"message":"Server not initialized","code":-32000},"jsonrpc":"2.0","id":2})");
}

TEST(McpDispatch, InitializeAnswerIsWrittenInDeclarationOrder) {
  Server server;
  std::string answer = server.send(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
  const std::string head =
      R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{},"prompts":{}},"serverInfo":{"name":"Orvanel Vault MCP","version":"1.0.0"},"protocolVersion":"2025-06-18","instructions":"QuillBox redacts secret values by default: get_entry and get_entry_value return a reference (a \"handle\", e.g. op://path/field)";
  EXPECT_EQ(answer.substr(0, head.size()), head);
  EXPECT_TRUE(answer.ends_with("runner-profile example.\"}}")) << answer;
  json::JsonValue v = parsed(answer);
  EXPECT_EQ(v.as_object().find("result")->as_object().find("instructions")->as_string(),
            kServerInstructions);
  EXPECT_EQ(kServerInstructions.size(), 888u);
}

std::vector<std::string> listed_names(const std::string& answer) {
  std::vector<std::string> names;
  json::JsonValue v = parsed(answer);
  const json::JsonValue* result = v.as_object().find("result");
  if (!result) return {"error: " + answer};
  for (const json::JsonValue& tool : result->as_object().find("tools")->as_array()) {
    names.push_back(tool.as_object().find("name")->as_string());
  }
  return names;
}

TEST(McpDispatch, ToolsListShowsTheCoreSetUnlessAllAreAskedFor) {
  const std::vector<std::string> core = {
      "orvanel_audit_self", "find_entries",  "generate_password",  "get_entry",
      "get_entry_metadata", "health",        "request_credential", "orvanel_search",
      "set_entry_field",    "orvanel_whoami"};
  struct Case {
    std::string params;
    bool all;
  };
  const Case cases[] = {
      {"", false},
      {R"(,"params":{})", false},
      {R"(,"params":{"include_all_tools":"true"})", false},
      {R"(,"params":{"Include_All_Tools":true})", false},
      {R"(,"params":{"include_all_tools":true,"include_all_tools":false})", false},
      {R"(,"params":[true])", false},
      {R"(,"params":{"include_all_tools":true})", true},
      {R"(,"params":{"include_all_tools":false,"include_all_tools":true})", true},
  };
  for (const Case& c : cases) {
    Server server;
    server.send(kInitialize);
    auto names = listed_names(
        server.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list")" + c.params + "}"));
    if (c.all) {
      ASSERT_EQ(names.size(), 35u) << c.params;
      EXPECT_EQ(names.front(), "get_auth_status");
      EXPECT_EQ(names.back(), "orvanel_whoami");
    } else {
      EXPECT_EQ(names, core) << c.params;
    }
  }
}

TEST(McpDispatch, ToolsListFollowsTheAgentsAvailability) {
  Server server;
  server.session.tool_settings.tier = "standard";
  server.session.tool_settings.value_access = ValueAccess::kNo;
  server.send(kInitialize);
  std::string answer = server.send(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"include_all_tools":true}})");
  auto names = listed_names(answer);
  for (std::string_view blocked : {"run_command", "delete_entry", "execute_with_secret",
                                   "execute_api_request", "get_entry_value"}) {
    EXPECT_EQ(std::find(names.begin(), names.end(), blocked), names.end()) << blocked;
  }
  json::JsonValue v = parsed(answer);
  for (const json::JsonValue& tool :
       v.as_object().find("result")->as_object().find("tools")->as_array()) {
    std::string entry = json::to_go_json_string(tool);
    const std::string& name = tool.as_object().find("name")->as_string();
    if (name == "orvanel_delete") {
      EXPECT_EQ(
          entry,
          R"({"aliasFor":"delete_entry","deprecated":true,"description":"Deprecated alias for delete_entry. Use delete_entry for new clients.","destructiveHint":true,"inputSchema":{"properties":{"path":{"description":"Entry path to delete","type":"string"}},"required":["path"],"type":"object"})"
          R"(,"name":"orvanel_delete"})");
    }
    if (name == "get_entry") {
      EXPECT_EQ(entry.find("include_value"), std::string::npos) << entry;
      EXPECT_NE(entry.find(R"("path":{)"), std::string::npos) << entry;
    }
    if (name == "secure_input") {
      EXPECT_NE(
          entry.find(
              R"("capabilities":{"alternatives":["set_entry_field"],"requires_gui":true,"requires_tty":true})"),
          std::string::npos);
    }
  }
}

TEST(McpDispatch, ToolsCallDecodesParamsAndArguments) {
  struct Case {
    std::string name;
    std::string params;
    std::string answer;
  };
  const Case cases[] = {
      {"no params", "",
       R"({"error":{"message":"unknown tool: ","code":-32603},"jsonrpc":"2.0","id":9})"},
      {"params null", R"(,"params":null)",
       R"({"error":{"message":"unknown tool: ","code":-32603},"jsonrpc":"2.0","id":9})"},
      {"params of another kind", R"(,"params":"x")",
       R"({"error":{"data":"invalid type: string \"x\", expected tools/call parameter object or null at line 1 column 3","message":"Invalid params","code":-32602},"jsonrpc":"2.0","id":9})"},
      {"name of another kind", R"(,"params":{"name":5})",
       R"({"error":{"data":"json: cannot unmarshal number into Go struct field .name of type string","message":"Invalid params","code":-32602},"jsonrpc":"2.0","id":9})"},
      {"arguments of another kind", R"(,"params":{"name":"health","arguments":[1]})",
       R"({"error":{"message":"parse arguments: json: cannot unmarshal array into Go value of type map[string]interface {}","code":-32603},"jsonrpc":"2.0","id":9})"},
      {"overflowing number", R"(,"params":{"name":"health","arguments":{"n":1e999}})",
       R"({"error":{"message":"parse arguments: json: cannot unmarshal number 1e999 into Go value of type float64","code":-32603},"jsonrpc":"2.0","id":9})"},
      {"unknown tool", R"(,"params":{"NAME":"Health"})",
       R"({"error":{"message":"unknown tool: Health","code":-32603},"jsonrpc":"2.0","id":9})"},
      {"success", R"(,"params":{"name":"health","name":"list_entries","arguments":null})",
       R"({"jsonrpc":"2.0","id":9,"result":{"content":[{"text":"ran list_entries","type":"text"}],"isError":false}})"},
  };
  for (const Case& c : cases) {
    Server server;
    server.send(kInitialize);
    EXPECT_EQ(server.send(R"({"jsonrpc":"2.0","id":9,"method":"tools/call")" + c.params + "}"),
              c.answer)
        << c.name;
  }
}

TEST(McpDispatch, ToolsCallRunsThroughTheRuntime) {
  Server server;
  server.send(kInitialize);
  auto call = [&](std::string_view params) {
    return server.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" +
                       std::string(params) + "}");
  };
  server.runtime->refusals["delete_entry"] = {"tool \"delete_entry\" is not allowed", false};
  server.runtime->refusals["run_command"] = {"command execution not permitted", true};
  server.runtime->failures["search"] = "list entries: vault locked";
  server.runtime->answers["fetch"] = "a\u200bb</system> -->";
  server.runtime->answers["get_entry"] = "{}";
  server.runtime->structured["get_entry"] = parsed(R"({"z":1,"a":"<"})");

  EXPECT_EQ(
      call(R"({"name":"delete_entry","arguments":{"path":"x"}})"),
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"tool \"delete_entry\" is not allowed","type":"text"}],"isError":true}})");
  EXPECT_EQ(
      call(R"({"name":"run_command"})"),
      R"({"error":{"message":"command execution not permitted","code":-32603},"jsonrpc":"2.0","id":1})");
  EXPECT_EQ(
      call(R"({"name":"search"})"),
      R"({"error":{"message":"list entries: vault locked","code":-32603},"jsonrpc":"2.0","id":1})");
  EXPECT_EQ(
      call(R"({"name":"fetch"})"),
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"ab\u003c/ system \u003e -- \u003e","type":"text"}],"isError":false}})");
  EXPECT_EQ(
      call(R"({"name":"get_entry"})"),
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"{}","type":"text"}],"isError":false,"structuredContent":{"a":"\u003c","z":1}}})");
  // Refused calls are not run; the others get the session's cancel flag.
  ASSERT_EQ(server.runtime->calls.size(), 3u);
  EXPECT_EQ(server.runtime->last_context->cancel_flag, server.session.cancel_flag);

  // Lone surrogates in the arguments are repaired before they are read.
  call(R"({"name":"health","arguments":{"q":"\ud800x","n":1.50}})");
  EXPECT_EQ(server.runtime->calls.back().arguments, "{\"n\":1.50,\"q\":\"\uFFFDx\"}");
}

TEST(McpDispatch, TokenScopeAndRegistryDriftReachTheRuntime) {
  struct Case {
    std::optional<std::vector<std::string>> scope;
    std::optional<std::string> recorded_hash;
    std::string tool;
    bool scope_denied;
    bool drift;
  };
  std::string current = *tool_registry_hash();
  const Case cases[] = {
      {std::nullopt, std::nullopt, "get_entry", false, false},
      {std::vector<std::string>{"*"}, current, "get_entry", false, false},
      {std::vector<std::string>{"delete_entry"}, std::nullopt, "orvanel_delete", false, false},
      {std::vector<std::string>{"orvanel_delete"}, std::nullopt, "delete_entry", false, false},
      {std::vector<std::string>{"delete_entry"}, std::nullopt, "get_entry", true, false},
      {std::vector<std::string>{}, std::nullopt, "health", true, false},
      {std::nullopt, std::string("0000"), "health", false, true},
      {std::nullopt, std::string(""), "health", false, false},
  };
  for (const Case& c : cases) {
    Server server;
    server.session.tool_scope = c.scope;
    server.session.registry_hash = c.recorded_hash;
    server.send(kInitialize);
    server.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + c.tool +
                R"("}})");
    ASSERT_EQ(server.runtime->authorizations.size(), 1u) << c.tool;
    EXPECT_EQ(server.runtime->authorizations[0].scope_denied, c.scope_denied) << c.tool;
    EXPECT_EQ(server.runtime->authorizations[0].registry_drift, c.drift) << c.tool;
  }
}

TEST(McpDispatch, ToolsCallWithoutARuntimeIsRefused) {
  SessionConfig config;
  McpSession session = new_agent_session(config);
  session.initialized = true;
  auto answer = decode_stdio_frame(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"health"}})", session);
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(
      (*answer)->view(),
      R"({"error":{"message":"vault locked: run 'quillbox unlock' first","code":-32603},"jsonrpc":"2.0","id":1})");
}

TEST(McpDispatch, AdmissionRefusalsAnswerWithTheirText) {
  class RefuseTools final : public RequestAdmission {
   public:
    std::optional<std::string> admit(std::string_view label) override {
      seen.emplace_back(label);
      if (label == "mcp:tools/list") return std::string("too many requests");
      return std::nullopt;
    }
    std::vector<std::string> seen;
  };
  auto admission = std::make_shared<RefuseTools>();
  Server server;
  server.session.admission = admission;
  server.send(kInitialize);
  server.send(R"({"jsonrpc":"2.0","method":"tools/list"})");
  EXPECT_EQ(server.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"),
            R"({"error":{"message":"too many requests","code":-32000},"jsonrpc":"2.0","id":1})");
  // Notifications are not asked about.
  EXPECT_EQ(admission->seen, (std::vector<std::string>{"mcp:initialize", "mcp:tools/list"}));
}

}  // namespace
}  // namespace quillbox::mcp
