// `import` end to end: a browser's CSV export detected by its header, written through the entry
// write path into a real vault, skipped, previewed and quarantined.
#include <gtest/gtest.h>

#include <string>

#include "testing/cli_entries.hpp"
#include "testing/cli_vault.hpp"
#include "testing/testing.hpp"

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

// One import is one batch: rows of one path merge in order, a failing row ends the import with
// the rows before it stored and recorded in the manifest, and a git vault gets one commit.
TEST(ImportCommand, RowsOfOneImportAreOneBatch) {
  CliVault vault;
  std::filesystem::path csv = vault.home().home() / "rows.csv";
  std::string too_long(4097, 'x');
  write_file(csv,
             "name,username,password\n"
             "web/a,ann,Qv7#mL2!xR9$wT4k\n"
             "web/b,bob,Zt5&hN8@pK3%vB6j\n"
             "web/a,,Wc4^gS7*eD2+rF9m\n"
             "web/c,carl," +
                 too_long +
                 "\n"
                 "web/d,dan,Hy6!uJ3#iK8$oL1p\n");
  std::vector<std::string> words = {"import",    csv.string(),
                                    "--format",  "csv",
                                    "--mapping", "title=name,username=username,password=password"};
  RunResult imported = vault.run_unlocked(words);
  EXPECT_EQ(imported.exit_status, 1);
  EXPECT_EQ(imported.out, "Imported: web/a\nImported: web/b\nImported: web/a\n");
  EXPECT_NE(imported.err.find("Error: cannot write entry: field \"password\" exceeds maximum "
                              "length of 4096 characters"),
            std::string::npos)
      << imported.err;

  crypto::IdentityList key = vault.identity();
  EXPECT_EQ(vault.password_of("web/a", key), "Wc4^gS7*eD2+rF9m");
  EXPECT_EQ(vault.password_of("web/b", key), "Zt5&hN8@pK3%vB6j");
  EXPECT_EQ(vault.password_of("web/d", key), "entry not found: web/d");

  RunResult verified = vault.run_unlocked({"verify"});
  EXPECT_EQ(verified.exit_status, 0) << verified.err;
  EXPECT_NE(verified.err.find("2 entries match, 0 missing, 0 tampered, 0 unknown"),
            std::string::npos)
      << verified.err;
  RunResult log = run_program({"git", "-C", vault.dir().string(), "log", "--format=%s"});
  EXPECT_EQ(log.out.substr(0, log.out.find('\n')), "Import 2 entries") << log.out;
  RunResult files =
      run_program({"git", "-C", vault.dir().string(), "show", "--name-only", "--format="});
  EXPECT_EQ(files.out, "entries/web/a.age\nentries/web/b.age\nmanifest.age\n");
  RunResult status =
      run_program({"git", "-C", vault.dir().string(), "status", "--porcelain", "entries"});
  EXPECT_EQ(status.out, "");
}

// Every item of a source is either imported or skipped with its name and reason, and the
// summary adds up to the items; what an imported item could not keep is a warning naming the
// entry, written even with --quiet.
TEST(ImportCommand, EveryItemIsAccountedFor) {
  CliVault vault;
  std::filesystem::path bitwarden = vault.home().home() / "bitwarden.json";
  write_file(bitwarden, read_fixture("import/bitwarden/export.json"));
  RunResult imported = vault.run_unlocked({"import", bitwarden.string(), "--format", "bitwarden"});
  ASSERT_EQ(imported.exit_status, 0) << imported.err;
  EXPECT_EQ(imported.out,
            "Imported: Work/Mail/My-Login\n"
            "Imported: A-note\n"
            "Imported: a-b\n"
            "Imported: Bare-card\n"
            "Imported: Identity\n"
            "Imported: Work/Mail/Deploy-key\n"
            "Skipped Future kind: Bitwarden item type 9 is not supported\n"
            "Skipped No type: Bitwarden item type 0 is not supported\n"
            "Skipped entry with empty path\n"
            "Import summary: 6 imported, 3 skipped\n");
  EXPECT_EQ(imported.err,
            "Warning: not kept from Work/Mail/My-Login: 1 passkey(s): passkeys are not imported "
            "from Bitwarden exports\n"
            "Warning: not kept from Work/Mail/My-Login: totp: invalid TOTP secret: TOTP secret too "
            "short: minimum 16 bytes required (26 base32 characters)\n"
            "Warning: not kept from Work/Mail/My-Login: 1 earlier password(s): password history is "
            "not imported\n"
            "Warning: not kept from Work/Mail/My-Login: attachment \"scan.pdf\": Bitwarden JSON "
            "exports do not hold attachment data\n");
  EXPECT_EQ(stored_data(vault, "A-note"), R"({"notes":"secure note text"})");
  std::optional<store::Entry> key = stored_entry(vault, "Work/Mail/Deploy-key");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->secret_meta.type, "ssh_key");

  // The common 80-bit seed is below the minimum `add` and `set` hold to: the entry comes in
  // without it, and the warning says which entry and why.
  std::filesystem::path csv = vault.home().home() / "seeds.csv";
  write_file(csv, "title,username,password,totp\ngithub,ann,Qv7#mL2!xR9$wT4k,JBSWY3DPEHPK3PXP\n");
  RunResult seeds = vault.run_unlocked({"--quiet", "import", csv.string()});
  ASSERT_EQ(seeds.exit_status, 0) << seeds.err;
  EXPECT_EQ(seeds.out, "");
  EXPECT_EQ(seeds.err,
            "Warning: not kept from github: totp: invalid TOTP secret: TOTP secret too short: "
            "minimum 16 bytes required (26 base32 characters)\n");
  EXPECT_EQ(vault.password_of("github", vault.identity()), "Qv7#mL2!xR9$wT4k");
  EXPECT_EQ(seeds.err.find("JBSWY3DP"), std::string::npos);
}

