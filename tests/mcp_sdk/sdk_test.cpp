// The agent server as an agent meets it: the built binary driven by the official MCP client
// (client.mjs under node, with the pinned packages of package-lock.json), over stdio and over
// the streamable HTTP transport with the server's own certificate and a bearer token.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/server/runtime_files.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mcp/http/upstream.hpp"
#include "mcp/tools/catalog.hpp"
#include "store/registries/agent_tokens.hpp"
#include "sync/credential_paths.hpp"
#include "testing/background_command.hpp"
#include "testing/cli_vault.hpp"
#include "testing/pty.hpp"

namespace quillbox::test {
namespace {

// The vault's agents: "cli" as init wrote it, one cut to two tools, one that may run commands,
// one of the read-only tier, one whose writes wait for an approval.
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
    "        allowedPaths: ['*']\n"
    "    approver:\n"
    "        allowedPaths: ['*']\n"
    "        canWrite: true\n"
    "        approvalMode: prompt\n";

// A private D-Bus session with gnome-keyring's Secret Service, for processes that must share
// the keyring (the server and the terminal approver share the vault's approval key there). It
// lives until the object is destroyed.
class KeyringBus {
 public:
  explicit KeyringBus(const std::filesystem::path& home) : runtime_(home / "run") {
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      std::string home_var = "HOME=" + home.string();
      std::string runtime_var = "XDG_RUNTIME_DIR=" + runtime_.string();
      const char* argv[] = {"dbus-run-session", "--", "sh", "-c", kScript, nullptr};
      const char* envp[] = {home_var.c_str(), runtime_var.c_str(), "PATH=/usr/bin:/bin", nullptr};
      ::execve("/usr/bin/dbus-run-session", const_cast<char**>(argv), const_cast<char**>(envp));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    char c = 0;
    pollfd p{out[0], POLLIN, 0};
    while (::poll(&p, 1, 30000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
  }
  ~KeyringBus() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  bool ready() const { return address_.starts_with("unix:"); }
  // What a process needs to reach the keyring, without the test switches that keep it away.
  std::vector<std::string> env() const {
    return {"DBUS_SESSION_BUS_ADDRESS=" + address_,
            "XDG_RUNTIME_DIR=" + runtime_.string(),
            "QUILLBOX_TEST_KEYRING",
            "CI",
            "GITHUB_ACTIONS",
            "HEADLESS"};
  }

 private:
  static constexpr const char* kScript =
      "printf 'test passphrase' | gnome-keyring-daemon --unlock --components=secrets >/dev/null &&"
      " gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1 || exit 99;"
      " echo \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat >/dev/null";

  std::filesystem::path runtime_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string address_;
};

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
  Report run(const std::string& plan, std::vector<std::string> env = {}) {
    env.push_back("NODE_NO_WARNINGS=1");
    RunResult ran = run_program({"node", QUILLBOX_MCP_CLIENT}, plan, env);
    EXPECT_EQ(ran.exit_status, 0) << ran.err;
    auto parsed = json::parse_json(ran.out);
    EXPECT_TRUE(parsed.has_value()) << ran.out << "\n" << ran.err;
    if (!parsed) return Report{json::JsonObject{}};
    return Report{std::move(*parsed)};
  }

  // A plan for `mcp --stdio --agent {agent}` with the vault unlocked by the passphrase.
  std::string stdio_plan(std::string_view agent, std::string_view steps) const {
    return stdio_plan_with({"--agent", std::string(agent)}, steps, true);
  }
  // The same with other flags, and without the passphrase when `unlocked` is false.
  std::string stdio_plan_with(const std::vector<std::string>& flags, std::string_view steps,
                              bool unlocked) const {
    std::string args = R"(["mcp","--stdio")";
    for (const std::string& flag : flags) args += R"(,")" + flag + R"(")";
    std::string passphrase =
        unlocked ? R"("QUILLBOX_PASSPHRASE":")" + std::string(kVaultPassphrase) + R"(",)" : "";
    return R"({"transport":"stdio","command":")" + std::string(QUILLBOX_BINARY) + R"(","args":)" +
           args + R"(],"env":{"HOME":")" + vault_.home().home().string() +
           R"(","PATH":"/usr/bin:/bin","QUILLBOX_VAULT":")" + vault_.dir().string() +
           R"(","QUILLBOX_TEST_KEYRING":"memory",)" + passphrase +
           R"("QUILLBOX_ALLOW_ENV_PASSPHRASE":"1","QUILLBOX_NO_ENV_WARNING":"1",)"
           R"("QUILLBOX_SECUREUI":"none"},"steps":)" +
           std::string(steps) + "}";
  }

