// auth rotate-passphrase end to end: the passphrase typed on standard input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/go_time.hpp"
#include "core/config_read.hpp"
#include "crypto/age/identity_file.hpp"
#include "testing/cli_vault.hpp"

namespace quillbox::test {
namespace {

const std::string kNewPassphrase = "a much newer passphrase";
const std::string kPrompts =
    "Current passphrase: New passphrase (minimum 12 characters): Confirm new passphrase: ";

std::string stderr_line(const std::string& line) { return line + "\n"; }

std::string answers(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

bool opens_with(const CliVault& vault, std::string_view file, std::string_view passphrase) {
  std::string bytes = read_file(vault.at(file));
  return crypto::unlock_identity(as_bytes(bytes), crypto::Passphrase(as_bytes(passphrase)))
      .has_value();
}

TEST(RotatePassphrase, TheNewPassphraseOpensEveryEntry) {
  CliVault vault;
  vault.write_entry("work/aws", R"({"data":{"password":"first"}})");
  vault.write_entry("mail", R"({"data":{"password":"second"}})");
  std::string before = read_file(vault.at("entries/mail.age"));
  std::string recipient = crypto::identity_to_recipient(vault.identity());

  RunResult r =
      vault.run({"auth", "rotate-passphrase"},
                answers({std::string(kVaultPassphrase), kNewPassphrase, kNewPassphrase, " Y "}));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "Passphrase rotated successfully.\n");
  EXPECT_EQ(r.err, kPrompts + "Change vault passphrase? (y/N): ");

  // The same identity, sealed with scrypt under the new passphrase only.
  std::string identity_file = read_file(vault.at("identity.age"));
  EXPECT_NE(identity_file.find("-> scrypt"), std::string::npos);
  EXPECT_FALSE(opens_with(vault, "identity.age", kVaultPassphrase));
  crypto::IdentityList identity = vault.identity(kNewPassphrase);
  EXPECT_EQ(crypto::identity_to_recipient(identity), recipient);
  EXPECT_EQ(vault.password_of("work/aws", identity), "first");
  EXPECT_EQ(vault.password_of("mail", identity), "second");
  EXPECT_NE(read_file(vault.at("entries/mail.age")), before) << "entries are re-encrypted";

  auto config = core::load_config(vault.at("config.yaml").string());
  ASSERT_TRUE(config.has_value() && config->vault && config->vault->last_rotated);
  EXPECT_TRUE(parse_rfc3339_time(*config->vault->last_rotated).has_value())
      << *config->vault->last_rotated;

  RunResult log = run_program({"git", "-C", vault.dir().string(), "log", "--format=%s"});
  EXPECT_EQ(log.out, "Rotate vault passphrase\n");

  // The other commands take the new passphrase, and only it.
  RunResult verified = vault.run({"verify"}, kNewPassphrase + "\n");
  EXPECT_EQ(verified.exit_status, 0) << verified.err;
  RunResult refused = vault.run({"verify"}, std::string(kVaultPassphrase) + "\n");
  EXPECT_EQ(refused.exit_status, 1) << refused.err;
}

TEST(RotatePassphrase, WithoutReencryptionEntryFilesStay) {
  CliVault vault({"--recipient-type", "x25519"});
  vault.write_entry("work/aws", R"({"data":{"password":"first"}})");
  std::string before = read_file(vault.at("entries/work/aws.age"));
  // The decrypt-only identity a post-quantum migration leaves opens with the vault passphrase.
  auto legacy = crypto::parse_identity(kAgeSecondIdentity);
  ASSERT_TRUE(legacy.has_value());
  auto sealed = crypto::encrypt_identity_with_passphrase(
      *legacy, crypto::Passphrase(as_bytes(kVaultPassphrase)), 10);
  ASSERT_TRUE(sealed.has_value());
  write_file(vault.at("identity-legacy.age"), as_text(*sealed));

  RunResult r = vault.run({"auth", "rotate-passphrase", "--reencrypt=false", "--yes"},
                          answers({std::string(kVaultPassphrase), kNewPassphrase, kNewPassphrase}));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, kPrompts);
  EXPECT_EQ(read_file(vault.at("entries/work/aws.age")), before);
  EXPECT_EQ(vault.password_of("work/aws", vault.identity(kNewPassphrase)), "first");
  EXPECT_TRUE(opens_with(vault, "identity-legacy.age", kNewPassphrase));
  EXPECT_FALSE(opens_with(vault, "identity-legacy.age", kVaultPassphrase));
}

TEST(RotatePassphrase, RefusalsChangeNothing) {
  CliVault vault;
  const std::string current(kVaultPassphrase);
  const std::string identity_file = read_file(vault.at("identity.age"));
  struct Case {
    const char* name;
    std::string input;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"no input", "", 1,
       "Current passphrase: " +
           stderr_line("Error: cannot read current passphrase: read Current passphrase: EOF")},
      {"wrong current", answers({"not the passphrase"}), 1,
       "Current passphrase: " +
           stderr_line("Error: current passphrase is incorrect: load identity: incorrect "
                       "passphrase")},
      {"short", answers({current, "short", "short"}), 1,
       "Current passphrase: New passphrase (minimum 12 characters): " +
           stderr_line("Error: passphrase must be at least 12 characters")},
      {"mismatch", answers({current, kNewPassphrase, kNewPassphrase + "!"}), 1,
       kPrompts + stderr_line("Error: passphrases do not match")},
      {"unchanged", answers({current, current, current}), 1,
       kPrompts +
           stderr_line("Error: new passphrase must be different from the current passphrase")},
      {"yes is not y", answers({current, kNewPassphrase, kNewPassphrase, "yes"}), 0,
       kPrompts + "Change vault passphrase? (y/N): Canceled\n"},
      {"no answer", answers({current, kNewPassphrase, kNewPassphrase}), 1,
       kPrompts +
           "Change vault passphrase? (y/N): " + stderr_line("Error: read confirmation: EOF")},
  };
  for (const Case& c : cases) {
    RunResult r = vault.run({"auth", "rotate-passphrase"}, c.input);
    EXPECT_EQ(r.exit_status, c.status) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(read_file(vault.at("identity.age")), identity_file) << c.name;
  }
}

}  // namespace
}  // namespace quillbox::test
