// Re-encrypting every entry file of a vault, and the manifest, to a new recipient list: after a
// device is accepted or revoked, or recipients are added or removed.
//
// Crash safety rests on ordering. Under the vault lock every new ciphertext is prepared in
// memory first (nothing on disk changes until all of them exist); then, per file, the journal
// names the staged file before it is written beside the original, and the journal is replaced
// again after each swap (original to its backup name, staged file to the entry's name). The
// manifest is rebuilt from the new files, and only then are the backups and the journal removed.
// A run stopped anywhere leaves a journal that the store's next open settles
// (store/identity/journal_recovery.hpp): every entry file ends up holding exactly one whole
// ciphertext, the new one or the old one. A failed run rolls back itself before it returns.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "crypto/age/identities.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::sync {

// One prepared replacement: the new ciphertext and the original file's times and mode.
struct ReencryptedFile {
  std::string path;  // relative to the vault root, "entries/..."
  Bytes ciphertext;
  struct timespec access_time {};
  struct timespec modification_time {};
  mode_t mode = 0;
};

// The vault-relative paths a run rewrote, in walk order, then "manifest.age"; empty when there
// was nothing to re-encrypt. Callers stage exactly these in git.
struct ReencryptReport {
  std::vector<std::string> paths;
};

// What a run uses besides the vault: the file operations (every call of the run goes through
// them) and the wall clock (the staged names and the manifest's time). Both must outlive the run.
struct ReencryptServices {
  FileOps* ops = &real_file_ops();
  const SessionClock* clock = &system_clock();
};

// Re-encrypts every "*.age" file beneath "entries/" with the identities' keys to the recipients,
// then the manifest. Errors are texts: "resolve vault directory: {}", the entries-root checks,
// "open store for re-encryption: {}", and for everything done under the lock
// "re-encrypt entries: {}" around the store error ("invalid vault config: {message}").
Result<ReencryptReport, std::string> reencrypt_vault_entries(
    std::string_view vault_dir, const crypto::IdentityList& identities,
    std::span<const crypto::Recipient> recipients, ReencryptServices services = {});

// The same over a store the command has already opened (settled, recovered), through its file
// operations; the vault is not opened again. Its texts are those after the open.
Result<ReencryptReport, std::string> reencrypt_store_entries(
    const store::VaultStore& store, const crypto::IdentityList& identities,
    std::span<const crypto::Recipient> recipients, const SessionClock& clock = system_clock());

// reencrypt_vault_entries without the report.
Result<void, std::string> reencrypt_vault(std::string_view vault_dir,
                                          const crypto::IdentityList& identities,
                                          std::span<const crypto::Recipient> recipients,
                                          ReencryptServices services = {});

// The "entries" directory of the root: its path, nothing when it does not exist, or "unsafe
// symlink entries root {}", "vault entries root is not a directory: {}", "stat {}: {}".
Result<std::optional<std::string>, std::string> check_entries_root(std::string_view root,
                                                                   FileOps& ops = real_file_ops());

// The walk: every regular "*.age" file beneath "entries/" in depth-first name order, decrypted
// and sealed again in memory. A link anywhere fails ("unsafe symlink entry {}"); pipes, devices
// and sockets are skipped. Nothing on disk changes.
Result<std::vector<ReencryptedFile>, std::string> reencrypt_entry_files(
    const store::VaultStore& store, const crypto::IdentityList& identities,
    std::span<const crypto::Recipient> recipients);

// Puts every original back from its backup, last record first, and drops the staged files; a
// target that no longer holds this run's ciphertext is refused ("refusing to overwrite changed
// rollback target: {}"). The journal stays. The caller holds the vault lock.
Result<void, std::string> rollback_reencryption(const store::VaultStore& store);

}  // namespace quillbox::sync
