// `ui`: the browser's rows and key table, and the built binary driven in a real terminal (tmux)
// with a recording clipboard tool, an editor script, a git vault and the value gate.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands/ui/browser.hpp"
#include "cli/commands/ui/keybindings.hpp"
#include "cli/commands/ui/ui_command.hpp"
#include "core/config_read.hpp"
#include "store/entries/entry_write.hpp"
#include "store/vault/vault_store.hpp"
#include "testing/pty.hpp"
#include "testing/sealed_vault.hpp"
#include "testing/tmux_pane.hpp"

namespace quillbox::cli {
namespace {

TEST(UiRows, FilterKeepsNamesHoldingTheCharactersInOrder) {
  const std::vector<std::string> names = {"Work/AWS", "personal/mail", "work/db", "aws-root"};
  struct Case {
    std::string filter;
    std::vector<std::string> kept;
  } const cases[] = {
      {"", names},
      {"  ", names},
      {"wk", {"Work/AWS", "work/db"}},
      {" AW ", {"Work/AWS", "aws-root"}},
      {"wa", {"Work/AWS"}},
      {"sw", {}},  // the order matters
      {"ldb", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filter_rows_by_text(c.filter, names), c.kept) << "filter \"" << c.filter << "\"";
  }
}

TEST(UiRows, SortOrdersPutEntriesWithoutATimeFirstOrLast) {
  UpdateTimeCache times;
  times["old"] = parse_update_time("2024-01-01T10:00:00Z");
  times["new"] = parse_update_time("2024-01-01T12:00:00+01:00");  // 11:00 UTC
  times["newest"] = parse_update_time("2024-01-01T11:00:00.5Z");
  times["broken"] = parse_update_time("yesterday");
  EXPECT_FALSE(times["broken"].has_value());
  const std::vector<std::string> names = {"broken", "new", "newest", "none", "old"};
  struct Case {
    SortOrder order;
    std::vector<std::string> sorted;
  } const cases[] = {
      {SortOrder::kNameUp, {"broken", "new", "newest", "none", "old"}},
      {SortOrder::kNameDown, {"old", "none", "newest", "new", "broken"}},
      // Ties (no time at all) keep the name order.
      {SortOrder::kUpdatedUp, {"broken", "none", "old", "new", "newest"}},
      {SortOrder::kUpdatedDown, {"newest", "new", "old", "broken", "none"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> rows = names;
    std::stable_sort(rows.begin(), rows.end(), [&](const std::string& a, const std::string& b) {
      return compare_rows(c.order, times, a, b) < 0;
    });
    EXPECT_EQ(rows, c.sorted) << sort_label(c.order);
  }
  SortOrder order = SortOrder::kNameUp;
  for (int i = 0; i < 4; ++i) order = next_sort_order(order);
  EXPECT_EQ(order, SortOrder::kNameUp);
}

TEST(UiKeybindings, ColumnsFollowTheTerminalWidth) {
  struct Case {
    std::optional<std::size_t> columns;
    std::size_t width;
  } const cases[] = {{std::nullopt, 38}, {80, 38}, {20, 8}, {2, 8}, {200, 98}};
  for (const Case& c : cases) {
    EXPECT_EQ(keybinding_column_width(c.columns), c.width) << c.columns.value_or(0);
  }
  EXPECT_EQ(format_keybinding_row(8, 8, "Enter", "Move selection"), "Enter     Move se\u2026\n");
  // Cut by bytes, padded by characters.
  EXPECT_EQ(format_keybinding_row(14, 38, "\u2191/\u2193 or k/j", "Move selection"),
            "\u2191/\u2193 or k/j      Move selection" + std::string(24, ' ') + "\n");
}

TEST(UiClipboardDelay, ComesFromTheConfigurationOrIsThirtySeconds) {
  struct Case {
    std::string yaml;
    std::int64_t seconds;
  } const cases[] = {
      {"vaultDir: /v\n", 30},
      {"clipboard:\n  auto_clear_duration: 5\n", 5},
      {"clipboard:\n  auto_clear_duration: 0\n", 0},
      {"clipboard:\n  auto_clear_duration: -4\n", 30},
  };
  for (const Case& c : cases) {
    auto config = core::parse_config(c.yaml);
    ASSERT_TRUE(config.has_value()) << c.yaml;
    EXPECT_EQ(ui_clipboard_delay(*config).count(), c.seconds) << c.yaml;
  }
}

}  // namespace
}  // namespace quillbox::cli

namespace quillbox::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRequired = "security:\n  value_approval: required\n";

// An entry written with its own update time.
void put_at(const SealedVault& v, std::string_view name, std::string_view json,
            std::string_view updated) {
  auto store = store::open_vault_store_read_only(v.root().string());
  ASSERT_TRUE(store.has_value()) << store.error().display();
  auto written =
      store::write_entry(*store, name, entry_from_json(json), fixture_identity(), updated);
  ASSERT_TRUE(written.has_value()) << written.error().display();
}

bool stored(const SealedVault& v, std::string_view name) {
  auto store = store::open_vault_store_read_only(v.root().string());
  if (!store) return false;
  store::SharedReadBudget budget;
  return store::load_entry(*store, name, fixture_identity(), budget).has_value();
}

std::string stored_field(const SealedVault& v, std::string_view name, std::string_view field) {
  auto store = store::open_vault_store_read_only(v.root().string());
  if (!store) return "?";
  store::SharedReadBudget budget;
  auto entry = store::load_entry(*store, name, fixture_identity(), budget);
  if (!entry) return "?";
  const json::JsonValue* value = entry->data.find(field);
  return value != nullptr && value->is_string() ? value->as_string() : "?";
}

// `ui` in a tmux pane: unlocked by the environment passphrase, a clipboard tool on PATH that
// records what it is given, and an editor script.
class UiInTerminal : public ::testing::Test {
 protected:
  explicit UiInTerminal(std::string_view config = "vault:\n  pseudonymize_paths: false\n")
      : v_(config) {
    write_file(bin_ / "xclip",
               "#!/bin/sh\ncase \"$1\" in -in) cat > \"$CLIP_FILE\" ;; -out) cat \"$CLIP_FILE\" "
               ";; esac\n");
    fs::permissions(bin_ / "xclip", fs::perms::owner_all);
  }

