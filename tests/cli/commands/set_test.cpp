// `set` end to end: values from --value, standard input and prompts (piped and on a terminal),
// the refusals with their texts and statuses, and what the write path leaves in the entry and
// in the vault's git history.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/cli_entries.hpp"
#include "testing/cli_vault.hpp"

namespace quillbox::test {
namespace {

constexpr const char* kStrong = "Tr0ub4dor&3-correct-horse";
constexpr const char* kTotpSecret = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";

std::string error_line(std::string_view message) { return "Error: " + std::string(message) + "\n"; }

std::vector<std::string> tags_of(const CliVault& vault, const std::string& name) {
  auto entry = stored_entry(vault, name);
  return entry ? entry->meta.tags : std::vector<std::string>{"<missing>"};
}

// One vault for the value cases: each case writes its own entry.
class SetCommand : public SharedCliVaultTest {};

TEST_F(SetCommand, ValuesFromOptionsAndStandardInput) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string input;
    int status;
    std::string out;
    std::string err;
    const char* entry;
    std::string data;  // the stored data afterwards; "" when nothing was stored
  } const cases[] = {
      {"field from --value",
       {"set", "s1.username", "--value", "alice"},
       "",
       0,
       "Entry saved: s1\n",
       "",
       "s1",
       R"({"username":"alice"})"},
      {"stdin line without its line end",
       {"set", "s2.api_key", "--stdin-value"},
       "k-123\nrest",
       0,
       "Entry saved: s2\n",
       "",
       "s2",
       R"({"api_key":"k-123"})"},
      {"carriage return and line feed both go",
       {"set", "s3.token", "--stdin-value"},
       "tok\r\n",
       0,
       "Entry saved: s3\n",
       "",
       "s3",
       R"({"token":"tok"})"},
      {"stdin replaces --value",
       {"set", "s4.url", "--value", "a", "--stdin-value"},
       "b\n",
       0,
       "Entry saved: s4\n",
       "",
       "s4",
       R"({"url":"b"})"},
      {"an empty line for the password is refused",
       {"set", "s5.password", "--stdin-value"},
       "\n",
       9,
       "",
       error_line("cannot set empty value for sensitive field password (use --allow-empty to "
                  "override)"),
       "s5",
       ""},
      {"unless allowed",
       {"set", "s6.password", "--stdin-value", "--allow-empty"},
       "\n",
       0,
       "Entry saved: s6\n",
       "",
       "s6",
       R"({"password":""})"},
      {"empty standard input",
       {"set", "s7.password", "--stdin-value"},
       "",
       1,
       "",
       error_line("read --stdin-value: EOF"),
       "s7",
       ""},
      {"empty url is fine",
       {"set", "s8.url", "--value", ""},
       "",
       0,
       "Entry saved: s8\n",
       "",
       "s8",
       R"({"url":""})"},
      {"empty api_key is not",
       {"set", "s9.api_key", "--value", ""},
       "",
       9,
       "",
       error_line("cannot set empty value for sensitive field api_key (use --allow-empty to "
                  "override)"),
       "s9",
       ""},
      {"whole-entry mode refuses an empty password",
       {"set", "s10", "--value", ""},
       "",
       9,
       "",
       error_line("cannot set empty value for sensitive field password (use --allow-empty to "
                  "override)"),
       "s10",
       ""},
      {"weak password by option",
       {"set", "s11", "--value", "short"},
       "",
       1,
       "",
       error_line("password too short: must be at least 10 characters"),
       "s11",
       ""},
      {"the strength test wants the exact name",
       {"set", "s12.Password", "--value", "short"},
       "",
       0,
       "Entry saved: s12\n",
       "",
       "s12",
       R"({"Password":"short"})"},
      {"quiet",
       {"--quiet", "set", "s13.note", "--value", "n"},
       "",
       0,
       "",
       "",
       "s13",
       R"({"note":"n"})"},
      {"totp options",
       {"set", "s14.username", "--value", "bob", "--totp-secret", kTotpSecret, "--totp-issuer",
        "Example", "--totp-account", "bob@example.com"},
       "",
       0,
       "Entry saved: s14\n",
       "",
       "s14",
       std::string(R"({"totp":{"account_name":"bob@example.com","issuer":"Example","secret":")") +
           kTotpSecret + R"("},"username":"bob"})"},
      {"issuer without a secret is ignored",
       {"set", "s15.url", "--value", "u", "--totp-issuer", "Example"},
       "",
       0,
       "Entry saved: s15\n",
       "",
       "s15",
       R"({"url":"u"})"},
      {"invalid totp secret",
       {"set", "s16.url", "--value", "u", "--totp-secret", "not base32!"},
       "",
       1,
       "",
       error_line("TOTP secret must be Base32-encoded (spaces allowed)"),
       "s16",
       ""},
      {"reserved prefix",
       {"set", "_config/x.token", "--value", "v"},
       "",
       1,
       "",
       error_line("cannot write entry _config/x: the \"_config/\" prefix is reserved for config "
                  "secrets"),
       "_config/x",
       ""},
      {"reserved with doubled separators",
       {"set", "//_config//y.token", "--value", "v"},
       "",
       1,
       "",
       error_line("cannot write entry //_config//y: the \"_config/\" prefix is reserved for config "
                  "secrets"),
       "",
       ""},
      {"over the length bound",
       {"set", "s17.note", "--value", std::string(4097, 'x')},
       "",
       1,
       "",
       error_line("field \"note\" exceeds maximum length of 4096 characters"),
       "s17",
       ""},
      {"prefix-like name is free",
       {"set", "_configx.token", "--value", "v"},
       "",
       0,
       "Entry saved: _configx\n",
       "",
       "_configx",
       R"({"token":"v"})"},
  };
  for (const Case& c : cases) {
    RunResult run = vault_->run_unlocked(c.words, c.input);
    EXPECT_EQ(run.exit_status, c.status) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    if (*c.entry != '\0') {
      EXPECT_EQ(stored_data(*vault_, c.entry), c.data) << c.name;
    }
  }
}

