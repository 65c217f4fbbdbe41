// The one road by which `set`, `generate --store` and the importer change fields of an entry:
// the reserved "_config/" prefix refused, string lengths bounded, the stored entry read and
// changed under the vault lock, the "weak-password" tag kept in step with the password, the
// fields merged in, the file replaced by the store, and then the git auto-commit, which only
// ever warns. Nothing here prints on success; the caller says what was saved.
//
// Beside it: which field names are sensitive (an empty value for them is refused unless the
// user allows it), and how `set` and `generate --store` split "entry.field".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "cli/frame/vault_paths.hpp"
#include "crypto/age/identities.hpp"
#include "json/value.hpp"
#include "store/entries/entry.hpp"
#include "store/entries/entry_write.hpp"
#include "store/vault/vault_store.hpp"
#include "sync/git/git_runner.hpp"
#include "sync/vault_opening.hpp"

namespace quillbox::cli {

inline constexpr std::uint64_t kMaxFieldStringLength = 4096;
inline constexpr std::string_view kWeakPasswordTag = "weak-password";

// Lengths the importer measured itself, used instead of a top-level string's byte count.
using FieldLengthOverrides = std::map<std::string, std::uint64_t, std::less<>>;


// The lower-cased name contains one of the secret-bearing fragments ("password", "token",
// "key", "pin", "auth", ...), so "author" and "spinner" count too.
bool detect_sensitive_field(std::string_view field_name);

// A string longer than 4096 (its bytes, or the override) fails with "field {quoted name} exceeds
// maximum length of 4096 characters"; object members are checked the same way under their own
// keys, without an override; other kinds pass.
Result<void, std::string> check_field_value_length(std::string_view field_name,
                                                   const json::JsonValue& value,
                                                   std::optional<std::uint64_t> override_length);

// Every top-level field in name order; the first failure.
Result<void, std::string> check_field_lengths(const store::EntryData& fields,
                                              const FieldLengthOverrides* overrides = nullptr);

// Objects merge member by member, recursively; anything else in incoming replaces target.
void merge_json_value(json::JsonValue& target, json::JsonValue incoming);

// What a write needs besides the vault; tests replace the git runner and the sink.
struct EntryWriteServices {
  store::WriteServices store;
  // The auto-commit's git; the system's git when not given.
  const sync::GitRunner* git = nullptr;
};

struct EntryWriteRequest {
  std::string_view entry_path;
  store::EntryData fields;  // consumed; iterated in byte order of the names
  const FieldLengthOverrides* overrides = nullptr;
  bool replace = false;                // start from an empty entry (the importer)
  std::string_view operation = "set";  // the write record's action for a new entry
};

// "cannot {verb} entry {path}: the "_config/" prefix is reserved for config secrets" for a name in
// the configuration's area (store::names_config_area): the one guard of every writer and remover.
Result<void, std::string> refuse_config_area(std::string_view entry_path, std::string_view verb);

// The refusals that need no vault: the reserved "_config/" prefix, then the field lengths.
Result<void, std::string> check_entry_write(const EntryWriteRequest& request);

// The change of one entry under a held vault lock, through a batch (the importer's many writes
// share one): the stored entry (or a fresh one), the weak-password tag, the fields merged in,
// and the batch's write. Failures are texts: "cannot read entry {}: {}" and the store's own.
Result<void, std::string> change_entry_in_batch(store::EntryBatch& batch,
                                                const EntryWriteRequest& request,
                                                store::EntryData fields);

// check_entry_write, then the change under the vault lock through the store the command opened,
// then the git auto-commit, which runs only after a successful write and never fails it.
Result<void, std::string> write_vault_entry(const sync::OpenedVault& vault,
                                            EntryWriteRequest request,
                                            const EntryWriteServices& services = {});

// "github" -> github/password (whole-entry mode); "github.password" -> field mode;
// "work/aws.prod.key" -> work/aws.prod + key; "github." and ".env" stay whole-entry mode.
struct EntryFieldPath {
  std::string entry;
  std::string field;
  bool field_mode = false;
};
EntryFieldPath split_entry_field_path(std::string_view path);

}  // namespace quillbox::cli