  // `memory_keyring` off leaves the process not headless, so that the gate can ask.
  TmuxPane start(std::vector<std::string> more_env = {}, bool memory_keyring = true,
                 int columns = 200, int rows = 30) const {
    std::vector<std::string> env = {"HOME=" + v_.home().home().string(),
                                    "PATH=" + bin_.path().string() + ":/usr/bin:/bin",
                                    "CLIP_FILE=" + clip_file().string(),
                                    "QUILLBOX_PASSPHRASE=" + std::string(kSealedVaultPassphrase),
                                    "QUILLBOX_ALLOW_ENV_PASSPHRASE=1",
                                    "QUILLBOX_NO_ENV_WARNING=1",
                                    "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
    if (memory_keyring) env.emplace_back("QUILLBOX_TEST_KEYRING=memory");
    env.insert(env.end(), more_env.begin(), more_env.end());
    return TmuxPane({QUILLBOX_BINARY, "ui"}, env, columns, rows);
  }

  fs::path clip_file() const { return bin_ / "clipboard"; }
  std::string clipboard() const {
    return fs::exists(clip_file()) ? read_file(clip_file()) : std::string("<never copied>");
  }

  static void quit(const TmuxPane& pane) {
    pane.keys({"q"});
    EXPECT_EQ(pane.wait_exit(), 0) << pane.screen_text();
    EXPECT_EQ(pane.stty_after(), pane.stty_before());
  }

  SealedVault v_;
  TempDir bin_;
};

TEST_F(UiInTerminal, ListsMaskedFieldsFiltersAndCyclesTheSorts) {
  put_at(v_, "work/aws", R"({"data":{"api_key":"AKIA-SECRET","username":"ops"}})",
         "2024-03-01T10:00:00Z");
  put_at(v_, "personal/mail", R"({"data":{"password":"mail-secret"}})", "2024-05-01T10:00:00Z");
  put_at(v_, "work/db", R"({"data":{"url":"postgres://db-secret"}})", "2024-01-01T10:00:00Z");
  // A file that does not decrypt: listed, its details unreadable, last when newest come first.
  write_file(v_.at("entries/broken.age"), "not an age file");

  TmuxPane pane = start();
  ASSERT_TRUE(pane.wait_for("Entries [1/4] [sort: name\u2191] Filter:")) << pane.screen_text();
  EXPECT_TRUE(pane.wait_for("Could not read entry")) << pane.screen_text();
  pane.keys({"j"});
  ASSERT_TRUE(pane.wait_for("password: \u2022\u2022\u2022\u2022")) << pane.screen_text();
  EXPECT_TRUE(pane.wait_for("Updated: 2024-05-01T10:00:00Z"));
  pane.keys({"j"});
  ASSERT_TRUE(pane.wait_for("api_key: \u2022\u2022\u2022\u2022")) << pane.screen_text();
  EXPECT_TRUE(pane.wait_for("username: \u2022\u2022\u2022\u2022"));
  for (const char* secret : {"AKIA-SECRET", "mail-secret", "db-secret", "ops"}) {
    EXPECT_EQ(pane.screen_text().find(secret), std::string::npos) << secret;
  }

  // The list follows each keystroke; Esc keeps the filter and "/" shows it again.
  pane.keys({"/"});
  pane.type("w");
  ASSERT_TRUE(pane.wait_for("Entries [2/2]")) << pane.screen_text();
  pane.type("d");
  ASSERT_TRUE(pane.wait_for("Entries [1/1] [sort: name\u2191] / wd")) << pane.screen_text();
  pane.keys({"Escape"});
  ASSERT_TRUE(pane.wait_for("Filter: wd")) << pane.screen_text();
  pane.keys({"/", "BSpace", "BSpace"});
  ASSERT_TRUE(pane.wait_for("Entries [1/4] [sort: name\u2191] / ")) << pane.screen_text();
  pane.keys({"Enter"});

  struct Step {
    const char* label;
    std::vector<std::string> order;
  } const steps[] = {
      {"name\u2193", {"work/db", "work/aws", "personal/mail", "broken"}},
      {"updated\u2191", {"broken", "work/db", "work/aws", "personal/mail"}},
      {"updated\u2193", {"personal/mail", "work/aws", "work/db", "broken"}},
      {"name\u2191", {"broken", "personal/mail", "work/aws", "work/db"}},
  };
  for (const Step& step : steps) {
    pane.keys({"s"});
    ASSERT_TRUE(pane.wait_for(std::string("[sort: ") + step.label + "]")) << step.label;
    std::string text = pane.screen_text();
    std::size_t at = 0;
    for (const std::string& name : step.order) {
      std::size_t found = text.find(name + " ", at);
      EXPECT_NE(found, std::string::npos) << step.label << ": " << name << "\n" << text;
      if (found != std::string::npos) at = found;
    }
  }
  quit(pane);
}

TEST_F(UiInTerminal, RevealShowsSanitisedValuesUntilTheSelectionMoves) {
  v_.put("a-plain", R"({"data":{"b":"second","a":"first"}})");
  // Clear screen, a window title and a line break in a value (names cannot hold them).
  v_.put("evilname", R"({"data":{"password":"x\u001b[2Jy\u001b]2;PWNED\u0007z\nnext"}})");
  TmuxPane pane = start();
  ASSERT_TRUE(pane.wait_for("a: \u2022\u2022\u2022\u2022")) << pane.screen_text();
  std::string title = pane.title();
  pane.keys({"r"});
  ASSERT_TRUE(pane.wait_for("a: first")) << pane.screen_text();
  EXPECT_TRUE(pane.wait_for("b: second"));
  pane.keys({"r"});
  ASSERT_TRUE(pane.wait_for("a: \u2022\u2022\u2022\u2022")) << "r again hides";

  pane.keys({"j"});
  ASSERT_TRUE(pane.wait_for("> evilname")) << pane.screen_text();
  pane.keys({"r"});
  ASSERT_TRUE(pane.wait_for("password: xyz next")) << pane.screen_text();
  EXPECT_EQ(pane.title(), title);
  EXPECT_NE(pane.screen_text().find("Entries [2/2]"), std::string::npos) << "screen kept";
  pane.keys({"k"});
  ASSERT_TRUE(pane.wait_for("a: \u2022\u2022\u2022\u2022")) << "moving hides the values";
  EXPECT_EQ(pane.screen_text().find("first"), std::string::npos);
  quit(pane);
}

TEST_F(UiInTerminal, CopiesThePreferredFieldAndGeneratesIntoTheClipboard) {
  write_file(v_.at("config.yaml"),
             "vault:\n  pseudonymize_paths: false\nclipboard:\n  auto_clear_duration: 2\n");
  v_.put("api", R"({"data":{"username":"ops","api_key":"AKIA-1"}})");
  v_.put("letters", R"({"data":{"b":"bee","a":"ay"}})");
  v_.put("nothing", R"({"data":{}})");
  TmuxPane pane = start();
  ASSERT_TRUE(pane.wait_for("Entries [1/3]")) << pane.screen_text();

  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("Copied api_key for api")) << pane.screen_text();
  EXPECT_EQ(clipboard(), "AKIA-1");
  // The timed clear, seen in the status line.
  ASSERT_TRUE(pane.wait_for("Clipboard cleared")) << pane.screen_text();
  EXPECT_EQ(clipboard(), "");

  pane.keys({"j", "Enter"});
  ASSERT_TRUE(pane.wait_for("Copied a for letters")) << pane.screen_text();
  EXPECT_EQ(clipboard(), "ay");
  pane.keys({"j", "Enter"});
  ASSERT_TRUE(pane.wait_for("no fields found in entry")) << pane.screen_text();

  // Lengths outside 1..512 keep the input open; a fifth digit is not typed.
  pane.keys({"g"});
  ASSERT_TRUE(pane.wait_for("length:  s: symbols [on]")) << pane.screen_text();
  for (const char* bad : {"0", "513", "x"}) {
    pane.type(bad);
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for("Invalid length (1-512)")) << bad << "\n" << pane.screen_text();
    ASSERT_TRUE(pane.wait_for(std::string("length: ") + bad)) << bad;
    for (std::size_t i = 0; i < std::string_view(bad).size(); ++i) pane.keys({"BSpace"});
  }
  pane.type("12345");
  ASSERT_TRUE(pane.wait_for("length: 1234 s: symbols [on]")) << pane.screen_text();
  pane.keys({"BSpace", "BSpace", "BSpace", "BSpace", "s"});
  ASSERT_TRUE(pane.wait_for("length:  s: symbols [off]")) << pane.screen_text();
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("Generated password copied to clipboard")) << pane.screen_text();
  std::string generated = clipboard();
  EXPECT_EQ(generated.size(), 20u) << "an empty length means 20";
  for (char c : generated) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << generated;
  EXPECT_EQ(pane.screen_text().find(generated), std::string::npos);

