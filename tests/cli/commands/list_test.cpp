// `list` end to end: prefixes, the three forms with their members, and an entry that cannot be
// read.
#include "cli/commands/list.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/age_keys.hpp"
#include "testing/cli_vault.hpp"
#include "testing/command_lines.hpp"

namespace quillbox::test {
namespace {

TEST(ListCommand, EmptyVault) {
  CliVault vault;
  struct Case {
    std::vector<std::string> words;
    std::string out;
  } const cases[] = {
      {{"list"}, ""},
      {{"--json", "list"}, "null\n"},
      {{"--output", "yaml", "ls"}, "[]\n"},
  };
  for (const Case& c : cases) {
    RunResult run = vault.run_unlocked(c.words);
    EXPECT_EQ(run.exit_status, 0) << joined(c.words) << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << joined(c.words);
  }
}

TEST(ListCommand, PrefixesAndForms) {
  CliVault vault;
  vault.write_entry("work/aws", R"({"data":{"key":"a","region":"b","secret":"c"}})");
  vault.write_entry("work/gh", R"({"data":{"token":"t"},"secret_meta":{"auto_rotate":true}})");
  vault.write_entry("personal/work/x", R"({"data":{}})");
  // Not an entry file the vault can open: listed by its path, with no fields.
  write_file(vault.at("entries/broken.age"), "not an age file");

  struct Case {
    std::vector<std::string> words;
    std::string out;
  } const cases[] = {
      {{"list"}, "broken\npersonal/work/x\nwork/aws\nwork/gh\n"},
      {{"list", "work/"}, "work/aws\nwork/gh\n"},
      {{"list", "wor"}, "work/aws\nwork/gh\n"},
      {{"list", "nothing"}, ""},
      {{"--json", "list", "work/"},
       R"([{"path":"work/aws","field_count":3},{"path":"work/gh","auto_rotate":true,"field_count":1}])"
       "\n"},
      {{"--json", "--output", "yaml", "list", "personal"},
       R"([{"path":"personal/work/x"}])"
       "\n"},
      {{"--output", "yaml", "list", "b"}, "- path: broken\n  autorotate: false\n  fieldcount: 0\n"},
      {{"--output", "yaml", "list", "work/g"},
       "- path: work/gh\n  autorotate: true\n  fieldcount: 1\n"},
      {{"--quiet", "list"}, ""},
      {{"--quiet", "--output", "toml", "list"}, ""},
  };
  for (const Case& c : cases) {
    RunResult run = vault.run_unlocked(c.words);
    EXPECT_EQ(run.exit_status, 0) << joined(c.words) << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << joined(c.words);
  }

  RunResult bad = vault.run_unlocked({"--output", "toml", "list"});
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "Error: unknown output format: toml (valid: text, json, yaml)\n");
}

// list and find answer from the entry summaries of the listing before, and must print exactly
// what decrypting every entry prints: a damaged file, one sealed by the age tool to another key
// and one swapped for another entry's file included.
TEST(ListCommand, SummariesLeaveListAndFindOutputAsDecryptingGivesIt) {
  CliVault vault;
  vault.write_entry("work/aws", R"({"data":{"key":"a","region":"b","secret":"c"}})");
  vault.write_entry("work/gh", R"({"data":{"token":"t"},"secret_meta":{"auto_rotate":true}})");
  vault.write_entry("mail", R"({"data":{"password":"p","otp":{"secret":"JBSWY3DP"}}})");
  write_file(vault.at("entries/broken.age"), "not an age file");
  TempDir scratch;
  write_file(scratch.path() / "entry.json", R"({"data":{"token":"foreign"}})");
  RunResult sealed = run_program({"age", "-e", "-r", std::string(kAgeRecipient), "-o",
                                  vault.at("entries/foreign.age").string(),
                                  (scratch.path() / "entry.json").string()});
  ASSERT_EQ(sealed.exit_status, 0) << sealed.err;

  const std::vector<std::vector<std::string>> commands = {
      {"list"},
      {"--json", "list"},
      {"--output", "yaml", "list", "work"},
      {"find", "token"},
      {"--json", "find", "e"},
      {"find", "nothing-matches"},
      {"find", "otp"},
      {"--output", "yaml", "find", "mail"},
  };
  // Each command's status and output; with decrypting, every command runs without summaries.
  auto outputs = [&](bool decrypting) {
    std::vector<std::string> all;
    for (const auto& words : commands) {
      if (decrypting) std::filesystem::remove(vault.at(".entry-summaries"));
      RunResult run = vault.run_unlocked(words);
      all.push_back(joined(words) + " -> " + std::to_string(run.exit_status) + "\n" + run.out +
                    run.err);
    }
    return all;
  };

  std::vector<std::string> decrypted = outputs(true);
  EXPECT_NE(decrypted[1].find(R"({"path":"work/gh","auto_rotate":true,"field_count":1})"),
            std::string::npos)
      << decrypted[1];
  outputs(false);
  ASSERT_TRUE(std::filesystem::exists(vault.at(".entry-summaries")));
  EXPECT_EQ(outputs(false), decrypted) << "from the summaries";

  std::filesystem::copy_file(vault.at("entries/work/gh.age"), vault.at("entries/mail.age"),
                             std::filesystem::copy_options::overwrite_existing);
  std::vector<std::string> swapped = outputs(false);
  EXPECT_EQ(swapped, outputs(true)) << "after a file was swapped for another";
  EXPECT_NE(swapped, decrypted);

  // A find that decrypts shows only the fields it matched, but learns every one of them.
  std::filesystem::remove(vault.at(".entry-summaries"));
  RunResult found = vault.run_unlocked({"find", "re"});
  EXPECT_EQ(found.out, "foreign (matches: path)\nwork/aws (matches: region, secret)\n")
      << found.err;
  EXPECT_EQ(outputs(false), swapped) << "from the summaries a find learned";
}

TEST(ListCommand, YamlFieldCountStopsAtTheLargestSignedValue) {
  std::vector<cli::ListRow> rows = {{"a", ~std::uint64_t{0}, false}};
  EXPECT_EQ(cli::encode_list_yaml(rows),
            "- path: a\n  autorotate: false\n  fieldcount: 9223372036854775807\n");
  EXPECT_EQ(cli::encode_list_json(rows), R"([{"path":"a","field_count":18446744073709551615}])");
}

}  // namespace
}  // namespace quillbox::test
