// The setup wizard: its checks and files as functions, and `setup` run by the built binary in a
// real terminal (tmux), followed by the commands a user runs next on the vault it made.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "base/display_width.hpp"
#include "cli/commands/setup_wizard/recipient_check.hpp"
#include "cli/commands/setup_wizard/resume_file.hpp"
#include "cli/commands/setup_wizard/step_keys.hpp"
#include "cli/commands/setup_wizard/step_screens.hpp"
#include "cli/commands/setup_wizard/wizard_apply.hpp"
#include "cli/commands/setup_wizard/wizard_text.hpp"
#include "core/config_read.hpp"
#include "crypto/age/identities.hpp"
#include "testing/fixed_environment.hpp"
#include "testing/git_sandbox.hpp"
#include "testing/keyring_session.hpp"
#include "testing/qr_image.hpp"
#include "testing/quillbox_home.hpp"
#include "testing/random_sources.hpp"
#include "testing/testing.hpp"
#include "testing/tmux_pane.hpp"

namespace quillbox::cli::setup {
namespace {

using test::file_mode;
using test::TempDir;
using test::write_file;

// Hands out the bytes it was given, in order.
class ScriptedRandom final : public crypto::RandomSource {
 public:
  explicit ScriptedRandom(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  Result<void, crypto::PrimitiveError> fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = next_ < bytes_.size() ? bytes_[next_++] : 0;
    return {};
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t next_ = 0;
};

// An X25519 recipient made by the age tools.
constexpr std::string_view kRecipient =
    "age1ql3z7hjy54pw3hyww5ayyfg7zqgvc7w3j2elw8zmrj2kg5sfn9aqmcac8p";

TEST(SetupRecipientCheck, AcceptsX25519AndWordsEveryRefusalAsTheDecoder) {
  EXPECT_TRUE(parse_age_recipient(kRecipient).has_value());
  std::string typo(kRecipient);
  typo[20] = typo[20] == 'q' ? 'p' : 'q';
  std::string upper;
  for (char c : kRecipient) upper.push_back(static_cast<char>(std::toupper(c)));
  const std::string quoted = "\"" + std::string(kRecipient) + "\"";
  struct Case {
    std::string text;
    std::string error;
  } const cases[] = {
      {"", "recipient string is empty"},
      {"ssh-ed25519 AAAA", "invalid key format: recipient must start with 'age1'"},
      {upper, "invalid key format: recipient must start with 'age1'"},
      {typo, "invalid key format: malformed recipient \"" + typo + "\": invalid checksum"},
      {"age1abcD1qqqqqq",
       "invalid key format: malformed recipient \"age1abcD1qqqqqq\": mixed case"},
      {"age1qqqq1",
       "invalid key format: malformed recipient \"age1qqqq1\": separator '1' at "
       "invalid position: pos=8, len=9"},
      {"age1qqqqqqqqqb",
       "invalid key format: malformed recipient \"age1qqqqqqqqqb\": invalid "
       "character data part: s[13]=98"},
      {"age1\tqqqqqqqqq",
       "invalid key format: malformed recipient \"age1\\tqqqqqqqqq\": invalid "
       "character data part: s[4]=9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = parse_age_recipient(c.text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(SetupRecipientCheck, RefusesHybridRecipientsByType) {
  // A valid hybrid recipient's prefix is the human-readable part "age1pq".
  std::array<std::uint8_t, 32> seed{};
  seed[0] = 7;
  auto identity = crypto::Identity::from_hybrid_seed(seed);
  ASSERT_TRUE(identity.has_value());
  std::string recipient = crypto::identity_to_recipient(crypto::IdentityList(std::move(*identity)));
  auto result = parse_age_recipient(recipient);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "invalid key format: malformed recipient \"" + recipient +
                                "\": invalid type \"age1pq\"");
}

TEST(SetupRecipientCheck, ConvertBitsPadding) {
  EXPECT_EQ(convert_bits(std::vector<std::uint8_t>{31, 28}).value(),
            std::vector<std::uint8_t>{0xFF});
  EXPECT_EQ(convert_bits(std::vector<std::uint8_t>{32}).error(),
            "invalid data range: data[0]=32 (frombits=5)");
  EXPECT_EQ(convert_bits(std::vector<std::uint8_t>{1}).error(), "illegal zero padding");
  EXPECT_EQ(convert_bits(std::vector<std::uint8_t>{31, 31}).error(), "non-zero padding");
}

TEST(SetupText, PassphraseStrength) {
  struct Case {
    std::string text;
    int level;
  } const cases[] = {
      {"", 0},
      {"abc", 0},
      {"Abcdefgh1234567890xY", 3},
      {"abc def ghi jkl mno pqr", 2},  // 21+ bytes of lower case and spaces
      {"abcdefgh", 0},
      {"abcdefgh1", 1},
      {"\xd9\xa1\xd9\xa2\xd9\xa3"
       "abcdefghij",
       2},  // Arabic-Indic digits count as digits
  };
  for (const Case& c : cases) EXPECT_EQ(passphrase_strength(c.text), c.level) << c.text;
}

TEST(SetupText, ColourFollowsNoColorAndDumbTerminals) {
  test::FixedEnvironment env;
  EXPECT_TRUE(wizard_colour_of(env));
  env.set("NO_COLOR", "");
  EXPECT_TRUE(wizard_colour_of(env));
  env.set("NO_COLOR", "1");
  EXPECT_FALSE(wizard_colour_of(env));
  test::FixedEnvironment dumb;
  dumb.set("TERM", "dumb");
  EXPECT_FALSE(wizard_colour_of(dumb));
}

TEST(SetupResumeFile, PathTextAndReadingBack) {
  test::FixedEnvironment env;
  env.set("HOME", "/home/u");
  env.set("XDG_CACHE_HOME", "/cache");
  std::string path = resume_state_path("/v", env);
  EXPECT_TRUE(path.starts_with("/cache/orvanel/wizard/")) << path;
  EXPECT_EQ(path.size(), std::string("/cache/orvanel/wizard/").size() + 16 + 5);
  EXPECT_NE(resume_state_path("/v/", env), path);
  env.set("XDG_CACHE_HOME", "relative");
  EXPECT_EQ(resume_state_path("/v", env), "/v/.wizard-resume.yaml");
  test::FixedEnvironment bare;
  EXPECT_EQ(resume_state_path("/v", bare), "/v/.wizard-resume.yaml");

  WizardState state;
  state.vault_dir = "/v";
  state.sync_mode = "git";
  state.git_remote_url = "host: x";
  state.profile_name = "yes";
  EXPECT_EQ(render_resume_state(state, "Profile Name"),
            "vault_dir: /v\nexisting_vault: false\nauth_method: \"\"\nsync_mode: git\n"
            "git_remote_url: 'host: x'\nauto_push: false\nmulti_device: false\n"
            "backup_dir: \"\"\nprofile_name: \"yes\"\nkeep_on_error: false\n"
            "last_step: Profile Name\n");

  state.recipients = {std::string(kRecipient)};
  state.selected_agents = {{"codex", "http", "*", true}};
  state.keep_on_error = true;
  auto loaded = parse_resume_state(render_resume_state(state, "AI Agents"));
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->last_step, "AI Agents");
  EXPECT_EQ(loaded->state.git_remote_url, "host: x");
  EXPECT_EQ(loaded->state.profile_name, "yes");
  EXPECT_EQ(loaded->state.recipients, state.recipients);
  EXPECT_EQ(loaded->state.selected_agents, state.selected_agents);
  EXPECT_TRUE(loaded->state.keep_on_error);
  EXPECT_FALSE(loaded->state.passphrase.has_value());

  EXPECT_EQ(parse_resume_state("sync_mode: git\nsync_mode: local\n").error(),
            "unmarshal resume state: duplicate field `sync_mode`");
  EXPECT_TRUE(parse_resume_state("other: 1\nvault_dir: /v\n").has_value());
  EXPECT_TRUE(parse_resume_state("  \n\n ")->state.vault_dir.empty());
  EXPECT_FALSE(parse_resume_state("auto_push: maybe\n").has_value());
}

TEST(SetupStepChecks, VaultPath) {
  TempDir dir;
  write_file(dir.path() / "file", "x");
  EXPECT_EQ(validate_vault_path("  ").error(), "vault path must not be empty");
  EXPECT_EQ(validate_vault_path((dir.path() / "a/../b").string()).error(),
            "invalid path (traversal detected)");
  EXPECT_TRUE(validate_vault_path((dir.path() / "..hidden").string()).has_value());
  EXPECT_TRUE(validate_vault_path((dir.path() / "new/deeper").string()).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "new/deeper"));
  EXPECT_EQ(file_mode(dir.path() / "new"), 0700u);
  // An existing file: its directory is probed.
  EXPECT_TRUE(validate_vault_path((dir.path() / "file").string()).has_value());
  EXPECT_EQ(validate_vault_path((dir.path() / "file/below").string()).error(),
            "path not writable: mkdir " + (dir.path() / "file").string() + ": not a directory");
  EXPECT_EQ(test::names_in(dir.path()), (std::set<std::string>{"..hidden", "file", "new"}))
      << "no probe file is left";
}

TEST(SetupStepChecks, RemoteAndProfile) {
  for (const char* good : {"git@", "file:///tmp/o.git", " https://h/r ", "ssh://h/r"}) {
    EXPECT_TRUE(validate_git_remote_url(good).has_value()) << good;
  }
  for (const char* bad : {"", "ftp://h/r", "host/path"}) {
    EXPECT_EQ(validate_git_remote_url(bad).error(),
              "please enter a valid git URL (https://\xe2\x80\xa6, ssh://\xe2\x80\xa6, or "
              "git@\xe2\x80\xa6)")
        << bad;
  }
  EXPECT_EQ(validate_profile_name(" ").error(), "profile name must not be empty");
  EXPECT_EQ(validate_profile_name("a b").error(),
            "profile name must not contain spaces or slashes");
  EXPECT_EQ(validate_profile_name("a\\b").error(),
            "profile name must not contain spaces or slashes");
  EXPECT_TRUE(validate_profile_name("a\tb").has_value());
}

TEST(SetupStepChecks, DicewarePassphrase) {
  EXPECT_EQ(diceware_word_count(), 7776u);
  // 0xFFFFFFFF lies above the largest multiple of 7776 and is drawn again; 0 is "abacus",
  // 7775 "zoom".
  ScriptedRandom random({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x5F, 0x1E, 0, 0, 0, 0,
                         0,    0,    0,    0,    0, 0, 0, 0, 0,    0,    0, 0, 0, 0});
  auto words = generate_diceware_passphrase(random);
  ASSERT_TRUE(words.has_value()) << words.error();
  EXPECT_EQ(words->view(), "abacus zoom abacus abacus abacus abacus");
  test::FailingRandom failing;
  EXPECT_FALSE(generate_diceware_passphrase(failing).has_value());
}

TEST(SetupApply, NewVaultConfiguration) {
  WizardState state;
  state.vault_dir = "/v";
  std::string local = new_vault_config(state).value();
  EXPECT_EQ(local.find("authMethod"), std::string::npos);
  EXPECT_FALSE(core::parse_config(local)->git.has_value());
  state.sync_mode = "git";
  state.auto_push = false;
  auto git = core::parse_config(new_vault_config(state).value());
  ASSERT_TRUE(git.has_value());
  ASSERT_TRUE(git->git.has_value()) << "git sync needs its section";
  EXPECT_FALSE(git->git->auto_push);
}

TEST(SetupScreen, FrameOfASmallTerminal) {
  WizardState state;
  state.vault_dir = "/v";
  WizardModel model = new_wizard_model(std::move(state), std::nullopt, {}, true);
  EXPECT_EQ(model.total_steps, 8u);
  std::vector<std::string> lines = render_wizard_screen(model, 20);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(lines[0].find("Step 1/8 \xe2\x96\x88"), std::string::npos) << lines[0];
  EXPECT_EQ(display_width(lines[1]), 40u) << "separators are at least 40 wide";
  model.cancel_dialog = true;
  lines = render_wizard_screen(model, 80);
  EXPECT_NE(lines[1].find("Cancel setup? All progress will be lost."), std::string::npos);
}

}  // namespace
}  // namespace quillbox::cli::setup

