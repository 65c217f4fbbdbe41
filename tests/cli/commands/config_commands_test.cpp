// The config commands end to end, through the built binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/pty.hpp"
#include "testing/quillbox_home.hpp"
#include "testing/testing.hpp"

namespace quillbox::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDoctorLine =
    "Run 'quillbox doctor' to diagnose and fix configuration issues.\n";

TEST(ConfigListCommand, MasksSecretsAndKeepsLayout) {
  QuillboxHome home;
  fs::path vault = home.make_vault("v",
                                   "# top\nvaultDir: /x   # where\n"
                                   "mcp:\n  perplexity:\n    api_key: sk-live-1234567890\n");
  RunResult r = home.run({"--vault", vault.string(), "config", "list"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "# top\nvaultDir: /x   # where\nmcp:\n  perplexity:\n    api_key: '***'\n");
  EXPECT_EQ(r.out.find("sk-live"), std::string::npos);

  // A merge key cannot be classified: the construct is masked with the rest.
  write_file(vault / "config.yaml", "base: &b\n  token: abcdefgh\nother:\n  <<: *b\n");
  r = home.run({"--vault", vault.string(), "config", "list"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out.find("abcdefgh"), std::string::npos) << r.out;
}

TEST(ConfigListCommand, MissingFileFailsEvenWhenQuiet) {
  QuillboxHome home;
  std::string path = (home.home() / "none.yaml").string();
  RunResult r = home.run({"--quiet", "config", "list", "--file", path});
  EXPECT_EQ(r.exit_status, 6);
  std::string go = "open " + path + ": no such file or directory";
  EXPECT_EQ(r.err, "Error: cannot load config: " + go + "\n" + std::string(kDoctorLine));
}

TEST(ConfigValidateCommand, ReportsValidAndInvalidInBothFormats) {
  QuillboxHome home;
  fs::path vault = home.make_vault("v", "vaultDir: /x\n");
  std::string path = (vault / "config.yaml").string();
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string out;
    int status;
  } cases[] = {
      {"text", {"config", "validate", path}, "Configuration is valid (" + path + ")\n", 0},
      {"json",
       {"--json", "config", "validate", path},
       "{\"path\":\"" + path + "\",\"valid\":true}\n",
       0},
      {"quiet", {"--quiet", "config", "validate", path}, "", 0},
      {"vault option",
       {"--vault", vault.string(), "config", "validate"},
       "Configuration is valid (" + path + ")\n",
       0},
  };
  for (const Case& c : cases) {
    RunResult r = home.run(c.words);
    EXPECT_EQ(r.exit_status, c.status) << c.name << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
  }

  write_file(vault / "config.yaml", "vaultDir: /x\naudit:\n  maxSizeMb: 0\n");
  RunResult text = home.run({"config", "validate", path});
  EXPECT_EQ(text.exit_status, 6);
  EXPECT_TRUE(text.out.starts_with("Configuration is invalid (" + path + "):\n  \u2717 "))
      << text.out;
  EXPECT_NE(text.err.find("Error: config validation failed: "), std::string::npos);
  EXPECT_TRUE(text.err.ends_with(kDoctorLine));
  RunResult json = home.run({"--output", "json", "config", "validate", path});
  EXPECT_EQ(json.exit_status, 6);
  EXPECT_TRUE(json.out.starts_with("{\"errors\":[\"")) << json.out;
  EXPECT_TRUE(json.out.ends_with("],\"valid\":false}\n")) << json.out;
}

TEST(ConfigValidateCommand, LoadFailureTextAndJson) {
  QuillboxHome home;
  std::string path = (home.home() / "none.yaml").string();
  std::string go = "open " + path + ": no such file or directory";
  RunResult text = home.run({"config", "validate", "--fix", path});  // no terminal: no repair
  EXPECT_EQ(text.exit_status, 6);
  EXPECT_EQ(text.err,
            "Error: cannot load config from " + path + ": " + go + "\n" + std::string(kDoctorLine));
  RunResult json = home.run({"--json", "config", "validate", path});
  EXPECT_EQ(json.exit_status, 6);
  EXPECT_EQ(json.out, "{\"error\":\"" + go + "\",\"valid\":false}\n");
  EXPECT_EQ(json.err, "Error: config load failed: " + go + "\n" + std::string(kDoctorLine));
  RunResult escaping = home.run({"config", "validate", "../x/config.yaml"});
  EXPECT_NE(escaping.err.find("config file path escapes expected directory"), std::string::npos);
}

TEST(ConfigGetCommand, PrintsValuesNodesAndLookupFailures) {
  QuillboxHome home;
  fs::path vault =
      home.make_vault("v",
                      "vaultDir: /x # where\nport: 8080\nmcp:\n  # server\n  bind: 127.0.0.1\n"
                      "  perplexity:\n    api_key: sk-live-1234567890\n"
                      "ref: quillbox://_config/perplexity/api_key#credential\n"
                      "security:\n  value_approval: required\n");
  std::vector<std::string> v = {"--vault", vault.string()};
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string out;
  } cases[] = {
      {"scalar", {"config", "get", "vaultDir"}, "/x\n"},
      {"json", {"--json", "config", "get", "port"}, "{\"port\":\"8080\"}\n"},
      {"yaml is plain", {"--output", "yaml", "config", "get", "port"}, "8080\n"},
      {"nested", {"config", "get", "mcp.bind"}, "127.0.0.1\n"},
      {"reference kept",
       {"config", "get", "ref"},
       "quillbox://_config/perplexity/api_key#credential\n"},
      {"quiet secret", {"--quiet", "config", "get", "mcp.perplexity.api_key"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = v;
    words.insert(words.end(), c.words.begin(), c.words.end());
    RunResult r = home.run(words);
    EXPECT_EQ(r.exit_status, 0) << c.name << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
  RunResult missing = home.run({"--vault", vault.string(), "config", "get", "mcp.zz.y"});
  EXPECT_EQ(missing.exit_status, 6);
  EXPECT_EQ(missing.err,
            "Error: key mcp.zz.y not found: key mcp.zz not found\n" + std::string(kDoctorLine));
  RunResult scalar = home.run({"--vault", vault.string(), "config", "get", "vaultDir.x"});
  EXPECT_EQ(scalar.exit_status, 6);
  EXPECT_EQ(scalar.err, "Error: cannot access key x: parent is a scalar node, not a mapping\n");
  // Approvals are required and no terminal can give one: a secret-bearing value, or a mapping
  // above one, is never printed.
  for (const char* key : {"mcp", "mcp.perplexity.api_key"}) {
    RunResult secret = home.run({"--vault", vault.string(), "config", "get", key});
    EXPECT_EQ(secret.exit_status, 5) << key << secret.err;
    EXPECT_EQ(secret.out, "") << key;
  }
}

TEST(ConfigValidateCommand, FixOnTerminalRepairsAndSaves) {
  QuillboxHome home;
  fs::path vault = home.make_vault("v", "vaultDir: /x\naudit:\n  maxSizeMb: 0\n");
  std::string path = (vault / "config.yaml").string();
  RunResult r = run_in_pty(
      {"env", "HOME=" + home.home().string(), "NO_COLOR=1", "QUILLBOX_TEST_KEYRING=memory",
       QUILLBOX_BINARY, "config", "validate", "--fix", path},
      {{"Apply this fix? (y/N): ", "y\n"}});
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_NE(r.out.find("Configuration error detected in " + path), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Auto-fixes applied successfully.\r\nConfiguration repaired successfully."
                       "\r\nConfiguration is valid (" +
                       path + ")"),
            std::string::npos)
      << r.out;
  EXPECT_NE(read_file(vault / "config.yaml").find("maxSizeMb: 100"), std::string::npos);
  EXPECT_EQ(file_mode(vault / "config.yaml") & 0777, 0600u);

  // "yes" is not "y": the repair is declined and so is the editor.
  write_file(vault / "config.yaml", "vaultDir: /x\naudit:\n  maxSizeMb: 0\n");
  r = run_in_pty({"env", "HOME=" + home.home().string(), "QUILLBOX_TEST_KEYRING=memory",
                  QUILLBOX_BINARY, "config", "validate", "--fix", path},
                 {{"Apply this fix? (y/N): ", "yes\n"}, {"manually? (y/N): ", "n\n"}});
  EXPECT_EQ(r.exit_status, 6);
  EXPECT_NE(r.out.find("Error: config fix failed: configuration fix aborted by user"),
            std::string::npos)
      << r.out;
}

// A session duration the loader refuses is still loaded for the repair: every other command
// refuses the file, so --fix is the one road back.
TEST(ConfigValidateCommand, FixRepairsASessionTimeoutTheLoaderRefuses) {
  // A zero duration, and a plain number, which Go's YAML does not take for a duration at all.
  for (std::string_view value : {"0s", "0", "900"}) {
    SCOPED_TRACE(value);
    QuillboxHome home;
    fs::path vault =
        home.make_vault("v", "vaultDir: /x\nsessionTimeout: " + std::string(value) + "\n# kept\n");
    std::string path = (vault / "config.yaml").string();
    RunResult r = run_in_pty(
        {"env", "HOME=" + home.home().string(), "NO_COLOR=1", "QUILLBOX_TEST_KEYRING=memory",
         QUILLBOX_BINARY, "config", "validate", "--fix", path},
        {{"Apply this fix? (y/N): ", "y\n"}});
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_NE(r.out.find("Configuration is valid (" + path + ")"), std::string::npos) << r.out;
    EXPECT_NE(read_file(vault / "config.yaml").find("sessionTimeout: 15m"), std::string::npos)
        << read_file(vault / "config.yaml");
    // Every later command loads the repaired file.
    RunResult later = home.run({"--vault", vault.string(), "config", "get", "sessionTimeout"});
    EXPECT_EQ(later.exit_status, 0) << later.err;
  }
}

}  // namespace
}  // namespace quillbox::test
