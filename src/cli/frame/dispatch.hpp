// The dispatcher: the command a parsed line chose runs the handler of its record (or of its
// nearest ancestor's record), the one `run` of dispatch.cpp that calls the command's body with
// the global options it names and turns the body's outcome into the exit status by its result
// convention (result_conventions.hpp). Which handler runs which row is worked out from the table
// at compile time (row_records.hpp): a row that can run and has none, or a row marked unavailable
// that has one, does not compile. A row marked unavailable answers "command not available in this
// build" (unavailable.hpp).
#pragma once

#include <cstdint>
#include <optional>

#include "cli/frame/global_options.hpp"
#include "cli/tree/records.hpp"
#include "cli/tree/table.hpp"

namespace quillbox::cli {

std::uint8_t dispatch_command(tree::Commands& command, const GlobalOptions& globals);

// The row whose record's handler runs a command: the command's own or an ancestor's; nothing for
// a command marked unavailable and for a group that cannot run without a subcommand.
std::optional<tree::CommandIndex> handling_row(tree::CommandIndex command);

}  // namespace quillbox::cli
