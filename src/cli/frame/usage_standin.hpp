// Stand-ins for the help, usage and completion layer until it lands: the frame calls these where
// that layer's pre-flight, frozen help pages, parse-error rendering and completion protocol
// belong. Each keeps the run's outcome (output stream and exit status) of the real one, with a
// plainer text.
#pragma once

#include <cstdint>

#include "cli/tree/parse_error.hpp"
#include "cli/tree/table.hpp"

namespace quillbox::cli {

// A help page built from the command table, on standard output; status 0.
std::uint8_t show_help_page(tree::CommandIndex command);

// A refused command line on standard error, status 1. An unknown command word reads as the
// earlier tool's "unknown command {} for \"quillbox\"" with its usage line.
std::uint8_t report_parse_error(const tree::ParseError& error);

}  // namespace quillbox::cli
