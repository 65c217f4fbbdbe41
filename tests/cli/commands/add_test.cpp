// `add` end to end: where the secret comes from, the type, field and usage hint it is stored
// with, the refusals with their texts and statuses, and what the entry holds afterwards.
#include "cli/commands/add.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/cli_entries.hpp"
#include "testing/cli_vault.hpp"

namespace quillbox::test {
namespace {

constexpr const char* kStrong = "Tr0ub4dor&3-correct-horse";
constexpr const char* kTotpSecret = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";

std::string error_line(std::string_view message) { return "Error: " + std::string(message) + "\n"; }

TEST(AddSecretTypes, FieldAndHintOfEachType) {
  using store::SecretType;
  struct Case {
    SecretType type;
    const char* field;
  } const cases[] = {
      {SecretType::kApiKey, "api_key"},
      {SecretType::kBearerToken, "token"},
      {SecretType::kBasicAuth, "basic_auth"},
      {SecretType::kSshKey, "private_key"},
      {SecretType::kPassword, "password"},
      {SecretType::kCertificate, "cert_pem"},
      {SecretType::kDatabaseUrl, "connection_string"},
      {SecretType::kTotpSeed, "seed"},
      {SecretType::kPayment, "card_number"},
      {SecretType::kCustom, "password"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::secret_field_of(c.type), c.field) << store::secret_type_keyword(c.type);
    EXPECT_FALSE(store::default_usage_hint(c.type).empty()) << store::secret_type_keyword(c.type);
  }
  EXPECT_NE(store::default_usage_hint(SecretType::kCustom),
            store::default_usage_hint(SecretType::kPassword));
  EXPECT_EQ(store::default_usage_hint(SecretType::kBearerToken),
            "Set Header Authorization: Bearer <token>");
}

class AddCommand : public SharedCliVaultTest {};

TEST_F(AddCommand, SecretSourcesTypesAndRefusals) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string input;
    int status;
    std::string err;
    const char* entry;
    std::string data;  // stored data afterwards; "" when nothing was stored
    const char* type;  // stored type, when stored
  } const cases[] = {
      {"password by value",
       {"add", "a1", "--value", kStrong, "--username", "al"},
       "",
       0,
       "",
       "a1",
       std::string(R"({"password":")") + kStrong + R"(","username":"al"})",
       "password"},
      {"type in capitals",
       {"add", "a2", "--value", kStrong, "--type", "API_KEY"},
       "",
       0,
       "",
       "a2",
       std::string(R"({"api_key":")") + kStrong + R"("})",
       "api_key"},
      {"unknown type is custom",
       {"add", "a3", "--value", kStrong, "--type", "widget"},
       "",
       0,
       "",
       "a3",
       std::string(R"({"password":")") + kStrong + R"("})",
       "custom"},
      {"standard input, then the totp line",
       {"add", "a4", "--stdin-value", "--stdin-totp-secret", "--totp-issuer", "Ex"},
       std::string(kStrong) + "\r\n" + kTotpSecret + "\n",
       0,
       "",
       "a4",
       std::string(R"({"password":")") + kStrong + R"(","totp":{"issuer":"Ex","secret":")" +
           kTotpSecret + R"("}})",
       "password"},
      {"url and notes",
       {"add", "a5", "--value", kStrong, "--url", "https://x", "--notes", "n"},
       "",
       0,
       "",
       "a5",
       std::string(R"({"notes":"n","password":")") + kStrong + R"(","url":"https://x"})",
       "password"},
      {"weak value",
       {"add", "a6", "--value", "short"},
       "",
       1,
       error_line("password too short: must be at least 10 characters"),
       "a6",
       "",
       ""},
      {"weak value forced",
       {"add", "a7", "--value", "short", "--force"},
       "",
       0,
       "",
       "a7",
       R"({"password":"short"})",
       "password"},
      {"strength applies to every type",
       {"add", "a8", "--value", "abc", "--type", "api_key"},
       "",
       1,
       error_line("password too short: must be at least 10 characters"),
       "a8",
       "",
       ""},
      {"empty sensitive value",
       {"add", "a9", "--value", ""},
       "",
       9,
       error_line("cannot set empty value for sensitive field password (use --allow-empty to "
                  "override)"),
       "a9",
       "",
       ""},
      {"empty certificate passes",
       {"add", "a10", "--value", "", "--type", "certificate"},
       "",
       0,
       "",
       "a10",
       R"({"cert_pem":""})",
       "certificate"},
      {"empty allowed",
       {"add", "a11", "--value", "", "--allow-empty"},
       "",
       0,
       "",
       "a11",
       R"({"password":""})",
       "password"},
      {"no standard input",
       {"add", "a12", "--stdin-value"},
       "",
       1,
       error_line("read --stdin-value: EOF"),
       "a12",
       "",
       ""},
      {"no source and no terminal",
       {"add", "a13"},
       "",
       1,
       error_line("interactive add form is not implemented; use --value, --stdin-value, or "
                  "--generate"),
       "a13",
       "",
       ""},
      {"bad totp secret",
       {"add", "a14", "--value", kStrong, "--totp-secret", "not base32!"},
       "",
       1,
       error_line("TOTP secret must be Base32-encoded (spaces allowed)"),
       "a14",
       "",
       ""},
      {"generate length zero",
       {"add", "a15", "--generate", "--length", "0"},
       "",
       1,
       error_line("length must be greater than zero"),
       "a15",
       "",
       ""},
      {"generate too long",
       {"add", "a16", "--generate", "--length", "1025"},
       "",
       1,
       error_line("length must be at most 1024"),
       "a16",
       "",
       ""},
  };
  for (const Case& c : cases) {
    RunResult run = vault_->run_unlocked(c.words, c.input);
    EXPECT_EQ(run.exit_status, c.status) << c.name << ": " << run.err;
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(run.out, c.status == 0 ? "Entry created: " + std::string(c.entry) + "\n" : "")
        << c.name;
    EXPECT_EQ(stored_data(*vault_, c.entry), c.data) << c.name;
    if (c.status == 0) {
      auto entry = stored_entry(*vault_, c.entry);
      ASSERT_TRUE(entry.has_value()) << c.name;
      EXPECT_EQ(entry->secret_meta.type, c.type) << c.name;
    }
  }
}

TEST_F(AddCommand, GeneratedPasswordsAndMetadata) {
  RunResult run = vault_->run_unlocked({"add", "g1", "--generate"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  auto entry = stored_entry(*vault_, "g1");
  ASSERT_TRUE(entry.has_value());
  const json::JsonValue* password = entry->data.find("password");
  ASSERT_TRUE(password != nullptr && password->is_string());
  EXPECT_EQ(password->as_string().size(), 20u);
  EXPECT_EQ(entry->secret_meta.type, "password");
  EXPECT_EQ(entry->secret_meta.usage_hint,
            "Use for authentication. Consider using a password manager or secret injection.");
  // Written whole by add: no history item, no weak-password tag, created equal to updated.
  EXPECT_TRUE(entry->meta.write_history.empty());
  EXPECT_TRUE(entry->meta.tags.empty());
  EXPECT_EQ(entry->meta.created, entry->meta.updated);
  EXPECT_EQ(entry->meta.version, 1);

  run = vault_->run_unlocked({"--quiet", "add", "g2", "--generate", "--length", "1024", "--type",
                              "bearer_token", "--usage-hint", "mine", "--auto-rotate",
                              "--expires-at", "2030-01-02T03:04:05.500000000+02:00"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  entry = stored_entry(*vault_, "g2");
  ASSERT_TRUE(entry.has_value());
  const json::JsonValue* token = entry->data.find("token");
  ASSERT_TRUE(token != nullptr && token->is_string());
  EXPECT_EQ(token->as_string().size(), 1024u);
  EXPECT_EQ(entry->secret_meta.type, "bearer_token");
  EXPECT_EQ(entry->secret_meta.usage_hint, "mine");
  EXPECT_TRUE(entry->secret_meta.auto_rotate);
  EXPECT_EQ(entry->secret_meta.expires_at, "2030-01-02T03:04:05.5+02:00");

  // An expiry that is not RFC 3339 is refused, naming the flag and the text; nothing is stored.
  for (const char* text : {"2030-01-02", "tomorrow", "2030-13-01T00:00:00Z"}) {
    run = vault_->run_unlocked({"add", "g3", "--generate", "--expires-at", text});
    EXPECT_EQ(run.exit_status, 9) << text;
    EXPECT_EQ(run.out, "") << text;
    EXPECT_NE(run.err.find(std::string("invalid --expires-at \"") + text + "\": expected RFC 3339"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(stored_entry(*vault_, "g3").has_value()) << text;
  }
}

TEST_F(AddCommand, AnExistingEntryIsNeverTouched) {
  vault_->write_entry("taken", R"({"data":{"password":"old-value-kept"}})");
  const std::string before = stored_data(*vault_, "taken");
  RunResult run = vault_->run_unlocked({"add", "taken", "--value", kStrong});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err,
            error_line("entry taken already exists (use 'set' to update or 'edit' to modify)"));
  EXPECT_EQ(stored_data(*vault_, "taken"), before);
}

TEST(AddCommandVault, CommitsAndNeedsAnOpenVault) {
  CliVault vault;
  ASSERT_EQ(vault.run_unlocked({"add", "work/db", "--value", kStrong}).exit_status, 0);
  RunResult log = run_program({"git", "-C", vault.dir().string(), "log", "--format=%s"});
  ASSERT_EQ(log.exit_status, 0) << log.err;
  EXPECT_EQ(log.out, "Add work/db\n");

  RunResult missing =
      vault.home().run({"add", "x", "--value", kStrong},
                       {"QUILLBOX_VAULT=" + (vault.home().home() / "nowhere").string()});
  EXPECT_EQ(missing.exit_status, 3);
  RunResult locked = vault.run({"add", "x", "--value", kStrong});
  EXPECT_EQ(locked.exit_status, 4) << locked.err;
  EXPECT_EQ(stored_data(vault, "x"), "");
}

TEST(AddCommandVault, ValueOptionOnATerminalIsWarnedAbout) {
  CliVault vault;
  RunResult run = run_vault_command_in_pty(
      vault, {"add", "t1", "--value", kStrong, "--totp-secret", kTotpSecret}, {});
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_NE(run.out.find("Warning: --value is visible in process listings (ps aux). Use "
                         "--stdin-value for secure input."),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Warning: --totp-secret is visible in process listings (ps aux)."),
            std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace quillbox::test