TEST_F(SetCommand, FieldsMergeIntoTheStoredEntry) {
  vault_->write_entry("merge", R"({"data":{"username":"alice","url":"https://example.com",
      "totp":{"secret":"OLD","account_name":"alice@example.com"}}})");
  RunResult run = vault_->run_unlocked({"set", "merge.password", "--value", kStrong});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  run = vault_->run_unlocked({"set", "merge.url", "--value", "https://new", "--totp-secret",
                              kTotpSecret, "--totp-issuer", "Example"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(stored_data(*vault_, "merge"),
            std::string(R"({"password":")") + kStrong +
                R"(","totp":{"account_name":"alice@example.com","issuer":"Example","secret":")" +
                kTotpSecret + R"("},"url":"https://new","username":"alice"})");
  // The entry existed: no write record is added for it.
  auto entry = stored_entry(*vault_, "merge");
  ASSERT_TRUE(entry.has_value());
  EXPECT_TRUE(entry->meta.write_history.empty());
}

TEST_F(SetCommand, NewEntryGetsOneWriteRecord) {
  ASSERT_EQ(vault_->run_unlocked({"set", "record.password", "--value", kStrong}).exit_status, 0);
  ASSERT_EQ(vault_->run_unlocked({"set", "record.username", "--value", "u"}).exit_status, 0);
  auto entry = stored_entry(*vault_, "record");
  ASSERT_TRUE(entry.has_value());
  ASSERT_EQ(entry->meta.write_history.size(), 1u);
  EXPECT_EQ(entry->meta.write_history[0].field, "password");
  EXPECT_EQ(entry->meta.write_history[0].action, "set");
  EXPECT_EQ(entry->meta.version, 2);
}

TEST_F(SetCommand, WeakPasswordTagFollowsThePassword) {
  vault_->write_entry("tagged",
                      R"({"data":{},"meta":{"tags":["weak-password","keep","weak-password"]}})");
  struct Step {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::string> tags;
  } const steps[] = {
      {"forced weak password: one tag",
       {"set", "tagged", "--value", "short", "--force"},
       {"keep", "weak-password"}},
      {"another field leaves it",
       {"set", "tagged.url", "--value", "https://x"},
       {"keep", "weak-password"}},
      {"a strong password drops it", {"set", "tagged.password", "--value", kStrong}, {"keep"}},
      {"weak again",
       {"set", "tagged.password", "--value", "short", "--force"},
       {"keep", "weak-password"}},
      {"an empty password drops it and adds none",
       {"set", "tagged.password", "--value", "", "--allow-empty"},
       {"keep"}},
  };
  for (const Step& step : steps) {
    RunResult run = vault_->run_unlocked(step.words);
    ASSERT_EQ(run.exit_status, 0) << step.name << ": " << run.err;
    EXPECT_EQ(tags_of(*vault_, "tagged"), step.tags) << step.name;
  }
}

