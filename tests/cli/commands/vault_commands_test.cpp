// init, unlock and lock end to end: the built binary in a home of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/config_read.hpp"
#include "store/vault/generation_marker.hpp"
#include "sync/git/vault_git_files.hpp"
#include "testing/cli_vault.hpp"
#include "testing/command_lines.hpp"
#include "testing/pty.hpp"
#include "testing/quillbox_home.hpp"

namespace quillbox::test {
namespace {

namespace fs = std::filesystem;

std::string stderr_line(const std::string& line) { return line + "\n"; }

const std::string kQuickStart = "Run 'quillbox init' for a quick start.\n";
const std::string kUnlockLine =
    "Unlock with 'quillbox unlock'. For non-interactive use, set QUILLBOX_PASSPHRASE together "
    "with QUILLBOX_ALLOW_ENV_PASSPHRASE=1 (or security.allow_env_passphrase: true in "
    "config.yaml) \u2014 the passphrase variable alone is ignored.\n";
const std::string kMemoryOnly =
    "Error: session cache is memory-only; 'quillbox unlock' cannot unlock future serve "
    "processes. Start serve with QUILLBOX_PASSPHRASE or run a Secret Service keyring (GNOME "
    "Keyring or KWallet) in this session\n" +
    kUnlockLine;

TEST(InitCommand, CreatesAVaultThatTheOtherCommandsOpen) {
  CliVault vault;
  const fs::path& dir = vault.dir();
  crypto::IdentityList identity = vault.identity();
  std::string recipient = crypto::identity_to_recipient(identity);
  EXPECT_TRUE(recipient.starts_with("age1pq1"));
  EXPECT_EQ(vault.init_output(),
            "Vault initialized at " + dir.string() + "\nPublic key: " + recipient + "\n");

  EXPECT_EQ(names_in(dir), (std::set<std::string>{".git", ".gitignore", ".lock", ".quillbox-zell",
                                                  "config.yaml", "entries", "identity.age"}));
  EXPECT_EQ(file_mode(dir), 0700u);
  EXPECT_EQ(file_mode(dir / "entries"), 0700u);
  EXPECT_EQ(file_mode(dir / "config.yaml"), 0600u);
  EXPECT_EQ(file_mode(dir / "identity.age"), 0600u);
  EXPECT_NE(read_file(dir / "identity.age").find("-> argon2id"), std::string::npos);
  EXPECT_EQ(read_file(dir / ".gitignore"), sync::kVaultGitignoreTemplate);
  EXPECT_EQ(store::marker_valid_at_path(dir.string()).value_or(false), true);

  // The default configuration with the one "cli" agent, git without auto-pull and the vault
  // section's two switches.
  EXPECT_EQ(read_file(dir / "config.yaml"),
            "agents:\n    cli:\n        allowedPaths:\n            - '*'\n        canWrite: true\n"
            "        exposeValueTools: false\nvault:\n    authMethod: passphrase\n"
            "    search_index: true\n    auto_heal_zero_key: true\n    format_version: 2\ngit:\n"
            "    commit_template: Update from Orvanel Vault\n    auto_push: true\n"
            "    auto_pull: false\nvaultDir: " +
                dir.string() +
                "\ndefaultAgent: cli\nsessionTimeout: 15m0s\nsessionMaxLifetime: 8h0m0s\n"
                "authMethod: passphrase\n");
  auto config = core::load_config((dir / "config.yaml").string());
  ASSERT_TRUE(config.has_value()) << config.error().message();
  EXPECT_EQ(config->default_agent, "cli");

  // The vault the other commands open: verify unlocks it with the passphrase.
  RunResult verified = vault.run_unlocked({"verify"});
  EXPECT_EQ(verified.exit_status, 0) << verified.err;
  EXPECT_EQ(verified.err,
            "No manifest found. Run `quillbox verify --rebuild` to create one from on-disk "
            "entries.\n");
}

TEST(InitCommand, X25519IdentityWhenAsked) {
  CliVault vault({"--recipient-type", "x25519"});
  std::string recipient = crypto::identity_to_recipient(vault.identity());
  EXPECT_TRUE(recipient.starts_with("age1") && !recipient.starts_with("age1pq1")) << recipient;
  EXPECT_NE(vault.init_output().find("Public key: " + recipient + "\n"), std::string::npos);
}

struct InitCase {
  const char* name;
  std::vector<std::string> words;  // after "init DIR"
  std::vector<std::string> env;
  std::string input;
  int status;
  std::string err;  // "{dir}" stands for the vault directory
  bool initialized;
  std::function<void(const fs::path&)> prepare = [](const fs::path&) {};
};

std::string with_dir(std::string text, const fs::path& dir) {
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) {
    text.replace(at, 5, dir.string());
  }
  return text;
}

// On a terminal the new passphrase is asked twice: a typo in one of them creates nothing.
TEST(InitCommand, OnATerminalThePassphraseIsConfirmed) {
  QuillboxHome home;
  const fs::path dir = home.home() / "v";
  const std::vector<std::string> argv = {"env",
                                         "-i",
                                         "HOME=" + home.home().string(),
                                         "PATH=/usr/bin:/bin",
                                         "QUILLBOX_TEST_KEYRING=memory",
                                         QUILLBOX_BINARY,
                                         "--vault",
                                         dir.string(),
                                         "init"};
  const std::string passphrase = "correct horse battery";

  RunResult typo = run_in_pty(argv, {{"Enter passphrase: ", passphrase + "\n"},
                                     {"Confirm passphrase: ", passphrase + "x\n"}});
  EXPECT_NE(typo.exit_status, 0) << typo.out;
  EXPECT_NE(typo.out.find("Error: passphrases do not match"), std::string::npos) << typo.out;
  EXPECT_FALSE(fs::exists(dir / "config.yaml"));
  EXPECT_FALSE(fs::exists(dir / "identity.age"));

  RunResult same = run_in_pty(argv, {{"Enter passphrase: ", passphrase + "\n"},
                                     {"Confirm passphrase: ", passphrase + "\n"}});
  ASSERT_EQ(same.exit_status, 0) << same.out;
  EXPECT_NE(same.out.find("Vault initialized at " + dir.string()), std::string::npos) << same.out;
  // The passphrase typed twice is the one that opens the vault.
  RunResult verified =
      home.run({"--vault", dir.string(), "verify"},
               {"QUILLBOX_PASSPHRASE=" + passphrase, "QUILLBOX_ALLOW_ENV_PASSPHRASE=1"});
  EXPECT_EQ(verified.exit_status, 0) << verified.err;
}

TEST(InitCommand, ChecksComeBeforeAnythingIsMade) {
  const std::vector<std::string> allowed = CliVault::passphrase_env(kVaultPassphrase);
  const std::string env_refused =
      "Error: environment passphrase is disabled; opt in with QUILLBOX_ALLOW_ENV_PASSPHRASE=1\n";
  auto touch = [](const char* name) {
    return [name](const fs::path& dir) {
      fs::create_directories(dir);
      write_file(dir / name, "");
    };
  };
  const InitCase cases[] = {
      // The parser knows the three types, in lower case.
      {"recipient type is case sensitive",
       {"--recipient-type", "Hybrid"},
       allowed,
       "",
       1,
       "Error: invalid value 'Hybrid' for '--recipient-type <RECIPIENT_TYPE>': expected one of "
       "hybrid, mlkem768x25519, x25519\n",
       false},
      {"touchid refused",
       {"--auth", "touchid"},
       allowed,
       "",
       1,
       "Error: Touch ID unlock is not yet integrated in the Zell CLI\n",
       false},
      {"empty auth refused",
       {"--auth="},
       allowed,
       "",
       1,
       "Error: Touch ID unlock is not yet integrated in the Zell CLI\n",
       false},
      {"auth folded", {"--auth", "PASSPHRASE"}, allowed, "", 0, "", true},
      {"ask asks nothing more", {"--auth", "Ask"}, allowed, "", 0, "", true},
      {"environment not allowed",
       {},
       {"QUILLBOX_PASSPHRASE=correct horse battery"},
       "",
       1,
       env_refused,
       false},
      {"allow switch is case sensitive",
       {},
       {"QUILLBOX_PASSPHRASE=correct horse battery", "QUILLBOX_ALLOW_ENV_PASSPHRASE=TRUE"},
       "",
       1,
       env_refused,
       false},
      {"empty variable prompts",
       {},
       {"QUILLBOX_PASSPHRASE=", "QUILLBOX_NO_PIPE_WARNING=1"},
       "correct horse battery\n",
       0,
       "Enter passphrase: ",
       true},
      {"eleven bytes",
       {},
       CliVault::passphrase_env("eleven char"),
       "",
       1,
       "Error: passphrase must be at least 12 characters\n",
       false},
      {"twelve bytes in six characters",
       {},
       CliVault::passphrase_env("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"),
       "",
       0,
       "",
       true},
      {"prompt at end of input",
       {},
       {"QUILLBOX_NO_PIPE_WARNING=1"},
       "",
       1,
       "Enter passphrase: Error: read Enter passphrase: EOF\n",
       false},
      {"config.yaml present",
       {},
       allowed,
       "",
       1,
       "Error: vault already initialized at {dir}\n",
       false,
       touch("config.yaml")},
      {"recipients.txt present",
       {},
       allowed,
       "",
       1,
       "Error: vault already initialized at {dir}\n",
       false,
       touch("recipients.txt")},
      {"empty entries directory",
       {},
       allowed,
       "",
       0,
       "",
       true,
       [](const fs::path& dir) { fs::create_directories(dir / "entries"); }},
      {"quiet", {"--quiet"}, allowed, "", 0, "", true},
  };
  for (const InitCase& c : cases) {
    QuillboxHome home;
    fs::path dir = home.home() / "vault";
    c.prepare(dir);
    std::vector<std::string> words = {"init", dir.string()};
    words.insert(words.end(), c.words.begin(), c.words.end());
    RunResult r = home.run(words, c.env, c.input);
    EXPECT_EQ(r.exit_status, c.status) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err, with_dir(c.err, dir)) << c.name;
    bool quiet = std::find(c.words.begin(), c.words.end(), "--quiet") != c.words.end();
    EXPECT_EQ(r.out.empty(), !c.initialized || quiet) << c.name;
    EXPECT_EQ(fs::exists(dir / "identity.age"), c.initialized) << c.name;
  }
}

