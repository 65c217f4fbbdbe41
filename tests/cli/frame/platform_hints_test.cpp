// What the program tells a user on this platform to do, read from the built binary's own output
// in the situations that print hints: no step that only exists on another system (Touch ID, the
// macOS keychain tools, Homebrew, launchd), and no command this build does not answer.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tree/table_rows.hpp"
#include "testing/cli_vault.hpp"
#include "testing/testing.hpp"

namespace quillbox::test {
namespace {

// The command paths a text names after "quillbox ": the longest leading run of plain words that
// is a row of the command table; "" when the words name none.
std::vector<std::string> named_commands(std::string_view text) {
  std::vector<std::string> named;
  const std::string_view marker = "quillbox ";
  for (std::size_t at = text.find(marker); at != std::string_view::npos;
       at = text.find(marker, at + 1)) {
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) != 0 ||
                   text[at - 1] == '/' || text[at - 1] == '-' || text[at - 1] == '_')) {
      continue;  // part of a path or a longer name
    }
    std::string path, longest;
    std::size_t pos = at + marker.size();
    while (pos < text.size() && std::islower(static_cast<unsigned char>(text[pos])) != 0) {
      std::size_t end = pos;
      while (end < text.size() &&
             (std::islower(static_cast<unsigned char>(text[end])) != 0 || text[end] == '-')) {
        ++end;
      }
      path += (path.empty() ? "" : " ") + std::string(text.substr(pos, end - pos));
      for (const cli::tree::CommandSpec& row : cli::tree::kCommandRows) {
        if (row.path == path && !row.has(cli::tree::kUnavailable)) longest = path;
      }
      if (end >= text.size() || text[end] != ' ') break;
      pos = end + 1;
    }
    named.push_back(longest);
  }
  return named;
}

TEST(PlatformHints, HintsShownOnThisPlatformFitItAndNameRealCommands) {
  CliVault vault;
  // A vault whose configuration asks for Touch ID, as one set up on a Mac would.
  CliVault touch_id;
  std::string config = read_file(touch_id.at("config.yaml"));
  config.replace(config.rfind("authMethod: passphrase"), 22, "authMethod: touchid");
  write_file(touch_id.at("config.yaml"), config);
  // No keyring service at all: the fallback that the keyring hints are about.
  const std::vector<std::string> no_keyring = {"QUILLBOX_TEST_KEYRING",
                                               "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
  struct Case {
    const char* name;
    const CliVault* vault;
    std::vector<std::string> words;
    std::vector<std::string> env;
  } const cases[] = {
      {"doctor in a test environment", &vault, {"doctor"}, {}},
      {"doctor without a keyring service", &vault, {"doctor"}, no_keyring},
      {"doctor of a Touch ID vault", &touch_id, {"doctor", "--only", "auth.*"}, {}},
      {"a locked read", &vault, {"get", "x"}, {}},
      {"a locked read without a keyring service", &vault, {"list"}, no_keyring},
      {"unlock --check without a session", &vault, {"unlock", "--check"}, {}},
      {"unlock with only a memory session cache",
       &vault,
       {"unlock"},
       CliVault::passphrase_env(kVaultPassphrase)},
      {"a Touch ID vault read without a terminal", &touch_id, {"list"}, {}},
      {"a Touch ID vault's unlock check", &touch_id, {"unlock", "--check"}, {}},
  };
  // Steps of another platform: its biometric unlock, its keychain tool, its package manager and
  // service manager.
  const std::string_view foreign[] = {
      "auth set touchid", "enable Touch ID", "with Touch ID", "list-keychains",
      "login keychain",   "Keychain",        "brew",          "launchd",
      "LaunchAgent"};
  for (const Case& c : cases) {
    RunResult run = c.vault->run(c.words, "", c.env);
    std::string shown = run.out + run.err;
    EXPECT_NE(shown, "") << c.name;
    for (std::string_view word : foreign) {
      EXPECT_EQ(shown.find(word), std::string::npos) << c.name << " says " << word << ":\n"
                                                     << shown;
    }
    for (const std::string& command : named_commands(shown)) {
      EXPECT_NE(command, "") << c.name << " names a command this build lacks:\n" << shown;
    }
  }
}

}  // namespace
}  // namespace quillbox::test
