// How a command opens the files of its vault, through the built binary: each command reads
// "config.yaml" once and an entry file at most once (counted with strace), never through a link,
// and no OpenSSL configuration file.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/age/identity_file.hpp"
#include "testing/age_keys.hpp"
#include "testing/cli_vault.hpp"

namespace quillbox::test {
namespace {

// The openat calls of the trace whose path is one of the given ones, as written by strace.
int count_opens(const std::string& trace, const std::vector<std::string>& paths) {
  std::istringstream lines(trace);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("openat(") == std::string::npos) continue;
    for (const std::string& path : paths) {
      if (line.find("\"" + path + "\"") != std::string::npos) ++count;
    }
  }
  return count;
}

// The trace of one command run with the passphrase in the environment.
std::string trace_opens(const CliVault& vault, const std::vector<std::string>& words,
                        RunResult& run) {
  std::string trace = (vault.home().home() / "trace").string();
  std::vector<std::string> env = vault.env(CliVault::passphrase_env(kVaultPassphrase));
  // The leak check cannot run under a tracer.
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  run = vault.home().run_under({"strace", "-f", "-e", "trace=openat", "-o", trace}, words, env);
  return read_file(trace);
}

// Opens of "config.yaml", by path or relative to the vault's directory descriptor.
int config_opens(const CliVault& vault, const std::string& trace) {
  return count_opens(trace, {vault.at("config.yaml").string(), "config.yaml"});
}

// Opens of an entry's file by the program to read the entry; git's own reads, and the commit's
// staging, which reads the work tree as git does, name it beneath "entries/".
int entry_opens(const CliVault& vault, const std::string& trace, const std::string& name) {
  return count_opens(trace, {vault.at("entries/" + name + ".age").string(), name + ".age"});
}

TEST(VaultOpen, GetReadsTheConfigurationAndTheEntryOnce) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  CliVault vault;
  RunResult added = vault.run_unlocked({"add", "github", "--value", "hunter2-Zq9!long", "--force"});
  ASSERT_EQ(added.exit_status, 0) << added.err;

  RunResult got;
  std::string opens = trace_opens(vault, {"get", "github.password"}, got);
  ASSERT_EQ(got.exit_status, 0) << got.err;
  EXPECT_EQ(got.out, "hunter2-Zq9!long\n");
  EXPECT_EQ(config_opens(vault, opens), 1) << opens;
  EXPECT_EQ(entry_opens(vault, opens, "github"), 1) << opens;
  // OpenSSL's configuration file is for TLS; reading it would cost every command.
  EXPECT_EQ(opens.find("openssl.cnf"), std::string::npos) << opens;
}

// The commands that once opened the store again after the vault's open, or read the
// configuration again for the auto-commit, the value gate or the re-encryption.
TEST(VaultOpen, EachCommandReadsTheConfigurationOnce) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  CliVault vault;
  for (const char* name : {"github", "other"}) {
    RunResult added = vault.run_unlocked({"add", name, "--value", "hunter2-Zq9!long", "--force"});
    ASSERT_EQ(added.exit_status, 0) << added.err;
  }
  struct Case {
    std::vector<std::string> words;
    int github_opens;  // of entries/github.age
  };
  const Case cases[] = {
      {{"verify"}, 1},
      {{"set", "github.password", "--value", "another-Zq9!long"}, 1},
      {{"generate", "--store", "github.pin"}, 1},
      {{"delete", "other", "--yes"}, 0},
      {{"git", "log"}, 0},
      {{"sync"}, 0},
  };
  for (const Case& c : cases) {
    RunResult run;
    std::string opens = trace_opens(vault, c.words, run);
    SCOPED_TRACE(c.words.front());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(config_opens(vault, opens), 1) << opens;
    EXPECT_EQ(entry_opens(vault, opens, "github"), c.github_opens) << opens;
    EXPECT_LE(entry_opens(vault, opens, "other"), 1) << opens;
  }
  EXPECT_FALSE(std::filesystem::exists(vault.at("entries/other.age")));
}

// Adding a recipient with --reencrypt reads each entry once, to seal it again (the installed file
// is read back by the manifest's rebuild and the final check), and a failed re-encryption leaves
// "recipients.txt" and every entry as they were.
TEST(VaultOpen, RecipientReencryptionReadsEachEntryOnce) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  CliVault vault({"--recipient-type", "x25519"});
  RunResult added = vault.run_unlocked({"add", "github", "--value", "hunter2-Zq9!long", "--force"});
  ASSERT_EQ(added.exit_status, 0) << added.err;

  RunResult run;
  std::string opens =
      trace_opens(vault, {"recipients", "add", std::string(kAgeRecipient), "--reencrypt"}, run);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(config_opens(vault, opens), 1) << opens;
  EXPECT_EQ(entry_opens(vault, opens, "github"), 3) << opens;

  // An entry that no longer decrypts stops the change before anything is written.
  std::string recipients = read_file(vault.at("recipients.txt"));
  write_file(vault.at("entries/broken.age"), "not an age file\n");
  std::string entry = read_file(vault.at("entries/github.age"));
  RunResult refused =
      vault.run_unlocked({"recipients", "add", std::string(kAgeSecondRecipient), "--reencrypt"});
  EXPECT_NE(refused.exit_status, 0) << refused.out;
  EXPECT_NE(refused.err.find("re-encrypt entries: "), std::string::npos) << refused.err;
  EXPECT_EQ(read_file(vault.at("recipients.txt")), recipients);
  EXPECT_EQ(read_file(vault.at("entries/github.age")), entry);
}

