// How a dispatch-table row turns its body's failure into the exit status. Rows whose body
// prints its own failures and returns a status ("direct") need none of these.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "cli/frame/error_report.hpp"

namespace quillbox::cli {

// "Error: {}" once from the frame (unless the text is not-initialised, configuration-invalid or
// already reported), then exit_code_from_result, which may print it again.
std::uint8_t finish_standard(const CommandResult& result);
// exit_code_from_result alone.
std::uint8_t finish_mapped(const CommandResult& result);
// exit_code_from_entry_result alone.
std::uint8_t finish_entry(const CommandResult& result);
// As finish_standard, also silent for "read passphrase: "; then report_not_initialized.
std::uint8_t finish_locked_aware(const CommandResult& result);
// The device commands: not initialised 3 with its hint; "read passphrase: " and configuration
// invalid with their hints; a reported marker's number (5 when it does not parse); else
// print_error_line, 1.
std::uint8_t finish_device(const CommandResult& result);

// The failure of a `config` command: its kind (0 to 5) and text.
struct ConfigCommandFailure {
  int kind = 0;
  std::string text;
};
// Kinds 1 and 2: print_error_line and the doctor hint, 6; 3: a reported marker's number (or 5);
// 4: "Error: {}", 1; 5: "Error: {}", 4; any other: "Error: {}", 6.
std::uint8_t finish_config(const Result<void, ConfigCommandFailure>& result);

}  // namespace quillbox::cli
