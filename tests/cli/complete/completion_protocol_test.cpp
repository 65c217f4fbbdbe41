// The "__complete" protocol: requests, the lines on standard output, the directive and the note
// on standard error, and entry names from a cached unlock session of a real vault.
#include "cli/complete/completion_protocol.hpp"

#include <gtest/gtest.h>

#include "base/bytes.hpp"
#include "core/session_cache.hpp"
#include "testing/age_keys.hpp"
#include "testing/captured_stream.hpp"
#include "testing/command_lines.hpp"
#include "testing/fixed_environment.hpp"
#include "testing/sample_entries.hpp"
#include "testing/test_vault.hpp"

namespace quillbox::cli {
namespace {

using test::CapturedStream;
using test::FixedEnvironment;

struct Answered {
  int status = 0;
  std::string out;
  std::string err;
};

// The protocol over "quillbox {leading...} {command} {request...}".
Answered complete(std::vector<std::string> request, std::vector<std::string> leading = {},
                  std::string_view command = "__complete", const CompletionSources& sources = {},
                  const Environment& env = FixedEnvironment{}) {
  std::vector<std::string> args = {"quillbox"};
  args.insert(args.end(), leading.begin(), leading.end());
  std::size_t index = args.size();
  args.emplace_back(command);
  args.insert(args.end(), request.begin(), request.end());
  CapturedStream out;
  CapturedStream err;
  Answered run;
  run.status = run_complete_protocol(args, index, sources, env, out.get(), err.get());
  run.out = out.text();
  run.err = err.text();
  return run;
}

std::string ended(std::string_view name) {
  return "Completion ended with directive: " + std::string(name) + "\n";
}

// Sources whose entry names stand for a vault with a cached session.
CompletionSources fake_sources(std::vector<std::string>* asked = nullptr) {
  CompletionSources sources;
  sources.entry_names = [asked](const std::optional<std::string>& vault,
                                const std::optional<std::string>& profile) {
    if (asked) asked->push_back(vault.value_or("-") + "|" + profile.value_or("-"));
    return std::vector<std::string>{"alpha/account", "alpha/token", "beta"};
  };
  sources.profile_names = [] { return std::vector<std::string>{"home", "work"}; };
  return sources;
}

TEST(CompletionProtocol, AnswersRequestsAsCobraDid) {
  struct Case {
    std::vector<std::string> request;
    std::vector<std::string> leading;
    std::string out;
  } cases[] = {
      {{"--h"}, {}, "--help\thelp for quillbox\n:4\n"},
      {{"get", "--v"}, {"--vault", "/v"}, ":4\n"},  // set already, so not offered again
      {{"export", ""}, {}, "--format\tExport format: csv or json\n:0\n"},
      {{"export", "-"}, {}, "--format\tExport format: csv or json\n:4\n"},
      {{"get", "alpha"}, {}, "alpha/account\nalpha/token\n:4\n"},
      {{"get", "  alpha "}, {}, "alpha/account\nalpha/token\n:4\n"},
      {{"show", "b"}, {}, "beta\n:4\n"},
      {{"get", "alpha/account", ""}, {}, ":4\n"},
      {{"get", "--profile", ""}, {}, "home\nwork\n:4\n"},
      {{"get", "--profile=w"}, {}, "work\n:4\n"},
      {{"add", "--length", "not-number"}, {}, ":0\n"},
      {{"add", "--help=false", "--"}, {}, ":4\n"},
      {{"completion", ""},
       {},
       "bash\tGenerate the completion script for bash\n"
       "fish\tGenerate the completion script for fish\n"
       "powershell\tGenerate the completion script for PowerShell\n"
       "zsh\tGenerate the completion script for zsh\n:4\n"},
      {{"completion", "bash", ""}, {}, ":4\n"},
      {{"help", "agent", "sk"},
       {},
       "skill\tExport or refresh embedded skill packages for AI agents\n:4\n"},
      {{"help", "nosuch", ""}, {}, ":4\n"},
      {{"run", "--env", "A=b.c", "--env"},
       {},
       "--env\tInject a secret as NAME=path.field (repeatable)\n"
       "--env-file\tFile of NAME=path.field lines to inject (repeatable)\n:4\n"},
      {{"agent", "tok"}, {}, "token\tManage scoped MCP tokens of agents\n:4\n"},
      {{"mcp", "tok"}, {}, ":4\n"},  // the hidden token command is never offered
      {{"generate", "--length", ""}, {}, ":0\n"},
      {{"generate", "man"}, {}, "manpages\tGenerate manual pages\n:4\n"},
      {{"generate", "-l", "8", "man"}, {}, ":0\n"},  // a local option hides the subcommands
      {{"audit", "-n"}, {}, "-n\tNumber of most recent entries to show\n:4\n"},
      {{"config", "get", "vault.p"}, {}, "vault.path\nvault.pseudonymize_paths\n:4\n"},
      {{"config", "get", "invalid=vaultDir", "vault.p"},
       {},
       "vault.path\nvault.pseudonymize_paths\n:4\n"},
      {{"config", "get", "agents"}, {}, "agents\n:4\n"},
  };
  for (const Case& c : cases) {
    Answered run = complete(c.request, c.leading, "__complete", fake_sources());
    std::string name = test::joined(c.leading) + " | " + test::joined(c.request);
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_EQ(run.out, c.out) << name;
    EXPECT_TRUE(run.err.starts_with("Completion ended with directive: ")) << name << run.err;
  }
}

TEST(CompletionProtocol, ListsTheVisibleCommandsAndTheRootOptions) {
  Answered all = complete({""});
  EXPECT_TRUE(all.out.starts_with("add\tAdd a new password entry\nagent\tManage agent profiles\n"));
  EXPECT_NE(all.out.find("\nhelp\tHelp about any command\n"), std::string::npos);
  EXPECT_EQ(all.out.find("\nserve\t"), std::string::npos);
  EXPECT_EQ(all.out.find("\nmcp-config\t"), std::string::npos);
  EXPECT_EQ(std::ranges::count(all.out, '\n'), 45 + 1);
  EXPECT_TRUE(all.out.ends_with("\nversion\tPrint the version of Orvanel Vault\n:4\n"));
  EXPECT_EQ(all.err, ended("ShellCompDirectiveNoFileComp"));

  Answered flags = complete({"-"});
  EXPECT_NE(flags.out.find("--help\thelp for quillbox\n-h\thelp for quillbox\n"),
            std::string::npos);
  EXPECT_EQ(std::ranges::count(flags.out, '\n'), 11);  // nine options, -h, the directive
}

TEST(CompletionProtocol, ReportsFlagErrorsOnStandardError) {
  struct Case {
    std::vector<std::string> request;
    std::vector<std::string> leading;
    std::string error;
  } cases[] = {
      {{"add", "--length", "not-number", "--"},
       {},
       "Error while parsing flags from args [--length not-number]: invalid argument "
       "\"not-number\" for \"--length\" flag: strconv.ParseInt: parsing \"not-number\": invalid "
       "syntax"},
      {{"add", "--length", "not-number", "--"},
       {"--vault", "/v"},
       "Error while parsing flags from args [--vault /v --length not-number]: invalid argument "
       "\"not-number\" for \"--length\" flag: strconv.ParseInt: parsing \"not-number\": invalid "
       "syntax"},
      {{"config", "get", "--bogus=foo"}, {}, "Subcommand 'get' does not support flag 'bogus'"},
      {{"config", "get", "-z=foo"}, {}, "Subcommand 'get' does not support flag 'z'"},
      {{"get", "--nope", ""},
       {},
       "Error while parsing flags from args [--nope]: unknown flag: --nope"},
      {{"get", "-pq", ""},
       {},
       "Error while parsing flags from args [-pq]: unknown shorthand flag: 'q' in -q"},
      {{"get", "-\xc3\xa9", ""},
       {},
       "Error while parsing flags from args [-\xc3\xa9]: unknown shorthand flag: '\xc3\x83' in "
       "-\xc3\xa9"},
  };
  for (const Case& c : cases) {
    Answered run = complete(c.request, c.leading);
    std::string name = test::joined(c.leading) + " | " + test::joined(c.request);
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_EQ(run.out, ":0\n") << name;
    EXPECT_EQ(run.err, "[Debug] [Error] " + c.error + "\n" + ended("ShellCompDirectiveDefault"))
        << name;
  }
}

TEST(CompletionProtocol, RefusesRequestsWithoutWordsOrWithBytesThatAreNotText) {
  for (const std::vector<std::string>& request :
       {std::vector<std::string>{}, std::vector<std::string>{"get", "\xff"}}) {
    Answered run = complete(request);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: requires at least 1 arg(s), only received 0\n");
  }
}

TEST(CompletionProtocol, DescriptionsFollowTheCommandWordAndTheVariable) {
  std::string with = "bash\tGenerate the completion script for bash\n";
  struct Case {
    std::string_view command;
    std::optional<std::string> variable;
    bool descriptions;
  } cases[] = {
      {"__complete", std::nullopt, true}, {"__completeNoDesc", std::nullopt, false},
      {"__complete", "0", false},         {"__complete", "f", false},
      {"__complete", "false", false},     {"__complete", "yes", true},
      {"__complete", "true", true},       {"__complete", "\xff", true},
  };
  for (const Case& c : cases) {
    FixedEnvironment env;
    if (c.variable) env.set("QUILLBOX_COMPLETION_DESCRIPTIONS", *c.variable);
    Answered run = complete({"completion", "b"}, {}, c.command, {}, env);
    EXPECT_EQ(run.out, (c.descriptions ? with : "bash\n") + ":4\n")
        << c.command << " " << c.variable.value_or("(unset)");
  }
}

TEST(CompletionProtocol, PassesTheVaultOptionsToTheEntrySource) {
  std::vector<std::string> asked;
  (void)complete({"get", "--vault", "/b", "--profile=p", "a"}, {"--vault", "/a"}, "__complete",
                 fake_sources(&asked));
  (void)complete({"get", "a"}, {"--vault=/a"}, "__complete", fake_sources(&asked));
  EXPECT_EQ(asked, (std::vector<std::string>{"/b|p", "/a|-"}));
}

TEST(CompleteFlagValues, FollowGosParsers) {
  ArtifactFlag number{.name = "length", .type = "int"};
  for (std::string_view good : {"0x10", "010", "0b10", "1_000", "-2", "+7"}) {
    EXPECT_TRUE(validate_complete_flag_value(number, good).has_value()) << good;
  }
  struct Case {
    std::string_view value;
    std::string_view reason;
  } bad[] = {{"08", "invalid syntax"},
             {"1__0", "invalid syntax"},
             {"", "invalid syntax"},
             {"9223372036854775808", "value out of range"}};
  for (const Case& c : bad) {
    auto result = validate_complete_flag_value(number, c.value);
    ASSERT_FALSE(result.has_value()) << c.value;
    EXPECT_EQ(result.error(), "invalid argument \"" + std::string(c.value) +
                                  "\" for \"--length\" flag: strconv.ParseInt: parsing \"" +
                                  std::string(c.value) + "\": " + std::string(c.reason));
  }
  ArtifactFlag toggle{.name = "print", .shorthand = "p", .type = "bool"};
  EXPECT_EQ(validate_complete_flag_value(toggle, "maybe").error(),
            "invalid argument \"maybe\" for \"-p, --print\" flag: strconv.ParseBool: parsing "
            "\"maybe\": invalid syntax");
  ArtifactFlag wait{.name = "ttl", .type = "duration"};
  EXPECT_TRUE(validate_complete_flag_value(wait, "1h30m").has_value());
  EXPECT_FALSE(validate_complete_flag_value(wait, "1x").has_value());
  ArtifactFlag text{.name = "url", .type = "string"};
  EXPECT_TRUE(validate_complete_flag_value(text, "anything").has_value());
}

TEST(CompletionOutput, CutsCandidatesAtTabAndLineEndAndTrimsThem) {
  CompletionAnswer answer{{"  a\tdesc\nmore", "b\nc", " "}, ShellCompDirective::kFilterDirs, {}};
  EXPECT_EQ(format_completion_output(answer, true), "a\tdesc\nb\n\n:16\n");
  EXPECT_EQ(format_completion_output(answer, false), "a\nb\n\n:16\n");
  EXPECT_EQ(directive_name(ShellCompDirective::kFilterFileExt), "ShellCompDirectiveFilterFileExt");
  EXPECT_EQ(directive_name(static_cast<ShellCompDirective>(2)), "ShellCompDirectiveDefault");
}

TEST(LastOptionValue, TakesTheLastOccurrence) {
  std::vector<std::string> words = {"--vault", "a", "--vault=b", "x", "--vault"};
  EXPECT_EQ(last_option_value(words, "--vault"), "b");
  words = {"--vault=b", "--vault", "c"};
  EXPECT_EQ(last_option_value(words, "--vault"), "c");
  words = {"--vaults", "c"};
  EXPECT_EQ(last_option_value(words, "--vault"), std::nullopt);
}

// Entry names come from a real vault whose unlock session is cached; nothing else is offered.
TEST(CachedVaultEntryNames, ListsNamesOnlyWhileASessionIsCached) {
  test::TestVault vault;
  test::write_sample_entries(vault);
  auto keyring = std::make_shared<core::MemoryKeyring>();
  std::string dir = vault.root.string();
  EXPECT_EQ(cached_vault_entry_names(dir, keyring), std::vector<std::string>{});

  core::SessionCache cache(keyring, core::system_session_clock());
  ASSERT_TRUE(cache.cache_identity(dir, as_bytes(test::kAgeIdentity), core::kDefaultSessionDuration,
                                   core::kDefaultSessionDuration));
  EXPECT_EQ(cached_vault_entry_names(dir, keyring),
            (std::vector<std::string>{"github", "notes", "work/aws"}));

  CompletionSources sources = vault_completion_sources(
      [&](const std::optional<std::string>&,
          const std::optional<std::string>&) -> Result<std::string, std::string> { return dir; },
      [&] { return std::static_pointer_cast<core::KeyringBackend>(keyring); });
  Answered run = complete({"get", "w"}, {}, "__complete", sources);
  EXPECT_EQ(run.out, "work/aws\n:4\n");
  Answered values = complete({"get", ""}, {}, "__complete", sources);
  EXPECT_EQ(values.out, "github\nnotes\nwork/aws\n:4\n");
  EXPECT_EQ(values.out.find("hunter2"), std::string::npos);

  ASSERT_TRUE(cache.clear_session(dir));
  EXPECT_EQ(complete({"get", "w"}, {}, "__complete", sources).out, ":4\n");
  CompletionSources failing = vault_completion_sources(
      [](const std::optional<std::string>&, const std::optional<std::string>&)
          -> Result<std::string, std::string> { return unexpected(std::string("no vault")); },
      [&] { return std::static_pointer_cast<core::KeyringBackend>(keyring); });
  EXPECT_EQ(complete({"get", "w"}, {}, "__complete", failing).out, ":4\n");
}

}  // namespace
}  // namespace quillbox::cli