TEST_F(SetCommand, PromptsReadFromAPipe) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string input;
    int status;
    std::string err;    // after the prompts
    const char* entry;  // its data afterwards, when stored
    std::string data;
  } const cases[] = {
      {"whole login",
       {"set", "p1"},
       "  alice \n" + std::string(kStrong) + "\nhttps://a\n\n",
       0,
       "",
       "p1",
       std::string(R"({"password":")") + kStrong + R"(","url":"https://a","username":"alice"})"},
      {"totp answer",
       {"set", "p2"},
       std::string("\n\n\n") + kTotpSecret + "\n",
       0,
       "",
       "p2",
       std::string(R"({"totp":{"secret":")") + kTotpSecret + R"("}})"},
      {"totp option skips its prompt",
       {"set", "p3", "--totp-secret", kTotpSecret},
       "\n\n\n",
       0,
       "",
       "p3",
       std::string(R"({"totp":{"secret":")") + kTotpSecret + R"("}})"},
      {"weak password from a pipe",
       {"set", "p4"},
       "\nshort\n\n\n",
       1,
       "Warning: password too short: must be at least 10 characters\n" +
           error_line("password too short: must be at least 10 characters \u2014 use --force to "
                      "bypass this check (the entry will be tagged as weak)"),
       "p4",
       ""},
      {"forced weak password",
       {"set", "p5", "--force"},
       "\nshort\n\n\n",
       0,
       "",
       "p5",
       R"({"password":"short"})"},
      {"no username line", {"set", "p6"}, "", 1, error_line("read username: EOF"), "p6", ""},
      {"no password line",
       {"set", "p7"},
       "\n",
       1,
       error_line("read password: read Password: EOF"),
       "p7",
       ""},
      {"no url line", {"set", "p8"}, "\n\n", 1, error_line("read url: EOF"), "p8", ""},
      {"totp line without its line feed",
       {"set", "p9"},
       std::string("\n\n\n") + kTotpSecret,
       1,
       error_line("read TOTP secret: EOF"),
       "p9",
       ""},
      {"field value confirmed",
       {"set", "p10.api_key"},
       "k-1\nk-1\n",
       0,
       "",
       "p10",
       R"({"api_key":"k-1"})"},
      {"confirmation differs",
       {"set", "p11.api_key"},
       "k-1\nk-2\n",
       1,
       error_line("values do not match"),
       "p11",
       ""},
      {"empty confirmation",
       {"set", "p12.api_key"},
       "k-1\n\n",
       1,
       error_line("confirmation cannot be empty"),
       "p12",
       ""},
      {"empty sensitive answer",
       {"set", "p13.api_key"},
       "\n",
       9,
       error_line("cannot set empty value for sensitive field api_key (use --allow-empty to "
                  "override)"),
       "p13",
       ""},
      {"plain field needs no confirmation",
       {"set", "p14.url"},
       "\n",
       0,
       "",
       "p14",
       R"({"url":""})"},
      {"no answer at all",
       {"set", "p15.url"},
       "",
       1,
       error_line("read value: read Enter value for url: EOF"),
       "p15",
       ""},
  };
  for (const Case& c : cases) {
    RunResult run = vault_->run_unlocked(c.words, c.input);
    EXPECT_EQ(run.exit_status, c.status) << c.name << ": " << run.err;
    // The prompts come first on standard error, without line ends.
    std::string err = run.err;
    for (const char* prompt :
         {"Username (optional): ", "Password: ", "URL (optional): ", "TOTP Secret (optional): ",
          "Enter value for api_key: ", "Confirm value for api_key: ", "Enter value for url: "}) {
      if (auto at = err.find(prompt); at != std::string::npos)
        err.erase(at, std::string(prompt).size());
    }
    EXPECT_EQ(err, c.err) << c.name;
    EXPECT_EQ(stored_data(*vault_, c.entry), c.data) << c.name;
  }
}

TEST_F(SetCommand, TerminalPromptsAndWarnings) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::vector<PtyExchange> exchanges;
    int status;
    std::vector<std::string> shown;      // texts the terminal shows
    std::vector<std::string> not_shown;  // and texts it must not
    const char* entry;
    std::string data;
  } const cases[] = {
      {"weak password accepted with Y",
       {"set", "t1"},
       {{"Username (optional): ", "al\n"},
        {"Password: ", "hunter2pw\n"},
        {"(y/N): ", "Y\n"},
        {"URL (optional): ", "\n"},
        {"TOTP Secret (optional): ", "\n"}},
       0,
       {"Warning: password too short: must be at least 10 characters",
        "Use this password anyway? (y/N): ", "Entry saved: t1"},
       {"hunter2pw"},
       "t1",
       R"({"password":"hunter2pw","username":"al"})"},
      {"yes is a refusal",
       {"set", "t2"},
       {{"Username (optional): ", "\n"}, {"Password: ", "hunter2pw\n"}, {"(y/N): ", "yes\n"}},
       1,
       {"Error: password rejected by user"},
       {},
       "t2",
       ""},
      {"sensitive field confirmed without echo",
       {"set", "t3.token"},
       {{"Enter value for token: ", "s3cr3t-value\n"},
        {"Confirm value for token: ", "s3cr3t-value\n"}},
       0,
       {"Entry saved: t3"},
       {"s3cr3t-value"},
       "t3",
       R"({"token":"s3cr3t-value"})"},
      {"--value on a terminal is visible in ps",
       {"set", "t4.url", "--value", "https://x", "--totp-secret", kTotpSecret},
       {},
       0,
       {"Warning: --value is visible in process listings (ps aux). Use --stdin-value for secure "
        "input.",
        "Warning: --totp-secret is visible in process listings (ps aux). Use "
        "--stdin-totp-secret for secure input."},
       {},
       "t4",
       std::string(R"({"totp":{"secret":")") + kTotpSecret + R"("},"url":"https://x"})"},
  };
  for (const Case& c : cases) {
    RunResult run = run_vault_command_in_pty(*vault_, c.words, c.exchanges);
    EXPECT_EQ(run.exit_status, c.status) << c.name << ": " << run.out;
    for (const std::string& text : c.shown) {
      EXPECT_NE(run.out.find(text), std::string::npos) << c.name << ": " << text;
    }
    for (const std::string& text : c.not_shown) {
      // Typed answers are never echoed; "hunter2pw" appears nowhere on the screen.
      EXPECT_EQ(run.out.find(text), std::string::npos) << c.name << ": " << text;
    }
    EXPECT_EQ(stored_data(*vault_, c.entry), c.data) << c.name;
  }
}

TEST(SetCommandVault, EveryWriteIsCommittedInAGitVault) {
  CliVault vault;
  ASSERT_EQ(vault.run_unlocked({"set", "work/aws.key", "--value", "AKIA"}).exit_status, 0);
  ASSERT_EQ(vault.run_unlocked({"set", "work/aws.region", "--value", "eu"}).exit_status, 0);
  RunResult log = run_program({"git", "-C", vault.dir().string(), "log", "--format=%s"});
  ASSERT_EQ(log.exit_status, 0) << log.err;
  EXPECT_EQ(log.out, "Update work/aws\nUpdate work/aws\n");
  RunResult files =
      run_program({"git", "-C", vault.dir().string(), "show", "--name-only", "--format="});
  EXPECT_EQ(files.out, "entries/work/aws.age\nmanifest.age\n");
}

TEST(SetCommandVault, NotInitialisedAndLocked) {
  CliVault vault;
  RunResult missing =
      vault.home().run({"set", "a.url", "--value", "x"},
                       {"QUILLBOX_VAULT=" + (vault.home().home() / "nowhere").string()});
  EXPECT_EQ(missing.exit_status, 3);
  EXPECT_EQ(missing.err,
            "Error: vault not initialized. Run 'quillbox init' first\n"
            "Run 'quillbox init' for a quick start.\n");

  // No session, no passphrase variable, nothing on standard input: the piped passphrase is
  // missing, the unlock hint follows, nothing is written.
  RunResult locked = vault.run({"set", "a.url", "--value", "x"});
  EXPECT_EQ(locked.exit_status, 4) << locked.err;
  EXPECT_NE(locked.err.find("Error: read passphrase: "), std::string::npos) << locked.err;
  EXPECT_NE(locked.err.find("Unlock with 'quillbox unlock'."), std::string::npos) << locked.err;
  EXPECT_EQ(stored_data(vault, "a"), "");
}

}  // namespace
}  // namespace quillbox::test
