#include "cli/server/mcp_service.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/fake_command_runner.hpp"
#include "testing/fixed_environment.hpp"
#include "testing/testing.hpp"

namespace quillbox::cli {
namespace {

using test::FakeCommandRunner;
using test::TempDir;

// A home with a "systemctl" on PATH that the fake runner answers for.
struct ServiceHome {
  ServiceHome() {
    std::filesystem::create_directories(dir / "bin");
    test::write_file(dir / "bin" / "systemctl", "");
    env.set("HOME", (dir / "home").string());
    env.set("PATH", "/nonexistent:" + (dir / "bin").string());
    std::filesystem::create_directories(dir / "home");
  }

  McpServiceServices services() {
    McpServiceServices s;
    s.runner = runner;
    s.env = &env;
    s.self_path = [this]() -> Result<std::string, std::string> { return binary; };
    s.out = [this](std::string_view text) { out += text; };
    s.err = [this](std::string_view text) { err += text; };
    return s;
  }
  std::uint8_t run(McpServiceAction action, const std::string& vault, bool quiet = false) {
    out.clear();
    err.clear();
    return run_mcp_service_command(action, vault, quiet, services());
  }
  std::filesystem::path unit() const {
    return dir / "home" / ".config/systemd/user/quillbox-mcp.service";
  }

  TempDir dir;
  test::FixedEnvironment env;
  std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>();
  std::string binary = "/opt/quill\\box/bin/quillbox";
  std::string out;
  std::string err;
};

TEST(McpService, InstallWritesTheUnitAndStartsIt) {
  ServiceHome home;
  std::filesystem::create_directories(home.dir / "home" / ".quillbox");
  test::write_file(home.dir / "home" / ".quillbox" / "config.yaml",
                   "mcp:\n  port: 9443\n  bind: \"::1\"\n");
  ASSERT_EQ(home.run(McpServiceAction::kInstall, "/srv/vault"), 0) << home.err;
  EXPECT_EQ(test::read_file(home.unit()),
            "[Unit]\nDescription=Orvanel Vault MCP Server\n\n[Service]\nType=simple\n"
            "ExecStart=\"/opt/quill\\\\box/bin/quillbox\" serve --port 9443 --bind \"::1\"\n"
            "Environment=\"QUILLBOX_VAULT=/srv/vault\"\nRestart=on-failure\n\n[Install]\n"
            "WantedBy=default.target\n");
  EXPECT_EQ(test::file_mode(home.unit()), 0600u);
  std::string systemctl = (home.dir / "bin" / "systemctl").string();
  EXPECT_EQ(home.runner->command_lines(),
            (std::vector<std::string>{systemctl + " --user daemon-reload",
                                      systemctl + " --user enable quillbox-mcp",
                                      systemctl + " --user start quillbox-mcp"}));
  EXPECT_EQ(home.runner->calls().front().env, ChildEnvMode::kEmpty);
  EXPECT_EQ(home.out,
            "Service installed successfully.\n  Service file: " + home.unit().string() +
                "\n  Port:         9443\n  Bind:         ::1\n  Vault:        /srv/vault\n");
  EXPECT_EQ(home.err, "");
}

TEST(McpService, InstallRefusesUnsafeValuesBeforeWritingAnything) {
  ServiceHome home;
  home.binary = "/opt/$bin";
  ASSERT_EQ(home.run(McpServiceAction::kInstall, "relative/vault"), 5);
  EXPECT_NE(home.err.find("Could not load config, using defaults: open "), std::string::npos);
  EXPECT_NE(
      home.err.find("Error: failed to write systemd service file: invalid installation options: "
                    "binary path contains disallowed characters (newlines, <>\"'$`;&|); vault "
                    "directory must be an absolute path\n"),
      std::string::npos)
      << home.err;
  EXPECT_FALSE(std::filesystem::exists(home.unit()));
  EXPECT_TRUE(home.runner->calls().empty());
}

TEST(McpService, ASystemctlFailureStopsTheInstallAndLeavesTheUnit) {
  ServiceHome home;
  home.runner->answer =
      [](const FakeCommandRunner::Call& call) -> Result<CommandOutput, ProcessError> {
    if (call.args.size() > 1 && call.args[1] == "enable") {
      return FakeCommandRunner::exited(1, "  Failed to enable unit \n");
    }
    return FakeCommandRunner::exited(0);
  };
  ASSERT_EQ(home.run(McpServiceAction::kInstall, "/srv/vault", true), 1);
  EXPECT_EQ(home.err.substr(home.err.find("Error: ")),
            "Error: systemctl enable failed: Failed to enable unit: exit status 1\n");
  EXPECT_TRUE(std::filesystem::exists(home.unit()));
  EXPECT_EQ(home.out, "");

  // Without systemctl on PATH the reload fails with the lookup text.
  home.env.set("PATH", "/nonexistent");
  ASSERT_EQ(home.run(McpServiceAction::kInstall, "/srv/vault"), 1);
  EXPECT_NE(home.err.find("Error: systemctl daemon-reload failed: exec: \"systemctl\": executable "
                          "file not found in $PATH\n"),
            std::string::npos)
      << home.err;
}

TEST(McpService, StatusAndUninstall) {
  ServiceHome home;
  ASSERT_EQ(home.run(McpServiceAction::kStatus, "/srv/vault"), 0);
  EXPECT_EQ(home.out.substr(0, home.out.find('\n')), "Status: not installed");
  EXPECT_NE(home.out.find("  Port:         8080\n  Bind:         127.0.0.1\n"), std::string::npos);

  ASSERT_EQ(home.run(McpServiceAction::kInstall, "/srv/vault"), 0);
  struct Case {
    int code;
    std::string output;
    std::string state;
  };
  const Case cases[] = {
      {0, "active\n", "running"}, {0, "activating\n", "stopped"}, {3, "active\n", "stopped"}};
  for (const Case& c : cases) {
    home.runner->answer =
        [&c](const FakeCommandRunner::Call&) -> Result<CommandOutput, ProcessError> {
      return FakeCommandRunner::exited(c.code, c.output);
    };
    ASSERT_EQ(home.run(McpServiceAction::kStatus, "/srv/vault"), 0);
    EXPECT_EQ(home.out.substr(0, home.out.find('\n')), "Status: " + c.state) << c.output;
  }

  home.runner->answer = nullptr;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(home.run(McpServiceAction::kUninstall, "/srv/vault"), 0);
    EXPECT_EQ(home.out, "Service uninstalled successfully.\n");
    EXPECT_FALSE(std::filesystem::exists(home.unit()));
  }
  ASSERT_EQ(home.run(McpServiceAction::kUninstall, "/srv/vault", true), 0);
  EXPECT_EQ(home.out, "");
}

TEST(McpService, Escaping) {
  EXPECT_EQ(escape_systemd_value(R"(a\b"c$d)"), R"(a\\b\"c$$d)");
  for (std::string_view bad : {"a\nb", "a;b", "a`b", "a|b", "a'b", "a<b"}) {
    EXPECT_TRUE(has_disallowed_unit_chars(bad)) << bad;
  }
  EXPECT_FALSE(has_disallowed_unit_chars("/srv/my vault\\x"));
}

}  // namespace
}  // namespace quillbox::cli
