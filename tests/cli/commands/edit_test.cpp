// `edit` end to end with editors that are small shell scripts: what a save writes, what every
// failure leaves, the change made by someone else meanwhile, the editor's choice, its
// environment and the temporary file's life.
#include "cli/commands/edit.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/background_command.hpp"
#include "testing/cli_entries.hpp"
#include "testing/cli_vault.hpp"
#include "testing/fixed_environment.hpp"

namespace quillbox::test {
namespace {

std::string error_line(std::string_view message) { return "Error: " + std::string(message) + "\n"; }

class EditCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    vault_.write_entry("site", R"({"data":{"password":"old-secret","url":"https://x"}})");
  }
  // An executable script in the test's home; $1 is the file to edit.
  std::string editor(const std::string& name, const std::string& body) {
    std::filesystem::path path = vault_.home().home() / name;
    write_file(path, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }
  RunResult edit(const std::string& editor_path, std::vector<std::string> words = {"edit", "site"},
                 std::vector<std::string> env = {}) {
    env.insert(env.begin(), "XDG_RUNTIME_DIR");
    env.push_back("EDITOR=" + editor_path);
    env.push_back("TMPDIR=" + tmp_.string());
    for (const std::string& var : CliVault::passphrase_env(kVaultPassphrase)) env.push_back(var);
    return vault_.run(words, {}, env);
  }
  bool temp_dir_empty() const { return std::filesystem::is_empty(tmp_); }

  CliVault vault_;
  std::filesystem::path tmp_ = [this] {
    std::filesystem::path dir = vault_.home().home() / "tmp";
    std::filesystem::create_directory(dir);
    return dir;
  }();
};

TEST_F(EditCommand, ASaveWritesTheEditedEntry) {
  const std::string log = (vault_.home().home() / "seen").string();
  std::string script = editor(
      "ed.sh", "stat -c %a \"$1\" > " + log + "; env >> " + log + "; echo \"$1\" >> " + log +
                   "\nsed -i -e 's/old-secret/new-secret/' -e 's/^{$/{\"path\": \"elsewhere\",/' "
                   "\"$1\"");
  RunResult run = edit(script, {"edit", "site"}, {"QUILLBOX_SECRET_LEAK=1"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "Entry updated: site\n");
  EXPECT_EQ(stored_data(vault_, "site"), R"({"password":"new-secret","url":"https://x"})");
  EXPECT_FALSE(stored_entry(vault_, "elsewhere").has_value());  // "path" renames nothing

  std::string seen = read_file(log);
  EXPECT_TRUE(seen.starts_with("600\n")) << seen;
  EXPECT_NE(seen.find("\nPATH="), std::string::npos) << seen;
  EXPECT_EQ(seen.find("QUILLBOX_"), std::string::npos) << seen;  // only allow-listed variables
  EXPECT_NE(seen.find(tmp_.string() + "/quillbox-edit-"), std::string::npos) << seen;
  EXPECT_TRUE(temp_dir_empty());

  RunResult log_run = run_program({"git", "-C", vault_.dir().string(), "log", "-1", "--format=%s"});
  EXPECT_EQ(log_run.out, "Edit site\n");
}

TEST_F(EditCommand, TheDocumentIsTheIndentedEntry) {
  const std::string copy = (vault_.home().home() / "copy.json").string();
  RunResult run = edit(editor("copy.sh", "cp \"$1\" " + copy));
  ASSERT_EQ(run.exit_status, 0) << run.err;
  std::string document = read_file(copy);
  EXPECT_TRUE(
      document.starts_with("{\n  \"data\": {\n    \"password\": "
                           "\"old-secret\",\n    \"url\": \"https://x\"\n  },\n  "
                           "\"meta\": {\n"))
      << document;
  EXPECT_TRUE(document.ends_with("}\n")) << document;
}

TEST_F(EditCommand, FailuresWriteNothingAndLeaveNoFile) {
  const std::string before = stored_data(vault_, "site");
  struct Case {
    const char* name;
    std::string body;
    std::string err;
  } const cases[] = {
      {"emptied", ": > \"$1\"", error_line("empty file, changes discarded")},
      {"only blanks", "printf ' \\n\\t\\r\\n' > \"$1\"",
       error_line("empty file, changes discarded")},
      {"not JSON", "echo '{\"data\":' > \"$1\"", ""},
      {"editor fails", "exit 3", error_line("editor failed: exit status: 3")},
      {"editor killed", "kill -9 $$", error_line("editor failed: signal: 9 (SIGKILL)")},
      {"file removed", "rm \"$1\"", error_line("read edited file: file not found")},
  };
  for (const Case& c : cases) {
    RunResult run = edit(editor("fail.sh", c.body));
    EXPECT_EQ(run.exit_status, 1) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    if (c.err.empty()) {
      EXPECT_TRUE(run.err.starts_with("Error: invalid JSON: ")) << c.name << ": " << run.err;
      EXPECT_NE(run.err.find(" at line "), std::string::npos) << c.name << ": " << run.err;
    } else {
      EXPECT_EQ(run.err, c.err) << c.name;
    }
    EXPECT_EQ(stored_data(vault_, "site"), before) << c.name;
    EXPECT_TRUE(temp_dir_empty()) << c.name;
  }
}

TEST_F(EditCommand, AChangeMadeMeanwhileWins) {
  // The editor sets the entry through another run of the program before saving its own text.
  std::string other = std::string("env QUILLBOX_VAULT=") + vault_.dir().string() +
                      " QUILLBOX_PASSPHRASE='" + std::string(kVaultPassphrase) +
                      "' QUILLBOX_ALLOW_ENV_PASSPHRASE=1 QUILLBOX_TEST_KEYRING=memory " +
                      QUILLBOX_BINARY + " --quiet set site.url --value https://other";
  RunResult run = edit(editor("race.sh", other + "\nsed -i 's/old-secret/mine/' \"$1\""));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err,
            error_line("entry_changed: site was modified while the editor was open; nothing "
                       "was written"));
  EXPECT_EQ(stored_data(vault_, "site"), R"({"password":"old-secret","url":"https://other"})");
  EXPECT_TRUE(temp_dir_empty());
}

TEST_F(EditCommand, MissingEntryAndEditorChoice) {
  std::string keep = editor("keep.sh", "exit 0");
  RunResult run = edit(keep, {"edit", "nobody"});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.err, error_line("nobody: entry not found") +
                         "Try: quillbox list to browse entries, or quillbox find <term> to search "
                         "by keyword.\n");

  run = edit(keep, {"edit", "site", "--editor", "no-such-editor-here"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, error_line("editor no-such-editor-here not found in PATH"));
  // $EDITOR is one program name, never split into words.
  run = edit(keep + " -w");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, error_line("editor " + keep + " -w not found in PATH"));
  EXPECT_TRUE(temp_dir_empty());
}

// A hangup or a stop while the editor is open ends the command as the signal would, and the
// decrypted entry goes with it; the file lies in $XDG_RUNTIME_DIR when there is one.
TEST_F(EditCommand, ASignalWhileTheEditorIsOpenRemovesTheFile) {
  namespace fs = std::filesystem;
  using namespace std::chrono_literals;
  const std::string before = stored_data(vault_, "site");
  fs::path runtime = vault_.home().home() / "run";
  fs::create_directory(runtime);
  fs::path opened = vault_.home().home() / "opened";
  fs::path editor_pid = vault_.home().home() / "editor.pid";
  std::string waits = editor("wait.sh", "echo $$ > '" + editor_pid.string() + "'\necho \"$1\" > '" +
                                            opened.string() + "'\nwhile :; do sleep 0.05; done");
  for (int signal : {SIGHUP, SIGTERM}) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;  // ignored from the start, as under nohup
    fs::remove(opened);
    std::vector<std::string> env = {"EDITOR=" + waits, "TMPDIR=" + tmp_.string(),
                                    "XDG_RUNTIME_DIR=" + runtime.string()};
    for (const std::string& var : CliVault::passphrase_env(kVaultPassphrase)) env.push_back(var);
    Background run(vault_, {"edit", "site"}, env);
    std::string path;
    for (int i = 0; i < 500 && path.empty(); ++i) {
      if (fs::exists(opened)) path = read_file(opened);
      if (!path.empty() && path.back() == '\n') {
        path.pop_back();
      } else {
        path.clear();
        std::this_thread::sleep_for(20ms);
      }
    }
    ASSERT_FALSE(path.empty()) << run.stderr_text();
    EXPECT_TRUE(path.starts_with(runtime.string() + "/quillbox-edit-")) << path;
    EXPECT_TRUE(fs::exists(path)) << path;

    run.signal(signal);
    int status = run.wait_exit(10s);
    ::kill(std::stoi(read_file(editor_pid)), SIGKILL);
    ASSERT_NE(status, -1) << "still running";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::is_empty(runtime));
    EXPECT_TRUE(temp_dir_empty());
    EXPECT_EQ(stored_data(vault_, "site"), before);
  }
}

TEST(ResolveEditor, OptionThenEditorThenTheFallbacks) {
  TempDir bin;
  for (const char* name : {"vi", "nano", "plain"}) {
    write_file(bin / name, "#!/bin/sh\n");
    std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
  }
  write_file(bin / "vim", "not executable");
  std::string path = "/nonexistent::" + bin.path().string();
  struct Case {
    const char* name;
    std::optional<std::string> option;
    std::vector<std::pair<std::string, std::string>> env;
    std::string result;  // the editor, or the error
  } const cases[] = {
      {"option", "plain", {{"PATH", path}, {"EDITOR", "vi"}}, (bin / "plain").string()},
      {"editor variable", std::nullopt, {{"PATH", path}, {"EDITOR", "vi"}}, (bin / "vi").string()},
      {"first executable fallback by name", std::nullopt, {{"PATH", path}}, "nano"},
      {"empty EDITOR counts as unset", std::nullopt, {{"PATH", path}, {"EDITOR", ""}}, "nano"},
      {"EDITOR not UTF-8",
       std::nullopt,
       {{"PATH", path}, {"EDITOR", "\xff"}},
       "EDITOR must be valid UTF-8"},
      {"no PATH",
       std::nullopt,
       {},
       "no editor found on PATH (tried [\"vim\", \"nano\", \"vi\"]); set $EDITOR to a valid "
       "editor"},
      {"a path is tested as it is", (bin / "vi").string(), {}, (bin / "vi").string()},
  };
  for (const Case& c : cases) {
    FixedEnvironment env;
    for (const auto& [name, value] : c.env) env.set(name, value);
    auto editor = cli::resolve_editor(c.option, env);
    EXPECT_EQ(editor ? *editor : editor.error(), c.result) << c.name;
  }
}

}  // namespace
}  // namespace quillbox::test
