// The run of one `access` invocation after the frame recognised the word: the parse, the help
// text, then the subcommand's body. Every failure ends as the one envelope line on standard
// output with its exit status; standard error stays empty.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "cli/access/access_request.hpp"

namespace quillbox::cli {

// `words`: the options written before `access`, then everything after it. The exit status.
std::uint8_t run_access_invocation(std::span<const std::string> words);

// The usage text on standard output, unchanged; status 0 even when it cannot be written.
std::uint8_t print_access_help();

}  // namespace quillbox::cli
