// `config validate`: loads a "config.yaml", checks it and reports the result as text or JSON.
// With --fix on a terminal it first repairs what it can: a yes/no question per known problem,
// the accepted fixes saved atomically, otherwise the user's editor. The loading, summary, repair
// and editor operations also serve the loader of a vault's configuration.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/environment.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "core/config.hpp"
#include "core/config_read.hpp"

namespace quillbox::cli {

// A path with a ".." component is refused ("config file path escapes expected directory");
// otherwise the cleaned path is read (Go's path-error text for "open") and parsed.
Result<core::Config, std::string> load_config_checked(
    const std::string& path, FileOps& ops = real_file_ops(),
    core::ConfigReading reading = core::ConfigReading::kStrict);

// "Configuration error detected in {path}", the load error, one line per validation line; on
// standard error.
void print_config_error_summary(std::string_view path, std::optional<std::string_view> load_error,
                                std::optional<std::string_view> validation_error);

// The question with " (y/N): " on standard error; yes only for a trimmed "y" or "Y" read from
// standard input (up to its first line feed).
bool confirm_yes_no(std::string_view question);

// Offers the editor (EDITOR, else vi, found as Go's exec.LookPath finds it) on the file.
// "configuration fix aborted by user", "editor {} not found in PATH", "editor failed: {}".
Result<void, std::string> offer_editor_fix(const std::string& path,
                                           const Environment& env = process_environment());

// The fixes of the known problems in the joined error text, each asked first. A repaired and
// saved configuration that loads and validates comes back; nothing when the editor was used
// instead (the caller reads the file again).
Result<std::optional<core::Config>, std::string> fix_config_fields(
    const std::string& path, core::Config config, std::string_view joined_errors,
    const Environment& env = process_environment(), FileOps& ops = real_file_ops());

// Saves the repaired configuration as the repair does: through "{name}.tmp-{random}" beside it,
// with Go's path-error texts.
Result<void, std::string> save_repaired_config(const std::string& path, const core::Config& config,
                                               FileOps& ops = real_file_ops());

// "Configuration repaired successfully." unless quiet.
void print_config_repaired(bool quiet);

// The body. Every error is reported by the dispatcher as a load failure (twice, doctor hint, 6).
Result<void, std::string> run_config_validate_command(const std::string& path, bool fix,
                                                      std::string_view format, bool quiet,
                                                      std::FILE* out = stdout);

}  // namespace quillbox::cli