namespace quillbox::test {
namespace {

constexpr std::string_view kPassphrase = "correct horse battery staple";
constexpr std::string_view kBackupRecipient =
    "age1ql3z7hjy54pw3hyww5ayyfg7zqgvc7w3j2elw8zmrj2kg5sfn9aqmcac8p";

// `setup` in a tmux pane with a home of its own.
class SetupInTerminal : public ::testing::Test {
 protected:
  std::vector<std::string> env(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> vars = {"HOME=" + home_.home().string(),
                                     "XDG_STATE_HOME=" + (home_.home() / "state").string(),
                                     "QUILLBOX_TEST_KEYRING=memory"};
    vars.insert(vars.end(), more.begin(), more.end());
    return vars;
  }
  TmuxPane start(const std::vector<std::string>& words, const std::vector<std::string>& more = {},
                 int columns = 100, int rows = 50) const {
    std::vector<std::string> argv = {QUILLBOX_BINARY, "setup"};
    argv.insert(argv.end(), words.begin(), words.end());
    return TmuxPane(argv, env(more), columns, rows);
  }
  // A command run on the vault with its passphrase from the environment.
  RunResult vault_command(const std::vector<std::string>& words, std::string_view input = {},
                          std::string_view passphrase = kPassphrase) const {
    return home_.run(
        words,
        {"QUILLBOX_VAULT=" + vault().string(), "QUILLBOX_PASSPHRASE=" + std::string(passphrase),
         "QUILLBOX_ALLOW_ENV_PASSPHRASE=1", "QUILLBOX_NO_PIPE_WARNING=1",
         "PATH=" + std::string(std::getenv("PATH"))},
        input);
  }
  std::filesystem::path vault() const { return home_.default_vault(); }