  // `mcp --port 0` on the unlocked vault, once it has published its runtime files; `env` is
  // added to the server's environment.
  std::unique_ptr<Background> start_http_server(const std::vector<std::string>& env = {}) {
    std::vector<std::string> vars = CliVault::passphrase_env(kVaultPassphrase);
    vars.insert(vars.end(), env.begin(), env.end());
    auto server = std::make_unique<Background>(
        vault_, std::vector<std::string>{"mcp", "--port", "0"}, std::move(vars));
    for (int i = 0; i < 1000 && !std::filesystem::exists(vault_.at(".runtime-tls-cert")); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto port = cli::read_runtime_port(vault_.dir().string());
    EXPECT_TRUE(port && *port) << server->stderr_text();
    if (port && *port) port_ = (*port)->port;
    return server;
  }

  // A token of the agent issued into the vault's registry; `now` sets its issue time.
  store::IssuedToken issue_token(std::string_view agent,
                                 std::optional<store::TokenDuration> ttl = std::nullopt,
                                 WallTime now = system_clock().now()) {
    store::TokenRequest request;
    request.allowed_tools = {"*"};
    request.agent_name = std::string(agent);
    request.label = "sdk test";
    request.tool_registry_hash = *mcp::tool_registry_hash();
    request.ttl = ttl;
    auto issued = store::issue_agent_token(vault_.dir().string(), request, now);
    EXPECT_TRUE(issued.has_value());
    return std::move(*issued);
  }

  // A plan for the HTTPS endpoint with the agent header and the bearer secret.
  std::string http_plan(std::string_view agent, const SecretString& secret,
                        std::string_view steps) const {
    return R"({"transport":"http","url":"https://127.0.0.1:)" + std::to_string(port_) +
           R"(/mcp","headers":{"Authorization":"Bearer )" +
           std::string(secret.data(), secret.size()) + R"(","X-Orvanel-Agent":")" +
           std::string(agent) + R"("},"steps":)" + std::string(steps) + "}";
  }
  // Node trusts the server's own certificate.
  std::vector<std::string> http_env() const {
    return {"NODE_EXTRA_CA_CERTS=" + vault_.at("mcp-server.crt").string()};
  }

  // One request on a new HTTPS connection, with the cli token and agent: the status and body.
  std::pair<int, std::string> post_mcp(const SecretString& token, std::string_view body) const {
    mcp::SocketAddress address{*mcp::IpAddress::parse("127.0.0.1"), port_};
    auto socket = mcp::connect_upstream(std::span(&address, 1), mcp::RequestContext::root());
    if (!socket) return {0, socket.error()};
    mcp::CaCertificate authority{mcp::CaCertificate::Encoding::kPem,
                                 read_file(vault_.at("mcp-server.crt"))};
    auto tls = mcp::make_tls_client_config(std::span(&authority, 1));
    if (!tls) return {0, tls.error().text()};
    auto stream = mcp::make_tls_client_stream(std::move(*socket), *tls, "127.0.0.1");
    if (!stream) return {0, stream.error().text()};
    mcp::HttpConnection conn(std::move(*stream));
    std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                          "\r\nAuthorization: Bearer " + std::string(token.view()) +
                          "\r\nX-Orvanel-Agent: cli\r\nContent-Type: application/json\r\n"
                          "Accept: application/json, text/event-stream\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
    if (auto sent = conn.write_all(as_bytes(request)); !sent) return {0, sent.error().text()};
    auto answer = mcp::read_upstream_response(conn, "POST", 1 << 20);
    if (!answer) return {0, answer.error()};
    return {answer->status, std::string(as_text(answer->body.span()))};
  }