  // Quitting clears what the UI still owns.
  quit(pane);
  EXPECT_EQ(clipboard(), "");
}

TEST_F(UiInTerminal, CopiesIntoARealXClipboardAndClearsIt) {
  if (run_program({"sh", "-c", "command -v Xvfb && command -v xclip"}).exit_status != 0) {
    GTEST_SKIP() << "Xvfb or xclip is not installed (scripts/setup installs them)";
  }
  write_file(v_.at("config.yaml"),
             "vault:\n  pseudonymize_paths: false\nclipboard:\n  auto_clear_duration: 2\n");
  v_.put("github", R"({"data":{"password":"hunter2"}})");
  TempDir x;
  // An X server of its own for the run, its display number chosen by the server.
  write_file(x / "run",
             "#!/bin/sh\nXvfb -displayfd 3 -nolisten tcp 3>\"$XDIR/display\" 2>/dev/null &\n"
             "xpid=$!\ni=0\nwhile [ ! -s \"$XDIR/display\" ] && [ $i -lt 600 ]; do sleep 0.1; "
             "i=$((i+1)); done\nDISPLAY=:$(cat \"$XDIR/display\")\nexport DISPLAY\n"
             "\"$@\"\nstatus=$?\nkill $xpid\nexit $status\n");
  fs::permissions(x / "run", fs::perms::owner_all);
  std::vector<std::string> env = {"HOME=" + v_.home().home().string(),
                                  "XDIR=" + x.path().string(),
                                  "QUILLBOX_PASSPHRASE=" + std::string(kSealedVaultPassphrase),
                                  "QUILLBOX_ALLOW_ENV_PASSPHRASE=1",
                                  "QUILLBOX_NO_ENV_WARNING=1",
                                  "QUILLBOX_TEST_KEYRING=memory"};
  TmuxPane pane({(x / "run").string(), QUILLBOX_BINARY, "ui"}, env, 200, 30);
  ASSERT_TRUE(pane.wait_for("password: \u2022\u2022\u2022\u2022")) << pane.screen_text();
  auto paste = [&] {
    std::string display = ":" + read_file(x / "display");
    while (!display.empty() && display.back() == '\n') display.pop_back();
    return run_program({"env", "DISPLAY=" + display, "xclip", "-out", "-selection", "clipboard"})
        .out;
  };
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("Copied password for github")) << pane.screen_text();
  EXPECT_EQ(paste(), "hunter2");
  ASSERT_TRUE(pane.wait_for("Clipboard cleared")) << pane.screen_text();
  EXPECT_EQ(paste(), "");
  quit(pane);
}

