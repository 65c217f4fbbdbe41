// The agent server as an agent meets it: the built binary driven by the official MCP client
// (client.mjs under node, with the pinned packages of package-lock.json), over stdio and over
// the streamable HTTP transport with the server's own certificate and a bearer token.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "testing/background_command.hpp"
#include "testing/cli_vault.hpp"

namespace quillbox::test {
namespace {

// The vault's agents: "cli" as init wrote it, one cut to two tools, one that may run commands,
// one of the read-only tier.
constexpr std::string_view kAgents =
    "agents:\n"
    "    narrow:\n"
    "        allowedPaths: ['*']\n"
    "        allowed_tools: [list_entries, get_entry_value]\n"
    "    runner:\n"
    "        allowedPaths: ['*']\n"
    "        canRunCommands: true\n"
    "    reader:\n"
    "        tier: read-only\n"
    "        allowedPaths: ['*']\n";

// What the client reported: the server's identity and each step's result or error.
struct Report {
  json::JsonValue value;

  bool connected() const { return value.as_object().find("connect_error") == nullptr; }
  std::string connect_error() const {
    const json::JsonValue* e = value.as_object().find("connect_error");
    return e == nullptr ? "" : e->as_object().find("message")->as_string();
  }
  std::string server_name() const {
    const json::JsonValue* server = value.as_object().find("server");
    return server == nullptr ? "" : server->as_object().find("name")->as_string();
  }
  const json::JsonValue& step(std::size_t i) const {
    return value.as_object().find("steps")->as_array().at(i);
  }
  // The names a listing step answered.
  std::vector<std::string> names(std::size_t i) const {
    std::vector<std::string> out;
    const json::JsonValue* result = step(i).as_object().find("result");
    if (result == nullptr) return {"error: " + error(i)};
    for (const json::JsonValue& name : result->as_array()) out.push_back(name.as_string());
    return out;
  }
  // "ok: {text}" or "error: {text}" of a tool call, "call: {message}" of a failed request.
  std::string call(std::size_t i) const {
    const json::JsonObject& s = step(i).as_object();
    if (const json::JsonValue* result = s.find("result")) {
      const json::JsonObject& r = result->as_object();
      return std::string(r.find("isError")->as_bool() ? "error: " : "ok: ") +
             r.find("text")->as_string();
    }
    return "call: " + error(i);
  }
  std::string error(std::size_t i) const {
    const json::JsonValue* e = step(i).as_object().find("error");
    return e == nullptr ? "" : e->as_object().find("message")->as_string();
  }
};

class McpSdk : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string config = read_file(vault_.at("config.yaml"));
    std::size_t at = config.find("agents:\n");
    ASSERT_NE(at, std::string::npos) << config;
    config.replace(at, 8, kAgents);
    write_file(vault_.at("config.yaml"), config);
    vault_.write_entry("web/github", R"({"data":{"username":"octo","password":"hunter2-secret"}})");
  }

  // Runs the client with the plan; its standard error is kept for the failure message.
  Report run(const std::string& plan) {
    RunResult ran = run_program({"node", QUILLBOX_MCP_CLIENT}, plan, {"NODE_NO_WARNINGS=1"});
    EXPECT_EQ(ran.exit_status, 0) << ran.err;
    auto parsed = json::parse_json(ran.out);
    EXPECT_TRUE(parsed.has_value()) << ran.out << "\n" << ran.err;
    if (!parsed) return Report{json::JsonObject{}};
    return Report{std::move(*parsed)};
  }

  // A plan for `mcp --stdio --agent {agent}` with the vault unlocked by the passphrase.
  std::string stdio_plan(std::string_view agent, std::string_view steps) const {
    return R"({"transport":"stdio","command":")" + std::string(QUILLBOX_BINARY) +
           R"(","args":["mcp","--stdio","--agent",")" + std::string(agent) +
           R"("],"env":{"HOME":")" + vault_.home().home().string() +
           R"(","PATH":"/usr/bin:/bin","QUILLBOX_VAULT":")" + vault_.dir().string() +
           R"(","QUILLBOX_TEST_KEYRING":"memory","QUILLBOX_PASSPHRASE":")" +
           std::string(kVaultPassphrase) +
           R"(","QUILLBOX_ALLOW_ENV_PASSPHRASE":"1","QUILLBOX_NO_ENV_WARNING":"1",)"
           R"("QUILLBOX_SECUREUI":"none"},"steps":)" +
           std::string(steps) + "}";
  }

  std::string git_log() const {
    return run_program({"git", "-C", vault_.dir().string(), "log", "--oneline"}).out;
  }

  std::string audit_log(std::string_view agent) const {
    std::filesystem::path path = vault_.at("audit-" + std::string(agent) + ".log");
    return std::filesystem::exists(path) ? read_file(path) : "";
  }

  CliVault vault_;
};