  static void next(const TmuxPane& pane, std::string_view shown) {
    ASSERT_TRUE(pane.wait_for(shown)) << pane.screen_text();
  }
  // Welcome to the Passphrase step, on the default vault directory.
  static void to_passphrase(const TmuxPane& pane) {
    next(pane, "Welcome to Orvanel Vault");
    pane.keys({"Enter"});
    next(pane, "Where should Orvanel Vault store your vault?");
    pane.keys({"Enter"});
    next(pane, "Set vault passphrase");
  }
  static void type_passphrase(const TmuxPane& pane) {
    pane.type(kPassphrase);
    pane.keys({"Enter"});
    pane.type(kPassphrase);
    pane.keys({"Enter"});
    next(pane, "How should this vault be synchronized?");
  }

  QuillboxHome home_;
};

TEST_F(SetupInTerminal, LocalWalkMakesAVaultThatUnlocksAndStores) {
  TmuxPane pane = start({});
  to_passphrase(pane);
  // The generated passphrase is shown before it is needed.
  pane.keys({"g"});
  next(pane, "Your passphrase: ");
  std::string screen = pane.screen_text();
  std::size_t at = screen.find("Your passphrase: ") + std::string("Your passphrase: ").size();
  std::string words = screen.substr(at, screen.find('\n', at) - at);
  ASSERT_EQ(std::count(words.begin(), words.end(), ' '), 5) << words;
  pane.keys({"Enter"});
  next(pane, "How should this vault be synchronized?");
  pane.keys({"Enter"});  // local only
  next(pane, "AI agent configuration (MCP)");
  pane.keys({"Enter"});
  next(pane, "Backup plan");
  pane.keys({"Enter"});
  next(pane, "Name this vault profile");
  pane.keys({"C-u"});
  pane.type("work");
  pane.keys({"Enter"});
  next(pane, "Summary");
  EXPECT_NE(pane.screen_text().find("local only"), std::string::npos);
  pane.keys({"Enter"});
  next(pane, "Orvanel Vault is ready!");
  pane.keys({"q"});
  EXPECT_EQ(pane.wait_exit(), 0) << pane.screen_text();
  EXPECT_EQ(pane.stty_after(), pane.stty_before());

  EXPECT_EQ(names_in(vault()), (std::set<std::string>{".lock", ".quillbox-zell", "config.yaml",
                                                      "entries", "identity.age"}))
      << "nothing but the vault files (no resume file)";
  EXPECT_EQ(file_mode(vault() / "identity.age"), 0600u);
  RunResult set = vault_command({"set", "mail.password", "--value", "s3cret-Value!"}, {}, words);
  ASSERT_EQ(set.exit_status, 0) << set.err;
  RunResult get = vault_command({"get", "mail.password"}, {}, words);
  EXPECT_EQ(get.exit_status, 0) << get.err;
  EXPECT_EQ(get.out, "s3cret-Value!\n");
  EXPECT_NE(vault_command({"get", "mail.password"}, {}, "wrong passphrase!").exit_status, 0);
  EXPECT_NE(read_file(home_.config_dir() / "config.yaml").find("work:"), std::string::npos)
      << "the profile is registered";
  // `unlock` takes the shown passphrase and keeps a session in the system keyring that the next
  // command uses without asking.
  if (keyring_daemon_installed()) {
    const char* script = R"(
printf '%s\n' "$P" | "$Q" unlock >/dev/null 2>&1; echo "unlock $?"
"$Q" get mail.password </dev/null; echo "get $?"
)";
    RunResult session = run_in_keyring_session(
        {.home = home_.home(), .vault = vault().string(), .script = script, .env = {"P=" + words}});
    EXPECT_EQ(session.out, "unlock 0\ns3cret-Value!\nget 0\n") << session.err;
  }
}

TEST_F(SetupInTerminal, CancelResumeAndSignalsLeaveTheTerminalAsItWas) {
  {
    TmuxPane pane = start({});
    to_passphrase(pane);
    type_passphrase(pane);
    pane.keys({"Escape"});
    next(pane, "Cancel setup? All progress will be lost.");
    pane.keys({"n"});
    next(pane, "How should this vault be synchronized?");
    pane.keys({"Escape"});
    next(pane, "y/N");
    pane.keys({"y"});
    EXPECT_EQ(pane.wait_exit(), 1);
    std::string shown = pane.screen_text();
    EXPECT_NE(shown.find("Setup paused. Resume anytime with `quillbox setup`."), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("Error: setup canceled"), std::string::npos) << shown;
    EXPECT_EQ(pane.stty_after(), pane.stty_before());
  }
  {
    // The resume file names no passphrase, so a new vault resumes at the Passphrase step.
    TmuxPane pane = start({});
    next(pane, "Resume Previous Setup");
    EXPECT_NE(pane.screen_text().find("You will need to re-enter your passphrase."),
              std::string::npos);
    pane.keys({"x"});  // neither yes nor no
    pane.keys({"y"});
    next(pane, "Set vault passphrase");
    pane.keys({"C-c"});
    EXPECT_EQ(pane.wait_exit(), 1);
    EXPECT_EQ(pane.stty_after(), pane.stty_before());
  }
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    TmuxPane pane = start({"--no-resume"});
    next(pane, "Welcome to Orvanel Vault");
    int pid = pane.program_pid();
    ASSERT_GT(pid, 0);
    ::kill(pid, signal);
    int status = pane.wait_exit();
    EXPECT_EQ(status, signal == SIGINT ? 1 : 128 + signal);
    EXPECT_EQ(pane.stty_after(), pane.stty_before());
  }
  EXPECT_FALSE(std::filesystem::exists(vault() / "config.yaml"));
}

