// What the `config` commands (and the profile, policy, agent and setup commands) share about one
// "config.yaml" given by path: where it is, how a read failure is worded (Go's path-error texts,
// as the earlier tool printed them), the atomic write of `config set`, how one value or a JSON
// document is printed, the colours of warnings, and the failure kinds through which a config
// body tells the dispatcher how to report it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/environment.hpp"
#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/result.hpp"
#include "cli/frame/result_conventions.hpp"
#include "core/config_error.hpp"
#include "json/value.hpp"

namespace quillbox::cli {

// The failures of the `config` commands, as finish_config prints them.
enum ConfigFailureKind : int {
  kConfigFailure = 0,             // "Error: {}" once, 6
  kConfigLoadFailure = 1,         // twice and the doctor hint, 6 (configuration invalid)
  kConfigInvalidAfterUpdate = 2,  // as kConfigLoadFailure
  kConfigGeneralFailure = 4,      // "Error: {}" once, 1
  kConfigLockedFailure = 5,       // "Error: {}" once, 4
};

using ConfigCommandResult = Result<void, CommandError>;

CommandError config_failure(ConfigFailureKind kind, std::string text);

// --file when given and not empty (unchanged); else the vault's "config.yaml"; else
// "~/.quillbox/config.yaml"; both cleaned. Error: "cannot determine config file path".
Result<std::string, std::string> resolve_config_file_path(
    const std::optional<std::string>& file_option, const std::optional<std::string>& vault_dir,
    const Environment& env = process_environment());

// The vault directory of a configuration file: its parent as written, "." when it has none.
std::string config_vault_dir(std::string_view config_path);

// Whether one component of the path is "..".
bool path_has_parent_component(std::string_view path);

// The existing part of the path resolved (links followed), the missing names appended; the path
// unchanged when nothing of it exists.
std::string canonicalize_existing_prefix(const std::string& path, FileOps& ops = real_file_ops());

// "open {path}: {wording}" for the errno wordings Go has ("read" for a directory when `read`);
// nothing for other errors.
std::optional<std::string> format_go_path_error(std::string_view path, const IoError& error,
                                                bool read);
// "{op} {path}: {wording}", always a text ("input/output error" for unknown errors; a directory
// error is worded as a read).
std::string format_go_path_error_for_op(std::string_view op, std::string_view path,
                                        const IoError& error);
// A load error as the profile and agent commands show it: Go's path error for an I/O failure,
// else the error's own text.
std::string format_config_read_error(std::string_view path, const core::ConfigError& error);

// The bytes of the file at the cleaned path (links followed). A read failure with Go wording is
// a load failure "cannot load config: {0}: {0}" ({0} prefixed "cannot read config file: " when
// `read_prefix`); any other failure "cannot load config: {}" with the system's text.
Result<std::string, CommandError> read_config_file(const std::string& path, bool read_prefix,
                                                   FileOps& ops = real_file_ops());

// The whole file at the path, links followed; a directory fails with EISDIR (as reading it
// would), anything else that is not a regular file, or a file over the configuration size limit,
// with a message of its own. A FIFO never blocks.
Result<std::string, IoError> read_config_bytes(const std::string& path,
                                               FileOps& ops = real_file_ops());

// Replaces the file through ".{name}.tmp-{pid}" beside it (created exclusively, 0600, synced).
// "cannot write config: invalid path", "cannot write config: {}".
Result<void, std::string> write_config_atomic(const std::string& path, std::string_view bytes,
                                              FileOps& ops = real_file_ops());

// The text as one JSON string literal: the standard escapes, U+2028 and U+2029 escaped, "<",
// ">" and "&" as they are.
std::string json_string_literal(std::string_view text);

// {"key":"value"} for the format "json", else the value alone; a line feed after it, on `out`.
Result<void, std::string> print_config_value(std::string_view value, std::string_view key,
                                             std::string_view format, std::FILE* out = stdout);

// Compact JSON, keys in the value's order, U+2028 and U+2029 escaped, a line feed; nothing when
// quiet.
Result<void, std::string> print_json_value(const json::JsonValue& value, bool quiet,
                                           std::FILE* out = stdout);

// The text in colour `color` (0-255) when both standard streams are terminals and NO_COLOR is
// not set: the 256-colour form for 256-colour and true-colour terminals, the basic form ("92",
// "93", "91") otherwise, plain for TERM empty or "dumb".
std::string colorize_terminal_text(std::string_view text, std::uint8_t color,
                                   const Environment& env = process_environment());
// The same decision with the terminal tests given.
std::string colorize_text_for(std::string_view text, std::uint8_t color, const Environment& env,
                              bool stdout_tty, bool stderr_tty);

// One configuration warning, in colour 220, on standard error.
void print_config_warning(std::string_view text);

// The system's text of an I/O error: "{message} (os error {n})".
std::string os_error_text(const IoError& error);

}  // namespace quillbox::cli
