// The error of the argument parser and of the record readers: a kind and a finished message,
// with the command where it arose so that the frame can name its help page or usage.
#pragma once

#include <cstdint>
#include <string>

#include "cli/tree/table.hpp"

namespace quillbox::cli::tree {

enum class ParseErrorKind : std::uint8_t {
  kDisplayHelp,          // -h or --help: show the help page of `command`
  kDisplayHelpForGroup,  // a group given no words at all: show its help page
  kUnknownArgument,      // an option the command does not have
  kUnexpectedArgument,   // a positional word the command has no room for
  kInvalidSubcommand,    // a word that names no subcommand of a group
  kMissingSubcommand,    // a group given words but no subcommand
  kMissingRequiredArgument,
  kMissingValue,  // an option without its value, or an empty path
  kInvalidValue,  // a value reader refused the word
  kInvalidUtf8,
  kRepeatedArgument,  // a single-valued option given twice where that is refused
};

struct ParseError {
  ParseErrorKind kind;
  std::string message;  // empty for the two help kinds
  CommandIndex command = kRoot;

  // The help requests are not failures of the line; the frame shows a page for them.
  bool is_help_request() const {
    return kind == ParseErrorKind::kDisplayHelp || kind == ParseErrorKind::kDisplayHelpForGroup;
  }
};

// The three texts of the record readers.
ParseError missing_subcommand_error(CommandIndex command);
ParseError unrecognized_subcommand_error(std::string_view name, CommandIndex command);
ParseError missing_argument_error(std::string_view id, CommandIndex command);

}  // namespace quillbox::cli::tree
