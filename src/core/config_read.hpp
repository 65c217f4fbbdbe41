// Reading "config.yaml" (a vault's, or the configuration directory's for the profile list).
//
// The reader is lenient the way the earlier tool was: the first-document check and the typed
// decoding reject what that tool's YAML library rejected, in its words; then every setting is
// taken from the normalized value, with the defaults for everything the file leaves out. Keys
// the reader does not know are ignored. Deprecated keys produce warnings, which reach the user
// through a process-wide sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "base/warning_sink.hpp"
#include "core/config.hpp"
#include "core/config_error.hpp"

namespace quillbox::core {

// config.yaml comes from outside (a synced vault, a restored backup); a real one is a few
// kilobytes, so anything near this size is not a configuration.
inline constexpr std::uint64_t kMaxConfigFileBytes = 4 * 1024 * 1024;

// Receives each configuration warning, one text at a time.
using ConfigWarningSink = WarningSink;

// Installs the process-wide sink (the command frame writes each warning on its own line to
// standard error). The first installation wins: false when a sink was already installed. The
// sink must live until the process ends. Without a sink, warnings are discarded.
bool install_config_warning_sink(ConfigWarningSink& sink);

// Hands one warning to the installed sink (dropped without one).
void emit_config_warning(std::string_view line);

// The text of the file, read as load_config reads it: a regular file of bounded size, never
// through a symbolic link ("read config: refusing symlink: {path}").
Result<std::string, ConfigError> read_config_text(const std::string& path,
                                                  FileOps& ops = real_file_ops());

// Reads the file (following symbolic links) and parses it. Read fails for a missing or
// unreadable file, one that is not a regular file, one larger than kMaxConfigFileBytes and one
// that is not UTF-8.
Result<Config, ConfigError> load_config(const std::string& path, FileOps& ops = real_file_ops());

// kForRepair keeps a non-positive session duration as zero instead of refusing the file, so that
// `config validate --fix` can load what it is asked to repair; every other reader is strict.
enum class ConfigReading { kStrict, kForRepair };

// parse_config_yaml with a fresh warnings list; the warnings go to the installed sink in order
// (also when reading fails), and the "printByDefault" warning comes once per process.
Result<Config, ConfigError> parse_config(std::string_view text,
                                         ConfigReading reading = ConfigReading::kStrict);

// The reading itself. Warnings are appended to `warnings`; `once` is set when the once-only
// "printByDefault" warning is given (pass a fresh flag to get it every time).
Result<Config, ConfigError> parse_config_yaml(std::string_view text,
                                              std::vector<std::string>& warnings,
                                              std::atomic<bool>& once,
                                              ConfigReading reading = ConfigReading::kStrict);

}  // namespace quillbox::core
