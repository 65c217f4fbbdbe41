// A failing command prints its error once: the built binary, over a spread of failures reported
// by different layers (parser, completion, vault choice, unlock, entry lookup, password policy).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/cli_vault.hpp"
#include "testing/command_lines.hpp"

namespace quillbox::test {
namespace {

// How often "Error:" starts an error in `text`; a prompt without a line feed may come first.
int error_count(const std::string& text) {
  int count = 0;
  for (std::size_t at = text.find("Error:"); at != std::string::npos;
       at = text.find("Error:", at + 1)) {
    ++count;
  }
  return count;
}

TEST(ErrorOnce, EveryFailurePrintsOneErrorLineAndNothingOnStandardOutput) {
  CliVault vault;
  vault.run_unlocked({"set", "kept.password", "--value", "Tr0ub4dor&3-correct-horse"});
  const std::string empty = (vault.home().home() / "empty").string();
  std::filesystem::create_directories(empty);

  enum class Run { kUnlocked, kLocked, kNoVault };
  struct Case {
    std::string name;
    Run how;
    std::vector<std::string> words;
    std::string expected;  // part of the error
  } cases[] = {
      {"weak password", Run::kUnlocked, {"set", "weak", "--value", "short"}, "password too short"},
      {"missing entry", Run::kUnlocked, {"get", "nope"}, "nope"},
      {"missing entry, JSON asked", Run::kUnlocked, {"get", "nope", "--json"}, "nope"},
      {"unknown flag", Run::kUnlocked, {"get", "kept", "--bogus"}, "unknown flag: --bogus"},
      {"unknown command", Run::kUnlocked, {"frobnicate"}, "unknown command"},
      {"too many arguments", Run::kUnlocked, {"get", "a", "b"}, "arg(s)"},
      {"locked vault", Run::kLocked, {"list"}, "passphrase"},
      {"locked vault, entry command", Run::kLocked, {"get", "kept"}, "passphrase"},
      {"not initialized", Run::kNoVault, {"list"}, "not initialized"},
      {"completion of an unknown word",
       Run::kUnlocked,
       {"completion", "bash", "extra"},
       "unknown command \"extra\""},
  };
  for (const Case& c : cases) {
    RunResult r;
    switch (c.how) {
      case Run::kUnlocked:
        r = vault.run_unlocked(c.words);
        break;
      case Run::kLocked:
        r = vault.run(c.words);
        break;
      case Run::kNoVault:
        r = vault.home().run(c.words, {"QUILLBOX_VAULT=" + empty, "QUILLBOX_NO_PIPE_WARNING=1"});
        break;
    }
    SCOPED_TRACE(c.name + ": " + joined(c.words) + "\n" + r.err);
    EXPECT_NE(r.exit_status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(error_count(r.err), 1);
    EXPECT_NE(r.err.find(c.expected), std::string::npos);
  }
}

// How often `part` occurs in `text`.
int occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// One failure of each command family: one "Error:" line, its cause in it once (not a second
// copy after it), and the status the family gives that failure.
TEST(ErrorOnce, EachFamilyPrintsItsFailureOnceWithItsStatus) {
  CliVault vault;
  const std::string home = vault.home().home().string();
  const std::string broken = home + "/broken.yaml";
  write_file(broken, "sessionTimeout: [open\n");
  const std::string missing = home + "/none.yaml";
  const std::string no_server = "QUILLBOX_UPDATE_SERVER=127.0.0.1:1";  // nothing listens there

  struct Case {
    std::string name;
    std::vector<std::string> words;
    int status;
    std::string cause;  // must stand exactly once on standard error
    std::vector<std::string> env = {};
  } cases[] = {
      {"config get of a broken file",
       {"config", "get", "sessionTimeout", "--file", broken},
       6,
       "did not find expected"},
      {"config list of a missing file",
       {"config", "list", "--file", missing},
       6,
       "no such file or directory"},
      {"config validate of a missing file",
       {"config", "validate", missing},
       6,
       "no such file or directory"},
      {"config set of a value the loader refuses",
       {"config", "set", "sessionTimeout", "banana"},
       6,
       "cannot unmarshal"},
      {"update check without a release server",
       {"update", "check"},
       1,
       "check for updates",
       {no_server}},
      {"update apply without a release server",
       {"update", "apply"},
       1,
       "check for updates",
       {no_server}},
      {"doctor in an unknown format", {"doctor", "--output", "xml"}, 9, "\"xml\""},
      {"agent server without an agent", {"mcp", "--stdio"}, 1, "--agent is required"},
      {"agent server for an unknown agent",
       {"mcp", "--stdio", "--agent", "nosuch"},
       1,
       "agent nosuch not found"},
      {"agent install of an unknown agent", {"agent", "install", "nosuch"}, 1, "nosuch"},
      {"completion with an extra word",
       {"completion", "zsh", "extra"},
       1,
       "unknown command \"extra\""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> env = CliVault::passphrase_env(kVaultPassphrase);
    env.insert(env.end(), c.env.begin(), c.env.end());
    RunResult r = vault.run(c.words, "", env);
    SCOPED_TRACE(c.name + ": " + joined(c.words) + "\n" + r.err);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(error_count(r.err), 1);
    EXPECT_EQ(occurrences(r.err, c.cause), 1);
  }
}

}  // namespace
}  // namespace quillbox::test
