// The command line end to end: the built binary in a home of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/help/cli_artifact.hpp"
#include "testing/command_lines.hpp"
#include "testing/quillbox_home.hpp"

namespace quillbox::test {
namespace {

struct Case {
  std::vector<std::string> words;
  int status;
  std::string out;
  std::string err;
  std::vector<std::string> env{};
};

void expect_runs(const QuillboxHome& home, std::span<const Case> cases) {
  for (const Case& c : cases) {
    RunResult r = home.run(c.words, c.env);
    EXPECT_EQ(r.exit_status, c.status) << joined(c.words) << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << joined(c.words);
    EXPECT_EQ(r.err, c.err) << joined(c.words);
  }
}

std::string stderr_line(const std::string& line) { return line + "\n"; }

const std::string kQuickStart = "Run 'quillbox init' for a quick start.\n";

// `list` reached on a vault with no session and nothing on standard input.
const std::string kLockedList =
    "Passphrase: Reading Passphrase from a non-TTY source \u2014 the producing process may expose "
    "it in 'ps' or audit logs. Prefer 'quillbox unlock'.\n" +
    stderr_line("Error: read passphrase: read Passphrase: EOF") +
    "Unlock with 'quillbox unlock'. For non-interactive use, set QUILLBOX_PASSPHRASE together "
    "with QUILLBOX_ALLOW_ENV_PASSPHRASE=1 (or security.allow_env_passphrase: true in "
    "config.yaml) \u2014 the passphrase variable alone is ignored.\n";

TEST(CommandLine, VersionInEveryForm) {
  QuillboxHome home;
  const std::string json = R"({"tool":"quillbox","version":"0.28.0","schema_version":1})"
                           "\n";
  const Case cases[] = {
      {{"version"}, 0, "quillbox 0.28.0\n", ""},
      {{"version", "--json"}, 0, json, ""},
      {{"--json", "version"}, 0, json, ""},
      {{"--output", "json", "version"}, 0, json, ""},
      {{"version", "--output=json"}, 0, json, ""},
      // --json wins over --output; YAML has no form of its own here.
      {{"--json", "--output", "text", "version"}, 0, json, ""},
      {{"version", "--output", "yaml"}, 0, "quillbox 0.28.0\n", ""},
      {{"version", "--json=false"}, 0, "quillbox 0.28.0\n", ""},
  };
  expect_runs(home, cases);
}

TEST(CommandLine, UsageErrorsAndTheFrameOwnRefusals) {
  QuillboxHome home;
  const std::string find_hint = "Try: quillbox find <search-term>\n";
  const std::string mcp_config =
      "This command is deprecated in v4.0. Use: quillbox agent install <agent> --config-only";
  const Case cases[] = {
      {{"lst"},
       1,
       "",
       "Error: unknown command \"lst\" for \"quillbox\"\n\nDid you mean this?\n\tget\n\tlist\n"
       "\tset\n\tgit\n\nRun 'quillbox --help' for usage.\n"},
      {{"get", "a", "b"}, 1, "", stderr_line("Error: accepts 1 arg(s), received 2")},
      {{"list", "a", "b", "c"}, 1, "", stderr_line("Error: accepts at most 1 arg(s), received 3")},
      {{"import"}, 1, "", stderr_line("Error: accepts 1 arg(s), received 0")},
      {{"import", "a", "b"}, 1, "", stderr_line("Error: accepts 1 arg(s), received 2")},
      {{"--version"}, 1, "", stderr_line("Error: unknown flag: --version")},
      {{"list", "--version"}, 1, "", stderr_line("Error: unknown flag: --version")},
      {{"mcp-config"}, 2, "", stderr_line("Error: " + mcp_config) + find_hint},
      {{"agent", "setup", "x"},
       2,
       "",
       stderr_line(
           "Error: This command is deprecated in v4.0. Use: quillbox agent install <name>") +
           find_hint},
      {{"completion", "bash", "x"},
       1,
       "",
       stderr_line("Error: unknown command \"x\" for \"quillbox completion bash\"")},
      // No command word: the root's help page.
      {{"--quiet"}, 0, cli::load_cli_artifact().help.at("quillbox"), ""},
      // Past the frame, the body's own first check.
      {{"list"},
       3,
       "",
       stderr_line("Error: vault not initialized. Run 'quillbox init' first") + kQuickStart},
  };
  expect_runs(home, cases);
}

TEST(CommandLine, StartupProfileRefusesMachineOutput) {
  QuillboxHome home;
  const std::string refusal =
      "output format {} is not supported by 'quillbox startup-profile' (supported commands: "
      "admin config get, delete, device list, find, generate, get, list, mcp agent install, mcp "
      "agent list, recipients, remote, share, template generate)";
  auto with = [&](std::string format) {
    std::string text = refusal;
    return stderr_line("Error: " + text.replace(text.find("{}"), 2, "\"" + format + "\""));
  };
  const Case cases[] = {
      {{"startup-profile", "--output", "json"}, 9, "", with("json")},
      {{"--output=yaml", "startup-profile"}, 9, "", with("yaml")},
      {{"startup-profile", "--output", ""}, 9, "", with("")},
  };
  expect_runs(home, cases);

  // As the profiled child it reports one number of nanoseconds, whatever the options.
  RunResult child =
      home.run({"startup-profile", "--trace", "t"}, {"QUILLBOX_STARTUP_PROFILE_CHILD=1"});
  EXPECT_EQ(child.exit_status, 0) << child.err;
  EXPECT_FALSE(child.err.empty());
  EXPECT_EQ(child.err.find_first_not_of("0123456789"), child.err.size() - 1) << child.err;
}

TEST(CommandLine, StartupProfileRunsTheProgramItself) {
  QuillboxHome home;
  RunResult r = home.run({"startup-profile", "-n", "0"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(r.out.empty());
  EXPECT_TRUE(
      r.err.starts_with("Profiling startup time (1 iterations)...\n\n"
                        "Startup Time Statistics\n"))
      << r.err;
  EXPECT_NE(r.err.find("  Success:    1 / 1 iterations\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Failures"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  Runtime:    Zell CLI\n"), std::string::npos) << r.err;

  RunResult traced = home.run({"startup-profile", "--trace", "out.trace"});
  EXPECT_EQ(traced.exit_status, 1);
  EXPECT_EQ(traced.err, stderr_line("Error: runtime trace output is not available in the Zell CLI: "
                                    "out.trace"));
}

// Registers one device in the vault, so that `device list` shows which vault it was handed.
std::string list_one_device(const std::string& vault) {
  std::filesystem::create_directories(std::filesystem::path(vault) / ".quillbox");
  write_file(std::filesystem::path(vault) / ".quillbox/devices.json",
             R"([{"name":"desk","public_key":"age1k","added_at":"2026-01-02T03:04:05Z"}])");
  return "Devices (1):\n\n  desk\n    Public Key: age1k\n    Added:      2026-01-02T03:04:05Z\n"
         "    Last Seen:  never\n\n";
}

TEST(CommandLine, UninitialisedVaultAndGlobalOptionForms) {
  QuillboxHome home;
  std::string vault = home.make_vault("v").string();
  std::string missing = (home.home() / "missing").string();
  const std::string not_initialized =
      stderr_line("Error: vault not initialized. Run 'quillbox init' first") + kQuickStart;
  const std::string listed = list_one_device(vault);
  const Case cases[] = {
      {{"device", "revoke", "d"}, 3, "", not_initialized},
      {{"--vault", missing, "device", "revoke", "d"}, 3, "", not_initialized},
      {{"--vault=" + missing, "device", "revoke", "d"}, 3, "", not_initialized},
      {{"device", "list", "--vault", vault}, 0, listed, ""},
      {{"device", "list", "--vault=" + vault}, 0, listed, ""},
      {{"device", "list"}, 0, listed, "", {"QUILLBOX_VAULT=  " + vault + " "}},
      // An unresolvable vault stops the device commands before any body.
      {{"--profile", "work", "device", "list"},
       1,
       "",
       "Error: cannot load config: read config: No such file or directory (os error 2)\n"},
  };
  expect_runs(home, cases);
}

TEST(CommandLine, WordsThatAreNotUtf8) {
  QuillboxHome home;
  const Case cases[] = {
      {{"\xff"},
       1,
       "",
       "Error: unknown command \"\\u{fffd}\" for \"quillbox\"\nRun 'quillbox --help' for "
       "usage.\n"},
      {{"access", "reveal", "\xff"},
       9,
       R"({"schema_version":1,"error":{"code":"invalid_value","exit_code":9,)"
       R"("message":"access arguments must be valid UTF-8"}})"
       "\n",
       ""},
      {{"--json", "access", "copy", "--recovery-token", "\xfe"},
       2,
       R"({"schema_version":1,"error":{"code":"invalid_value","exit_code":2,)"
       R"("message":"--recovery-token requires exactly 32 lowercase hex characters"}})"
       "\n",
       ""},
      {{"access", "copy", "--recovery-token=\xfe\xfe"},
       2,
       R"({"schema_version":1,"error":{"code":"invalid_value","exit_code":2,)"
       R"("message":"--recovery-token requires exactly 32 lowercase hex characters"}})"
       "\n",
       ""},
  };
  expect_runs(home, cases);
  // The environment's vault path is bytes; the resolution refuses what is not UTF-8.
  RunResult r = home.run({"device", "list"}, {"QUILLBOX_VAULT=\xff"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Error: vault path must be UTF-8\n");
}

TEST(CommandLine, HiddenHelperAndHardening) {
  QuillboxHome home;
  const std::string refusal =
      "helper registration needs the signed macOS release CLI; this build cannot call "
      "SMAppService";
  const std::string flat_refusal = R"({"code":"helper_unsupported","exit_code":5,"message":")" +
                                   refusal +
                                   R"(","ok":false,"schema_version":1})"
                                   "\n";
  const Case cases[] = {
      {{"helper", "status"}, 5, "", "Error: helper_unsupported: " + refusal + "\n"},
      {{"--json", "helper", "register", "--confirm"}, 5, flat_refusal, ""},
      {{"helper", "unregister", "--output=json", "--confirm=true"}, 5, flat_refusal, ""},
      {{"helper", "register"},
       9,
       "",
       "Error: invalid_value: helper register requires --confirm; the flag must be passed "
       "explicitly\n"},
      {{"helper", "register", "--json"},
       9,
       R"({"code":"invalid_value","exit_code":9,"message":"helper register requires --confirm; )"
       R"(the flag must be passed explicitly","ok":false,"schema_version":1})"
       "\n",
       ""},
      {{"helper", "register", "--output", "yaml"},
       9,
       "",
       "Error: invalid_value: helper supports --output text or json only\n"},
      {{"helper"}, 9, "", "Error: invalid_value: unknown helper command\n"},
      {{"helper", "status", "extra"}, 9, "", "Error: invalid_value: unexpected argument\n"},
      {{"helper", "status", "--vault"}, 9, "", "Error: invalid_value: flag needs a value\n"},
      {{"hardening"}, 9, "", "Error: invalid_value: unknown hardening command\n"},
      {{"--json", "hardening", "frobnicate"},
       9,
       "",
       "Error: invalid_value: unknown hardening command\n"},
      {{"hardening", "migrate", "--vault-kind", "other"},
       9,
       "",
       "Error: invalid_value: invalid hardening arguments\n"},
      {{"hardening", "status", "--bogus"}, 9, "", "Error: invalid_value: unknown flag\n"},
      {{"hardening", "status", "--profile", "nope", "--json"},
       9,
       R"x({"code":"config_invalid","message":"cannot load config: read config: No such file )x"
       R"x(or directory (os error 2)","ok":false,"schema_version":1})x"
       "\n",
       ""},
  };
  expect_runs(home, cases);

  RunResult help = home.run({"helper", "--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_TRUE(help.out.empty());
  EXPECT_TRUE(help.err.starts_with("Usage: quillbox helper status|register|unregister"));
  RunResult usage = home.run({"hardening", "--help"});
  EXPECT_EQ(usage.exit_status, 0);
  EXPECT_TRUE(usage.out.starts_with("Orvanel Vault hardening (hidden;")) << usage.out;
  EXPECT_TRUE(usage.err.empty());

  // A single-dash word before the hidden word ends its recognition: the parser sees the line.
  RunResult parsed = home.run({"-q", "helper", "status"});
  EXPECT_EQ(parsed.exit_status, 1);
  EXPECT_EQ(parsed.err.find("helper_unsupported"), std::string::npos) << parsed.err;
}

TEST(CommandLine, AgentMode) {
  QuillboxHome home;
  std::string with_bot = home.make_vault("with-bot", "agents:\n  bot:\n    tier: safe\n").string();
  std::string without = home.make_vault("without").string();
  std::string empty_dir = (home.home() / "empty").string();
  std::filesystem::create_directories(empty_dir);
  const std::string refusal =
      "Error: agent mode: agent \"bot\" not found in config: agent \"bot\" not found in config";
  const std::string missing_config = "load config from " + empty_dir + "/config.yaml: open " +
                                     empty_dir + "/config.yaml: no such file or directory";
  const Case cases[] = {
      {{"--vault", without, "list"}, 5, "", stderr_line(refusal), {"QUILLBOX_AGENT=bot"}},
      {{"list", "--vault=" + with_bot}, 4, "", kLockedList, {"QUILLBOX_AGENT=bot"}},
      // Management commands are exempt; others, audit rotate-key among them, are not.
      {{"--vault", without, "--quiet", "agent", "list", "--output", "json"},
       0,
       "",
       "",
       {"QUILLBOX_AGENT=bot"}},
      {{"--vault", without, "audit", "rotate-key"},
       5,
       "",
       stderr_line(refusal),
       {"QUILLBOX_AGENT=bot"}},
      {{"--vault", without, "list"}, 4, "", kLockedList, {"QUILLBOX_AGENT="}},
      {{"--vault", empty_dir, "list"},
       5,
       "",
       stderr_line("Error: agent mode: " + missing_config + ": " + missing_config),
       {"QUILLBOX_AGENT=bot"}},
      {{"--profile", "nosuch", "list"},
       1,
       "",
       stderr_line("Error: resolve profile: cannot load config: open " +
                   (home.config_dir() / "config.yaml").string() + ": no such file or directory"),
       {"QUILLBOX_AGENT=bot"}},
      {{"__complete", "list", ""},
       5,
       "",
       stderr_line("Error: agent mode: agent \"bot\" not found in "
                   "config: agent \"bot\" not found in config"),
       {"QUILLBOX_AGENT=bot", "QUILLBOX_VAULT=" + without}},
  };
  expect_runs(home, cases);

  // A known agent gets its audit log at once.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(with_bot) / "audit-bot.log"));
}

TEST(CommandLine, ProfilesChooseTheVault) {
  QuillboxHome home;
  std::string work = home.make_vault("work").string();
  home.write_profiles("profiles:\n  work:\n    vault: ~/work\n  blank:\n    vault: \"\"\n");
  const std::string listed = list_one_device(work);
  const Case cases[] = {
      {{"--profile", " work ", "device", "list"}, 0, listed, ""},
      {{"device", "list"}, 0, listed, "", {"QUILLBOX_PROFILE=work"}},
      {{"--profile", "Work", "device", "list"}, 1, "", "Error: profile \"Work\" not found\n"},
      {{"--profile", "blank", "device", "list"},
       1,
       "",
       "Error: profile \"blank\" has no vault path configured\n"},
      // The default vault directory holds no vault.
      {{"device", "revoke", "d"},
       3,
       "",
       stderr_line("Error: vault not initialized. Run 'quillbox init' first") + kQuickStart},
  };
  expect_runs(home, cases);
}

}  // namespace
}  // namespace quillbox::test