TEST(InitCommand, VaultDirectoryChoice) {
  QuillboxHome home;
  const std::vector<std::string> allowed = CliVault::passphrase_env(kVaultPassphrase);
  // --vault, made absolute against the working directory.
  fs::create_directories(home.home() / "work");
  RunResult relative = run_program(
      {"sh", "-c", "cd \"$0\" && exec \"$1\" --vault sub/v init", (home.home() / "work").string(),
       QUILLBOX_BINARY},
      "", {"HOME=" + home.home().string(), "QUILLBOX_TEST_KEYRING=memory", allowed[0], allowed[1]});
  EXPECT_EQ(relative.exit_status, 0) << relative.err;
  EXPECT_TRUE(relative.out.starts_with("Vault initialized at " +
                                       (home.home() / "work/sub/v").string() + "\n"));
  // Nothing named: the default vault directory; a second init is refused.
  RunResult first = home.run({"init"}, allowed);
  EXPECT_EQ(first.exit_status, 0) << first.err;
  EXPECT_TRUE(fs::exists(home.default_vault() / "identity.age"));
  RunResult second = home.run({"init"}, allowed);
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_EQ(second.err,
            "Error: vault already initialized at " + home.default_vault().string() + "\n");
  // The canonical agent vault is no main vault.
  RunResult kind = home.run(
      {"init", (home.home() / ".quillbox-agent").string(), "--vault-kind", "main"}, allowed);
  EXPECT_EQ(kind.exit_status, 1);
  EXPECT_EQ(kind.err,
            "Error: --vault-kind main is refused on the canonical agent vault "
            "(~/.quillbox-agent)\n");
}