  std::string git_log() const {
    return run_program({"git", "-C", vault_.dir().string(), "log", "--oneline"}).out;
  }

  std::string audit_log(std::string_view agent) const {
    std::filesystem::path path = vault_.at("audit-" + std::string(agent) + ".log");
    return std::filesystem::exists(path) ? read_file(path) : "";
  }

  CliVault vault_;
  std::uint16_t port_ = 0;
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

TEST_F(McpSdk, ALockedVaultServesReadOnly) {
  Report report = run(stdio_plan_with({"--allow-locked", "--agent", "cli"},
                                      R"([{"op":"listTools"},{"op":"listPrompts"},)"
                                      R"({"op":"call","name":"list_entries"},)"
                                      R"({"op":"call","name":"set_entry_field","arguments":)"
                                      R"({"path":"web/x","field":"f","value":"v"}}])",
                                      false));
  ASSERT_TRUE(report.connected()) << report.connect_error();
  EXPECT_FALSE(report.names(0).empty());
  EXPECT_EQ(report.names(1).size(), 4u);
  EXPECT_EQ(report.call(2), "call: MCP error -32603: vault locked: run 'quillbox unlock' first");
  EXPECT_EQ(report.call(3), "call: MCP error -32603: vault locked: run 'quillbox unlock' first");
  EXPECT_FALSE(std::filesystem::exists(vault_.at("entries/web/x.age")));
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

TEST_F(McpSdk, HttpServesTheAgentOfEachToken) {
  auto server = start_http_server();
  store::IssuedToken cli = issue_token("cli");
  store::IssuedToken reader = issue_token("reader");
  Report as_cli = run(http_plan("cli", cli.secret,
                                R"([{"op":"call","name":"list_entries"},)"
                                R"({"op":"call","name":"set_entry_field","arguments":)"
                                R"({"path":"web/gitlab","field":"url","value":"u"}},)"
                                R"({"op":"listPrompts"}])"),
                      http_env());
  ASSERT_TRUE(as_cli.connected()) << as_cli.connect_error() << server->stderr_text();
  EXPECT_EQ(as_cli.server_name(), "orvanel");
  EXPECT_EQ(as_cli.call(0), R"(ok: ["web/github"])");
  EXPECT_EQ(as_cli.call(1), "ok: Set web/gitlab.url = ***");
  EXPECT_EQ(as_cli.names(2).size(), 4u);

  Report as_reader = run(http_plan("reader", reader.secret,
                                   R"([{"op":"call","name":"set_entry_field","arguments":)"
                                   R"({"path":"web/x","field":"url","value":"u"}}])"),
                         http_env());
  EXPECT_EQ(as_reader.call(0), R"(error: Tool "set_entry_field" requires tier "standard")");
  EXPECT_FALSE(std::filesystem::exists(vault_.at("entries/web/x.age")));
}

TEST_F(McpSdk, HttpWriteWaitsForTheApprovalQueue) {
  auto server = start_http_server();
  store::IssuedToken token = issue_token("approver");
  Report report;
  std::thread agent([&] {
    report = run(http_plan("approver", token.secret,
                           R"([{"op":"call","name":"set_entry_field","arguments":)"
                           R"({"path":"web/approved","field":"url","value":"u"}}])"),
                 http_env());
  });
  std::string id;
  for (int i = 0; i < 500 && id.empty(); ++i) {
    RunResult listed = vault_.run({"approval", "list", "--json"});
    std::size_t at = listed.out.find(R"("id":")");
    if (at != std::string::npos) {
      id = listed.out.substr(at + 6, listed.out.find('"', at + 6) - at - 6);
      EXPECT_NE(listed.out.find("web/approved"), std::string::npos) << listed.out;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  EXPECT_FALSE(id.empty()) << server->stderr_text();
  RunResult decided = vault_.run({"approval", "decide", id, "--approve"});
  EXPECT_EQ(decided.exit_status, 0) << decided.err;
  agent.join();
  EXPECT_EQ(report.call(0), "ok: Set web/approved.url = ***");
}

TEST_F(McpSdk, HttpRefusesBadCredentialsAndStaysUp) {
  auto server = start_http_server();
  store::IssuedToken cli = issue_token("cli");
  store::IssuedToken reader = issue_token("reader");
  store::IssuedToken expired =
      issue_token("cli", store::TokenDuration{60, 0}, WallTime{1577836800, 0});
  store::IssuedToken revoked = issue_token("cli");
  auto revoking = store::revoke_agent_token_by_id(vault_.dir().string(), "cli", revoked.record.id,
                                                  system_clock().now());
  ASSERT_TRUE(revoking && *revoking);
  std::string commits = git_log();
  std::set<std::string> entries = names_in(vault_.at("entries/web"));
  const std::string write =
      R"([{"op":"call","name":"set_entry_field","arguments":{"path":"web/x","field":"f","value":"v"}}])";

  struct Case {
    std::string what;
    std::string agent;
    const store::IssuedToken* token;
    std::string error;
  };
  const Case cases[] = {
      {"a token of another agent", "cli", &reader,
       "forbidden: token agent does not match X-Orvanel-Agent header"},
      {"an agent header the token does not name", "reader", &cli,
       "forbidden: token agent does not match X-Orvanel-Agent header"},
      {"an expired token", "cli", &expired, "unauthorized"},
      {"a revoked token", "cli", &revoked, "unauthorized"},
  };
  for (const Case& c : cases) {
    Report report = run(http_plan(c.agent, c.token->secret, write), http_env());
    EXPECT_FALSE(report.connected()) << c.what;
    EXPECT_NE(report.connect_error().find(c.error), std::string::npos)
        << c.what << ": " << report.connect_error();
  }
  EXPECT_EQ(git_log(), commits);
  EXPECT_EQ(names_in(vault_.at("entries/web")), entries);

  Report still =
      run(http_plan("cli", cli.secret, R"([{"op":"call","name":"health"}])"), http_env());
  EXPECT_EQ(still.call(0).rfind("ok: ", 0), 0u) << still.call(0);
}

TEST_F(McpSdk, SignalsEndAServingHttpServerAndRemoveItsRuntimeFiles) {
  store::IssuedToken token = issue_token("cli");
  for (int signal : {SIGINT, SIGTERM, SIGQUIT}) {
    auto server = start_http_server();
    Report report =
        run(http_plan("cli", token.secret, R"([{"op":"call","name":"list_entries"}])"), http_env());
    EXPECT_EQ(report.call(0), R"(ok: ["web/github"])") << signal;
    std::set<std::string> files = names_in(vault_.dir());
    server->signal(signal);
    int status = server->wait_exit(std::chrono::seconds(15));
    ASSERT_NE(status, -1) << "still running after " << signal;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << signal << " " << status;
    files.erase(".runtime-port");
    files.erase(".runtime-tls-cert");
    EXPECT_EQ(names_in(vault_.dir()), files) << signal;
  }
}

TEST_F(McpSdk, HttpAgentsSeeTheVaultAsItIsNow) {
  auto server = start_http_server();
  store::IssuedToken token = issue_token("cli");
  std::string list = R"([{"op":"call","name":"list_entries"}])";
  EXPECT_EQ(run(http_plan("cli", token.secret, list), http_env()).call(0), R"(ok: ["web/github"])");
  RunResult added =
      vault_.run_unlocked({"set", "web/later.url", "--value", "https://later.example"});
  ASSERT_EQ(added.exit_status, 0) << added.err;
  EXPECT_EQ(run(http_plan("cli", token.secret, list), http_env()).call(0),
            R"(ok: ["web/github","web/later"])");
}

// `agent install --http` against the running server: the tool's file gets the URL and headers
// that a standard MCP client connects with, once it trusts the certificate the install names;
// `agent uninstall` takes the entry out again and its token no longer opens the server.
TEST_F(McpSdk, AgentInstallOverHttpWritesWhatTheClientConnectsWith) {
  auto server = start_http_server();
  ASSERT_NE(port_, 0);
  std::filesystem::path home = vault_.home().home();
  std::filesystem::path bin = home / "stand-in-bin";
  std::filesystem::create_directories(bin);
  write_file(bin / "claude", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(bin / "claude", std::filesystem::perms::owner_all);
  std::vector<std::string> path = {"PATH=" + bin.string() + ":/usr/bin:/bin"};

  RunResult installed = vault_.run({"agent", "install", "claude-code", "--http"}, {}, path);
  ASSERT_EQ(installed.exit_status, 0) << installed.err << server->stderr_text();
  const std::string marker = "NODE_EXTRA_CA_CERTS=";
  std::size_t at = installed.err.find(marker);
  ASSERT_NE(at, std::string::npos) << installed.err;
  at += marker.size();
  std::string certificate = installed.err.substr(at, installed.err.find(')', at) - at);

  auto written = json::parse_json(read_file(home / ".claude.json"));
  ASSERT_TRUE(written.has_value());
  const json::JsonValue* entry =
      written->as_object().find("mcpServers")->as_object().find("quillbox");
  ASSERT_NE(entry, nullptr);
  std::string url = entry->as_object().find("url")->as_string();
  EXPECT_EQ(url, "https://127.0.0.1:" + std::to_string(port_) + "/mcp");
  json::JsonWriter headers(json::JsonEscaping::kStandard);
  headers.value(*entry->as_object().find("headers"));
  std::string plan = R"({"transport":"http","url":")" + url + R"(","headers":)" +
                     headers.buffer() + R"(,"steps":STEPS})";
  plan.replace(plan.find("STEPS"), 5,
               R"([{"op":"listTools"},{"op":"call","name":"health"}])");

  Report report = run(plan, {"NODE_EXTRA_CA_CERTS=" + certificate});
  ASSERT_TRUE(report.connected()) << report.connect_error() << server->stderr_text();
  EXPECT_EQ(report.server_name(), "orvanel");
  std::vector<std::string> tools = report.names(0);
  for (const char* tool : {"health", "get_entry", "find_entries"}) {
    EXPECT_NE(std::find(tools.begin(), tools.end(), tool), tools.end()) << tool;
  }
  EXPECT_EQ(report.call(1).rfind("ok: ", 0), 0u) << report.call(1);

  RunResult removed = vault_.run({"agent", "uninstall", "claude-code", "--yes"}, {}, path);
  ASSERT_EQ(removed.exit_status, 0) << removed.err;
  auto after = json::parse_json(read_file(home / ".claude.json"));
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->as_object().find("mcpServers")->as_object().find("quillbox"), nullptr);
  Report refused = run(plan, {"NODE_EXTRA_CA_CERTS=" + certificate});
  EXPECT_FALSE(refused.connected());
  EXPECT_NE(refused.connect_error().find("unauthorized"), std::string::npos)
      << refused.connect_error();
}

// The road a standard MCP client takes without a token: the 401's challenge, the protected
// resource and authorization server metadata, dynamic registration, the consent page, the
// approval typed at the terminal with `mcp oauth approve`, the code exchange, then tools/call
// with the issued token.
TEST_F(McpSdk, OAuthRoadIssuesATokenApprovedAtTheTerminal) {
  if (!std::filesystem::exists("/usr/bin/gnome-keyring-daemon")) {
    GTEST_SKIP() << "gnome-keyring-daemon is not installed";
  }
  KeyringBus bus(vault_.home().home());
  ASSERT_TRUE(bus.ready());
  auto server = start_http_server(bus.env());
  ASSERT_NE(port_, 0);
  std::filesystem::path flow_file = vault_.home().home() / "flow-id";
  std::string plan = R"({"transport":"http","url":"https://127.0.0.1:)" + std::to_string(port_) +
                     R"(/mcp","headers":{"X-Orvanel-Agent":"cli"},"oauth":{"redirect":)"
                     R"("http://127.0.0.1:1/callback","flow_file":")" +
                     flow_file.string() + R"("},"steps":[{"op":"call","name":"list_entries"}]})";
  Report report;
  std::thread agent([&] { report = run(plan, http_env()); });
  for (int i = 0; i < 1500 && !std::filesystem::exists(flow_file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string flow = std::filesystem::exists(flow_file) ? read_file(flow_file) : "";
  EXPECT_EQ(flow.size(), 64u) << server->stderr_text();

  std::vector<std::string> approve = {"env", "-i", "HOME=" + vault_.home().home().string(),
                                      "PATH=/usr/bin:/bin",
                                      "QUILLBOX_VAULT=" + vault_.dir().string()};
  for (const std::string& var : bus.env()) {
    if (var.find('=') != std::string::npos) approve.push_back(var);
  }
  approve.insert(approve.end(), {QUILLBOX_BINARY, "mcp", "oauth", "approve", "--flow", flow});
  RunResult approved =
      run_in_pty(approve, {{"Vault passphrase: ", std::string(kVaultPassphrase) + "\n"}});
  EXPECT_EQ(approved.exit_status, 0) << approved.out;
  EXPECT_NE(approved.out.find("Approved OAuth flow " + flow), std::string::npos) << approved.out;
  agent.join();

  ASSERT_TRUE(report.connected()) << report.connect_error() << server->stderr_text();
  EXPECT_EQ(report.call(0), R"(ok: ["web/github"])");
  const json::JsonObject& top = report.value.as_object();
  EXPECT_EQ(top.find("token_type")->as_string(), "Bearer");
  std::string page = top.find("consent_page")->as_string();
  EXPECT_NE(page.find("In a terminal on this machine, run:"), std::string::npos) << page;
  EXPECT_EQ(page.find("Mac"), std::string::npos) << page;
  // The issued token is the configured agent's, labelled with the client's id.
  auto tokens = store::load_token_registry(vault_.at(store::kTokenRegistryName).string());
  ASSERT_TRUE(tokens.has_value());
  std::size_t oauth_tokens = 0;
  for (const auto& [id, record] : *tokens) {
    if (!record.label.starts_with("oauth-")) continue;
    ++oauth_tokens;
    EXPECT_EQ(record.agent_name, "cli");
    EXPECT_FALSE(record.refresh_token_hash.empty());
  }
  EXPECT_EQ(oauth_tokens, 1u);
}

// Bad messages over HTTP (the stdio ones are answered in the command's own tests): each gets its
// JSON-RPC error, the server answers the next request, and nothing reaches the vault.
TEST_F(McpSdk, HttpAnswersBadMessagesAndWritesNothing) {
  auto server = start_http_server();
  store::IssuedToken token = issue_token("cli");
  std::string commits = git_log();
  std::set<std::string> entries = names_in(vault_.at("entries/web"));
  auto call = [](std::string_view params) {
    return R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":)" + std::string(params) + "}";
  };
  // A valid write exactly one byte over the limit, so that the server has read the whole body
  // when it answers.
  const std::string head =
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"set_entry_field",)"
      R"("arguments":{"path":"web/x","field":"f","value":")";
  const std::string tail = R"("}}})";
  std::string oversized = head + std::string(1048577 - head.size() - tail.size(), 'a') + tail;
  auto [initialized, welcome] =
      post_mcp(token.secret, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
  ASSERT_EQ(initialized, 200) << welcome;
  struct Case {
    std::string what;
    std::string body;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {"malformed JSON", "{not json", 400,
       R"({"error":{"message":"invalid JSON","code":-32700},"jsonrpc":"2.0"})"},
      {"oversized", oversized, 413,
       R"({"error":{"message":"request body too large","code":-32700},"jsonrpc":"2.0"})"},
      {"unknown tool", call(R"({"name":"nope"})"), 200,
       R"({"error":{"message":"unknown tool: nope","code":-32603},"jsonrpc":"2.0","id":3})"},
      {"argument of the wrong type",
       call(R"({"name":"set_entry_field","arguments":{"path":5,"field":"f","value":"v"}})"), 200,
       R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"text":"argument \"path\" is not a )"
       R"(string","type":"text"}],"isError":true}})"},
      {"arguments not an object", call(R"({"name":"set_entry_field","arguments":[1]})"), 200,
       R"({"error":{"message":"parse arguments: json: cannot unmarshal array into Go value of )"
       R"(type map[string]interface {}","code":-32603},"jsonrpc":"2.0","id":3})"},
      {"tool name not a text", call(R"({"name":5})"), 200,
       R"({"error":{"data":"json: cannot unmarshal number into Go struct field .name of type )"
       R"(string","message":"Invalid params","code":-32602},"jsonrpc":"2.0","id":3})"},
  };

  for (const Case& c : cases) {
    auto [status, answer] = post_mcp(token.secret, c.body);
    EXPECT_EQ(status, c.status) << c.what << ": " << answer;
    EXPECT_EQ(answer, c.answer + "\n") << c.what;
    auto [after, health] = post_mcp(token.secret, call(R"({"name":"health"})"));
    EXPECT_EQ(after, 200) << c.what << ": " << health;
    EXPECT_NE(health.find(R"(\"status\":\"healthy\")"), std::string::npos) << c.what << health;
  }
  EXPECT_EQ(git_log(), commits);
  EXPECT_EQ(names_in(vault_.at("entries/web")), entries);
}

