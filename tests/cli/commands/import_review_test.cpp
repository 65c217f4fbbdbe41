// `import review` end to end: batches written as quarantined entries of a real vault, listed and
// promoted through the built binary.
#include <gtest/gtest.h>

#include <string>

#include "testing/cli_vault.hpp"

namespace quillbox::test {
namespace {

TEST(ImportReview, ArgumentsAreCheckedBeforeTheVault) {
  CliVault vault;
  struct Case {
    const char* name;
    std::vector<std::string> words;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"promote without id",
       {"import", "review", "promote"},
       1,
       "Error: accepts 1 arg(s), received 0\n"},
      {"promote with two ids",
       {"import", "review", "promote", "a", "b"},
       1,
       "Error: accepts 1 arg(s), received 2\n"},
      {"list with a word",
       {"import", "review", "list", "extra"},
       1,
       "Error: unknown command \"extra\" for \"quillbox import review list\"\n"},
  };
  for (const Case& c : cases) {
    // No passphrase anywhere: none of these may reach the vault.
    RunResult result = vault.run(c.words);
    EXPECT_EQ(result.exit_status, c.status) << c.name << "\n" << result.err;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.err.substr(0, c.err.size()), c.err) << c.name << "\n" << result.err;
  }
}

TEST(ImportReview, ListAndPromote) {
  CliVault vault;
  RunResult empty = vault.run_unlocked({"import", "review", "list"});
  EXPECT_EQ(empty.exit_status, 0) << empty.err;
  EXPECT_EQ(empty.out, "No quarantined imports found.\n");

  vault.write_entry("quarantine/intake-20260102-0a0b0c0d/b/c", R"({"data":{"password":"bc"}})");
  vault.write_entry("quarantine/intake-20260102-0a0b0c0d/mail", R"({"data":{"password":"new"}})");
  vault.write_entry("quarantine/import-20260102-01020304/web", R"({"data":{"password":"w"}})");
  vault.write_entry("mail", R"({"data":{"password":"old"}})");

  RunResult listed = vault.run_unlocked({"import", "review", "list"});
  EXPECT_EQ(listed.exit_status, 0) << listed.err;
  EXPECT_EQ(listed.out,
            "import-20260102-01020304  (1 entries)\nintake-20260102-0a0b0c0d  (2 entries)\n");

  // The existing destination is skipped; the other member is promoted all the same.
  RunResult skipped =
      vault.run_unlocked({"import", "review", "promote", "intake-20260102-0a0b0c0d"});
  EXPECT_EQ(skipped.exit_status, 1);
  EXPECT_EQ(skipped.out,
            "Promoted: b/c\n"
            "Warning: skipping mail \u2014 destination already exists (use --overwrite)\n");
  EXPECT_NE(skipped.err.find("Error: some entries could not be promoted\n"), std::string::npos)
      << skipped.err;
  crypto::IdentityList key = vault.identity();
  EXPECT_EQ(vault.password_of("b/c", key), "bc");
  EXPECT_EQ(vault.password_of("mail", key), "old");

  RunResult replaced = vault.run_unlocked(
      {"--quiet", "import", "review", "promote", "--overwrite", "intake-20260102-0a0b0c0d"});
  EXPECT_EQ(replaced.exit_status, 0) << replaced.err;
  EXPECT_EQ(replaced.out, "");
  EXPECT_EQ(vault.password_of("mail", key), "new");

  RunResult after = vault.run_unlocked({"import", "review", "list"});
  EXPECT_EQ(after.out, "import-20260102-01020304  (1 entries)\n");
  RunResult gone = vault.run_unlocked({"import", "review", "promote", "intake-20260102-0a0b0c0d"});
  EXPECT_EQ(gone.exit_status, 1);
  EXPECT_NE(
      gone.err.find("no quarantined entries found for import-id \"intake-20260102-0a0b0c0d\""),
      std::string::npos)
      << gone.err;
}

}  // namespace
}  // namespace quillbox::test
