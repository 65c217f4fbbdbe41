#include "store/vault/unlocked_vault.hpp"

#include <set>

#include "store/vault/vault_store.hpp"

namespace quillbox::store {

Result<void, StoreError> UnlockedVault::check_budget() {
  std::uint64_t read = budget_.bytes_read();
  if (read > kSharedReadBudgetCap) {
    budget_.exhaust();
    return unexpected(StoreError::resource_limit());
  }
  return {};
}

Result<FingerprintedEntry, StoreError> UnlockedVault::read_entry_from_approved_set_by_ref(
    std::span<const ApprovedEntry> approved, std::string_view reference) {
  TRY(check_budget());
  EntrySelector selector{EntrySelector::Kind::kByReference, std::string(reference)};
  return read_entry_from_approved_set(store_, approved, selector, identity_, budget_);
}

Result<FingerprintedEntry, StoreError> UnlockedVault::read_entry_from_approved_set_by_name(
    std::span<const ApprovedEntry> approved, std::string_view name) {
  TRY(check_budget());
  EntrySelector selector{EntrySelector::Kind::kByName, std::string(name)};
  return read_entry_from_approved_set(store_, approved, selector, identity_, budget_);
}

Result<Entry, StoreError> UnlockedVault::load_entry_counted(std::string_view name) {
  TRY(check_budget());
  return load_entry(store_, name, identity_, budget_);
}

Result<EntryView, StoreError> UnlockedVault::load_entry_view_counted(std::string_view name) {
  TRY(check_budget());
  Entry entry = TRY(load_entry(store_, name, identity_, budget_));
  EntryView view = entry_view(entry);
  if (view.path.empty()) view.path = name;
  return view;
}

Result<std::vector<std::string>, StoreError> UnlockedVault::list_entry_names_counted() {
  TRY(check_budget());
  return list_entry_names(store_, identity_, budget_);
}

Result<std::vector<std::string>, StoreError> UnlockedVault::check_vault_scope(
    std::span<const ApprovedEntry> approved) {
  std::vector<std::string> references = TRY(list_entry_references(store_, identity_));
  std::set<std::string_view> approved_names;
  for (const ApprovedEntry& item : approved) approved_names.insert(item.name);
  // Both sides sorted and free of duplicates.
  if (!std::equal(references.begin(), references.end(), approved_names.begin(),
                  approved_names.end())) {
    return unexpected(StoreError::entry_changed("vault scope"));
  }
  return references;
}

}  // namespace quillbox::store