class UiWithApproval : public UiInTerminal {
 protected:
  UiWithApproval()
      : UiInTerminal(std::string("vault:\n  pseudonymize_paths: false\n") +
                     std::string(kRequired)) {}
};

TEST_F(UiWithApproval, RevealAndCopyAskForThePassphraseAndARefusalShowsNothing) {
  v_.put("github", R"({"data":{"password":"hunter2"}})");
  TmuxPane pane = start({}, false);
  ASSERT_TRUE(pane.wait_for("password: \u2022\u2022\u2022\u2022")) << pane.screen_text();

  pane.keys({"r"});
  ASSERT_TRUE(pane.wait_for("Vault passphrase:")) << pane.screen_text();
  pane.type(std::string(kSealedVaultPassphrase));
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("password: hunter2")) << pane.screen_text();
  pane.keys({"r"});
  ASSERT_TRUE(pane.wait_for("password: \u2022\u2022\u2022\u2022"));

  // A wrong passphrase: neither the panel nor the clipboard gets the value.
  for (const char* key : {"r", "Enter"}) {
    pane.keys({key});
    ASSERT_TRUE(pane.wait_for("Vault passphrase:")) << key << "\n" << pane.screen_text();
    pane.type("wrong passphrase");
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for("denied")) << key << "\n" << pane.screen_text();
    EXPECT_EQ(pane.screen_text().find("hunter2"), std::string::npos) << key;
    EXPECT_EQ(clipboard(), "<never copied>") << key;
  }

  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("Vault passphrase:")) << pane.screen_text();
  pane.type(std::string(kSealedVaultPassphrase));
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("Copied password for github")) << pane.screen_text();
  EXPECT_EQ(clipboard(), "hunter2");
  quit(pane);
}

