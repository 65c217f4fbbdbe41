// `agent profile show`, `export` and `edit`: one agent's profile as its display form, and the
// raw mapping opened in the user's editor, previewed, confirmed and written back only when
// "config.yaml" is still the file that was read. The temporary file is overwritten and removed
// on every path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/frame/error_report.hpp"
#include "cli/frame/vault_paths.hpp"

namespace quillbox::cli {

// JSON when the format is exactly "json", else YAML, on standard output.
CommandResult show_agent_profile(const std::string& vault_dir, std::string_view agent,
                                 std::optional<std::string_view> format);

CommandResult run_agent_profile_show(const VaultSelection& vault, std::string_view agent,
                                     const std::optional<std::string>& format);
// Without a file (or with an empty one) the YAML form on standard output.
CommandResult run_agent_profile_export(const VaultSelection& vault, std::string_view agent,
                                       const std::optional<std::string>& file);
CommandResult run_agent_profile_edit(const VaultSelection& vault, std::string_view agent,
                                     const Environment& env = process_environment());

}  // namespace quillbox::cli