// What the HTTP server writes into the vault that holds a secret stays out of git: the vault's
// .gitignore covers it, so a plain `git add -A` leaves it alone; the program's own commits and
// pulls refuse it by the deny-list.
TEST_F(McpSdk, SecretsTheHttpServerWritesStayOutOfGit) {
  auto server = start_http_server();
  store::IssuedToken token = issue_token("cli");
  Report report = run(http_plan("cli", token.secret,
                                R"([{"op":"call","name":"set_entry_field","arguments":)"
                                R"({"path":"web/gitlab","field":"url","value":"u"}}])"),
                      http_env());
  EXPECT_EQ(report.call(0), "ok: Set web/gitlab.url = ***");
  std::string dir = vault_.dir().string();
  std::string ignored =
      run_program({"git", "-C", dir, "status", "--porcelain", "--ignored", "--untracked-files=all"})
          .out;
  std::string added = run_program({"git", "-C", dir, "add", "-A", "--dry-run"}).out;
  std::string tracked = run_program({"git", "-C", dir, "ls-files"}).out;
  for (const char* file : {"mcp-server.enroll-secret", "mcp-server.key", "mcp-tokens.json",
                           ".quillbox/device-sessions.json"}) {
    EXPECT_TRUE(std::filesystem::exists(vault_.at(file))) << file;
    EXPECT_NE(ignored.find("!! " + std::string(file) + "\n"), std::string::npos) << file << "\n"
                                                                                 << ignored;
    EXPECT_EQ(added.find(file), std::string::npos) << file << "\n" << added;
    EXPECT_EQ(tracked.find(file), std::string::npos) << file;
    EXPECT_TRUE(sync::classify_credential_path(file).has_value()) << file;
  }
}

}  // namespace
}  // namespace quillbox::test
