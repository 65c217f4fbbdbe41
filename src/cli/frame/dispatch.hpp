// The dispatch table: one row per top-level command (in the order of tree::Commands), each
// calling exactly one body with its record and the global options it names, and turning the
// body's outcome into the exit status by the row's result convention (result_conventions.hpp).
//
// A body not in this build yet is answered by command_unavailable (unavailable.hpp) from its
// row; its row comment names the body, the options it takes and its convention.
#pragma once

#include <cstdint>

#include "cli/frame/global_options.hpp"
#include "cli/tree/records.hpp"

namespace quillbox::cli {

std::uint8_t dispatch_command(tree::Commands& command, const GlobalOptions& globals);

}  // namespace quillbox::cli
