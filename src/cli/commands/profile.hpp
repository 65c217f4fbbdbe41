// `profile`: named vault directories in the user's "config.yaml" ("profiles" and
// "defaultProfile"). `list` and `use` read "~/.quillbox/config.yaml" (where the vault choice
// looks for profiles); `add` and `use` write the global file, which is that same file when
// "~/.quillbox" exists and the configuration directory's otherwise.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/environment.hpp"
#include "base/result.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/tree/records.hpp"

namespace quillbox::cli {

// The file `add` and `use` write: "~/.quillbox/config.yaml" when "~/.quillbox" is a directory,
// else "orvanel-vault/config.yaml" under XDG_CONFIG_HOME (or "~/.config").
std::string profiles_config_path(std::string_view home,
                                 const Environment& env = process_environment());

// The document `add` and `use` change: the global file's text, else the legacy file's, else
// "profiles: {}\n".
Result<std::string, std::string> load_profiles_document(const std::string& legacy_path,
                                                        const std::string& global_path);

// Adds the profile `name` for the vault to the file `add` writes; false, and nothing written,
// when a profile of that name exists. Errors as `profile add` words them.
Result<bool, std::string> register_vault_profile(std::string_view name, const std::string& vault,
                                                 const Environment& env = process_environment());

// The body; errors are reported by the standard convention.
CommandResult run_profile_command(const tree::Profile& command,
                                  const std::optional<std::string>& vault_option, bool quiet,
                                  const Environment& env = process_environment());

}  // namespace quillbox::cli
