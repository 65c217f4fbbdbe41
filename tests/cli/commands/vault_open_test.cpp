// How often one command opens the files of its vault, counted with strace on the built binary:
// `get` reads "config.yaml" and the entry file once each.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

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

TEST(VaultOpen, GetReadsTheConfigurationAndTheEntryOnce) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  CliVault vault;
  RunResult added = vault.run_unlocked({"add", "github", "--value", "hunter2-Zq9!long", "--force"});
  ASSERT_EQ(added.exit_status, 0) << added.err;

  std::string trace = (vault.home().home() / "trace").string();
  std::vector<std::string> env = vault.env(CliVault::passphrase_env(kVaultPassphrase));
  // The leak check cannot run under a tracer.
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  RunResult got = vault.home().run_under({"strace", "-f", "-e", "trace=openat", "-o", trace},
                                         {"get", "github.password"}, env);
  ASSERT_EQ(got.exit_status, 0) << got.err;
  EXPECT_EQ(got.out, "hunter2-Zq9!long\n");

  std::string opens = read_file(trace);
  const std::string config = vault.at("config.yaml").string();
  // The store opens files relative to the vault's directory descriptor.
  EXPECT_EQ(count_opens(opens, {config, "config.yaml"}), 1) << opens;
  EXPECT_EQ(count_opens(opens, {vault.at("entries/github.age").string(), "github.age"}), 1)
      << opens;
}

}  // namespace
}  // namespace quillbox::test
