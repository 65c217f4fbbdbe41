// ".reencrypt.journal": the record of a re-encryption in progress, and the checks that make its
// paths safe to act on.
//
// Re-encrypting a vault to new recipients replaces every entry file. For each one the journal
// names the entry file, the sibling that holds the new ciphertext before it is installed (temp),
// the sibling the previous ciphertext is moved to (backup) and the SHA-256 of the new ciphertext:
//
//   {"version":1,"entries":[{"path":"/v/entries/a.age","temp":"/v/entries/.a.age.reencrypt-1.tmp",
//     "backup":"/v/entries/.a.age.reencrypt-1.backup","digest":"9f86...","installed":false}]}
//
// The re-encryption (sync/devices/reencrypt.hpp) writes it; the store reads it to finish or undo an
// interrupted run (journal_recovery.hpp). The file is outside input as far as the store is
// concerned: its size, record count and path text are bounded, and every path must lie beneath
// "entries/" of this vault, reached without links, with artifact names of the shapes the command
// makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/reader.hpp"
#include "store/store_error.hpp"

namespace quillbox::store {

class VaultStore;

inline constexpr std::string_view kJournalFileName = ".reencrypt.journal";
inline constexpr std::uint64_t kJournalByteLimit = 16777216;
inline constexpr std::uint64_t kJournalChargeBudget = 16777216;
inline constexpr std::size_t kJournalRecordLimit = 100000;
// The "path", "temp" and "backup" texts of all records together.
inline constexpr std::uint64_t kJournalPathTextLimit = 8388608;

struct JournalEntry {
  std::string path;                   // absolute path of the entry file
  std::optional<std::string> temp;    // the new ciphertext before it is installed
  std::optional<std::string> backup;  // the previous ciphertext while the new one is installed
  std::string digest;                 // hex SHA-256 of the new ciphertext; may be empty
  bool installed = false;             // the new ciphertext is in place; the replay does not use it

  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

struct Journal {
  std::uint32_t version = 1;
  std::vector<JournalEntry> entries;

  friend bool operator==(const Journal&, const Journal&) = default;
};

// The journal of a text: an object, or the array [version, entries]. Past kJournalRecordLimit
// records or kJournalPathTextLimit bytes of path text the read fails with "vault resource limit
// exceeded".
Result<Journal, json::JsonError> parse_journal_json(std::string_view text);

// The compact text, members in the order above; temp and backup only when set and not empty.
std::string serialize_journal_json(const Journal& journal);

// A parse failure as the store reports it: ResourceLimit for the record and text limits, else
// InvalidConfig "parse re-encryption journal: {}".
StoreError journal_parse_error(const json::JsonError& error);

// A path the journal names, resolved beneath the vault root.
struct JournalPath {
  std::string absolute;  // canonical
  std::string relative;  // to the root, ordinary components only
};

// A record that passed check_journal_artifact.
struct CheckedJournalEntry {
  JournalPath target;
  std::string digest;
  std::optional<JournalPath> temp;
  std::optional<JournalPath> backup;
};

// Validates one record: the target an entry file beneath "entries/" of this vault, each artifact
// a sibling of it named as the command names them, no link on the way. UnsafePath, Symlink,
// NotRegularFile, ReadFailed; InvalidConfig "journal artifact has no ciphertext digest" for an
// artifact without a digest.
Result<CheckedJournalEntry, StoreError> check_journal_artifact(const VaultStore& store,
                                                               const JournalEntry& entry);

// The journal's path resolved against the canonical root: absolute, no "." or ".." component,
// every directory from its parent up to the root a real directory, the parent's canonical form
// inside the root.
Result<JournalPath, StoreError> resolve_journal_path(const VaultStore& store,
                                                     std::string_view canonical_root,
                                                     std::string_view path);

// Every directory from the root down to the file's parent, inspected without following links.
Result<void, StoreError> check_artifact_ancestors(const VaultStore& store,
                                                  std::string_view relative);

// Whether name is a temp (suffix ".tmp") or backup (suffix ".backup") name the command makes for
// the target file name; any other suffix accepts nothing.
bool is_expected_artifact_name(std::string_view name, std::string_view target_name,
                               std::string_view suffix);

}  // namespace quillbox::store
