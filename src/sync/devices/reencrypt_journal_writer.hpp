// The re-encryption's side of ".reencrypt.journal": writing the journal, naming the staged and
// backup files, and the small file steps a run and its rollback are built from.
//
// The record and its JSON are the store's (store/identity/reencrypt_journal.hpp), and so are the checks
// every path read back from a journal must pass, so the writer here and the store's replay
// (store/identity/journal_recovery.hpp) always agree on the file. Everything works beneath the open
// store's root descriptor without following links, and runs with the vault lock held by the
// caller.
//
// Staged and backup files are siblings of their entry file named
//   ".{file}.reencrypt-{start nanos}-{index}-{attempt}.{tmp|backup}"
// which never ends in ".age", so a leftover is never taken for an entry.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "store/identity/reencrypt_journal.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::sync {

// Replaces the journal atomically and syncs the root, so a crash leaves the previous or the new
// journal. "write re-encryption journal: {}".
Result<void, std::string> write_reencrypt_journal(const store::VaultStore& store,
                                                  const store::Journal& journal);

// Reads the journal back and checks every path it names. "re-encryption journal is missing",
// "read re-encryption journal: {}", "parse re-encryption journal: {}", "unsupported
// re-encryption journal version {}", or the store's refusal of a path.
Result<store::Journal, std::string> read_reencrypt_journal(const store::VaultStore& store);

// The journal's text for an absolute path beneath the canonical root: the path itself, checked
// to lie under the root without ".." ("journal path escapes vault: {}") and to be UTF-8
// ("journal path is not valid UTF-8: {}").
Result<std::string, std::string> journal_path_for(std::string_view root, std::string_view path);

// A free staged ("tmp") or backup ("backup") name beside the entry file (relative to the root),
// relative to the root as well. "could not allocate re-encryption {kind} file" after 100 taken
// names.
Result<std::string, std::string> allocate_reencryption_artifact(const store::VaultStore& store,
                                                                std::string_view entry,
                                                                std::string_view kind,
                                                                std::string_view nanos,
                                                                std::size_t index);

// Whether a regular file is at the relative path: false when nothing is there; anything but a
// regular file is "re-encryption artifact is not a regular file: {}".
Result<bool, std::string> stat_reencryption_artifact(const store::VaultStore& store,
                                                     std::string_view relative);

// Removes the artifact when it is there. "remove re-encryption artifact: {}".
Result<void, std::string> remove_reencryption_artifact(const store::VaultStore& store,
                                                       std::string_view relative);

// Every record installed and its file still the new ciphertext: "re-encryption journal entry is
// not installed: {}", "installed target changed: {}".
Result<void, std::string> verify_installed_targets(const store::VaultStore& store,
                                                   const store::Journal& journal);

// Resolves every staged and backup file of the journal first, then removes them; a path that
// does not resolve stops the run before anything is removed.
Result<void, std::string> remove_journal_artifacts(const store::VaultStore& store,
                                                   const store::Journal& journal);

// Removes the journal and syncs the root; a journal already gone is success.
// "remove re-encryption journal: {}".
Result<void, std::string> remove_reencrypt_journal(const store::VaultStore& store);

// fsync of an open directory, retried while interrupted. "sync directory {}: {}".
Result<void, std::string> sync_directory(int dir, std::string_view display,
                                         FileOps& ops = real_file_ops());

}  // namespace quillbox::sync