// The configuration-secret migration before a command unlocks the vault for it: the identity is
// read once and the entry once. (The migration's journal reads the configuration back after each
// of its steps, and the command reads the rewritten one.)
TEST(VaultOpen, TheConfigurationSecretMigrationUnlocksForTheCommand) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  CliVault vault;
  RunResult added = vault.run_unlocked({"add", "github", "--value", "hunter2-Zq9!long", "--force"});
  ASSERT_EQ(added.exit_status, 0) << added.err;
  write_file(vault.at("config.yaml"), read_file(vault.at("config.yaml")) +
                                          "mcp:\n  perplexity:\n    api_key: pplx-live-0123\n");

  RunResult got;
  std::string opens = trace_opens(vault, {"get", "github.password"}, got);
  ASSERT_EQ(got.exit_status, 0) << got.err;
  EXPECT_EQ(got.out, "hunter2-Zq9!long\n");
  EXPECT_EQ(read_file(vault.at("config.yaml")).find("pplx-live"), std::string::npos);
  EXPECT_EQ(count_opens(opens, {vault.at("identity.age").string(), "identity.age"}), 1) << opens;
  EXPECT_EQ(entry_opens(vault, opens, "github"), 1) << opens;
}

// `migrate kdf` reads the identity and the configuration once and unlocks once.
TEST(VaultOpen, MigrateKdfReadsTheIdentityAndTheConfigurationOnce) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  CliVault vault;
  crypto::Passphrase passphrase(as_bytes(kVaultPassphrase));
  auto scrypt = crypto::encrypt_identity_with_passphrase(vault.identity(), passphrase, 10);
  ASSERT_TRUE(scrypt);
  write_file(vault.at("identity.age"), std::string(scrypt->begin(), scrypt->end()));

  std::string trace = (vault.home().home() / "trace").string();
  std::vector<std::string> env = vault.env({"ASAN_OPTIONS=detect_leaks=0"});
  RunResult run =
      vault.home().run_under({"strace", "-f", "-e", "trace=openat", "-o", trace},
                             {"migrate", "kdf", "--yes"}, env, std::string(kVaultPassphrase) + "\n");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(run.out.find("Migrated vault identity to argon2id"), std::string::npos) << run.out;
  std::string opens = read_file(trace);
  EXPECT_EQ(config_opens(vault, opens), 1) << opens;
  // identity.age itself; its backup and the replacement are written under other names.
  EXPECT_EQ(count_opens(opens, {vault.at("identity.age").string(), "identity.age"}), 1) << opens;
}

// The agent server reads the configuration once and its tool runtime uses the store it opened.
TEST(VaultOpen, TheAgentServerReadsTheConfigurationOnce) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  CliVault vault;
  std::string trace = (vault.home().home() / "trace").string();
  std::vector<std::string> env = vault.env(CliVault::passphrase_env(kVaultPassphrase));
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  const std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
      R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
      "\n";
  RunResult served = vault.home().run_under({"strace", "-f", "-e", "trace=openat", "-o", trace},
                                            {"mcp", "--stdio", "--agent", "cli"}, env, input);
  ASSERT_EQ(served.exit_status, 0) << served.err;
  EXPECT_NE(served.out.find(R"("id":2,"result":{"tools":[)"), std::string::npos) << served.out;
  std::string opens = read_file(trace);
  EXPECT_EQ(config_opens(vault, opens), 1) << opens;
}

// A "config.yaml" that is a link is refused before anything of what it names is read, so no
// error can quote it.
TEST(VaultOpen, RefusesALinkedConfiguration) {
  CliVault vault;
  std::filesystem::path secret = vault.home().home() / "secret.txt";
  write_file(secret, "not: [yaml TOP-SECRET-BYTES\n");
  std::filesystem::remove(vault.at("config.yaml"));
  std::filesystem::create_symlink(secret, vault.at("config.yaml"));
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"list"}, std::vector<std::string>{"get", "web.password"}}) {
    RunResult result = vault.run_unlocked(words);
    EXPECT_NE(result.exit_status, 0) << words[0];
    EXPECT_NE(result.err.find("refusing symlink: " + vault.at("config.yaml").string()),
              std::string::npos)
        << words[0] << ": " << result.err;
    EXPECT_EQ(result.err.find("TOP-SECRET"), std::string::npos) << words[0] << ": " << result.err;
  }
}

}  // namespace
}  // namespace quillbox::test
