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

}  // namespace
}  // namespace quillbox::test
