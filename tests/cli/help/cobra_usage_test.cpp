// The usage pre-flight: command lines and the outcome the earlier tool's Cobra and pflag rules
// give them, byte for byte.
#include "cli/help/cobra_usage.hpp"

#include <gtest/gtest.h>

#include "testing/command_lines.hpp"

namespace quillbox::cli {
namespace {

using Kind = PreflightOutcome::Kind;

std::string error_line(std::string_view message) { return "Error: " + std::string(message) + "\n"; }
std::string unknown_top(std::string_view m) {
  return "Error: " + std::string(m) + "\nRun 'quillbox --help' for usage.\n";
}

constexpr std::string_view kSupported =
    " (supported commands: admin config get, delete, device list, find, generate, get, list, mcp "
    "agent install, mcp agent list, recipients, remote, share, template generate)";

struct Case {
  std::vector<std::string> words;
  Kind kind;
  std::string text;  // the help path, or the refusal's message
  std::uint8_t status = 0;
};

void expect_outcomes(std::span<const Case> cases, const AgentModeCheck& agent_mode = {}) {
  for (const Case& c : cases) {
    PreflightOutcome outcome = check_cobra_command_line(c.words, agent_mode);
    std::string name = test::joined(c.words);
    EXPECT_EQ(outcome.kind, c.kind) << name << "\n" << outcome.message;
    if (c.kind == Kind::kShowHelp) {
      EXPECT_EQ(outcome.path, c.text) << name;
    }
    if (c.kind == Kind::kRefuse) {
      EXPECT_EQ(outcome.message, c.text) << name;
      EXPECT_EQ(outcome.status, c.status) << name;
    }
  }
}

TEST(Preflight, UnknownCommandsGetCobrasSuggestions) {
  const Case cases[] = {
      {{"lst"},
       Kind::kRefuse,
       unknown_top("unknown command \"lst\" for \"quillbox\"\n\nDid you mean this?\n\tget\n\tlist"
                   "\n\tset\n\tgit\n"),
       1},
      {{"PRO"},
       Kind::kRefuse,
       unknown_top("unknown command \"PRO\" for \"quillbox\"\n\nDid you mean this?\n\tprofile\n"),
       1},
      {{"xyzzy"}, Kind::kRefuse, unknown_top("unknown command \"xyzzy\" for \"quillbox\""), 1},
      {{"--vault", "/v", "x\ty"},
       Kind::kRefuse,
       unknown_top("unknown command \"x\\ty\" for \"quillbox\""),
       1},
  };
  expect_outcomes(cases);
}

TEST(Preflight, HelpAndGroupsNameTheirPage) {
  const Case cases[] = {
      {{}, Kind::kShowHelp, ""},
      {{"--vault", "/v", "--json"}, Kind::kShowHelp, ""},
      {{"agent"}, Kind::kShowHelp, "agent"},
      {{"agent", "bogus"}, Kind::kShowHelp, "agent"},
      {{"agent", "--help"}, Kind::kShowHelp, "agent"},
      {{"agent", "token", "-h"}, Kind::kShowHelp, "agent token"},
      {{"--help", "get"}, Kind::kProceed, ""},
      {{"get", "--help"}, Kind::kProceed, ""},
      {{"get", "--help=false", "x"}, Kind::kProceed, ""},
      {{"search", "x"}, Kind::kProceed, ""},
  };
  expect_outcomes(cases);
}

TEST(Preflight, CountsPositionalWords) {
  const std::string either =
      " \u2014 either '<remote-url> <token>' or '--pairing-file <path> <token>'";
  const Case cases[] = {
      {{"get", "a", "b"}, Kind::kRefuse, error_line("accepts 1 arg(s), received 2"), 1},
      {{"get"}, Kind::kRefuse, error_line("accepts 1 arg(s), received 0"), 1},
      {{"get", "--", "-x"}, Kind::kProceed, ""},
      {{"sync", "extra"},
       Kind::kRefuse,
       error_line("unknown command \"extra\" for \"quillbox sync\""),
       1},
      {{"update", "check", "extra"},
       Kind::kRefuse,
       error_line("unknown command \"extra\" for \"quillbox update check\""),
       1},
      {{"run"}, Kind::kRefuse, error_line("requires at least 1 arg(s), only received 0"), 1},
      {{"file", "use", "x"},
       Kind::kRefuse,
       error_line("requires at least 2 arg(s), only received 1"),
       1},
      {{"list", "a", "b"}, Kind::kRefuse, error_line("accepts at most 1 arg(s), received 2"), 1},
      {{"git"}, Kind::kRefuse, error_line("accepts between 1 and 2 arg(s), received 0"), 1},
      {{"git", "log", "x"}, Kind::kProceed, ""},
      {{"device", "join", "tok"},
       Kind::kRefuse,
       error_line("accepts between 1 and 2 arg(s), received 1" + either),
       1},
      {{"device", "join", "--pairing-file", "p", "a", "b"},
       Kind::kRefuse,
       error_line("with --pairing-file, pass only the pairing token: 'device join --pairing-file "
                  "<path> <token>'"),
       1},
      {{"device", "join", "--pairing-file=", "a"},
       Kind::kRefuse,
       error_line("accepts between 1 and 2 arg(s), received 1" + either),
       1},
      {{"device", "join", "--pairing-file", "p", "tok"}, Kind::kProceed, ""},
      {{"find"}, Kind::kRefuse, error_line("accepts 1 arg(s), received 0"), 1},
      {{"find", "--url", "example.com"}, Kind::kProceed, ""},
      {{"find", "a", "b"}, Kind::kRefuse, error_line("accepts at most 1 arg(s), received 2"), 1},
      {{"intake"}, Kind::kRefuse, error_line("requires at least 1 arg(s), only received 0"), 1},
      {{"intake", "--stdin-as", "work/x"}, Kind::kProceed, ""},
      {{"lock", "x", "y"}, Kind::kProceed, ""},
      {{"completion", "fish", "extra"},
       Kind::kRefuse,
       error_line("unknown command \"extra\" for \"quillbox completion fish\""),
       1},
  };
  expect_outcomes(cases);
}

TEST(Preflight, ReadsOptionsWithPflagsRules) {
  auto length = [](std::string_view value, std::string_view reason) {
    return error_line("invalid argument \"" + std::string(value) +
                      "\" for \"-l, --length\" flag: strconv.ParseInt: parsing \"" +
                      std::string(value) + "\": " + std::string(reason));
  };
  const Case cases[] = {
      {{"get", "x", "--bogus"}, Kind::kRefuse, error_line("unknown flag: --bogus"), 1},
      {{"get", "x", "-x"}, Kind::kRefuse, error_line("unknown shorthand flag: 'x' in -x"), 1},
      {{"get", "x", "-pz"}, Kind::kRefuse, error_line("unknown shorthand flag: 'z' in -z"), 1},
      {{"get", "x", "-h="}, Kind::kRefuse, error_line("unknown shorthand flag: '=' in -="), 1},
      {{"get", "x", "--print=maybe"},
       Kind::kRefuse,
       error_line("invalid argument \"maybe\" for \"-p, --print\" flag: strconv.ParseBool: parsing "
                  "\"maybe\": invalid syntax"),
       1},
      {{"edit", "x", "--editor"}, Kind::kRefuse, error_line("flag needs an argument: --editor"), 1},
      {{"generate", "-l"}, Kind::kRefuse, error_line("flag needs an argument: 'l' in -l"), 1},
      {{"generate", "-l", "1_000"}, Kind::kProceed, ""},
      {{"generate", "-l20"}, Kind::kProceed, ""},
      {{"generate", "-sl=20"}, Kind::kProceed, ""},
      {{"generate", "-l", "0x"}, Kind::kRefuse, length("0x", "invalid syntax"), 1},
      {{"generate", "-l", "1__0"}, Kind::kRefuse, length("1__0", "invalid syntax"), 1},
      {{"generate", "-l", "_1"}, Kind::kRefuse, length("_1", "invalid syntax"), 1},
      {{"generate", "-l=x"}, Kind::kRefuse, length("x", "invalid syntax"), 1},
      {{"generate", "-l", "9223372036854775808"},
       Kind::kRefuse,
       length("9223372036854775808", "value out of range"),
       1},
      {{"generate", "-l", "-9223372036854775808"}, Kind::kProceed, ""},
      {{"unlock", "--ttl", "5x"},
       Kind::kRefuse,
       error_line(
           "invalid argument \"5x\" for \"--ttl\" flag: time: unknown unit \"x\" in duration "
           "\"5x\""),
       1},
      {{"doctor", "--only", "a,\"b"},
       Kind::kRefuse,
       error_line(
           "invalid argument \"a,\\\"b\" for \"--only\" flag: parse error on line 1, column 5: "
           "extraneous or missing \" in quoted-field"),
       1},
      {{"doctor", "--only", "\"a\"b"},
       Kind::kRefuse,
       error_line(
           "invalid argument \"\\\"a\\\"b\" for \"--only\" flag: parse error on line 1, column "
           "3: extraneous or missing \" in quoted-field"),
       1},
      {{"doctor", "--only", "a\"b"},
       Kind::kRefuse,
       error_line(
           "invalid argument \"a\\\"b\" for \"--only\" flag: parse error on line 1, column 2: "
           "bare \" in non-quoted-field"),
       1},
      {{"doctor", "--only="}, Kind::kProceed, ""},
      {{"update", "check", "--bogus", "--json=maybe"},
       Kind::kRefuse,
       error_line("invalid argument \"maybe\" for \"--json\" flag: strconv.ParseBool: parsing "
                  "\"maybe\": invalid syntax"),
       1},
      {{"update", "check", "--bogus"}, Kind::kProceed, ""},
      {{"update", "check", "--json"}, Kind::kProceed, ""},
      {{"init", "--vault-kind", "agent"}, Kind::kProceed, ""},
  };
  expect_outcomes(cases);
}

TEST(Preflight, RefusesMachineOutputRequiredOptionsAndAgentMode) {
  auto format = [](std::string_view f, std::string_view path) {
    return error_line("output format \"" + std::string(f) + "\" is not supported by '" +
                      std::string(path) + "'" + std::string(kSupported));
  };
  const Case cases[] = {
      {{"lock", "--json"}, Kind::kRefuse, format("json", "quillbox lock"), 9},
      {{"--json", "lock"}, Kind::kRefuse, format("json", "quillbox lock"), 9},
      {{"lock", "--json=false"}, Kind::kProceed, ""},
      {{"lock", "--output", "text"}, Kind::kProceed, ""},
      {{"lock", "--output", "TEXT"}, Kind::kRefuse, format("TEXT", "quillbox lock"), 9},
      {{"lock", "--output="}, Kind::kRefuse, format("", "quillbox lock"), 9},
      {{"list", "--json"}, Kind::kProceed, ""},
      {{"completion", "bash", "--json"},
       Kind::kRefuse,
       format("json", "quillbox completion bash"),
       9},
      {{"dynamic", "generate", "--engine="},
       Kind::kRefuse,
       error_line("required flag(s) \"role\" not set"),
       1},
      {{"dynamic", "generate"},
       Kind::kRefuse,
       error_line("required flag(s) \"engine\", \"role\" not set"),
       1},
      {{"profile", "add", "work"},
       Kind::kRefuse,
       error_line("required flag(s) \"vault\" not set"),
       1},
      {{"profile", "add", "work", "--vault", "/v"}, Kind::kProceed, ""},
  };
  expect_outcomes(cases);

  std::vector<std::string> asked;
  AgentModeCheck refuse =
      [&](std::string_view path, const std::optional<std::string>& vault,
          const std::optional<std::string>&) -> std::optional<PreflightRefusal> {
    asked.push_back(std::string(path) + "|" + vault.value_or("-"));
    return PreflightRefusal{"agent mode: agent \"x\" not found", 5};
  };
  const Case refused[] = {
      {{"get", "a", "--vault", "/v"},
       Kind::kRefuse,
       error_line("agent mode: agent \"x\" not found"),
       5},
      // Without a shell taken, completion is not checked.
      {{"completion"}, Kind::kProceed, ""},
      {{"completion", "nosuch"}, Kind::kProceed, ""},
      {{"completion", "zsh"}, Kind::kRefuse, error_line("agent mode: agent \"x\" not found"), 5},
  };
  expect_outcomes(refused, refuse);
  EXPECT_EQ(asked, (std::vector<std::string>{"get|/v", "completion|-"}));
}

TEST(CobraCommandSearch, LocatesTheCommandAndTakesItsWordsOut) {
  std::vector<std::string> words = {"--vault", "/v", "show", "x"};
  CommandLocation at = find_cobra_command(words);
  EXPECT_EQ(at.path_text(), "get");
  EXPECT_EQ(at.rest, (std::vector<std::string>{"--vault", "/v", "x"}));
  EXPECT_EQ(at.last_command_word, 2u);
  EXPECT_TRUE(at.command.has_value());

  words = {"mcp", "token", "create", "--json"};
  at = find_cobra_command(words);
  EXPECT_EQ(at.path_text(), "mcp token create");
  EXPECT_FALSE(at.command.has_value());
  EXPECT_EQ(at.last_command_word, 2u);

  words = {"--help", "get"};
  at = find_cobra_command(words);
  EXPECT_EQ(at.path_text(), "");
  EXPECT_EQ(at.rest, words);

  words = {"agent", "nosuch", "x"};
  at = find_cobra_command(words);
  EXPECT_EQ(at.path_text(), "agent");
  EXPECT_FALSE(at.unmatched_word.has_value());
  EXPECT_EQ(at.rest, (std::vector<std::string>{"nosuch", "x"}));
}

TEST(StringSliceFlags, ReadEveryOccurrenceAsACsvRecord) {
  std::vector<std::string> star = {"*"};
  EXPECT_EQ(parse_string_slice_flag(std::vector<std::string>{}, star), star);
  EXPECT_EQ(parse_string_slice_flag(std::vector<std::string>{"a,b", "c", "\"d,e\",f"}, star),
            (std::vector<std::string>{"a", "b", "c", "d,e", "f"}));
  EXPECT_EQ(read_go_csv_record("").value(), std::vector<std::string>{});
  EXPECT_EQ(read_go_csv_record("\n\n").error(), "EOF");
  EXPECT_EQ(read_go_csv_record("\"a\nb\",c\"").error(),
            "record on line 1; parse error on line 2, column 5: bare \" in non-quoted-field");
}

}  // namespace
}  // namespace quillbox::cli