TEST_F(McpSdk, StdioServesTheVaultToolsOfAnUnlockedVault) {
  std::string commits_before = git_log();
  Report report = run(stdio_plan(
      "cli",
      R"([{"op":"call","name":"health"},)"
      R"({"op":"call","name":"list_entries"},)"
      R"({"op":"call","name":"get_entry","arguments":{"path":"web/github"}},)"
      R"({"op":"call","name":"set_entry_field","arguments":)"
      R"({"path":"web/gitlab","field":"url","value":"https://gitlab.example"}},)"
      R"({"op":"call","name":"get_entry_value","arguments":{"path":"web/github","field":"password"}},)"
      R"({"op":"listPrompts"}])"));
  ASSERT_TRUE(report.connected()) << report.connect_error();
  EXPECT_EQ(report.server_name(), "orvanel");
  EXPECT_EQ(report.call(0).rfind("ok: ", 0), 0u) << report.call(0);
  EXPECT_EQ(report.call(1), R"(ok: ["web/github"])");
  EXPECT_EQ(report.call(2).rfind("ok: ", 0), 0u) << report.call(2);
  EXPECT_NE(report.call(2).find(R"("name":"username")"), std::string::npos) << report.call(2);
  EXPECT_EQ(report.call(3), "ok: Set web/gitlab.url = ***");
  EXPECT_EQ(report.call(4).rfind("error: ", 0), 0u) << report.call(4);
  EXPECT_EQ(report.names(5), (std::vector<std::string>{"add-credential", "find-and-use",
                                                       "rotate-credential", "share-credential"}));
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(report.call(i).find("hunter2-secret"), std::string::npos) << i;
  }
  EXPECT_EQ(audit_log("cli").find("hunter2-secret"), std::string::npos);
  EXPECT_NE(audit_log("cli").find(R"("action":"set","path":"web/gitlab")"), std::string::npos);

  // The write was committed to the vault's repository.
  std::string commits = git_log();
  EXPECT_NE(commits, commits_before);
  RunResult stored = vault_.run_unlocked({"get", "web/gitlab.url", "--print"});
  EXPECT_EQ(stored.out, "https://gitlab.example\n") << stored.err;
}

TEST_F(McpSdk, ToolsListFollowsTheProfile) {
  struct Case {
    std::string agent;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      // init's agent: may write, may not run commands, no value tools.
      {"cli",
       {"list_entries", "set_entry_field", "delete_entry"},
       {"execute_api_request", "get_entry_value", "secure_input", "request_credential"}},
      {"narrow", {"get_entry_value", "list_entries"}, {}},
      {"runner", {"execute_api_request", "execute_with_secret", "get_entry_value"}, {}},
      {"reader",
       {"list_entries", "get_entry", "health"},
       {"set_entry_field", "delete_entry", "run_command", "copy_to_clipboard", "autotype"}},
  };
  for (const Case& c : cases) {
    Report report =
        run(stdio_plan(c.agent, R"([{"op":"listTools","params":{"include_all_tools":true}}])"));
    std::vector<std::string> names = report.names(0);
    for (const std::string& tool : c.present) {
      EXPECT_NE(std::find(names.begin(), names.end(), tool), names.end()) << c.agent << " " << tool;
    }
    for (const std::string& tool : c.absent) {
      EXPECT_EQ(std::find(names.begin(), names.end(), tool), names.end()) << c.agent << " " << tool;
    }
    if (c.agent == "narrow") {
      EXPECT_EQ(names, c.present);
    }
  }
}

}  // namespace
}  // namespace quillbox::test
