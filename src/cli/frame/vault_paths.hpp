// Which vault directory a run means. The choice, first that applies:
//
//   --vault, QUILLBOX_VAULT (trimmed; blank counts as unset), the profile named by --profile or
//   QUILLBOX_PROFILE (trimmed), the default profile of the configuration directory's
//   "config.yaml", the default vault directory.
//
// A named profile that cannot be used is an error; a default profile that cannot be used is
// passed over silently. Nothing here checks that the directory holds a vault, and nothing is
// created or written; the only file read is the configuration directory's "config.yaml".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/environment.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "cli/command_error.hpp"

namespace quillbox::cli {

// A vault path written by a person: "~" is HOME as set, "~/rest" is HOME joined with the rest;
// the result, and any other path, cleaned lexically by Go's filepath.Clean rules ("" gives ".").
// Errors: "vault path must be UTF-8", "cannot determine home directory".
Result<std::string, std::string> expand_vault_path(std::string_view path,
                                                   const Environment& env = process_environment());

struct VaultSelection {
  std::optional<std::string> vault;    // --vault
  std::optional<std::string> profile;  // --profile
};

// The directory command bodies use. Warnings of the profiles' "config.yaml" are printed through
// the configuration-warning sink. Errors: "vault path must be UTF-8", "cannot load config: {}",
// "profile \"{}\" not found", "profile \"{}\" has no vault path configured", "cannot determine
// home directory".
Result<std::string, std::string> resolve_vault_path(const VaultSelection& selection,
                                                    const Environment& env = process_environment(),
                                                    FileOps& ops = real_file_ops());

// The same choice with the warnings discarded, for the frame's own checks before dispatch, so
// that completion and machine output stay clean.
Result<std::string, std::string> resolve_vault_path_early(
    const VaultSelection& selection, const Environment& env = process_environment(),
    FileOps& ops = real_file_ops());

// The vault the `config` commands work on: the one the options, QUILLBOX_VAULT or
// QUILLBOX_PROFILE name, else the vault every other command finds (resolve_vault_path).
Result<std::optional<std::string>, std::string> resolve_vault_path_for_config(
    const VaultSelection& selection, const Environment& env = process_environment(),
    FileOps& ops = real_file_ops());

inline constexpr std::string_view kNotInitializedError =
    "vault not initialized. Run 'quillbox init' first";

// "identity.age" and then "config.yaml" must be regular files in the directory (links
// followed). Otherwise kNotInitializedError, not initialised, when the directory holds none of
// the vault's files; a vault that init would refuse as initialized is damaged (general): "vault
// is damaged: {path} is missing; ...", "vault is damaged: {path} is not a regular file". Nothing
// is opened.
Result<void, CommandError> require_initialized_vault(const std::string& vault_dir,
                                                     FileOps& ops = real_file_ops());

// How the resolution reads the profiles' "config.yaml"; agent mode words a read failure the way
// Go does.
enum class ProfileConfigWarnings { kPrint, kDiscard };
struct ProfileResolution {
  ProfileConfigWarnings warnings = ProfileConfigWarnings::kPrint;
  // A QUILLBOX_PROFILE that is not UTF-8, with nothing else chosen, is an unknown profile
  // (agent mode) instead of being ignored.
  bool refuse_non_utf8_profile_variable = false;
  // Reads "config.yaml" of the configuration directory; the default reads it as load_config.
  Result<std::string, std::string> (*read_config)(const std::string& path, FileOps& ops) = nullptr;
};
Result<std::string, std::string> resolve_vault_path_with(const VaultSelection& selection,
                                                         const ProfileResolution& how,
                                                         const Environment& env, FileOps& ops);

}  // namespace quillbox::cli
