// What the commands say about damaged vault files, through the built binary: each names the file
// and what is wrong with it instead of a neighbouring condition.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/cli_vault.hpp"

namespace quillbox::test {
namespace {

namespace fs = std::filesystem;

TEST(DamagedFiles, EachIsReportedAsWhatItIs) {
  CliVault vault;
  vault.write_entry("web", R"({"data":{"password":"p"}})");
  vault.write_entry("mail", R"({"data":{"password":"m"}})");
  const std::string identity = read_file(vault.at("identity.age"));
  const std::string manifest = read_file(vault.at("manifest.age"));
  const std::string web = read_file(vault.at("entries/web.age"));
  struct Case {
    const char* label;
    void (*damage)(const CliVault& vault);
    std::vector<std::string> words;
    std::string said;
  };
  const Case cases[] = {
      {"corrupt entry read by field",
       [](const CliVault& v) { write_file(v.at("entries/web.age"), "garbage\n"); },
       {"get", "web.password"},
       "Error: cannot read entry: entry ciphertext is invalid: "},
      {"missing identity",
       [](const CliVault& v) { fs::remove(v.at("identity.age")); },
       {"get", "mail.password"},
       "Error: vault is damaged: " + vault.at("identity.age").string() +
           " is missing; restore it from a backup ('quillbox init' does not overwrite an "
           "existing vault)\n"},
      {"FIFO identity",
       [](const CliVault& v) {
         fs::remove(v.at("identity.age"));
         ASSERT_EQ(::mkfifo(v.at("identity.age").c_str(), 0600), 0);
       },
       {"list"},
       "Error: vault is damaged: " + vault.at("identity.age").string() +
           " is not a regular file\n"},
      {"corrupt manifest",
       [](const CliVault& v) { write_file(v.at("manifest.age"), "garbage\n"); },
       {"verify"},
       "Error: cannot decrypt " + vault.at("manifest.age").string() + ": "},
  };
  for (const Case& c : cases) {
    c.damage(vault);
    RunResult result = vault.run_unlocked(c.words);
    EXPECT_NE(result.exit_status, 0) << c.label;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << c.label << ": " << result.err;
    EXPECT_EQ(result.err.find("not found"), std::string::npos) << c.label << ": " << result.err;
    EXPECT_EQ(result.err.find("not initialized"), std::string::npos)
        << c.label << ": " << result.err;
    fs::remove(vault.at("identity.age"));
    write_file(vault.at("identity.age"), identity);
    write_file(vault.at("manifest.age"), manifest);
    write_file(vault.at("entries/web.age"), web);
  }
  RunResult healthy = vault.run_unlocked({"verify"});
  EXPECT_EQ(healthy.exit_status, 0) << healthy.err;
}

// A damaged line in the audit log stops no read: the line is named with the way to remove it.
TEST(DamagedFiles, AnAuditLogLineThatIsNotUtf8BlocksNothing) {
  CliVault vault;
  vault.write_entry("web", R"({"data":{"password":"p-1"}})");
  RunResult first = vault.run_unlocked({"get", "web.password"});
  ASSERT_EQ(first.exit_status, 0) << first.err;
  const fs::path log = vault.at("audit-quillbox.log");
  ASSERT_TRUE(fs::exists(log));
  std::string text = read_file(log);
  const auto damaged_line = std::count(text.begin(), text.end(), '\n') + 1;
  write_file(log, text + "\xff\xfe damaged\n");

  RunResult after = vault.run_unlocked({"get", "web.password"});
  EXPECT_EQ(after.exit_status, 0) << after.err;
  EXPECT_EQ(after.out, "p-1\n");
  EXPECT_NE(after.err.find("Warning: line " + std::to_string(damaged_line) + " of the audit log " +
                           log.string() + " is damaged (not UTF-8)"),
            std::string::npos)
      << after.err;
  EXPECT_EQ(after.err.find("audit trail is unavailable"), std::string::npos) << after.err;
}

}  // namespace
}  // namespace quillbox::test
