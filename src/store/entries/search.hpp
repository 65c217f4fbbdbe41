// The vault's entries by logical name: what every search starts from.
//
// The store takes no query; the search and find commands and the agent server's tools match
// names, fields or values themselves. In a plain vault the names are the file paths. In a
// pseudonymized vault file names say nothing, so each file under "entries/" is resolved to its
// name through the manifest, which therefore serves as the vault's name manifest: without a
// readable one, or with a file it does not account for, the vault cannot be listed by name.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "crypto/age/identities.hpp"
#include "store/entries/entry_read.hpp"
#include "store/manifest/manifest_json.hpp"
#include "store/store_error.hpp"

namespace quillbox::store {

class VaultStore;

// The logical names one listing may return in all, in bytes.
inline constexpr std::uint64_t kSearchNamesLimit = 8388608;

struct NamedEntry {
  EntryLocation location;  // its name is the logical name
  // The manifest's record of the file, for files resolved through the manifest.
  std::optional<ManifestEntry> manifest;
};

using NamedEntries = std::map<std::string, NamedEntry, std::less<>>;

// Every logical name and the file that holds it, in byte order of the names. A file beneath
// "entries/" wins over a root file of the earlier layout with the same name. Pseudonymized:
// InvalidConfig "pseudonymized search requires a readable name manifest" or "pseudonymized
// search found an entry outside the name manifest"; manifest names without a file are left out.
Result<NamedEntries, StoreError> list_entries_by_name(const VaultStore& store,
                                                      const crypto::IdentityList& identity);

// The names of list_entries_by_name, in the same order.
Result<std::vector<std::string>, StoreError> search_entries(const VaultStore& store,
                                                            const crypto::IdentityList& identity);

}  // namespace quillbox::store
