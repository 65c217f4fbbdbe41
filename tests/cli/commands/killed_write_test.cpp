// set, delete and import killed by strace just before each of their renames in turn: the entry
// files and the manifest are replaced by separate renames, and the next command must find them
// agreeing.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/cli_vault.hpp"

namespace quillbox::test {
namespace {

constexpr int kKilled = 128 + 9;
constexpr int kMaxRenames = 16;

std::optional<std::string> strace_unavailable() {
  RunResult probe = run_program({"strace", "-f", "-e", "trace=renameat", "true"});
  if (probe.exit_status == 0) return std::nullopt;
  return "strace cannot trace a child process here (exit status " +
         std::to_string(probe.exit_status) + "): " + probe.err;
}

std::vector<std::string> killed_before_rename(int n) {
  return {"strace", "-f",
          "-o",     "/dev/null",
          "-e",     "trace=renameat",
          "-e",     "inject=renameat:signal=KILL:when=" + std::to_string(n)};
}

TEST(KilledWrite, ASetOrDeleteKilledAtAnyRenameLeavesTheManifestTrue) {
  if (auto reason = strace_unavailable()) GTEST_SKIP() << *reason;
  CliVault vault;
  vault.write_entry("work/aws", R"({"data":{"password":"first"}})");
  struct Case {
    const char* label;
    std::vector<std::string> words;
  };
  // An import replaces its files one after another between staging and committing the manifest.
  std::filesystem::path csv = vault.home().home() / "rows.csv";
  write_file(csv,
             "name,password\nwork/aws,Zt5&hN8@pK3%vB6j\nmail,Wc4^gS7*eD2+rF9m\n"
             "new/one,Hy6!uJ3#iK8$oL1p\nnew/two,Bq2@wE5#rT8$yU1i\n");
  const Case cases[] = {
      {"set", {"set", "work/aws.password", "--value", "Qv7#mL2!xR9$wT4k", "--force"}},
      {"delete", {"delete", "mail", "--yes"}},
      {"import",
       {"import", csv.string(), "--format", "csv", "--mapping", "title=name,password=password"}},
  };
  for (const Case& c : cases) {
    bool finished = false;
    for (int n = 1; n <= kMaxRenames && !finished; ++n) {
      std::string label = std::string(c.label) + " killed before rename " + std::to_string(n);
      vault.write_entry("mail", R"({"data":{"password":"second"}})");
      // LeakSanitizer stops the world with ptrace, which a traced process cannot do.
      RunResult killed = vault.run_unlocked_under(killed_before_rename(n), c.words,
                                                  {"ASAN_OPTIONS=detect_leaks=0"});
      ASSERT_TRUE(killed.exit_status == 0 || killed.exit_status == kKilled)
          << label << ": " << killed.exit_status << " " << killed.err;
      finished = killed.exit_status == 0;

      RunResult verified = vault.run_unlocked({"verify"});
      EXPECT_EQ(verified.exit_status, 0) << label << ": " << verified.err;
      EXPECT_NE(verified.err.find(" 0 missing, 0 tampered, 0 unknown\n"), std::string::npos)
          << label << ": " << verified.err;
      EXPECT_FALSE(std::filesystem::exists(vault.at(".manifest.pending"))) << label;
    }
    EXPECT_TRUE(finished) << c.label << " made more than " << kMaxRenames << " renames";
  }
}

}  // namespace
}  // namespace quillbox::test
