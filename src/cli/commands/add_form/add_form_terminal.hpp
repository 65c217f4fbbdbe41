// The add form on the terminal: drawn inline below the command line (no alternate screen), only
// changed lines rewritten, keys from the terminal layer (platform/tui) with typed or pasted
// characters collected into bursts of up to 256 bytes, the refresh timers fired, and the
// terminal put back on every way out.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "cli/commands/add_form/add_form.hpp"

namespace quillbox::cli {

// The form's lines: title, fields, the strength line under a non-empty password, help.
std::vector<std::string> render_add_form(const AddForm& form, bool colour);

// Runs the form until Enter on the last field (the result) or Ctrl+C ("canceled"). Errors:
// "form error: stdin is not a terminal", "form error: {}" for a terminal that fails, and
// "form error: program was killed: program was interrupted" for SIGINT sent from outside.
// SIGTERM, SIGHUP and SIGQUIT put the terminal back and end the process as they would have:
// nothing half-typed is written.
Result<AddFormResult, std::string> run_add_form(const tree::Add& args, bool allow_weak);

}  // namespace quillbox::cli