TEST_F(UiInTerminal, DeletesAfterConfirmationAndCommitsIt) {
  v_.put("github", R"({"data":{"password":"hunter2"}})");
  v_.put("gitlab", R"({"data":{"password":"hunter3"}})");
  RunResult init = run_program({"git", "init", "-q", v_.root().string()});
  ASSERT_EQ(init.exit_status, 0) << init.err;
  TmuxPane pane = start();
  ASSERT_TRUE(pane.wait_for("Entries [1/2]")) << pane.screen_text();

  pane.keys({"End", "d"});
  ASSERT_TRUE(pane.wait_for("Delete gitlab? y/N")) << pane.screen_text();
  pane.keys({"n"});
  ASSERT_TRUE(pane.wait_for("Canceled"));
  EXPECT_TRUE(stored(v_, "gitlab"));

  pane.keys({"d"});
  ASSERT_TRUE(pane.wait_for("Delete gitlab? y/N"));
  pane.keys({"Y"});
  ASSERT_TRUE(pane.wait_for("Deleted gitlab")) << pane.screen_text();
  EXPECT_TRUE(pane.wait_for("Entries [1/1]")) << "the selection moves to the new last row";
  EXPECT_FALSE(stored(v_, "gitlab"));
  EXPECT_TRUE(stored(v_, "github"));
  RunResult log = run_program({"git", "-C", v_.root().string(), "log", "--format=%s"});
  EXPECT_EQ(log.out, "Delete gitlab\n") << log.err;
  quit(pane);
}

