#include "store/vault/unlocked_vault.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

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
  std::set<std::string, std::less<>> files;
  auto names = list_entry_names(store_, identity_, budget_, &files);
  if (names) entry_files_ = std::move(files);
  return names;
}

std::vector<Result<EntryView, StoreError>> UnlockedVault::load_entry_views_counted(
    std::span<const std::string> names) {
  constexpr std::size_t kReadThreads = 4;
  struct AheadRead {
    std::optional<Result<EntryView, StoreError>> view;  // nothing: left to the turn
    std::uint64_t bytes = 0;
    std::uint64_t total = 0;
    std::optional<std::pair<std::string, EntrySummary>> learned;
  };
  // Nothing to read needs no summaries: the sealed cache is large in a large vault.
  if (names.empty()) return {};
  if (!summaries_) summaries_ = EntrySummaries::load(store_, identity_);
  const EntrySummaries& known = *summaries_;
  std::vector<AheadRead> ahead(names.size());
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> total{0};
  auto read_ahead = [&] {
    VaultDirCursor cursor(store_.root_fd(), store_.ops());
    for (std::size_t i = next++; i < names.size(); i = next++) {
      if (bytes.load() > kSharedReadBudgetCap || total.load() > kSharedReadBudgetCap) return;
      SharedReadBudget own;
      auto entry = load_entry_view_summarised(store_, names[i], identity_, own, known, cursor);
      AheadRead& read = ahead[i];
      read.bytes = own.bytes_read();
      read.total = own.total();
      if (read.bytes > kSharedReadBudgetCap || read.total > kSharedReadBudgetCap) continue;
      bytes += read.bytes;
      total += read.total;
      if (!entry) {
        if (!exhausts_budget(entry.error()))
          read.view.emplace(unexpected(std::move(entry).error()));
        continue;
      }
      EntryView view = std::move(entry->view);
      if (view.path.empty()) view.path = names[i];
      read.view.emplace(std::move(view));
      read.learned = std::move(entry->learned);
    }
  };
  {
    std::vector<std::jthread> helpers;
    try {
      for (std::size_t t = 1; t < std::min(kReadThreads, names.size()); ++t) {
        helpers.emplace_back(read_ahead);
      }
    } catch (const std::system_error&) {
      // Fewer threads; this one reads the rest.
    }
    read_ahead();
  }

  std::vector<Result<EntryView, StoreError>> views;
  views.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    AheadRead& read = ahead[i];
    auto charged = [&]() -> Result<EntryView, StoreError> {
      if (!read.view) return load_entry_view_counted(names[i]);
      TRY(check_budget());
      if (read.bytes != 0) TRY(budget_.reserve_bytes(read.bytes));
      if (read.total != 0) TRY(budget_.reserve_total(read.total));
      return std::move(*read.view);
    };
    views.push_back(charged());
    if (read.learned)
      summaries_->record(std::move(read.learned->first), std::move(read.learned->second));
  }
  if (entry_files_) {
    summaries_->keep_only(std::vector<std::string>(entry_files_->begin(), entry_files_->end()));
  }
  summaries_->save(store_, identity_);
  return views;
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
