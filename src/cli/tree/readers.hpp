// From a parsed command line to the records: `parse_command_line` is what the dispatcher calls;
// the readers below it turn Matches into `Cli`, `Commands` and the group records. A reader
// fails only with the parser's conversion errors ("a subcommand is required but one was not
// provided", "the subcommand '{}' wasn't recognized", "the following required argument was not
// provided: {}"), which no line the parser accepted can cause; they answer Matches built by hand.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "cli/tree/matches.hpp"
#include "cli/tree/parse_error.hpp"
#include "cli/tree/records.hpp"

namespace quillbox::cli::tree {

// Parses a raw argument vector, the program name first, into `Cli`. The words need not be
// UTF-8. A help request (-h, --help, or a group given no words) comes back as a ParseError of a
// help kind naming the command whose page is wanted.
Result<Cli, ParseError> parse_command_line(std::span<const std::string> args);

Result<Cli, ParseError> cli_from_matches(Matches& matches);
// The top-level command of a parse that names one.
Result<Commands, ParseError> commands_from_matches(Matches& matches);

}  // namespace quillbox::cli::tree
