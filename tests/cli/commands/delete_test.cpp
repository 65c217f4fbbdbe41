// `delete` through the built binary: the confirmation, the three output forms, the missing
// entry and the auto-commit warning.
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/command_lines.hpp"
#include "testing/sealed_vault.hpp"

namespace quillbox::test {
namespace {

namespace fs = std::filesystem;

std::string error_line(std::string_view message) { return "Error: " + std::string(message) + "\n"; }

bool exists(const SealedVault& v, std::string_view name) {
  return v.run({"get", std::string(name), "--json"}).exit_status == 0;
}

TEST(DeleteCommand, ConfirmsOnStandardErrorUnlessToldYes) {
  struct Case {
    std::string name;
    std::vector<std::string> words;
    std::string input;
    int status;
    std::string out;
    std::string err;
    bool deleted;
  };
  const std::string prompt = "Delete github? (y/N): ";
  const Case cases[] = {
      {"--yes", {"delete", "github", "--yes"}, "", 0, "Deleted: github\n", "", true},
      {"-y quiet", {"rm", "github", "-y", "--quiet"}, "", 0, "", "", true},
      {"y", {"delete", "github"}, "y\n", 0, "Deleted: github\n", prompt, true},
      {"Y in blanks", {"remove", "github"}, "  Y \n", 0, "Deleted: github\n", prompt, true},
      {"yes declines", {"delete", "github"}, "yes\n", 0, "", prompt + "Canceled\n", false},
      {"empty line declines", {"delete", "github"}, "\n", 0, "", prompt + "Canceled\n", false},
      {"end of input",
       {"delete", "github"},
       "",
       1,
       "",
       prompt + error_line("read confirmation: EOF"),
       false},
      {"json",
       {"delete", "github", "--yes", "--json"},
       "",
       0,
       "{\"deleted\":true,\"path\":\"github\"}\n",
       "",
       true},
      {"json quiet",
       {"delete", "github", "--yes", "--json", "--quiet"},
       "",
       0,
       "{\"deleted\":true,\"path\":\"github\"}\n",
       "",
       true},
      {"json declined",
       {"delete", "github", "--output", "json"},
       "n\n",
       0,
       "{\"canceled\":true,\"deleted\":false,\"path\":\"github\"}\n",
       prompt,
       false},
      {"yaml",
       {"delete", "github", "-y", "--output", "yaml"},
       "",
       0,
       "deleted: true\npath: github\n",
       "",
       true},
  };
  for (const Case& c : cases) {
    SealedVault v;
    v.put("github", R"({"data":{"password":"hunter2"}})");
    RunResult r = v.run(c.words, c.input);
    EXPECT_EQ(r.exit_status, c.status) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(!exists(v, "github"), c.deleted) << c.name;
  }
}

TEST(DeleteCommand, MissingEntryIsNotFound) {
  SealedVault v;
  const std::string report =
      error_line("cannot delete entry: entry not found: work/aws: entry not found") +
      "Try: quillbox find <search-term>\n";
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"delete", "work/aws", "--yes"}, {"delete", "work/aws", "--yes", "--json"}}) {
    RunResult r = v.run(words);
    EXPECT_EQ(r.exit_status, 2) << joined(words);
    EXPECT_EQ(r.err, report) << joined(words);
    EXPECT_EQ(r.out, "") << joined(words);
  }
}

TEST(DeleteCommand, CommitsTheRemovalAndOnlyWarnsWhenThatFails) {
  SealedVault v;
  v.put("github", R"({"data":{"password":"hunter2"}})");
  v.put("gitlab", R"({"data":{"password":"hunter3"}})");
  RunResult init = run_program({"git", "init", "-q", v.root().string()});
  ASSERT_EQ(init.exit_status, 0) << init.err;

  RunResult committed = v.run({"delete", "github", "--yes"});
  EXPECT_EQ(committed.exit_status, 0) << committed.err;
  EXPECT_EQ(committed.err, "");
  RunResult log = run_program({"git", "-C", v.root().string(), "log", "--format=%s"});
  EXPECT_EQ(log.out, "Delete github\n") << log.err;

  // A commit git refuses: the entry is gone all the same, and --quiet keeps the warning.
  write_file(v.at(".git/index.lock"), "");
  RunResult refused = v.run({"delete", "gitlab", "--yes", "--quiet"});
  EXPECT_EQ(refused.exit_status, 0) << refused.err;
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(refused.err.starts_with("Warning: auto-commit failed: ")) << refused.err;
  EXPECT_FALSE(exists(v, "gitlab"));
}

TEST(DeleteCommand, LockedVaultAsksForThePassphraseBeforeTheConfirmation) {
  SealedVault v;
  v.put("github", R"({"data":{"password":"hunter2"}})");
  RunResult r = v.home().run({"delete", "github"}, {"QUILLBOX_NO_PIPE_WARNING=1"},
                             std::string(kSealedVaultPassphrase) + "\ny\n");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "Passphrase: Delete github? (y/N): ");
  EXPECT_FALSE(exists(v, "github"));
}

}  // namespace
}  // namespace quillbox::test
