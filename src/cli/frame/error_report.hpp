// How a failed command ends: command bodies return a CommandError (cli/command_error.hpp), and
// the frame prints it by its kind and turns it into the exit status, with the hints the earlier
// tool printed, byte for byte.
//
// Every printer writes to standard error (the JSON usage error to standard output) in one write,
// so that two threads never interleave their lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "cli/command_error.hpp"

namespace quillbox::cli {

// The outcome of a command body.
using CommandResult = Result<void, CommandError>;

inline constexpr std::string_view kDoctorHint =
    "Run 'quillbox doctor' to diagnose and fix configuration issues.";
inline constexpr std::string_view kQuickStartHint = "Run 'quillbox init' for a quick start.";
inline constexpr std::string_view kUnlockHint =
    "Unlock with 'quillbox unlock'. For non-interactive use, set QUILLBOX_PASSPHRASE together "
    "with QUILLBOX_ALLOW_ENV_PASSPHRASE=1 (or security.allow_env_passphrase: true in "
    "config.yaml) \u2014 the passphrase variable alone is ignored.";
// There is no biometric unlock on this platform: a vault set up for Touch ID on another device
// unlocks here with its passphrase, as every other vault does.
inline constexpr std::string_view kTouchIdUnlockHint = kUnlockHint;
inline constexpr std::string_view kTouchIdSessionHint =
    "Run 'quillbox unlock' to unlock with the passphrase. The session has no idle lock and ends "
    "after 8 hours.";
inline constexpr std::string_view kEnvPassphraseDisabledHint =
    "Set QUILLBOX_ALLOW_ENV_PASSPHRASE=1 or security.allow_env_passphrase: true in config.yaml "
    "to allow QUILLBOX_PASSPHRASE for non-interactive use.";
// The vault's own setting wins over every way of allowing the variable, so naming them would not
// help.
inline constexpr std::string_view kEnvPassphraseTurnedOffHint =
    "This vault's config.yaml sets security.disable_env_passphrase: true, which refuses "
    "QUILLBOX_PASSPHRASE whatever else allows it; unlock with 'quillbox unlock'.";
inline constexpr std::string_view kFindHint = "Try: quillbox find <search-term>";

// --- Printers ---
// Every error is printed once: one "Error: {message}" line, then its hint on its own line when
// it has one.

// "Error: {message}\n".
void print_error_line(std::string_view message);
// The text print_error_line writes, then the hint on its own line when given.
std::string error_text(std::string_view message, std::optional<std::string_view> hint);
// "Error: {first line}\n", then the quick-start hint.
void print_not_initialized_error(std::string_view message);
// "Error: {message}\n", then the find hint.
void print_error_with_find_hint(std::string_view message);
// The error and its hint as error_text; returns the error as reported.
CommandError print_error_with_hint(std::uint8_t status, std::string_view message,
                                   std::optional<std::string_view> hint = std::nullopt);
// "Error: accepts {expected} arg(s), received {received}\n". A failed write is a crash.
void print_arg_count_error(std::string_view expected, std::size_t received);
// "Error: unknown flag: --version\n".
void reject_version_flag();
// The usage error of the hidden paths (the caller ends with status 9): with `json` one line
// {"code":"invalid_value","exit_code":9,"message":...,"ok":false,"schema_version":1} on
// standard output, else "Error: invalid_value: {message}" on standard error.
void print_usage_error(std::string_view message, bool json);
// The flat envelope of the hidden paths, keys sorted: {"code":...,"exit_code":...,
// "message":...,"ok":false,"schema_version":1}; without an exit code the member is left out.
std::string flat_error_json(std::string_view code, std::optional<std::uint8_t> exit_code,
                            std::string_view message);

// Writes the whole text to standard error, or standard output, in one locked write; false when
// it could not be written.
bool write_stderr(std::string_view text);
bool write_stdout(std::string_view text);

// --- Classification and exit statuses ---

// A lower library's outcome as a command's: its error text is a general error.
CommandResult as_command_result(Result<void, std::string> result);

// The kinds every mapper shares: configuration invalid (the doctor hint, 6), a hardened refusal
// (the session hint for status 4), a failed passphrase read (the unlock hint or with `touch_id`
// the Touch ID one, 4). Nothing is printed for any other kind.
std::optional<std::uint8_t> report_classified_error(const CommandError& error,
                                                    bool touch_id = false);

// The mappers: success is 0; an error goes through the steps of its row, the first that applies
// wins (a general error's hint is printed after its line, and it ends with its status):
//
//   mapper             reported  classified  not initialized  vault locked         otherwise
//   ..._from_result    status    status      3 + hint         -                    line
//   ..._passphrase_... status    status      -                -                    line
//   ..._entry_...      status    status      3 + hint         line + unlock, 4     line
//   report_not_init.   status    status      3 + hint         line, 4              line
//
// The passphrase mapper also serves the migrations, which report a missing vault plainly.
std::uint8_t exit_code_from_result(const CommandResult& result);
std::uint8_t exit_code_from_passphrase_result(const CommandResult& result);
std::uint8_t exit_code_from_entry_result(const CommandResult& result);
std::uint8_t report_not_initialized(const CommandResult& result);

// An error that ends with the status the command chose for it: classified kinds as above, not
// initialised with status 3 its hint, else its line and hint and the status.
std::uint8_t command_result_exit_code(const CommandResult& result);

}  // namespace quillbox::cli
