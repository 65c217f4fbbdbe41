// The add form: its model driven by key messages, and `add` run in a real terminal (tmux)
// through the built binary.
#include "cli/commands/add_form/add_form.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/display_width.hpp"
#include "cli/commands/add_form/add_form_terminal.hpp"
#include "json/writer.hpp"
#include "testing/cli_entries.hpp"
#include "testing/cli_vault.hpp"
#include "testing/tmux_pane.hpp"

namespace quillbox::cli {
namespace {

using platform::tui::KeyMessage;
using Clock = std::chrono::steady_clock;

KeyMessage key(std::string name) { return {std::move(name), {}}; }
KeyMessage typed(std::string_view text) {
  return {std::string(text), platform::tui::characters_of(text)};
}

FormOutcome press(AddForm& form, const std::vector<KeyMessage>& keys) {
  FormOutcome outcome = FormOutcome::kContinue;
  for (const KeyMessage& k : keys) outcome = handle_form_key(form, k, Clock::now());
  return outcome;
}

TEST(AddFormModel, FocusMovesWithinTheTenFields) {
  AddForm form = new_add_form({}, false);
  EXPECT_EQ(form.focus, 0u);
  press(form, {key("shift+tab"), key("backspace")});
  EXPECT_EQ(form.focus, 0u) << "no wrap at the first field";
  press(form, {key("tab")});
  EXPECT_EQ(form.focus, 1u);
  press(form, {key("backspace")});
  EXPECT_EQ(form.focus, 0u) << "backspace on an empty password goes back";
  press(form, {key("enter"), key("enter"), key("enter")});
  EXPECT_EQ(form.focus, 3u);
  press(form, {typed("a"), key("enter"), typed("b")});
  EXPECT_EQ(form.focus, 3u) << "enter in Usage Hint is a line break";
  EXPECT_EQ(form_text(form, FormField::kUsageHint), "a\nb");
  for (int i = 0; i < 12; ++i) press(form, {key("tab")});
  EXPECT_EQ(form.focus, 9u);
  EXPECT_EQ(press(form, {key("enter")}), FormOutcome::kSubmit);
  EXPECT_EQ(press(form, {key("ctrl+c")}), FormOutcome::kCancel);
}

TEST(AddFormModel, PasswordDrivesTheWarningTypeAndHint) {
  AddForm form = new_add_form({}, false);
  press(form, {key("tab"), typed("short1234")});
  ASSERT_TRUE(form.weak_warning.has_value());
  EXPECT_EQ(*form.weak_warning,
            "password too short: must be at least 10 characters (weak \xe2\x80\x94 press Enter to "
            "continue)");
  EXPECT_EQ(form_text(form, FormField::kType), "password");
  EXPECT_EQ(form_text(form, FormField::kUsageHint),
            store::default_usage_hint(store::SecretType::kPassword));
  press(form, {typed("-Much-L0nger-And-Str0nger!")});
  EXPECT_FALSE(form.weak_warning.has_value());

  AddForm forced = new_add_form({}, true);
  press(forced, {key("tab"), typed("x")});
  EXPECT_FALSE(forced.weak_warning.has_value());
}

TEST(AddFormModel, StartingValuesLimitsAndTheResult) {
  tree::Add args;
  args.username = "  al\tice ";
  args.secret_type = "API_KEY";
  args.notes = "one\r\ntwo";
  args.totp_issuer = "not prefilled without a secret";
  AddForm form = new_add_form(args, false);
  EXPECT_EQ(form_text(form, FormField::kUsername), "  al ice ");
  EXPECT_EQ(form_secret_type(form), store::SecretType::kApiKey);
  EXPECT_EQ(form_text(form, FormField::kUsageHint),
            store::default_usage_hint(store::SecretType::kApiKey));
  EXPECT_EQ(form_text(form, FormField::kNotes), "one\n\ntwo");
  EXPECT_EQ(form_text(form, FormField::kTotpIssuer), "");

  press(form, {key("tab"), typed(" pass word "), key("tab"), key("tab"), key("tab"), typed("abc")});
  EXPECT_EQ(form_text(form, FormField::kAutoRotate), "noa") << "three characters at most";
  press(form, {key("tab"), key("tab"), key("tab"), typed(" SECRET "), key("tab"), key("tab"),
               typed(" acct ")});
  AddFormResult result = build_add_form_result(form);
  EXPECT_EQ(result.secret_type, "api_key");
  EXPECT_FALSE(result.auto_rotate);
  json::JsonWriter writer(json::JsonEscaping::kStandard);
  writer.begin_object();
  for (const auto& [name, value] : result.data) {
    writer.key(name);
    writer.value(value);
  }
  writer.end_object();
  EXPECT_EQ(writer.take(),
            R"({"notes":"one\n\ntwo","password":" pass word ",)"
            R"("totp":{"account_name":"acct","secret":"SECRET"},"username":"al ice"})");
}

TEST(AddFormScreen, LinesOfTheForm) {
  AddForm form = new_add_form({}, false);
  press(form, {key("tab"), typed("abc")});
  std::vector<std::string> lines = render_add_form(form, false);
  ASSERT_GE(lines.size(), 6u);
  // Without colour the bold stays.
  EXPECT_EQ(lines[0], "\x1b[1mAdd New Entry\x1b[0m");
  EXPECT_EQ(lines[2], "     Username: > optional");
  EXPECT_EQ(lines[3],
            "\x1b[1mPassword:\x1b[0m > \xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\x1b[7m \x1b[0m");
  EXPECT_EQ(lines[4].substr(0, 26), std::string(16, ' ') + "Strength: ");
  EXPECT_EQ(lines[5],
            "         Type: > password \x1b[1m\xf0\x9f\x97\x9d\xef\xb8\x8f password\x1b[0m");
  EXPECT_EQ(lines.back(),
            "Tab/Shift+Tab: navigate \xc2\xb7 Enter: next/submit \xc2\xb7 Ctrl+C: cancel");
  EXPECT_EQ(lines[6],
            "   Usage Hint: \xe2\x94\x83 Use for authentication. Consider using a password "
            "manager or secret injection.");
  EXPECT_EQ(lines[7], "\xe2\x94\x83");
}

TEST(AddFormScreen, RunRefusesWithoutATerminal) {
  if (::isatty(STDIN_FILENO) == 1) GTEST_SKIP() << "standard input is a terminal";
  auto result = run_add_form({}, false);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "form error: stdin is not a terminal");
}

}  // namespace
}  // namespace quillbox::cli