// A store made by `pass` itself, with gpg: every entry comes in, under its folder, and the
// short seed of one is a warning naming it.
TEST(ImportCommand, PassStoreMadeByPass) {
  CliVault vault;
  std::filesystem::path gnupg = vault.home().home() / "gnupg";
  std::filesystem::path store = vault.home().home() / "password-store";
  std::filesystem::create_directories(gnupg);
  std::filesystem::permissions(gnupg, std::filesystem::perms::owner_all);
  const std::vector<std::string> env = {"GNUPGHOME=" + gnupg.string(),
                                        "PASSWORD_STORE_DIR=" + store.string(),
                                        "HOME=" + vault.home().home().string()};
  RunResult key =
      run_program({"gpg", "--batch", "--quiet", "--pinentry-mode", "loopback", "--passphrase", "",
                   "--quick-gen-key", "pass@example.invalid", "future-default", "default", "never"},
                  {}, env);
  ASSERT_EQ(key.exit_status, 0) << key.err;
  ASSERT_EQ(run_program({"pass", "init", "pass@example.invalid"}, {}, env).exit_status, 0);
  auto insert = [&](const std::string& name, std::string_view text) {
    RunResult inserted = run_program({"pass", "insert", "--multiline", name}, text, env);
    EXPECT_EQ(inserted.exit_status, 0) << inserted.err;
  };
  insert("web/mail",
         "s3cret-Qv7#mL2\nurl: https://mail.example\nusername: alice\n"
         "otpauth://totp/Mail:alice?secret=JBSWY3DPEHPK3PXP&issuer=Mail\nrecovery: 1234\n");
  insert("bank/card one", "Zt5&hN8@pK3%vB6j\n");
  ASSERT_EQ(
      run_program({"pass", "generate", "--no-symbols", "social/forum", "24"}, {}, env).exit_status,
      0);

  std::vector<std::string> more = CliVault::passphrase_env(kVaultPassphrase);
  more.insert(more.end(), env.begin(), env.end());
  RunResult imported = vault.run({"import", store.string(), "--format", "pass"}, {}, more);
  run_program({"gpgconf", "--kill", "gpg-agent"}, {}, env);
  ASSERT_EQ(imported.exit_status, 0) << imported.err;
  EXPECT_EQ(imported.out,
            "Imported: bank/card-one\nImported: social/forum\nImported: web/mail\n"
            "Import summary: 3 imported, 0 skipped\n");
  EXPECT_EQ(imported.err,
            "Warning: not kept from web/mail: totp: invalid TOTP secret: TOTP secret too short: "
            "minimum 16 bytes required (26 base32 characters)\n");
  EXPECT_EQ(stored_data(vault, "web/mail"),
            R"({"notes":"recovery: 1234","password":"s3cret-Qv7#mL2",)"
            R"("url":"https://mail.example","username":"alice"})");
  EXPECT_EQ(vault.password_of("bank/card-one", vault.identity()), "Zt5&hN8@pK3%vB6j");
  EXPECT_EQ(vault.password_of("social/forum", vault.identity()).size(), 24u);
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
