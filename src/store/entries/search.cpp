#include "store/entries/search.hpp"

#include <utility>

#include "store/entries/entry_names.hpp"
#include "store/manifest/manifest.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::store {
namespace {

using ManifestPaths = std::map<std::string, std::pair<std::string, ManifestEntry>, std::less<>>;

// The manifest's names by the pseudonymized path of each.
Result<ManifestPaths, StoreError> manifest_paths(const VaultStore& store,
                                                 const crypto::IdentityList& identity) {
  auto manifest = read_manifest(store, identity);
  if (!manifest) {
    return unexpected(
        StoreError::invalid_config("pseudonymized search requires a readable name manifest"));
  }
  ManifestPaths paths;
  for (auto& [name, entry] : manifest->entries) {
    TRY(validate_entry_name(name));
    std::string relative = TRY(entry_storage_relative(name, true, identity));
    paths.insert_or_assign(std::move(relative), std::pair(name, entry));
  }
  return paths;
}

}  // namespace

Result<NamedEntries, StoreError> list_entries_by_name(const VaultStore& store,
                                                      const crypto::IdentityList& identity) {
  std::vector<EntryLocation> files = TRY(list_entry_files(store));
  bool pseudonymized = store.config().pseudonymize_paths;
  bool any_in_entries = false;
  for (const EntryLocation& file : files) any_in_entries = any_in_entries || file.in_entries;
  ManifestPaths paths;
  if (pseudonymized && any_in_entries) paths = TRY(manifest_paths(store, identity));

  NamedEntries named;
  std::uint64_t name_bytes = 0;
  for (EntryLocation& file : files) {
    NamedEntry record;
    if (pseudonymized && file.in_entries) {
      auto it = paths.find(file.relative);
      if (it == paths.end()) {
        return unexpected(StoreError::invalid_config(
            "pseudonymized search found an entry outside the name manifest"));
      }
      file.name = it->second.first;
      record.manifest = it->second.second;
    }
    record.location = std::move(file);
    auto existing = named.find(record.location.name);
    if (existing != named.end()) {
      // A file beneath "entries/" always wins over a root file of the same name.
      if (record.location.in_entries) existing->second = std::move(record);
      continue;
    }
    name_bytes += record.location.name.size();
    if (name_bytes > kSearchNamesLimit) return unexpected(StoreError::resource_limit());
    std::string name = record.location.name;
    named.emplace(std::move(name), std::move(record));
  }
  return named;
}

Result<std::vector<std::string>, StoreError> search_entries(const VaultStore& store,
                                                            const crypto::IdentityList& identity) {
  NamedEntries named = TRY(list_entries_by_name(store, identity));
  std::vector<std::string> names;
  names.reserve(named.size());
  for (const auto& [name, entry] : named) names.push_back(name);
  return names;
}

}  // namespace quillbox::store
