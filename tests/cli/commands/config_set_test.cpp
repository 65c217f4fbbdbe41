// config set end to end, through the built binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/quillbox_home.hpp"
#include "testing/testing.hpp"

namespace quillbox::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDoctorLine =
    "Run 'quillbox doctor' to diagnose and fix configuration issues.\n";

TEST(ConfigSetCommand, EditsInPlaceKeepingCommentsAndLayout) {
  QuillboxHome home;
  fs::path vault = home.make_vault("v",
                                   "# top\n"
                                   "vaultDir: /x # where\n"
                                   "\n"
                                   "mcp:\n"
                                   "    # the port\n"
                                   "    port: 1   # old\n");
  fs::path file = vault / "config.yaml";
  struct Case {
    const char* name;
    std::string key;
    std::string value;
    std::string printed;
    std::string file;
  } cases[] = {
      {"replaced scalar loses its comment", "mcp.port", "0x10", "Set mcp.port = 0x10\n",
       "# top\nvaultDir: /x # where\n\nmcp:\n  # the port\n  port: 16\n"},
      {"new nested key", "logging.level", "debug", "Set logging.level = debug\n",
       "# top\nvaultDir: /x # where\n\nmcp:\n  # the port\n  port: 16\nlogging:\n  level: debug\n"},
      {"block text", "mcp.banner", "a\nb\n", "Set mcp.banner = a\nb\n\n",
       "# top\nvaultDir: /x # where\n\nmcp:\n  # the port\n  port: 16\n  banner: |\n    a\n    b\n"
       "logging:\n  level: debug\n"},
  };
  for (const Case& c : cases) {
    RunResult r = home.run({"--vault", vault.string(), "config", "set", c.key, c.value});
    EXPECT_EQ(r.exit_status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.printed) << c.name;
    EXPECT_EQ(read_file(file), c.file) << c.name;
  }
  EXPECT_EQ(file_mode(file) & 0777, 0600u);
  RunResult quiet =
      home.run({"--quiet", "config", "set", "--file", file.string(), "mcp.port", "2"});
  EXPECT_EQ(quiet.exit_status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
}

TEST(ConfigSetCommand, FlowMappingsOnTheWayBecomeBlocks) {
  QuillboxHome home;
  fs::path vault = home.make_vault("v", "{vaultDir: /x, mcp: {port: 1}}\n");
  RunResult r = home.run({"--vault", vault.string(), "config", "set", "mcp.bind", "0.0.0.0"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(vault / "config.yaml"), "vaultDir: /x\nmcp:\n  port: 1\n  bind: 0.0.0.0\n");
}

TEST(ConfigSetCommand, RefusalsLeaveTheFileAlone) {
  QuillboxHome home;
  std::string original =
      "vaultDir: /x\nsecurity:\n  value_approval: required\n  approval_fallback: none\n";
  fs::path vault = home.make_vault("v", original);
  fs::path file = vault / "config.yaml";
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string err;
    int status;
  } cases[] = {
      {"gate state",
       {"security.gate.counter", "9"},
       "Error: security.gate is written only by a gated config set or the migration cutover\n",
       6},
      {"bad value", {"mcp.port", "[1"}, "Error: cannot parse config value: ", 6},
      {"dangling alias", {"mcp.port", "[*nowhere]"}, "Error: cannot set mcp.port: ", 6},
      // A word the setting does not know unsets it: a weakening, which needs a person here.
      {"unknown approval word", {"security.value_approval", "nope"}, "Error: ", 5},
      {"unknown fallback word", {"security.approval_fallback", "nope"}, "Error: ", 5},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"--vault", vault.string(), "config", "set"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    RunResult r = home.run(words);
    EXPECT_EQ(r.exit_status, c.status) << c.name;
    EXPECT_TRUE(r.err.starts_with(c.err)) << c.name << ": " << r.err;
    EXPECT_EQ(read_file(file), original) << c.name;
  }
  // The main vault's place never takes value_approval off, whatever the file says.
  fs::create_directories(home.home() / ".quillbox");
  write_file(home.home() / ".quillbox/config.yaml", original);
  RunResult off = home.run({"--vault", (home.home() / ".quillbox").string(), "config", "set",
                            "security.value_approval", "off"});
  EXPECT_EQ(off.exit_status, 6);
  EXPECT_NE(off.err.find("off is allowed only on an agent vault"), std::string::npos) << off.err;
  EXPECT_EQ(read_file(home.home() / ".quillbox/config.yaml"), original);
}

TEST(ConfigSetCommand, StrengtheningAdvancesTheCounterAndDropsTheSeal) {
  QuillboxHome home;
  std::string mac(64, 'a');
  fs::path vault = home.make_vault("v",
                                   "vaultDir: /x\nsecurity:\n  value_approval: \"off\"\n  gate:\n"
                                   "    counter: 4\n    mac: \"" +
                                       mac + "\"\n");
  RunResult r =
      home.run({"--vault", vault.string(), "config", "set", "security.value_approval", "required"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(vault / "config.yaml"),
            "vaultDir: /x\nsecurity:\n  value_approval: required\n  gate:\n    counter: 5\n");
  // The same value again is no gate change: the counter stays.
  r = home.run({"--vault", vault.string(), "config", "set", "security.value_approval", "required"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(read_file(vault / "config.yaml").find("counter: 5\n"), std::string::npos);
}

TEST(ConfigSetCommand, WeakeningIsApprovedAndSealed) {
  QuillboxHome home;
  fs::path vault = home.make_vault("agent", "vaultDir: /x\n");
  fs::path file = vault / "config.yaml";
  // Approvals are not required yet, so the gate grants the change at once; it is sealed.
  RunResult r =
      home.run({"--vault", vault.string(), "config", "set", "security.value_approval", "off"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::string sealed = read_file(file);
  EXPECT_TRUE(
      sealed.starts_with("vaultDir: /x\nsecurity:\n  value_approval: \"off\"\n  gate:\n"
                         "    counter: 1\n    mac: \""))
      << sealed;
  EXPECT_EQ(sealed.size(), sealed.find("mac: \"") + 6 + 64 + 2) << sealed;

  // With approvals required and no terminal, a weakening fallback is refused and nothing
  // changes.
  std::string required =
      "vaultDir: /x\nsecurity:\n  value_approval: required\n  approval_fallback: none\n";
  write_file(file, required);
  r = home.run({"--vault", vault.string(), "config", "set", "security.approval_fallback",
                "device_password"});
  EXPECT_EQ(r.exit_status, 5) << r.err;
  EXPECT_EQ(read_file(file), required);
}

// An edit the loader would refuse never replaces config.yaml: before, every later command
// failed until the file was repaired by hand.
TEST(ConfigSetCommand, AnInvalidEditLeavesTheFileAsItWas) {
  QuillboxHome home;
  fs::path vault = home.make_vault("v", "vaultDir: /x\n");
  fs::create_directories(home.home() / "sub");
  std::string escaping = (home.home() / "sub/../v/config.yaml").string();
  RunResult r = home.run({"config", "set", "--file", escaping, "logging.level", "info"});
  EXPECT_EQ(r.exit_status, 6);
  EXPECT_EQ(r.err,
            "Error: config is invalid after update: config file path escapes expected directory\n");
  EXPECT_EQ(read_file(vault / "config.yaml"), "vaultDir: /x\n");

  r = home.run({"--vault", vault.string(), "config", "set", "vaultDir.x", "1"});
  EXPECT_EQ(r.exit_status, 6);
  EXPECT_TRUE(r.err.starts_with("Error: config is invalid after update: yaml: unmarshal errors:"))
      << r.err;
  EXPECT_TRUE(r.err.ends_with(kDoctorLine));
  EXPECT_EQ(read_file(vault / "config.yaml"), "vaultDir: /x\n");

  r = home.run({"--vault", vault.string(), "config", "set", "sessionTimeout", "banana"});
  EXPECT_EQ(r.exit_status, 6);
  EXPECT_EQ(read_file(vault / "config.yaml"), "vaultDir: /x\n");
  EXPECT_EQ(home.run({"--vault", vault.string(), "config", "get", "vaultDir"}).exit_status, 0);
}

}  // namespace
}  // namespace quillbox::test