// With the keyring in memory (headless), a session cannot outlive the unlocking process.
// A mistyped passphrase reads as one wherever it is given, and leaves the identity file as it
// was (the zero-key recovery has nothing to heal in a vault made by init).
TEST(WrongPassphrase, EveryCommandSaysThePassphraseIsIncorrect) {
  CliVault vault;
  const std::string identity = read_file(vault.at("identity.age"));
  const std::string wrong = "Error: open vault: load identity: incorrect passphrase\n";
  const std::vector<std::string> env_wrong = CliVault::passphrase_env("not the passphrase");
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string input;
    std::vector<std::string> env;
  } const cases[] = {
      {"unlock, typed", {"unlock"}, "not the passphrase\n", {}},
      {"get, from the environment", {"get", "x"}, "", env_wrong},
      {"list, from the environment", {"list"}, "", env_wrong},
  };
  for (const Case& c : cases) {
    RunResult run = vault.run(c.words, c.input, c.env);
    EXPECT_EQ(run.exit_status, 1) << c.name << ": " << run.err;
    EXPECT_TRUE(run.err.ends_with(wrong)) << c.name << ": " << run.err;
    EXPECT_EQ(run.err.find("zero-key"), std::string::npos) << c.name << ": " << run.err;
  }
  EXPECT_EQ(read_file(vault.at("identity.age")), identity);
  EXPECT_FALSE(fs::exists(vault.at("identity.age.bak")));
}

