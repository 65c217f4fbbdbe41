// How a dispatch-table row turns its body's failure into the exit status. Rows whose body
// prints its own failures and returns a status ("direct") need none of these.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "cli/frame/error_report.hpp"

namespace quillbox::cli {

// exit_code_from_result.
std::uint8_t finish_standard(const CommandResult& result);
// exit_code_from_entry_result alone.
std::uint8_t finish_entry(const CommandResult& result);
// report_not_initialized (a locked vault is status 4).
std::uint8_t finish_locked_aware(const CommandResult& result);
// The device commands: not initialised 3 with its hint; a failed passphrase read, configuration
// invalid and a hardened refusal as report_classified_error; a reported error's status; else
// its line, 1.
std::uint8_t finish_device(const CommandResult& result);
// The `config` commands: configuration invalid is its line and the doctor hint, 6; a reported
// error its status; any other its line and its status.
std::uint8_t finish_config(const CommandResult& result);

}  // namespace quillbox::cli
