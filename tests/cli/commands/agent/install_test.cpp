// `agent install` and `agent uninstall` through the binary, in a temporary home with stand-in
// tool programs on PATH: what each tool's configuration holds as Python's readers see it, the
// lines of a TOML file outside the managed table, the token file, the skill file, dry runs,
// auto-detection, refusals of bad files, and the undo in the vault and in the tool's file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "testing/cli_vault.hpp"
#include "testing/testing.hpp"

namespace quillbox::cli {
namespace {

namespace fs = std::filesystem;
using test::CliVault;
using test::read_file;
using test::run_program;
using test::RunResult;
using test::write_file;

// A vault made by init, and a directory of stand-in tool programs for PATH.
class AgentHome {
 public:
  AgentHome() { fs::create_directories(bin()); }
  const CliVault& vault() const { return vault_; }
  fs::path home() const { return vault_.home().home(); }
  fs::path bin() const { return home() / "stand-in-bin"; }
  void add_tool(const std::string& name) const {
    write_file(bin() / name, "#!/bin/sh\nexit 0\n");
    fs::permissions(bin() / name, fs::perms::owner_all);
  }
  RunResult run(std::vector<std::string> words, std::string_view input = {}) const {
    words.insert(words.begin(), {"--vault", vault_.dir().string()});
    return vault_.home().run(words, {"PATH=" + bin().string() + ":/usr/bin:/bin"}, input);
  }

