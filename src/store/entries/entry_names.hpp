// Entry names and where their files lie.
//
// An entry's logical name ("work/aws") is checked before every read, write and removal. Its file
// lies beneath "entries/": in the plain layout the path repeats the name ("entries/work/aws.age"),
// so the directory tree shows which secrets the vault holds; in the pseudonymized layout it is
// named by a keyed digest of the name that only the vault identity can compute
// ("entries/3f/3f...e1.age"). No file maps pseudonyms back to names: the manifest lists them, and
// every pseudonymized entry file carries its own name in its "path" member.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "crypto/age/identities.hpp"
#include "store/store_error.hpp"

namespace quillbox::store {

class VaultStore;

// More "/" than this (after backslashes count as "/") is a resource limit, not a bad name.
inline constexpr std::size_t kMaxEntryNameSeparators = 63;

// Nothing for a usable name, which callers then keep exactly as given (backslashes too).
// InvalidEntryPath for an empty or blank name, a control character, a leading "/", an empty,
// "." or ".." component (with "\" read as "/"); ResourceLimit for 64 or more separators.
Result<void, StoreError> validate_entry_name(std::string_view name);

// The name's pseudonym: the identity-keyed digest of its bytes as given, 64 lower-case hex digits.
std::string entry_pseudonym(std::string_view name, const crypto::IdentityList& identity);

// The storage path of a checked name relative to the vault root: "entries/" + name + ".age", or
// with pseudonymize "entries/" + the pseudonym's first two digits + "/" + pseudonym + ".age".
// The identity is used only with pseudonymize. Fails with validate_entry_name's error first.
Result<std::string, StoreError> entry_storage_relative(std::string_view name, bool pseudonymize,
                                                       const crypto::IdentityList& identity);

// entry_storage_relative in the store's layout, joined to the vault root.
Result<std::string, StoreError> compute_entry_storage_path(const VaultStore& store,
                                                           std::string_view name,
                                                           const crypto::IdentityList& identity);

// The part of an absolute path below the vault root ("entries/work/aws.age"); UnsafePath naming
// the path when it does not lie beneath the root.
Result<std::string_view, StoreError> path_beneath_root(const VaultStore& store,
                                                       std::string_view path);

// Whether two relative paths name the same file, compared component by component.
bool same_relative_path(std::string_view a, std::string_view b);

// True for "_config", "_config/..." and their spellings with "\", leading, trailing or doubled
// separators ("/_config/x", "_config//x", "_config\x"); case matters ("_Config/x" is free). The
// area belongs to the configuration's secrets: commands and tools neither write nor remove there.
bool names_config_area(std::string_view entry_path);

// "cannot {verb} entry {path}: the "_config/" prefix is reserved for config secrets"
std::string config_area_refusal(std::string_view entry_path, std::string_view verb);

// Whether an entry of this name may also lie at the vault root, where the earlier layout kept
// entry files: not for "entries", "identity" or names inside "entries/".
bool legacy_location_allowed(std::string_view name);

}  // namespace quillbox::store