TEST(UnlockCommand, WithoutASharedKeyring) {
  CliVault vault;
  const std::string passphrase = std::string(kVaultPassphrase) + "\n";
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string input;
    std::vector<std::string> env;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"passphrase checked, then refused",
       {"unlock"},
       passphrase,
       {},
       4,
       "Passphrase: " + kMemoryOnly},
      {"ttl noted",
       {"unlock", "--ttl", "30m"},
       passphrase,
       {},
       4,
       "note: the session maximum is fixed at 8h0m0s with no idle lock (D8); --ttl is ignored\n"
       "Passphrase: " +
           kMemoryOnly},
      {"zero ttl counts as none",
       {"unlock", "--ttl", "0s"},
       passphrase,
       {},
       4,
       "Passphrase: " + kMemoryOnly},
      // The usage check refuses the value before the command runs.
      {"bad ttl before the prompt",
       {"unlock", "--ttl", "abc"},
       passphrase,
       {},
       1,
       stderr_line("Error: invalid argument \"abc\" for \"--ttl\" flag: time: invalid duration "
                   "\"abc\"")},
      {"wrong passphrase",
       {"unlock"},
       "not the passphrase\n",
       {},
       1,
       "Passphrase: Error: open vault: load identity: incorrect passphrase\n"},
      {"environment passphrase",
       {"unlock"},
       "",
       CliVault::passphrase_env(kVaultPassphrase),
       4,
       kMemoryOnly},
      {"no input",
       {"unlock"},
       "",
       {},
       4,
       "Passphrase: " + stderr_line("Error: read passphrase: read Passphrase: EOF") + kUnlockLine},
      {"check without a session",
       {"unlock", "--check"},
       "",
       {},
       4,
       "Error: no active session: vault locked\n" + kUnlockLine},
      {"lock", {"lock"}, "", {}, 0, "Vault locked\n"},
      {"lock again", {"lock"}, "", {}, 0, "Vault locked\n"},
      {"lock quietly", {"--quiet", "lock"}, "", {}, 0, ""},
  };
  for (const Case& c : cases) {
    RunResult r = vault.run(c.words, c.input, c.env);
    EXPECT_EQ(r.exit_status, c.status) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
  }
}

TEST(UnlockCommand, UninitialisedVault) {
  QuillboxHome home;
  std::string missing = (home.home() / "nowhere").string();
  const std::string not_initialized =
      stderr_line("Error: vault not initialized. Run 'quillbox init' first") + kQuickStart;
  for (const char* command : {"unlock", "lock"}) {
    RunResult r = home.run({"--vault", missing, command});
    EXPECT_EQ(r.exit_status, 3) << command;
    EXPECT_EQ(r.err, not_initialized) << command;
  }
}

}  // namespace
}  // namespace quillbox::test
