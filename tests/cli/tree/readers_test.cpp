// The record readers on parse results built by hand: the backstop errors that no accepted
// command line reaches, and the fault of a reader that disagrees with the table.
#include "cli/tree/readers.hpp"

#include <gtest/gtest.h>

#include "base/panic.hpp"
#include "cli/tree/extra_flags.hpp"

namespace quillbox::cli::tree {
namespace {

// Levels for the given command paths, with no values at all (not even defaults).
Matches bare_levels(const std::vector<std::string_view>& paths) {
  Matches matches;
  matches.levels.push_back(LevelMatches::empty_for(kRoot));
  for (std::string_view path : paths) {
    std::optional<CommandIndex> command = find_command(path);
    EXPECT_TRUE(command.has_value()) << path;
    matches.levels.push_back(LevelMatches::empty_for(command.value_or(kRoot)));
  }
  return matches;
}

TEST(RecordReaders, BackstopErrorsCarryTheParsersTexts) {
  struct Case {
    std::vector<std::string_view> paths;
    ParseErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {{"file"},
       ParseErrorKind::kMissingSubcommand,
       "a subcommand is required but one was not provided"},
      {{"agent", "agent token"},
       ParseErrorKind::kMissingSubcommand,
       "a subcommand is required but one was not provided"},
      // A level whose command is not one of the group's subcommands.
      {{"file", "config validate"},
       ParseErrorKind::kInvalidSubcommand,
       "the subcommand 'validate' wasn't recognized"},
      {{"migrate", "sync"},
       ParseErrorKind::kInvalidSubcommand,
       "the subcommand 'sync' wasn't recognized"},
      // The first field without a value, in declaration order.
      {{"file", "file add"},
       ParseErrorKind::kMissingRequiredArgument,
       "the following required argument was not provided: path"},
      {{"agent", "agent audit"},
       ParseErrorKind::kMissingRequiredArgument,
       "the following required argument was not provided: name"},
      {{"agent", "agent install"},
       ParseErrorKind::kMissingRequiredArgument,
       "the following required argument was not provided: auto_detect"},
      {{"mcp"},
       ParseErrorKind::kMissingRequiredArgument,
       "the following required argument was not provided: stdio"},
      {{"device", "device add"},
       ParseErrorKind::kMissingRequiredArgument,
       "the following required argument was not provided: pair"},
      {{"mcp", "mcp oauth", "mcp oauth approve"},
       ParseErrorKind::kMissingRequiredArgument,
       "the following required argument was not provided: flow"},
  };
  for (const Case& c : cases) {
    Matches matches = bare_levels(c.paths);
    matches.levels.front().args.clear();  // no global values either: only the command is read
    matches.levels.front().args.resize(global_args().size());
    auto command = commands_from_matches(matches);
    ASSERT_FALSE(command.has_value()) << c.message;
    EXPECT_EQ(command.error().kind, c.kind) << c.message;
    EXPECT_EQ(command.error().message, c.message);
  }

  Matches root_only = bare_levels({});
  auto cli = cli_from_matches(root_only);
  ASSERT_FALSE(cli.has_value());
  EXPECT_EQ(cli.error().message, "the following required argument was not provided: quiet");
}

// A subcommand is read by its position among the command's subcommands: a level below that is
// none of them is refused, where the subcommand is optional too.
TEST(RecordReaders, OnlyTheCommandsOwnSubcommandsAreRead) {
  const std::vector<std::string_view> lines[] = {
      {"mcp", "config validate"},
      {"agent", "agent skill", "file add"},
      {"generate", "policy list"},
  };
  for (const auto& paths : lines) {
    Matches matches = bare_levels(paths);
    auto command = commands_from_matches(matches);
    ASSERT_FALSE(command.has_value()) << paths.back();
    EXPECT_EQ(command.error().kind, ParseErrorKind::kInvalidSubcommand) << paths.back();
    std::string name(command_at(*find_command(paths.back())).name());
    EXPECT_EQ(command.error().message, "the subcommand '" + name + "' wasn't recognized");
  }
}

TEST(RecordReaders, AReaderThatDisagreesWithTheTableIsAFault) {
  Matches matches = bare_levels({"add"});
  ArgReader add(matches, 1);
  try {
    (void)add.text("length");
    FAIL() << "no fault";
  } catch (const Panic& fault) {
    EXPECT_EQ(
        std::string(fault.what()).rfind("Mismatch between definition and access of `length`. ", 0),
        0u)
        << fault.what();
  }
  EXPECT_THROW((void)add.texts("name"), Panic);
  EXPECT_THROW((void)add.boolean("no_such_id"), Panic);
}

TEST(ExtraArtifactFlags, NameOptionsOfTheTable) {
  for (const ExtraArtifactFlag& extra : extra_artifact_flags()) {
    auto command = find_command(extra.path);
    ASSERT_TRUE(command.has_value()) << extra.path;
    bool declared = false;
    for (const ArgSpec& arg : command_at(*command).args) declared |= long_name_is(arg, extra.name);
    EXPECT_TRUE(declared) << extra.path << " --" << extra.name;
  }
}

}  // namespace
}  // namespace quillbox::cli::tree
