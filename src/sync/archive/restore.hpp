// Restoring a backup archive into a vault directory, the body of the restore command below the
// command frame. The archive is read from a private copy and every member is listed and checked
// before anything is written; anything but vault content, configuration and agent tokens refuses
// the whole archive, and configuration and token members are written only when asked for.
//
// The restore is all or nothing. Under the vault lock the vault is copied into a sibling
// directory (hard links, see staged_replace.hpp), the members are written over that copy as they
// would be over the vault, the copy is made whole (identity, config.yaml, entries, layout
// marker), checked and synced, and then swapped in for the vault. An archive that carries a
// manifest has its entry members checked against it first, with the archive's own identity. A
// failure at any step leaves the vault as it was; files the archive does not carry stay, as they
// would in place.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/environment.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "crypto/age/identities.hpp"

namespace quillbox::sync {

struct RestoreOptions {
  bool with_config = false;   // write an archived "config.yaml"
  bool with_secrets = false;  // write archived agent token members
  // Opens "identity.age" of the restored tree at the root given, to read the archive's
  // manifest. Without it an archive that carries a manifest is refused.
  std::function<Result<crypto::IdentityList, std::string>(const std::string& root)>
      unlock_identity = nullptr;
};

struct RestoreOutcome {
  // "Warning: ..." lines for standard error (also under --quiet), in order.
  std::vector<std::string> warnings;
  std::vector<std::string> restored;
  std::vector<std::string> skipped;
};

// A failed restore: the text the command prints after "Error: "; `not_initialized` when the
// restored vault would lack "identity.age" or "config.yaml" (exit status 3, else 1).
struct RestoreError {
  RestoreError(std::string message)  // NOLINT: implicit, the texts of the steps
      : message(std::move(message)) {}
  RestoreError(std::string message, bool not_initialized)
      : message(std::move(message)), not_initialized(not_initialized) {}

  std::string message;
  bool not_initialized = false;
};

// vault_path is the vault directory as the frame resolved it. No failure changes the vault
// directory (beyond what the data-safety gate itself does, and its creation when it did not
// exist).
Result<RestoreOutcome, RestoreError> restore_backup_archive(
    const std::string& vault_path, const std::string& archive_path, const RestoreOptions& options,
    const Environment& env = process_environment(), FileOps& ops = real_file_ops());

// Whether the member waits for --with-config or --with-secrets.
bool skip_restore_member(bool with_config, bool with_secrets, std::string_view name);

// Step after the members: identity present, config.yaml written when missing and brought in line
// with the layout marker, entries present. Gives the skipped list back.
Result<std::vector<std::string>, std::string> finish_restored_vault(
    const std::string& root, const std::string& vault_path, std::vector<std::string> skipped,
    FileOps& ops = real_file_ops());

// The "vault:" section of a config.yaml text with "pseudonymize_paths: true" added.
std::string add_pseudonymize_setting(std::string_view text);

}  // namespace quillbox::sync