TEST_F(UiInTerminal, AddsAndEditsThroughTheEditor) {
  v_.put("github", R"({"data":{"password":"old-value"}})");
  // The editor: fills the new entry's empty password, or changes the old one.
  write_file(bin_ / "editor",
             "#!/bin/sh\nsed -i -e 's/\"password\": \"\"/\"password\": \"typed-in-editor\"/' "
             "-e 's/old-value/new-value/' \"$1\"\n");
  fs::permissions(bin_ / "editor", fs::perms::owner_all);
  TmuxPane pane = start({"EDITOR=" + (bin_ / "editor").string()});
  ASSERT_TRUE(pane.wait_for("Entries [1/1]")) << pane.screen_text();

  pane.keys({"a", "Enter"});
  ASSERT_TRUE(pane.wait_for("Path cannot be empty")) << pane.screen_text();
  pane.type("  new/site ");
  ASSERT_TRUE(pane.wait_for("a:   new/site")) << pane.screen_text();
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("Added new/site")) << pane.screen_text();
  EXPECT_TRUE(pane.wait_for("> new/site")) << "the new entry is selected";
  EXPECT_EQ(stored_field(v_, "new/site", "password"), "typed-in-editor");

  // Adding a name that exists opens no editor and changes nothing.
  pane.keys({"a"});
  pane.type("github");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("Add failed: entry already exists: github")) << pane.screen_text();
  EXPECT_EQ(stored_field(v_, "github", "password"), "old-value");

  pane.keys({"Home", "e"});
  ASSERT_TRUE(pane.wait_for("Edit github? y/N")) << pane.screen_text();
  pane.keys({"y"});
  ASSERT_TRUE(pane.wait_for("Updated github")) << pane.screen_text();
  EXPECT_EQ(stored_field(v_, "github", "password"), "new-value");
  quit(pane);
}