 private:
  CliVault vault_;
};

// The server entry as Python reads the file back, as compact JSON with sorted keys.
std::string python_entry(const fs::path& file, const std::string& reader, const std::string& keys) {
  std::string load = reader == "toml"   ? "import tomllib; d = tomllib.load(open(p, 'rb'))"
                     : reader == "yaml" ? "import yaml; d = yaml.safe_load(open(p))"
                                        : "import json; d = json.load(open(p))";
  auto result = run_program({"python3", "-c",
                             "import json, sys\np = sys.argv[1]\n" + load +
                                 "\nfor k in sys.argv[2].split('.'): d = d[k]\n"
                                 "print(json.dumps(d, sort_keys=True, separators=(',', ':')))",
                             file.string(), keys});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  return result.out;
}

TEST(AgentInstall, CodexGetsProfileTokenManagedTableBackupAndSkill) {
  AgentHome home;
  home.add_tool("codex");
  fs::path config = home.home() / ".codex/config.toml";
  fs::create_directories(config.parent_path());
  const std::string before =
      "# my settings\r\nmodel = \"o3\"  # keep\r\n\r\n[profiles.x]\r\nk = 'v'\r\n"
      "[mcp_servers.other]\r\ncommand = \"x\"";
  write_file(config, before);

  RunResult installed = home.run({"agent", "install", "codex"});
  ASSERT_EQ(installed.exit_status, 0) << installed.err;
  std::string vault = home.vault().dir().string();
  EXPECT_NE(installed.out.find("✓ Agent codex configured\n  Tier:         safe\n"
                               "  Transport:    stdio\n  Profile:      " +
                               vault +
                               "/config.yaml\n"
                               "  Token ID:     tok-"),
            std::string::npos)
      << installed.out;
  EXPECT_NE(installed.out.find("  Backup:       " + config.string() + ".backup\n"),
            std::string::npos);

  std::string after = read_file(config);
  EXPECT_EQ(after.substr(0, before.size()), before);  // every foreign line byte for byte
  EXPECT_EQ(after.substr(before.size()),
            "\r\n[mcp_servers.quillbox]\r\nargs = ['--vault', '" + vault +
                "', 'mcp', '--stdio', '--agent', 'codex']\r\ncommand = 'quillbox'\r\n"
                "timeout = 120\r\n");
  EXPECT_EQ(python_entry(config, "toml", "mcp_servers.quillbox"),
            "{\"args\":[\"--vault\",\"" + vault +
                "\",\"mcp\",\"--stdio\",\"--agent\",\"codex\"],\"command\":\"quillbox\","
                "\"timeout\":120}\n");
  EXPECT_EQ(read_file(config.string() + ".backup"), before);

  fs::path token = home.vault().at("mcp-tokens/codex.token");
  EXPECT_EQ(test::file_mode(token), 0600u);
  std::string secret = read_file(token);
  ASSERT_EQ(secret.size(), 65u);
  EXPECT_EQ(secret.back(), '\n');
  EXPECT_NE(read_file(home.vault().at("mcp-tokens.json")).find("\"agent-install-codex\""),
            std::string::npos);

  std::string profile = read_file(home.vault().at("config.yaml"));
  EXPECT_NE(profile.find("    codex:\n        tier: safe\n        approvalMode: deny\n"),
            std::string::npos)
      << profile;
  std::string skill = read_file(home.home() / ".codex/skills/quillbox/AGENTS.md");
  EXPECT_NE(skill.find("managed_by: orvanel\n"), std::string::npos);

  // A second install of a configured agent needs --force, and replaces only the managed table.
  RunResult again = home.run({"agent", "install", "codex"});
  EXPECT_EQ(again.exit_status, 1);
  EXPECT_NE(again.err.find("Error: agent codex already exists in config (use --force to "
                           "overwrite)"),
            std::string::npos);
  RunResult forced = home.run({"agent", "install", "codex", "--force", "--output", "json"});
  ASSERT_EQ(forced.exit_status, 0) << forced.err;
  EXPECT_EQ(read_file(config), after.substr(0, after.find("[mcp_servers.quillbox]")) +
                                   after.substr(after.find("[mcp_servers.quillbox]")));
  auto json = run_program({"python3", "-c",
                           "import json, sys; d = json.loads(sys.stdin.read()); "
                           "print(sorted(d), d['agent_name'], d['method'], d['smoke_test'])"},
                          forced.out);
  EXPECT_EQ(json.out,
            "['agent_name', 'backup_path', 'mcp_config_path', 'method', 'profile_path', "
            "'skill_path', 'smoke_test', 'tier', 'token_id'] codex stdio skipped\n");
}

TEST(AgentInstall, EveryToolGetsAnEntryItsReaderAccepts) {
  struct Case {
    std::string agent;
    std::string binary;
    std::string file;
    std::string reader;
    std::string keys;
    std::string expected;  // with VAULT for the vault path
  };
  const std::string args = "[\"--vault\",\"VAULT\",\"mcp\",\"--stdio\",\"--agent\",";
  const Case cases[] = {
      {"claude", "claude", ".claude.json", "json", "mcpServers.quillbox",
       "{\"args\":" + args + "\"claude\"],\"command\":\"quillbox\",\"timeout\":120}\n"},
      {"opencode", "opencode", ".config/opencode/opencode.json", "json", "mcp.quillbox",
       "{\"command\":[\"quillbox\",\"--vault\",\"VAULT\",\"mcp\",\"--stdio\",\"--agent\","
       "\"opencode\"],\"enabled\":true,\"type\":\"local\"}\n"},
      {"hermes", "hermes", ".config/hermes/mcp.yaml", "yaml", "mcp_servers.quillbox",
       "{\"args\":" + args + "\"hermes\"],\"command\":\"quillbox\",\"timeout\":120}\n"},
      {"openclaw", "openclaw", ".openclaw/openclaw.json", "json", "mcp.quillbox",
       "{\"args\":" + args + "\"openclaw\"],\"command\":\"quillbox\",\"timeout\":120}\n"},
  };
  for (const Case& c : cases) {
    AgentHome home;
    home.add_tool(c.binary);
    RunResult installed = home.run({"agent", "install", c.agent});
    ASSERT_EQ(installed.exit_status, 0) << c.agent << ": " << installed.err;
    std::string expected = c.expected;
    expected.replace(expected.find("VAULT"), 5, home.vault().dir().string());
    if (expected.find("VAULT") != std::string::npos) {
      expected.replace(expected.find("VAULT"), 5, home.vault().dir().string());
    }
    EXPECT_EQ(python_entry(home.home() / c.file, c.reader, c.keys), expected) << c.agent;
    EXPECT_TRUE(fs::exists(home.vault().at("mcp-tokens/" + c.agent + ".token"))) << c.agent;
  }
}

// Without a running server the entry names the configured address, with the scheme the server
// would serve; the certificate to trust is named. A port file left by a stopped server is
// refused. (A running server is met in the MCP client's tests.)
TEST(AgentInstall, HttpEntryWithoutARunningServer) {
  struct Case {
    std::string agent;
    std::string file;
    std::string reader;
    std::string keys;
    std::string expected;
  };
  const Case cases[] = {
      {"claude", ".claude.json", "json", "mcpServers.quillbox.url",
       "\"https://127.0.0.1:8080/mcp\"\n"},
      {"claude", ".claude.json", "json", "mcpServers.quillbox.type", "\"http\"\n"},
      {"opencode", ".config/opencode/opencode.json", "json", "mcp.quillbox.type", "\"remote\"\n"},
      {"codex", ".codex/config.toml", "toml", "mcp_servers.quillbox.headers.X-Orvanel-Agent",
       "\"codex\"\n"},
      {"hermes", ".config/hermes/mcp.yaml", "yaml", "mcp_servers.quillbox.connect_timeout",
       "30\n"},
  };
  for (const Case& c : cases) {
    AgentHome home;
    home.add_tool(c.agent);
    RunResult installed = home.run({"agent", "install", c.agent, "--http", "--config-only"});
    ASSERT_EQ(installed.exit_status, 0) << c.agent << ": " << installed.err;
    std::string certificate = home.vault().at("mcp-server.crt").string();
    EXPECT_NE(installed.err.find("Note: https://127.0.0.1:8080/mcp serves the TLS certificate " +
                                 certificate + "; the agent tool must trust it (tools on "
                                               "Node.js: NODE_EXTRA_CA_CERTS=" +
                                 certificate + ")\n"),
              std::string::npos)
        << installed.err;
    EXPECT_EQ(python_entry(home.home() / c.file, c.reader, c.keys), c.expected) << c.keys;
    std::string bearer = python_entry(home.home() / c.file, c.reader,
                                      (c.reader == "toml" || c.reader == "yaml" ? "mcp_servers"
                                       : c.agent == "claude"                    ? "mcpServers"
                                                                                : "mcp") +
                                          std::string(".quillbox.headers.Authorization"));
    EXPECT_TRUE(bearer.starts_with("\"Bearer ")) << bearer;
    EXPECT_EQ(bearer.find("dry-run"), std::string::npos) << bearer;
  }

  AgentHome stale;
  stale.add_tool("codex");
  fs::path port_file = stale.vault().at(".runtime-port");
  write_file(port_file, "1\n");
  RunResult refused = stale.run({"agent", "install", "codex", "--http"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.err.find("stale runtime port 1 from " + port_file.string() +
                             ": dial MCP health endpoint: "),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("; remove \"" + port_file.string() + "\""), std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(stale.home() / ".codex/config.toml"));
}

// "--vault" is left out of the stdio entry only for "~/.quillbox", and only while a bare run
// opens that vault: once the newer data directory exists, a bare run opens another one.
TEST(AgentInstall, StdioEntryNamesTheVaultUnlessABareRunOpensIt) {
  test::QuillboxHome home;
  fs::path vault = home.home() / ".quillbox";
  ASSERT_EQ(home.run({"init", vault.string()}, CliVault::passphrase_env(test::kVaultPassphrase))
                .exit_status,
            0);
  fs::path bin = home.home() / "stand-in-bin";
  fs::create_directories(bin);
  write_file(bin / "codex", "#!/bin/sh\nexit 0\n");
  fs::permissions(bin / "codex", fs::perms::owner_all);
  auto install = [&](const std::vector<std::string>& more) {
    std::vector<std::string> words = {"--vault", vault.string() + "/", "agent", "install", "codex"};
    words.insert(words.end(), more.begin(), more.end());
    RunResult installed = home.run(words, {"PATH=" + bin.string() + ":/usr/bin:/bin"});
    EXPECT_EQ(installed.exit_status, 0) << installed.err;
    return python_entry(home.home() / ".codex/config.toml", "toml", "mcp_servers.quillbox.args");
  };
  EXPECT_EQ(install({}), "[\"mcp\",\"--stdio\",\"--agent\",\"codex\"]\n");
  fs::create_directories(home.default_vault());
  EXPECT_EQ(install({"--force"}), "[\"--vault\",\"" + vault.string() +
                                      "\",\"mcp\",\"--stdio\",\"--agent\",\"codex\"]\n");
}

TEST(AgentInstall, JsonAndYamlFilesKeepTheirOtherSettings) {
  AgentHome home;
  home.add_tool("claude");
  home.add_tool("hermes");
  write_file(home.home() / ".claude.json",
             "{\"z\": 2.0, \"a\": \"<b>\", \"mcpServers\": {\"mine\": {\"command\": \"x\"}}}");
  fs::create_directories(home.home() / ".config/hermes");
  write_file(home.home() / ".config/hermes/mcp.yaml",
             "model: sonnet\nlist:\n  - [1, 2]\n  - {}\nmcp_servers:\n  mine:\n    command: y\n");
  ASSERT_EQ(home.run({"agent", "install", "claude-code"}).exit_status, 0);
  ASSERT_EQ(home.run({"agent", "install", "hermes"}).exit_status, 0);
  EXPECT_EQ(python_entry(home.home() / ".claude.json", "json", "mcpServers.mine"),
            "{\"command\":\"x\"}\n");
  std::string claude = read_file(home.home() / ".claude.json");
  EXPECT_TRUE(claude.starts_with("{\n  \"a\": \"<b>\",\n  \"mcpServers\": {\n")) << claude;
  EXPECT_NE(claude.find("\n  \"z\": 2\n}\n"), std::string::npos);
  auto yaml = run_program({"python3", "-c",
                           "import yaml, sys; d = yaml.safe_load(open(sys.argv[1])); "
                           "print(d['model'], d['list'], sorted(d['mcp_servers']))",
                           (home.home() / ".config/hermes/mcp.yaml").string()});
  EXPECT_EQ(yaml.out, "sonnet [[1, 2], {}] ['mine', 'quillbox']\n") << yaml.err;
}

TEST(AgentInstall, DryRunChangesNothingOnDisk) {
  AgentHome home;
  home.add_tool("codex");
  std::string config_before = read_file(home.vault().at("config.yaml"));
  RunResult dry = home.run({"agent", "install", "codex", "--dry-run"});
  ASSERT_EQ(dry.exit_status, 0) << dry.err;
  EXPECT_NE(dry.out.find("  Token ID:     <not generated (dry-run)>\n"), std::string::npos);
  EXPECT_EQ(dry.out.find("Backup:"), std::string::npos);
  EXPECT_FALSE(fs::exists(home.home() / ".codex"));
  EXPECT_FALSE(fs::exists(home.vault().at("mcp-tokens")));
  EXPECT_FALSE(fs::exists(home.vault().at("mcp-tokens.json")));
  EXPECT_EQ(read_file(home.vault().at("config.yaml")), config_before);

  RunResult json = home.run({"agent", "install", "codex", "--dry-run", "--output", "json"});
  EXPECT_NE(json.out.find("\"token_id\": \"\\u003cnot-generated-dry-run\\u003e\""),
            std::string::npos)
      << json.out;

  // A dry run refuses what the real run would refuse.
  fs::create_directories(home.home() / ".codex");
  write_file(home.home() / ".codex/config.toml", "[mcp_servers]\nquillbox = { command = 'x' }\n");
  RunResult refused = home.run({"agent", "install", "codex", "--dry-run"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.err.find("marshal TOML config: cannot safely update managed entry "
                             "mcp_servers.quillbox: inline table on line 2"),
            std::string::npos)
      << refused.err;
}

TEST(AgentInstall, AutoDetectInstallsEveryDetectedTool) {
  AgentHome home;
  RunResult none = home.run({"agent", "install", "--auto-detect"});
  EXPECT_EQ(none.exit_status, 0) << none.err;
  EXPECT_EQ(none.out, "");

  home.add_tool("codex");
  home.add_tool("hermes");
  RunResult both = home.run({"agent", "install", "--auto-detect", "--output", "yaml"});
  ASSERT_EQ(both.exit_status, 0) << both.err;
  EXPECT_TRUE(both.out.starts_with("Detected Hermes\nDetected Codex\n- agent_name: hermes\n"))
      << both.out;
  EXPECT_NE(both.out.find("- agent_name: codex\n  tier: safe\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(home.home() / ".codex/config.toml"));
  EXPECT_TRUE(fs::exists(home.home() / ".config/hermes/mcp.yaml"));

  RunResult named = home.run({"agent", "install", "codex", "--auto-detect"});
  EXPECT_NE(named.err.find("Error: cannot specify an agent name with --auto-detect"),
            std::string::npos);
}

TEST(AgentInstall, RefusesBadInputBeforeWriting) {
  AgentHome home;
  home.add_tool("codex");
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  const Case cases[] = {
      {{"--skill-only", "--config-only", "--tier", "bad", "codex"},
       "--skill-only and --config-only cannot be used together"},
      {{"--tier", "standard", "codex"},
       "--tier standard requires an interactive terminal to confirm the security implications; "
       "use --tier safe (default) for non-interactive installs"},
      {{"--tier", "Safe", "codex"}, "invalid tier Safe: must be one of: safe, standard, admin"},
      {{}, "requires exactly 1 argument (agent name), or use --auto-detect"},
      {{"gemini"}, "unsupported agent gemini"},
      {{"hermes"}, "agent Hermes not detected (checked binary in PATH and config files)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"agent", "install"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    RunResult refused = home.run(words);
    EXPECT_EQ(refused.exit_status, 1) << c.error;
    EXPECT_NE(refused.err.find("Error: " + c.error), std::string::npos) << refused.err;
  }
  EXPECT_FALSE(fs::exists(home.vault().at("mcp-tokens")));
}

TEST(AgentInstall, BadConfigurationFilesAreRefusedAndKept) {
  struct Case {
    std::string name;
    std::string tool;
    std::string file;
    std::string content;  // empty: made by the case itself
    std::string error;
  };
  const Case cases[] = {
      {"json root array", "claude", ".claude.json", "[1]",
       "parse JSON config HOME/.claude.json: expected a JSON object at the document root"},
      {"json broken", "claude", ".claude.json", "{\"a\": }",
       "parse JSON config HOME/.claude.json: "},
      {"yaml list root", "hermes", ".config/hermes/mcp.yaml", "- a\n",
       "parse YAML config HOME/.config/hermes/mcp.yaml: expected a YAML mapping at the document "
       "root"},
      {"yaml number key", "hermes", ".config/hermes/mcp.yaml", "1: a\n",
       "parse YAML config HOME/.config/hermes/mcp.yaml: expected string keys in YAML mapping"},
      {"toml not utf-8", "codex", ".codex/config.toml", "k = 'caf\xe9'\n",
       "parse TOML config HOME/.codex/config.toml: the file is not valid UTF-8"},
      {"toml array of tables", "codex", ".codex/config.toml", "[[mcp_servers]]\nx = 1\n",
       "marshal TOML config: cannot safely update managed entry mcp_servers.quillbox: "
       "array-of-tables header [[mcp_servers]]"},
      {"symlink", "codex", ".codex/config.toml", "",
       "read TOML config HOME/.codex/config.toml: refusing symlink HOME/.codex/config.toml"},
      {"fifo", "codex", ".codex/config.toml", "",
       "read TOML config HOME/.codex/config.toml: HOME/.codex/config.toml is not a regular file"},
  };
  for (const Case& c : cases) {
    AgentHome home;
    home.add_tool(c.tool);
    fs::path file = home.home() / c.file;
    fs::create_directories(file.parent_path());
    if (c.name == "symlink") {
      write_file(home.home() / "real.toml", "model = 'x'\n");
      fs::create_symlink(home.home() / "real.toml", file);
    } else if (c.name == "fifo") {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      write_file(file, c.content);
    }
    RunResult refused = home.run({"agent", "install", c.tool, "--config-only"});
    EXPECT_EQ(refused.exit_status, 1) << c.name;
    std::string error = c.error;
    for (std::size_t at; (at = error.find("HOME")) != std::string::npos;) {
      error.replace(at, 4, home.home().string());
    }
    EXPECT_NE(refused.err.find("install MCP config: install MCP config for "), std::string::npos)
        << c.name << ": " << refused.err;
    EXPECT_NE(refused.err.find(error), std::string::npos) << c.name << ": " << refused.err;
    if (c.name == "symlink") {
      EXPECT_EQ(read_file(home.home() / "real.toml"), "model = 'x'\n");
    } else if (c.name != "fifo") {
      EXPECT_EQ(read_file(file), c.content) << c.name;
    }
  }
}

// The tools' own listing commands on what install wrote, where the tool's npm package is
// installed on this machine (it is never installed by the tests).
struct ToolListing {
  std::string agent;
  std::string package;
  std::vector<std::string> list;  // the listing command's words after the program
  std::string file;               // the tool's configuration file under the home
};

void PrintTo(const ToolListing& tool, std::ostream* out) { *out << tool.agent; }

class AgentToolListing : public ::testing::TestWithParam<ToolListing> {};

// The tool's program on the test's PATH, or empty.
fs::path installed_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path == nullptr ? "" : path;
  while (!dirs.empty()) {
    std::size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? "" : dirs.substr(colon + 1);
    fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) {
      return fs::absolute(candidate);
    }
  }
  return {};
}

TEST_P(AgentToolListing, ListsTheInstalledEntry) {
  const ToolListing& tool = GetParam();
  std::string program_name = tool.agent == "claude-code" ? "claude" : tool.agent;
  fs::path program = installed_program(program_name);
  if (program.empty()) {
    GTEST_SKIP() << program_name << " (npm package " << tool.package << ") is not installed";
  }
  AgentHome home;
  fs::create_symlink(program, home.bin() / program_name);
  RunResult installed = home.run({"agent", "install", tool.agent, "--config-only"});
  ASSERT_EQ(installed.exit_status, 0) << installed.err;
  ASSERT_TRUE(fs::exists(home.home() / tool.file));

  std::vector<std::string> argv = {"timeout", "120", program.string()};
  argv.insert(argv.end(), tool.list.begin(), tool.list.end());
  RunResult listed =
      run_program(argv, {},
                  {"HOME=" + home.home().string(), "PATH=" + home.bin().string() + ":/usr/bin:/bin",
                   "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                   "CODEX_HOME", "CLAUDE_CONFIG_DIR", "OPENCODE_CONFIG"});
  ASSERT_EQ(listed.exit_status, 0) << listed.out << listed.err;
  std::string shown = listed.out + listed.err;
  EXPECT_NE(shown.find("quillbox"), std::string::npos) << shown;
  EXPECT_NE(shown.find("--stdio"), std::string::npos) << shown;
  if (tool.agent == "codex") {
    RunResult parsed = run_program({"python3", "-c", "import json, sys; json.load(sys.stdin)"},
                                   listed.out);
    EXPECT_EQ(parsed.exit_status, 0) << listed.out << parsed.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, AgentToolListing,
    ::testing::Values(ToolListing{"claude-code", "@anthropic-ai/claude-code", {"mcp", "list"},
                                  ".claude.json"},
                      ToolListing{"codex", "@openai/codex", {"mcp", "list", "--json"},
                                  ".codex/config.toml"},
                      ToolListing{"opencode", "opencode-ai", {"mcp", "list"},
                                  ".config/opencode/opencode.json"}),
    [](const ::testing::TestParamInfo<ToolListing>& info) {
      std::string name = info.param.agent;
      name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
      return name;
    });

TEST(AgentUninstall, RemovesWhatInstallMadeAndOnlyItsTableOfTheToolsFile) {
  AgentHome home;
  home.add_tool("codex");
  fs::path config = home.home() / ".codex/config.toml";
  fs::create_directories(config.parent_path());
  // An older entry with a sub-table between foreign lines, in CRLF, without a final line break.
  const std::string head = "# top\r\nmodel = 'o3'\r\n[mcp_servers.other]\r\ncommand = 'x'\r\n";
  const std::string tail = "[profiles.x]\r\nk = 'v' # note";
  write_file(config, head +
                         "[mcp_servers.quillbox]\r\ncommand = 'old'\r\n# old comment\r\n\r\n"
                         "[mcp_servers.quillbox.env]\r\nA = '1'\r\n" +
                         tail);
  ASSERT_EQ(home.run({"agent", "install", "codex"}).exit_status, 0);
  std::string installed = read_file(config);
  fs::path skill = home.home() / ".codex/skills/quillbox/AGENTS.md";

  RunResult canceled = home.run({"agent", "uninstall", "codex"});
  EXPECT_EQ(canceled.exit_status, 0);
  EXPECT_EQ(canceled.err, "Uninstall canceled.\n");
  EXPECT_TRUE(fs::exists(skill));
  EXPECT_EQ(read_file(config), installed);

  RunResult removed = home.run({"agent", "uninstall", "codex", "--yes"});
  ASSERT_EQ(removed.exit_status, 0) << removed.err;
  fs::path token = home.vault().at("mcp-tokens/codex.token");
  EXPECT_EQ(removed.err, "✓ Profile for codex removed from config\n"
                         "✓ Revoked 1 token(s) for codex\n"
                         "✓ Removed token file " +
                             token.string() + "\n✓ Removed MCP server entry quillbox from " +
                             config.string() + " (backup: " + config.string() +
                             ".backup)\n"
                             "✓ Removed skill file " +
                             skill.string() + "\n\nAgent codex has been uninstalled.\n");
  EXPECT_EQ(read_file(config), head + tail);
  EXPECT_EQ(read_file(config.string() + ".backup"), installed);
  EXPECT_EQ(python_entry(config, "toml", "mcp_servers"), "{\"other\":{\"command\":\"x\"}}\n");
  EXPECT_FALSE(fs::exists(token));
  EXPECT_FALSE(fs::exists(skill));
  EXPECT_EQ(read_file(home.vault().at("config.yaml")).find("tier: safe"), std::string::npos);

  RunResult gone = home.run({"agent", "uninstall", "ghost", "--yes"});
  EXPECT_EQ(gone.exit_status, 1);
  EXPECT_NE(gone.err.find("Error: agent ghost not found in config"), std::string::npos);
}

TEST(AgentUninstall, JsonAndYamlFilesKeepEveryOtherKey) {
  AgentHome home;
  home.add_tool("claude");
  home.add_tool("hermes");
  home.add_tool("opencode");
  write_file(home.home() / ".claude.json",
             "{\"theme\": \"dark\", \"mcpServers\": {\"mine\": {\"command\": \"x\"}}}");
  fs::create_directories(home.home() / ".config/hermes");
  write_file(home.home() / ".config/hermes/mcp.yaml",
             "model: sonnet\nflag: 'yes'\nmcp_servers:\n  mine:\n    command: y\n");
  for (const char* agent : {"claude", "hermes", "opencode"}) {
    ASSERT_EQ(home.run({"agent", "install", agent, "--config-only"}).exit_status, 0) << agent;
  }
  for (const char* agent : {"claude", "hermes", "opencode"}) {
    RunResult removed = home.run({"agent", "uninstall", agent, "--yes"});
    ASSERT_EQ(removed.exit_status, 0) << agent << ": " << removed.err;
    EXPECT_NE(removed.err.find("✓ Removed MCP server entry quillbox from "), std::string::npos)
        << agent << ": " << removed.err;
  }
  EXPECT_EQ(python_entry(home.home() / ".claude.json", "json", "mcpServers"),
            "{\"mine\":{\"command\":\"x\"}}\n");
  EXPECT_EQ(python_entry(home.home() / ".claude.json", "json", "theme"), "\"dark\"\n");
  // The text "yes" stays a text for a YAML 1.1 reader.
  auto yaml = run_program({"python3", "-c",
                           "import yaml, sys; d = yaml.safe_load(open(sys.argv[1])); "
                           "print(d['model'], repr(d['flag']), d['mcp_servers'])",
                           (home.home() / ".config/hermes/mcp.yaml").string()});
  EXPECT_EQ(yaml.out, "sonnet 'yes' {'mine': {'command': 'y'}}\n") << yaml.err;
  EXPECT_EQ(python_entry(home.home() / ".config/opencode/opencode.json", "json", "mcp"), "{}\n");
}

TEST(AgentUninstall, KeepsTheToolsEntryWhenItMayNotOrCannotTakeItOut) {
  struct Case {
    std::string name;
    std::string second_agent;  // installed after the one uninstalled, into the same file
    std::string appended;      // added to the codex file; "VAULT": another vault named in it,
                               // "KEEP": unchanged, uninstalled with --keep-config
    std::string message;
  };
  const Case cases[] = {
      {"the entry serves another agent", "claude-code", "",
       "⚠ Keeping MCP server entry quillbox in HOME/.claude.json: it does not serve agent "
       "claude of this vault\n"},
      {"--keep-config", "", "KEEP",
       "⚠ Keeping MCP server entry quillbox in HOME/.codex/config.toml (--keep-config)\n"},
      {"the entry serves the agent of another vault", "", "VAULT",
       "⚠ Keeping MCP server entry quillbox in HOME/.codex/config.toml: it does not serve agent "
       "codex of this vault\n"},
      {"a sub-table of the entry after a foreign table", "",
       "[profiles.x]\nk = 1\n[mcp_servers.quillbox.env]\nA = '1'\n",
       "⚠ Failed to remove MCP server entry quillbox from HOME/.codex/config.toml: marshal TOML "
       "config: cannot safely remove managed entry mcp_servers.quillbox: it is also defined "
       "outside its table\n"},
      {"the file no longer parses", "", "[broken\n",
       "⚠ Failed to remove MCP server entry quillbox from HOME/.codex/config.toml: parse TOML "
       "config HOME/.codex/config.toml: line "},
  };
  for (const Case& c : cases) {
    AgentHome home;
    bool claude = !c.second_agent.empty();
    home.add_tool(claude ? "claude" : "codex");
    std::string agent = claude ? "claude" : "codex";
    fs::path file = home.home() / (claude ? ".claude.json" : ".codex/config.toml");
    ASSERT_EQ(home.run({"agent", "install", agent, "--config-only"}).exit_status, 0) << c.name;
    if (claude) {
      ASSERT_EQ(home.run({"agent", "install", c.second_agent, "--config-only"}).exit_status, 0);
    }
    std::string text = read_file(file);
    if (c.appended == "KEEP") {
      // nothing changed
    } else if (c.appended == "VAULT") {
      std::string vault = home.vault().dir().string();
      text.replace(text.find(vault), vault.size(), home.home().string() + "/other-vault");
    } else {
      text += c.appended;
    }
    write_file(file, text);
    std::string before = read_file(file);
    fs::path backup = file.string() + ".backup";
    std::string backup_before = fs::exists(backup) ? read_file(backup) : "";

    std::vector<std::string> words = {"agent", "uninstall", agent, "--yes"};
    if (c.appended == "KEEP") words.push_back("--keep-config");
    RunResult removed = home.run(words);
    EXPECT_EQ(removed.exit_status, 0) << c.name << ": " << removed.err;
    std::string message = c.message;
    for (std::size_t at; (at = message.find("HOME")) != std::string::npos;) {
      message.replace(at, 4, home.home().string());
    }
    EXPECT_NE(removed.err.find(message), std::string::npos) << c.name << ": " << removed.err;
    EXPECT_EQ(removed.err.find("Note: MCP server entries") != std::string::npos,
              c.message.starts_with("⚠ Failed"))
        << c.name;
    EXPECT_EQ(read_file(file), before) << c.name;
    EXPECT_EQ(fs::exists(backup) ? read_file(backup) : "", backup_before) << c.name;
    EXPECT_FALSE(fs::exists(home.vault().at("mcp-tokens/" + agent + ".token"))) << c.name;
  }
}

}  // namespace
}  // namespace quillbox::cli
