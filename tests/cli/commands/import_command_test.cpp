// `import` end to end: a browser's CSV export detected by its header, written through the entry
// write path into a real vault, skipped, previewed and quarantined.
#include <gtest/gtest.h>

#include <string>

#include "testing/cli_vault.hpp"

namespace quillbox::test {
namespace {

TEST(ImportCommand, ChromeCsvIntoTheVault) {
  CliVault vault;
  std::filesystem::path csv = vault.home().home() / "export.csv";
  write_file(csv, "name,url,username,password,note\nsite,https://x.invalid,u,secret1,n\n");

  RunResult dry = vault.run_unlocked({"import", csv.string(), "--dry-run"});
  ASSERT_EQ(dry.exit_status, 0) << dry.err;
  EXPECT_NE(dry.out.find("Detected Chrome / Chromium CSV export from header row\n"
                         "Import format: chrome\nCSV mapping: "),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("Import summary: 1 imported, 0 skipped\n"), std::string::npos) << dry.out;

  RunResult imported = vault.run_unlocked({"import", csv.string(), "--prefix", "/web/"});
  ASSERT_EQ(imported.exit_status, 0) << imported.err;
  std::size_t at = imported.out.find("Imported: web/");
  ASSERT_NE(at, std::string::npos) << imported.out;
  std::string path = imported.out.substr(at + 10, imported.out.find('\n', at) - at - 10);
  EXPECT_EQ(vault.password_of(path, vault.identity()), "secret1");
  EXPECT_EQ(imported.out.find("secret1"), std::string::npos);

  RunResult skipped =
      vault.run_unlocked({"--quiet", "import", csv.string(), "--prefix", "web", "--skip-existing"});
  EXPECT_EQ(skipped.exit_status, 0) << skipped.err;
  EXPECT_EQ(skipped.out, "");

  RunResult quarantined = vault.run_unlocked({"import", csv.string(), "--quarantine"});
  ASSERT_EQ(quarantined.exit_status, 0) << quarantined.err;
  EXPECT_NE(quarantined.out.find("Quarantine import ID: import-"), std::string::npos);
  EXPECT_NE(quarantined.out.find("Imported: quarantine/import-"), std::string::npos);
}

TEST(ImportCommand, Refusals) {
  CliVault vault;
  std::filesystem::path notes = vault.home().home() / "notes";
  write_file(notes, "x");
  std::filesystem::path csv = vault.home().home() / "a.csv";
  write_file(csv, "name,url,username,password\n");
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string err;
  };
  const Case cases[] = {
      {"no extension",
       {"import", notes.string()},
       "cannot detect format from file extension \"\"; use --format to specify"},
      {"json is no format",
       {"import", notes.string(), "--format", " JSON "},
       "unsupported import format: json"},
      {"skip and overwrite",
       {"import", csv.string(), "--skip-existing", "--overwrite"},
       "--skip-existing and --overwrite cannot be used together"},
      {"quarantine and prefix",
       {"import", csv.string(), "--quarantine", "--prefix", "p"},
       "--quarantine and --prefix cannot be used together"},
      {"missing source",
       {"import", (vault.home().home() / "none.csv").string()},
       "open import source: open "},
  };
  for (const Case& c : cases) {
    RunResult result = vault.run_unlocked(c.words);
    EXPECT_EQ(result.exit_status, 1) << c.name << "\n" << result.err;
    EXPECT_NE(result.err.find("Error: " + c.err), std::string::npos) << c.name << "\n"
                                                                     << result.err;
  }
}

}  // namespace
}  // namespace quillbox::test
