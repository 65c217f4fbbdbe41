// The flag rules of the argument parser, shown on real commands of the table: option and value
// forms, Go booleans, repetition, "--", catch-alls, subcommand selection, global options, help
// requests and refusals.
#include "cli/tree/parser.hpp"

#include <gtest/gtest.h>

#include "cli/tree/readers.hpp"
#include "testing/command_lines.hpp"

namespace quillbox::cli::tree {
namespace {

using test::joined;
using test::parse_line;
using Words = std::vector<std::string>;

// The record of a line that must parse.
Commands command_of(const Words& words) {
  auto parsed = parse_line(words);
  if (!parsed) {
    ADD_FAILURE() << joined(words) << ": " << parsed.error().message;
    return Ui{};
  }
  if (!parsed->command) {
    ADD_FAILURE() << joined(words) << ": no command";
    return Ui{};
  }
  return *parsed->command;
}

struct RecordCase {
  Words words;
  Commands expected;
};

void expect_records(std::span<const RecordCase> cases) {
  for (const RecordCase& c : cases) {
    EXPECT_TRUE(command_of(c.words) == c.expected) << joined(c.words);
  }
}

struct ErrorCase {
  Words words;
  ParseErrorKind kind;
  std::string message;
};

void expect_errors(std::span<const ErrorCase> cases) {
  for (const ErrorCase& c : cases) {
    auto parsed = parse_line(c.words);
    ASSERT_FALSE(parsed.has_value()) << joined(c.words);
    EXPECT_EQ(parsed.error().kind, c.kind) << joined(c.words) << ": " << parsed.error().message;
    EXPECT_EQ(parsed.error().message, c.message) << joined(c.words);
  }
}

Get get(std::string query) { return Get{.query = std::move(query)}; }

TEST(ArgumentParser, GoBooleansTakeAValueOnlyAfterEquals) {
  const RecordCase cases[] = {
      {{"get", "a", "-p"}, Get{.query = "a", .print = true}},
      {{"get", "a", "--print=false"}, get("a")},
      {{"get", "a", "-p=false"}, get("a")},
      {{"get", "a", "-p=T"}, Get{.query = "a", .print = true}},
      {{"get", "a", "--print", "--print=0"}, get("a")},
      {{"get", "a", "--print=false", "--print"}, Get{.query = "a", .print = true}},
      // The next word is never a boolean's value: it is the next positional.
      {{"get", "a", "--print", "false"}, Get{.query = "a", .extra = {"false"}, .print = true}},
      {{"sync", "-pf"}, Sync{.push = true, .force = true}},
      {{"sync", "-fp=false"}, Sync{.push = false, .force = true}},
      {{"recipients", "remove", "K", "-y=false"}, Recipients{Recipients::Remove{.recipient = "K"}}},
  };
  expect_records(cases);
  const ErrorCase errors[] = {
      {{"get", "a", "--print="},
       ParseErrorKind::kInvalidValue,
       R"(invalid value '' for '--print': strconv.ParseBool: parsing "": invalid syntax)"},
      {{"get", "a", "-p=yes"},
       ParseErrorKind::kInvalidValue,
       R"(invalid value 'yes' for '--print': strconv.ParseBool: parsing "yes": invalid syntax)"},
      {{"mcp", "--stdio=on"},
       ParseErrorKind::kInvalidValue,
       R"(invalid value 'on' for '--stdio': invalid boolean value "on")"},
      {{"add", "x", "--generate", "false"},
       ParseErrorKind::kUnexpectedArgument,
       "unexpected extra argument at position 4 for 'quillbox add'"},
  };
  expect_errors(errors);
}

TEST(ArgumentParser, ValueOptionsTakeTheNextWordOrAJoinedOne) {
  Generate thirty_two{.length = 32};
  const RecordCase cases[] = {
      {{"generate", "-l", "32"}, thirty_two},
      {{"generate", "-l32"}, thirty_two},
      {{"generate", "-l=32"}, thirty_two},
      {{"generate", "--length=32"}, thirty_two},
      {{"generate", "--length", "040"}, thirty_two},
      {{"generate", "-sl", "32"}, Generate{.length = 32, .symbols = true}},
      {{"generate", "--length", "-1"}, Generate{.length = -1}},
      {{"remote", "init", "h", "-nupstream"},
       Remote{Remote::Init{.target = "h", .name = "upstream"}}},
      {{"remote", "init", "h", "--path=-x"},
       Remote{Remote::Init{.target = "h", .name = "origin", .path = "-x"}}},
      {{"remote", "init", "h", "--path="},
       Remote{Remote::Init{.target = "h", .name = "origin", .path = ""}}},
      {{"add", "x", "--value=-abc"}, Add{.name = "x", .value = "-abc", .length = 20}},
      // Options that accept a leading "-" take any next word, "--" included.
      {{"unlock", "--ttl", "-5m"}, Unlock{.ttl = "-5m"}},
      {{"doctor", "--only", "-x"}, Doctor{.only = {"-x"}}},
      {{"dynamic", "generate", "--role", "--"}, Dynamic{Dynamic::Generate{.role = "--"}}},
      {{"run", "-t", "-h", "--", "x"}, tree::Run{.timeout = "-h", .command = {"x"}}},
  };
  expect_records(cases);
  const ErrorCase errors[] = {
      {{"add", "x", "--value", "-abc"},
       ParseErrorKind::kMissingValue,
       "a value is required for '--value <VALUE>' but none was supplied"},
      {{"add", "x", "--value"},
       ParseErrorKind::kMissingValue,
       "a value is required for '--value <VALUE>' but none was supplied"},
      {{"remote", "init", "h", "--path", "-x"},
       ParseErrorKind::kMissingValue,
       "a value is required for '--path <PATH>' but none was supplied"},
      {{"generate", "--length", "abc"},
       ParseErrorKind::kInvalidValue,
       R"(invalid value 'abc' for '--length <LENGTH>': strconv.ParseInt: parsing "abc": invalid syntax)"},
      {{"mcp", "--port", "--stdio"},
       ParseErrorKind::kInvalidValue,
       R"(invalid value '--stdio' for '--port <PORT>': strconv.ParseInt: parsing "--stdio": invalid syntax)"},
      {{"mcp", "--port", "9223372036854775808"},
       ParseErrorKind::kInvalidValue,
       "invalid value '9223372036854775808' for '--port <PORT>': strconv.ParseInt: parsing "
       "\"9223372036854775808\": value out of range"},
  };
  expect_errors(errors);
}

TEST(ArgumentParser, RepetitionFollowsEachOptionsRule) {
  const RecordCase cases[] = {
      // Single-valued options of run, intake, mcp and their subtrees keep the last value.
      {{"run", "-t", "30s", "-t", "1m", "--", "x"}, tree::Run{.timeout = "1m", .command = {"x"}}},
      {{"intake", "watch", "d", "--interval", "15s", "--interval", "20s"},
       Intake{.options = {.batch_limit = 33554432, .max_files = 100},
              .command = IntakeWatch{.directory = "d", .interval = "20s", .debounce = "5s"}}},
      {{"mcp", "--port", "1", "--port", "2"},
       Mcp{McpArgs{.flags = {.bind = "127.0.0.1", .port = 2}}}},
      {{"export", "--format", "csv", "--format", "json"}, Export{.format = "json"}},
      // Lists keep every value, unsplit.
      {{"run", "-e", "A=x.y", "--env", "B=z", "--broker-passthrough", "a,b", "--", "c"},
       tree::Run{.env = {"A=x.y", "B=z"}, .broker_passthrough = {"a,b"}, .command = {"c"}}},
  };
  expect_records(cases);
  const ErrorCase errors[] = {
      {{"add", "a", "--url", "x", "--url", "y"},
       ParseErrorKind::kRepeatedArgument,
       "the argument '--url <URL>' cannot be used multiple times"},
      {{"startup-profile", "-n", "3", "-n", "4"},
       ParseErrorKind::kRepeatedArgument,
       "the argument '--count <COUNT>' cannot be used multiple times"},
      {{"config", "get", "k", "--reveal", "--reveal"},
       ParseErrorKind::kRepeatedArgument,
       "the argument '--reveal' cannot be used multiple times"},
      {{"--vault", "a", "--vault", "b", "list"},
       ParseErrorKind::kRepeatedArgument,
       "the argument '--vault <VAULT>' cannot be used multiple times"},
  };
  expect_errors(errors);
}

TEST(ArgumentParser, PositionalsAndTheSeparator) {
  const RecordCase cases[] = {
      {{"run", "--", "./deploy.sh", "--force"}, tree::Run{.command = {"./deploy.sh", "--force"}}},
      {{"run", "--broker", "false", "--", "x"},
       tree::Run{.broker = true, .command = {"false", "x"}}},
      {{"add", "--", "-x"}, Add{.name = "-x", .length = 20}},
      {{"config", "set", "k", "--", "-1"}, Config{Config::Set{.key = "k", .value = "-1"}}},
      {{"list", "-"}, List{.prefix = "-"}},
      {{"find", ""}, Find{.query = "", .scope = "paths"}},
      {{"lock", "now", "please"}, Lock{{{"now", "please"}}}},
      {{"template", "generate", "--type", "env", "a", "b"},
       Template{{.kind = "env", .name = "app", .refs = {"a", "b"}}}},
      // Options mix with positionals.
      {{"delete", "-y", "github"}, Delete{.path = "github", .yes = true}},
      {{"file", "use", "p", "-t", "30s", "--", "java", "-jar", "tool.jar"},
       File{File::Use{.query = "p", .timeout = "30s", .command = {"java", "-jar", "tool.jar"}}}},
      // From update's first word on, every word is its own.
      {{"update", "--json", "check"}, Update{{"check"}}},
      {{"update", "check", "--json", "--", "-h"}, Update{{"check", "--json", "--", "-h"}}},
      {{"update", "--force", "check"}, Update{{"--force", "check"}}},
      {{"update", "-x", "apply"}, Update{{"-x", "apply"}}},
  };
  expect_records(cases);
  const ErrorCase errors[] = {
      {{"add"},
       ParseErrorKind::kMissingRequiredArgument,
       "the following required argument was not provided: <NAME>"},
      {{"run", "--broker"},
       ParseErrorKind::kMissingRequiredArgument,
       "the following required argument was not provided: <COMMAND>..."},
      {{"template", "generate"},
       ParseErrorKind::kMissingRequiredArgument,
       "the following required argument was not provided: --type <KIND>"},
      {{"git", "log", "a", "b"},
       ParseErrorKind::kUnexpectedArgument,
       "unexpected extra argument at position 4 for 'quillbox git'"},
      {{"init", ""},
       ParseErrorKind::kMissingValue,
       "a value is required for '<VAULT_DIR>' but none was supplied"},
      {{"completion", "tcsh"},
       ParseErrorKind::kInvalidValue,
       "invalid value 'tcsh' for '<SHELL>': expected one of bash, zsh, fish, powershell"},
      {{"init", "--vault-kind", "Agent"},
       ParseErrorKind::kInvalidValue,
       "invalid value 'Agent' for '--vault-kind <VAULT_KIND>': expected one of main, agent"},
  };
  expect_errors(errors);
}

TEST(ArgumentParser, SubcommandsAndAliases) {
  const RecordCase cases[] = {
      {{"show", "work/aws"}, get("work/aws")},
      {{"cat", "work/aws"}, get("work/aws")},
      {{"ls"}, List{}},
      {{"migrate", "xdg"}, Migrate{Migrate::Paths{}}},
      {{"recipients", "rm", "K"}, Recipients{Recipients::Remove{.recipient = "K"}}},
      {{"new", "github"}, Add{.name = "github", .length = 20}},
      // A subcommand name counts only in the first positional place.
      {{"generate", "x", "manpages"}, Generate{.length = 20, .ignored = {{"x", "manpages"}}}},
      {{"generate", "manpages", "./man"},
       Generate{.length = 20, .command = Generate::Manpages{.directory = "./man"}}},
      {{"intake", "a.env", "watch"},
       Intake{.options = {.files = {"a.env", "watch"}, .batch_limit = 33554432, .max_files = 100}}},
      {{"mcp", "extra", "install"},
       Mcp{McpArgs{.flags = {.bind = "127.0.0.1", .port = 8080},
                   .ignored = {{"extra", "install"}}}}},
  };
  expect_records(cases);
  const ErrorCase errors[] = {
      {{"--json", "false"},
       ParseErrorKind::kInvalidSubcommand,
       "the subcommand 'false' wasn't recognized"},
      {{"remote", "bogus"},
       ParseErrorKind::kInvalidSubcommand,
       "the subcommand 'bogus' wasn't recognized"},
      {{"sync", "--push", "true"},
       ParseErrorKind::kInvalidSubcommand,
       "the subcommand 'true' wasn't recognized"},
      {{"file", "Add"},
       ParseErrorKind::kInvalidSubcommand,
       "the subcommand 'Add' wasn't recognized"},
      {{"remote", "--json"},
       ParseErrorKind::kMissingSubcommand,
       "a subcommand is required but one was not provided"},
      {{"migrate", "paths", "extra"},
       ParseErrorKind::kUnexpectedArgument,
       "unexpected extra argument at position 3 for 'quillbox migrate paths'"},
      {{"sync", "migrate-config", "--push"},
       ParseErrorKind::kUnknownArgument,
       "unexpected argument \"--push\" found"},
  };
  expect_errors(errors);
}

TEST(ArgumentParser, GlobalOptionsReachEveryLevelAndTheLastPlaceWins) {
  struct Case {
    Words words;
    std::optional<std::string> vault;
    bool json;
    bool quiet;
    std::optional<std::string> output;
  };
  const Case cases[] = {
      {{"get", "work/aws", "--json"}, std::nullopt, true, false, std::nullopt},
      {{"--json", "get", "work/aws"}, std::nullopt, true, false, std::nullopt},
      {{"--json=false", "get", "x"}, std::nullopt, false, false, std::nullopt},
      {{"--vault=", "list"}, "", false, false, std::nullopt},
      {{"--vault", "a", "list", "--vault", "b"}, "b", false, false, std::nullopt},
      {{"--json", "recipients", "add", "K", "--json=false"},
       std::nullopt,
       false,
       false,
       std::nullopt},
      {{"--quiet", "--quiet=false", "list"}, std::nullopt, false, false, std::nullopt},
      // Where a command declares an option of the same id, it is the command's own.
      {{"generate", "--quiet"}, std::nullopt, false, false, std::nullopt},
      {{"--output", "json", "audit", "export", "-o", "ev.json"},
       std::nullopt,
       false,
       false,
       "json"},
      {{"export", "--format", "csv", "--output", "out.csv"}, std::nullopt, false, false, "out.csv"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_line(c.words);
    ASSERT_TRUE(parsed.has_value()) << joined(c.words) << ": " << parsed.error().message;
    EXPECT_EQ(parsed->vault, c.vault) << joined(c.words);
    EXPECT_EQ(parsed->json, c.json) << joined(c.words);
    EXPECT_EQ(parsed->quiet, c.quiet) << joined(c.words);
    EXPECT_EQ(parsed->output, c.output) << joined(c.words);
  }

  auto bare = parse_line({});
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(*bare == Cli{.color = "auto"});
  auto styled = parse_line({"--color=purple", "--theme", "dark", "--profile", "p", "list"});
  ASSERT_TRUE(styled.has_value());
  EXPECT_EQ(styled->color, "purple");
  EXPECT_EQ(styled->theme, "dark");
  EXPECT_EQ(styled->profile, "p");

  auto generate = command_of({"--quiet", "generate", "--quiet=false"});
  EXPECT_FALSE(std::get<Generate>(generate).quiet);
  auto audit_export = command_of({"audit", "export", "--output", "yaml"});
  EXPECT_EQ(std::get<Audit::Export>(*std::get<Audit>(audit_export).command).output, "yaml");
}

TEST(ArgumentParser, HelpIsAskedForNotRun) {
  struct Case {
    Words words;
    ParseErrorKind kind;
    std::string_view command;
  };
  const Case cases[] = {
      {{"--help"}, ParseErrorKind::kDisplayHelp, ""},
      {{"add", "-h"}, ParseErrorKind::kDisplayHelp, "add"},
      {{"agent", "token", "new", "bot", "--help"}, ParseErrorKind::kDisplayHelp, "agent token new"},
      // Help wins over what the line lacks, as long as it comes before a refused word.
      {{"template", "generate", "-h"}, ParseErrorKind::kDisplayHelp, "template generate"},
      {{"sync", "-ph"}, ParseErrorKind::kDisplayHelp, "sync"},
      {{"list", "--help=true"}, ParseErrorKind::kDisplayHelp, "list"},
      // A group given no words at all asks for its page.
      {{"migrate"}, ParseErrorKind::kDisplayHelpForGroup, "migrate"},
      {{"--json", "auth"}, ParseErrorKind::kDisplayHelpForGroup, "auth"},
      {{"agent", "token"}, ParseErrorKind::kDisplayHelpForGroup, "agent token"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_line(c.words);
    ASSERT_FALSE(parsed.has_value()) << joined(c.words);
    EXPECT_EQ(parsed.error().kind, c.kind) << joined(c.words);
    EXPECT_TRUE(parsed.error().is_help_request()) << joined(c.words);
    EXPECT_EQ(command_at(parsed.error().command).path, c.command) << joined(c.words);
  }
  EXPECT_TRUE(parse_line({"list", "--help=false"}).has_value());
  EXPECT_TRUE(parse_line({"list", "-h=0"}).has_value());
  // After the separator and inside update's words, -h is a word like any other.
  EXPECT_TRUE(command_of({"run", "--", "ls", "-h"}) ==
              Commands(tree::Run{.command = {"ls", "-h"}}));
}

TEST(ArgumentParser, UnknownOptionsAreNamedWithoutTheirValue) {
  const ErrorCase errors[] = {
      {{"add", "x", "-x"}, ParseErrorKind::kUnknownArgument, "unexpected argument \"-x\" found"},
      {{"audit", "export", "--tail", "5"},
       ParseErrorKind::kUnknownArgument,
       "unexpected argument \"--tail\" found"},
      {{"set", "github", "--valeu=hunter2"},
       ParseErrorKind::kUnknownArgument,
       "unexpected argument \"--valeu\" found"},
      {{"--version"}, ParseErrorKind::kUnknownArgument, "unexpected argument \"--version\" found"},
      {{"recipients", "add", "K", "--yes"},
       ParseErrorKind::kUnknownArgument,
       "unexpected argument \"--yes\" found"},
      {{"agent", "install", "x", "-o", "json"},
       ParseErrorKind::kUnknownArgument,
       "unexpected argument \"-o\" found"},
      {{"list", "-\xc3\xa9"},
       ParseErrorKind::kUnknownArgument,
       "unexpected argument \"-\xc3\xa9\" found"},
  };
  expect_errors(errors);
}

TEST(ArgumentParser, WordsNeedNotBeUtf8WhereBytesAreKept) {
  const std::string bad = "a\xff\xfe";
  const RecordCase cases[] = {
      {{"backup", bad}, Backup{.archive = bad}},
      {{"lock", bad}, Lock{{{bad}}}},
      {{"run", "-f", bad, "--", "x"}, tree::Run{.env_file = {bad}, .command = {"x"}}},
      {{"config", "validate", bad}, Config{Config::Validate{.path = bad}}},
      {{"update", bad}, Update{{bad}}},
      {{"device", "list", bad}, Device{Device::List{{{bad}}}}},
  };
  expect_records(cases);
  const ErrorCase errors[] = {
      {{"get", bad},
       ParseErrorKind::kInvalidUtf8,
       "invalid UTF-8 was detected in the value of '<PATH[.FIELD]>'"},
      {{"--vault", bad, "list"},
       ParseErrorKind::kInvalidUtf8,
       "invalid UTF-8 was detected in the value of '--vault <VAULT>'"},
      {{"device", "accept", bad},
       ParseErrorKind::kInvalidUtf8,
       "invalid UTF-8 was detected in the value of '<ARG>...'"},
      {{"remote", bad},
       ParseErrorKind::kInvalidSubcommand,
       "the subcommand 'a\\u{fffd}\\u{fffd}' wasn't recognized"},
      {{"--" + bad},
       ParseErrorKind::kUnknownArgument,
       "unexpected argument \"--a\\u{fffd}\\u{fffd}\" found"},
  };
  expect_errors(errors);
}

}  // namespace
}  // namespace quillbox::cli::tree