namespace quillbox::test {
namespace {

constexpr const char* kStrong = "Tr0ub4dor&3-correct-horse";

// `add` in a tmux pane, the vault unlocked through the environment.
class AddFormInTerminal : public ::testing::Test {
 protected:
  TmuxPane start(const std::vector<std::string>& words, int columns = 120, int rows = 40) {
    std::vector<std::string> argv = {QUILLBOX_BINARY};
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<std::string> env = {"HOME=" + vault_.home().home().string(),
                                    "XDG_STATE_HOME=" + (vault_.home().home() / "state").string(),
                                    "QUILLBOX_TEST_KEYRING=memory",
                                    "QUILLBOX_VAULT=" + vault_.dir().string(),
                                    "QUILLBOX_NO_ENV_WARNING=1",
                                    "QUILLBOX_PASSPHRASE=" + std::string(kVaultPassphrase),
                                    "QUILLBOX_ALLOW_ENV_PASSPHRASE=1"};
    return TmuxPane(argv, env, columns, rows);
  }
  CliVault vault_;
};

TEST_F(AddFormInTerminal, WritesExactlyWhatWasTypedAndRestoresTheTerminal) {
  TmuxPane pane = start({"add", "site/login"});
  ASSERT_TRUE(pane.wait_for("Add New Entry"));
  pane.type("alice");
  pane.keys({"Tab"});
  pane.type("short");
  ASSERT_TRUE(pane.wait_for("Strength: password too short"));
  pane.keys({"C-u"});
  // A generated password pasted at once arrives as one burst.
  pane.type(kStrong);
  ASSERT_TRUE(pane.wait_for("Strength: OK"));
  pane.keys({"Tab", "Tab", "Tab", "Tab"});  // Type, Usage Hint, Auto Rotate, URL
  pane.type("https://example.com/login");
  pane.keys({"Tab"});
  std::string notes(600, 'n');
  pane.type(notes);
  pane.keys({"Tab"});
  pane.type("JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP");
  pane.keys({"Tab"});
  pane.type("Example");
  pane.keys({"Tab"});
  pane.type("alice@example.com");
  pane.keys({"Enter"});
  EXPECT_EQ(pane.wait_exit(), 0) << pane.screen_text();
  EXPECT_NE(pane.screen_text().find("Entry created: site/login"), std::string::npos);
  EXPECT_EQ(pane.stty_after(), pane.stty_before());

  EXPECT_EQ(stored_data(vault_, "site/login"),
            std::string(R"({"notes":")") + notes + R"(","password":")" + kStrong +
                R"(","totp":{"account_name":"alice@example.com","issuer":"Example","secret":")"
                "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP"
                R"("},"url":"https://example.com/login",)"
                R"("username":"alice"})");
  auto entry = stored_entry(vault_, "site/login");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->secret_meta.type, "password");
}

TEST_F(AddFormInTerminal, CancelAndSignalsWriteNothing) {
  struct Case {
    const char* name;
    int signal;  // 0: Ctrl+C typed
    int status;
    const char* shown;
  } const cases[] = {
      {"ctrl+c", 0, 1, "Error: canceled"},
      {"SIGINT", SIGINT, 1, "Error: form error: program was killed: program was interrupted"},
      {"SIGTERM", SIGTERM, 128 + SIGTERM, ""},
      {"SIGHUP", SIGHUP, 128 + SIGHUP, ""},
      {"SIGQUIT", SIGQUIT, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmuxPane pane = start({"add", "never"});
    ASSERT_TRUE(pane.wait_for("Add New Entry"));
    pane.type("bob");
    pane.keys({"Tab"});
    pane.type(kStrong);
    ASSERT_TRUE(pane.wait_for("Strength: OK"));
    if (c.signal == 0) {
      pane.keys({"C-c"});
    } else {
      int pid = pane.program_pid();
      ASSERT_GT(pid, 0);
      ::kill(pid, c.signal);
    }
    EXPECT_EQ(pane.wait_exit(), c.status);
    EXPECT_NE(pane.screen_text().find(c.shown), std::string::npos) << pane.screen_text();
    EXPECT_EQ(pane.stty_after(), pane.stty_before());
    EXPECT_FALSE(stored_entry(vault_, "never").has_value());
  }
}

TEST_F(AddFormInTerminal, ANarrowTerminalCutsLines) {
  TmuxPane pane = start({"add", "narrow"}, 10, 30);
  ASSERT_TRUE(pane.wait_for("Add New En"));
  for (const std::string& line : pane.screen()) EXPECT_LE(display_width(line), 10u) << line;
  pane.keys({"C-c"});
  EXPECT_EQ(pane.wait_exit(), 1);
  EXPECT_EQ(pane.stty_after(), pane.stty_before());
}

}  // namespace
}  // namespace quillbox::test