TEST_F(UiInTerminal, KeysAndSignalsEndItWithTheTerminalRestored) {
  v_.put("github", R"({"data":{"password":"hunter2"}})");
  struct Case {
    const char* name;
    const char* key;  // typed, or nothing when a signal is sent
    int signal;
    int status;
    const char* shown;
  } const cases[] = {
      {"q", "q", 0, 0, ""},
      {"ctrl+c", "C-c", 0, 0, ""},
      {"ctrl+c while filtering", nullptr, 0, 0, ""},
      {"SIGTERM", nullptr, SIGTERM, 0, ""},
      {"SIGINT", nullptr, SIGINT, 1,
       "Error: ui failed: program was killed: program was interrupted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmuxPane pane = start();
    ASSERT_TRUE(pane.wait_for("Entries [1/1]")) << pane.screen_text();
    if (c.key != nullptr) {
      pane.keys({c.key});
    } else if (c.signal == 0) {
      pane.keys({"/", "q", "C-c"});
    } else {
      int pid = pane.program_pid();
      ASSERT_GT(pid, 0);
      ::kill(pid, c.signal);
    }
    EXPECT_EQ(pane.wait_exit(), c.status) << pane.screen_text();
    EXPECT_NE(pane.screen_text().find(c.shown), std::string::npos) << pane.screen_text();
    EXPECT_EQ(pane.screen_text().find("Error:"), pane.screen_text().rfind("Error:"))
        << "one error line";
    EXPECT_EQ(pane.screen_text().find("Entries ["), std::string::npos) << "main screen back";
    EXPECT_EQ(pane.stty_after(), pane.stty_before());
  }
}

TEST_F(UiInTerminal, TheTerminalReceivesNoSequenceAnEntryHolds) {
  v_.put("evil", R"({"data":{"password":"\u001b[5;5HMOVED\u001b]2;PWNED\u0007"}})");
  std::vector<std::string> argv = {"env",
                                   "-i",
                                   "HOME=" + v_.home().home().string(),
                                   "PATH=/usr/bin:/bin",
                                   "QUILLBOX_PASSPHRASE=" + std::string(kSealedVaultPassphrase),
                                   "QUILLBOX_ALLOW_ENV_PASSPHRASE=1",
                                   "QUILLBOX_NO_ENV_WARNING=1",
                                   "QUILLBOX_TEST_KEYRING=memory",
                                   QUILLBOX_BINARY,
                                   "ui"};
  RunResult ran = run_in_pty(argv, {{"password: \u2022\u2022\u2022\u2022", "r"}, {"MOVED", "q"}});
  EXPECT_EQ(ran.exit_status, 0);
  EXPECT_NE(ran.out.find("password: MOVED"), std::string::npos);
  EXPECT_EQ(ran.out.find("PWNED"), std::string::npos);
  EXPECT_EQ(ran.out.find("\x1b[5;5H"), std::string::npos);
}

TEST_F(UiInTerminal, NeedsATerminalOnlyAfterTheVaultOpened) {
  RunResult piped = v_.run({"ui"});
  EXPECT_EQ(piped.exit_status, 1);
  EXPECT_EQ(piped.err, "Error: ui requires an interactive terminal\n");
  // A locked vault fails first, with the unlock's error.
  RunResult locked = v_.home().run({"ui"}, {"QUILLBOX_NO_PIPE_WARNING=1"}, "");
  EXPECT_NE(locked.exit_status, 0);
  EXPECT_EQ(locked.err.find("interactive terminal"), std::string::npos) << locked.err;
}

TEST_F(UiInTerminal, PrintsTheKeyTableWithAndWithoutATerminal) {
  RunResult plain = v_.home().run({"ui", "--print-keybindings"}, {}, "");
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  std::string expected = "Key" + std::string(11, ' ') + "  Action" + std::string(32, ' ') + "\n" +
                         std::string(14, '-') + "  " + std::string(38, '-') + "\n" +
                         "\u2191/\u2193 or k/j      Move selection" + std::string(24, ' ') + "\n";
  EXPECT_TRUE(plain.out.starts_with(expected)) << plain.out;
  EXPECT_NE(plain.out.find("q or Ctrl+C     Quit the TUI"), std::string::npos);
  EXPECT_EQ(std::count(plain.out.begin(), plain.out.end(), '\n'), 13);

  TmuxPane narrow({QUILLBOX_BINARY, "ui", "--print-keybindings"},
                  {"HOME=" + v_.home().home().string()}, 20, 20);
  EXPECT_EQ(narrow.wait_exit(), 0);
  std::vector<std::string> lines = narrow.screen();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Key       Action");
  EXPECT_EQ(lines[1], "--------  --------");
  EXPECT_EQ(lines[3], "Enter     Copy se\u2026");
}

}  // namespace
}  // namespace quillbox::test
