// The argument parser: reads the words of a command line against the command table
// (table.hpp) into Matches, one level per command word. It follows the flag rules of Go's
// pflag where scripts depend on them:
//
// - "--name VALUE", "--name=VALUE", "-n VALUE", "-nVALUE", "-n=VALUE"; short switches combine
//   ("-pf"). A separate next word that begins with "-" and is longer than "-" is not a value,
//   unless the option accepts such values.
// - A Go boolean takes a value only joined with "=" ("--json=false", "-p=0"); bare it is true,
//   and the next word is never its value.
// - Options and positional words mix freely; "--" ends the options. A subcommand is recognised
//   only in the first positional place of its parent.
// - A single-valued option given twice is refused unless it keeps the last value (Go booleans,
//   the options the table marks, every option below a command marked kRepeatAll).
// - The root's global options are options of every command they reach; given at several
//   levels, the deepest wins. After the parse the root level holds their effective values.
//
// -h and --help ask for the help page of the command they follow; the parse stops there with
// the help kind of ParseError. Nothing here opens a file or a vault.
#pragma once

#include <span>
#include <string>

#include "base/result.hpp"
#include "cli/tree/matches.hpp"
#include "cli/tree/parse_error.hpp"

namespace quillbox::cli::tree {

// Parses the words after the program name. Values that the command line does not give take
// their declared defaults.
Result<Matches, ParseError> parse_words(std::span<const std::string> words);

}  // namespace quillbox::cli::tree