TEST_F(SetupInTerminal, NeedsATerminal) {
  RunResult result = home_.run({"setup"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err,
            "Error: setup needs a TTY; use `quillbox init` for non-interactive vault "
            "initialization\n");
}

// The lines of the QR code on the screen: from below the "Scan" line down to the token line.
std::vector<std::string> qr_lines(const TmuxPane& pane) {
  std::vector<std::string> screen = pane.screen();
  std::vector<std::string> lines;
  bool inside = false;
  for (const std::string& line : screen) {
    if (line.find("Scan this QR code") != std::string::npos) {
      inside = true;
      continue;
    }
    if (line.find("Token:") != std::string::npos) break;
    if (inside) lines.push_back(line);
  }
  return lines;
}

std::string after(const std::string& text, std::string_view label) {
  std::size_t at = text.find(label);
  if (at == std::string::npos) return "";
  at += label.size();
  std::size_t end = text.find_first_of(" \n", at);
  return text.substr(at, end - at);
}

// Git sync with a second device on a bare origin: the pairing QR code read back by zbar, the
// joining device made by `device add --pair` from what it holds, accepted here, and the vault
// synced through the origin.
TEST_F(SetupInTerminal, GitAndMultiDeviceReachPairingAndSync) {
  GitSandbox sandbox;
  std::filesystem::path origin = home_.home() / "origin.git";
  sandbox.git(home_.home(), {"init", "-q", "--bare", "-b", "master", "origin.git"});
  TmuxPane pane = start({}, {}, 150, 70);
  to_passphrase(pane);
  type_passphrase(pane);
  pane.keys({"Down", "Enter"});
  next(pane, "Git remote URL");
  pane.type("ftp://nowhere");
  pane.keys({"Enter"});
  next(pane, "please enter a valid git URL");
  pane.keys({"C-u"});
  pane.type("file://" + origin.string());
  pane.keys({"Enter"});
  next(pane, "Auto-push on change?");
  pane.keys({"Enter"});
  next(pane, "Do you plan to access this vault from another device?");
  pane.keys({"Up"});
  next(pane, "After setup, run: quillbox device pair");
  pane.keys({"Enter"});
  next(pane, "Additional recipients");
  pane.type("age1notakey");
  next(pane, "line 1: invalid key format");
  pane.keys({"C-s"});
  next(pane, "fix invalid recipients before saving");
  pane.keys({"C-u"});
  pane.type(std::string(kBackupRecipient));
  pane.keys({"C-s"});
  next(pane, "AI agent configuration (MCP)");
  pane.keys({"Enter"});
  next(pane, "Backup plan");
  pane.keys({"Enter"});
  next(pane, "Name this vault profile");
  pane.keys({"Enter"});
  next(pane, "self + 1 additional");
  EXPECT_NE(pane.screen_text().find("file://" + origin.string() + ", auto-push"), std::string::npos)
      << pane.screen_text();
  EXPECT_NE(pane.screen_text().find("Step 10/8"), std::string::npos) << pane.screen_text();
  pane.keys({"Enter"});
  next(pane, "Scan this QR code on your second device");
  next(pane, "Enter or Q to continue");
  std::string screen = pane.screen_text();
  std::string token = after(screen, "Token:             ");
  std::string payload = decode_half_block_qr(qr_lines(pane));
  ASSERT_EQ(token.size(), 32u) << screen;
  ASSERT_TRUE(payload.starts_with(token + ":age1")) << payload;
  EXPECT_NE(screen.find("quillbox device add --pair \"" + payload + "\""), std::string::npos);
  std::filesystem::path invitation = vault() / ".quillbox/pairing" / (token + ".json");
  EXPECT_EQ(file_mode(invitation), 0600u);
  EXPECT_EQ(file_mode(vault() / ".quillbox/pairing"), 0700u);
  EXPECT_NE(read_file(invitation).find("\"public_key\": \"" + payload.substr(33) + "\""),
            std::string::npos);
  pane.keys({"Enter"});
  next(pane, "Pair another device:");
  pane.keys({"Enter"});
  EXPECT_EQ(pane.wait_exit(), 0) << pane.screen_text();
  EXPECT_EQ(pane.stty_after(), pane.stty_before());

  auto config = core::load_config((vault() / "config.yaml").string());
  ASSERT_TRUE(config.has_value());
  ASSERT_TRUE(config->git.has_value());
  EXPECT_TRUE(config->git->auto_push);
  EXPECT_EQ(sandbox.git(vault(), {"remote", "get-url", "origin"}),
            "file://" + origin.string() + "\n");
  EXPECT_NE(read_file(vault() / "recipients.txt").find(kBackupRecipient), std::string::npos);

  RunResult set = vault_command({"set", "mail.password", "--value", "s3cret-Value!"});
  ASSERT_EQ(set.exit_status, 0) << set.err;
  RunResult synced = vault_command({"sync"});
  ASSERT_EQ(synced.exit_status, 0) << synced.err << synced.out;
  EXPECT_NE(sandbox.git(origin, {"log", "--name-only", "--format=%s", "master"}).find("entries/"),
            std::string::npos);

  // The second device, from the payload alone.
  QuillboxHome device;
  std::filesystem::path joined = device.home() / "joined";
  RunResult added = device.run({"--vault", joined.string(), "device", "add", "--pair", payload},
                               {"QUILLBOX_NO_PIPE_WARNING=1"}, "device passphrase 1\n");
  ASSERT_EQ(added.exit_status, 0) << added.err;
  std::filesystem::copy_file(joined / ".quillbox/pairing" / (token + "-joined.json"),
                             vault() / ".quillbox/pairing" / (token + "-joined.json"));
  RunResult accepted = vault_command({"device", "accept", token});
  EXPECT_EQ(accepted.exit_status, 0) << accepted.err << accepted.out;
  EXPECT_NE(accepted.err.find("Re-encrypting all entries for 3 recipient(s)"), std::string::npos)
      << accepted.err;
}

// A vault made by init, reconfigured: only what was asked changes.
TEST_F(SetupInTerminal, ReconfigureChangesOnlyWhatWasAsked) {
  RunResult made = vault_command({"init", "--auth", "passphrase"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const std::string identity = read_file(vault() / "identity.age");
  GitSandbox sandbox;
  std::filesystem::path origin = home_.home() / "origin.git";
  sandbox.git(home_.home(), {"init", "-q", "--bare", "-b", "master", "origin.git"});

  TmuxPane pane = start({});
  next(pane, "Re-configuring Orvanel Vault");
  EXPECT_NE(pane.screen_text().find("Step 1/6"), std::string::npos) << pane.screen_text();
  pane.keys({"Enter"});
  next(pane, "How should this vault be synchronized?");
  pane.keys({"j", "Enter"});
  next(pane, "Git remote URL");
  pane.type("file://" + origin.string());
  pane.keys({"Enter"});
  next(pane, "Auto-push on change?");
  pane.keys({"n"});
  next(pane, "Do you plan to access this vault from another device?");
  pane.keys({"Enter"});  // no
  next(pane, "AI agent configuration (MCP)");
  pane.keys({"Enter"});
  next(pane, "Backup plan");
  pane.keys({"Enter"});
  next(pane, "Name this vault profile");
  pane.keys({"Enter"});
  next(pane, "Summary");
  std::string summary = pane.screen_text();
  EXPECT_EQ(summary.find("Passphrase:"), std::string::npos) << summary;
  pane.keys({"Enter"});
  next(pane, "Orvanel Vault is ready!");
  pane.keys({"Enter"});
  EXPECT_EQ(pane.wait_exit(), 0) << pane.screen_text();

  EXPECT_EQ(read_file(vault() / "identity.age"), identity);
  auto config = core::load_config((vault() / "config.yaml").string());
  ASSERT_TRUE(config.has_value());
  ASSERT_TRUE(config->git.has_value());
  EXPECT_FALSE(config->git->auto_push);
  EXPECT_EQ(sandbox.git(vault(), {"remote", "get-url", "origin"}),
            "file://" + origin.string() + "\n");
  EXPECT_FALSE(std::filesystem::exists(vault() / ".quillbox/pairing")) << "no pairing step";
  RunResult set = vault_command({"set", "mail.password", "--value", "s3cret-Value!"});
  EXPECT_EQ(set.exit_status, 0) << set.err;
}

// An agent the build cannot configure fails the apply: a new vault is taken back out, exactly
// what the run added; with --keep-on-error, or in reconfigure mode, nothing is removed.
TEST_F(SetupInTerminal, ApplyErrorsRollBackOnlyWhatTheRunCreated) {
  std::filesystem::create_directories(vault());
  write_file(vault() / "notes.txt", "mine");
  auto walk_with_agent = [&](const std::vector<std::string>& words) {
    TmuxPane pane = start(words);
    to_passphrase(pane);
    type_passphrase(pane);
    pane.keys({"Enter"});  // local
    next(pane, "AI agent configuration (MCP)");
    pane.keys({"Down", "Space"});
    next(pane, "[\xe2\x9c\x93] Claude Code");
    pane.keys({"Enter"});
    next(pane, "Backup plan");
    pane.keys({"Enter", "Enter"});
    next(pane, "AI Agents:       claude-code");
    pane.keys({"Enter"});
    next(pane, "Some steps had issues");
    pane.keys({"q"});
    EXPECT_EQ(pane.wait_exit(), 1);
    EXPECT_NE(pane.screen_text().find("Error: apply completed with errors"), std::string::npos)
        << pane.screen_text();
    EXPECT_EQ(pane.stty_after(), pane.stty_before());
  };
  walk_with_agent({});
  EXPECT_EQ(names_in(vault()), std::set<std::string>{"notes.txt"});
  walk_with_agent({"--keep-on-error"});
  std::set<std::string> kept = names_in(vault());
  EXPECT_TRUE(kept.contains("identity.age") && kept.contains("config.yaml")) << kept.size();
  const std::string identity = read_file(vault() / "identity.age");

  TmuxPane pane = start({"--no-resume"});
  next(pane, "Re-configuring Orvanel Vault");
  pane.keys({"Enter", "Enter"});
  next(pane, "AI agent configuration (MCP)");
  pane.keys({"Space", "Enter", "Enter", "Enter", "Enter"});
  next(pane, "Some steps had issues");
  pane.keys({"Enter"});
  EXPECT_EQ(pane.wait_exit(), 1);
  EXPECT_EQ(names_in(vault()), kept);
  EXPECT_EQ(read_file(vault() / "identity.age"), identity);
}

// Bad input: a tiny terminal, a resize, cut key sequences and invalid UTF-8; bad resume files.
TEST_F(SetupInTerminal, BadInputNeitherCrashesNorLeavesAVault) {
  {
    TmuxPane pane = start({}, {}, 10, 3);
    ASSERT_TRUE(pane.wait_for("Esc to can"));
    for (const std::string& line : pane.screen()) EXPECT_LE(display_width(line), 10u) << line;
    pane.keys({"Enter", "Enter"});
    pane.type("\x1b[");  // a cut sequence, then invalid UTF-8
    pane.type("\xff\xfe abc");
    pane.resize(80, 30);
    ASSERT_TRUE(pane.wait_for("Set vault passphrase")) << pane.screen_text();
    pane.keys({"C-c"});
    EXPECT_EQ(pane.wait_exit(), 1);
    // The same settings; only the size differs.
    auto settings = [](const std::string& stty) { return stty.substr(stty.find('\n')); };
    EXPECT_EQ(settings(pane.stty_after()), settings(pane.stty_before()));
  }
  EXPECT_FALSE(std::filesystem::exists(vault() / "config.yaml"));

  // A resume file written for another vault, a link to a good one and a directory in its place
  // are not offered, and the wizard goes on without one.
  FixedEnvironment env;
  env.set("HOME", home_.home().string());
  std::filesystem::path path = cli::setup::resume_state_path(vault().string(), env);
  std::filesystem::remove(path);
  cli::setup::WizardState other;
  other.vault_dir = (home_.home() / "elsewhere").string();
  other.existing_vault = true;
  write_file(home_.home() / "good.yaml", cli::setup::render_resume_state(other, "AI Agents"));
  cli::setup::WizardState same;
  same.vault_dir = vault().string();
  write_file(home_.home() / "same.yaml", cli::setup::render_resume_state(same, "Vault Path"));
  auto offered = [&](std::string_view shown) {
    TmuxPane pane = start({});
    EXPECT_TRUE(pane.wait_for(shown)) << pane.screen_text();
    pane.keys({"Enter"});
    EXPECT_TRUE(pane.wait_for("Where should Orvanel Vault store your vault?"))
        << pane.screen_text();
    pane.keys({"C-c"});
    EXPECT_EQ(pane.wait_exit(), 1);
  };
  std::filesystem::copy_file(home_.home() / "good.yaml", path);
  offered("Welcome to Orvanel Vault");
  std::filesystem::remove(path);
  std::filesystem::create_symlink(home_.home() / "same.yaml", path);
  offered("Welcome to Orvanel Vault");
  EXPECT_TRUE(std::filesystem::is_symlink(path)) << "never written through";
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  offered("Welcome to Orvanel Vault");
  std::filesystem::remove(path);
  std::filesystem::copy_file(home_.home() / "same.yaml", path);
  offered("Resume Previous Setup");
}

}  // namespace
}  // namespace quillbox::test
