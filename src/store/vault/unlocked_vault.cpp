#include "store/vault/unlocked_vault.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <semaphore>
#include <set>

#include "crypto/hash.hpp"
#include "store/vault/reader_threads.hpp"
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
  EntryListing listing = TRY(list_entries(store_, identity_, budget_));
  std::vector<std::string> names = listing.names;
  listing_ = std::move(listing);
  return names;
}

const std::string* UnlockedVault::listed_file(std::string_view name) const {
  if (!listing_) return nullptr;
  const std::vector<std::string>& names = listing_->names;
  auto found = std::lower_bound(names.begin(), names.end(), name);
  if (found == names.end() || *found != name) return nullptr;
  std::size_t index = listing_->stored_at[static_cast<std::size_t>(found - names.begin())];
  return index == kNoListedFile ? nullptr : &listing_->files[index];
}

std::vector<Result<EntryView, StoreError>> UnlockedVault::load_entry_views_counted(
    std::span<const std::string> names) {
  // Neighbouring names share a directory, so a reader takes them in runs.
  constexpr std::size_t kRun = 32;
  // One listing keeps to the read admission's four decryptions at once, so that it never fills
  // the admission's queue for the other readers of the process.
  constexpr std::ptrdiff_t kDecryptions = 4;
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
  bool remembered = store_.entry_file_memory() != nullptr;
  std::vector<AheadRead> ahead(names.size());
  std::counting_semaphore<kDecryptions> decryptions(kDecryptions);
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> total{0};

  // The file the listing found at the name's storage path is read and digested without
  // admission; only a decryption, for bytes the summaries do not know, takes one.
  auto read_one = [&](std::string_view name, SharedReadBudget& own,
                      VaultDirCursor& cursor) -> Result<SummarisedView, StoreError> {
    const std::string* relative = remembered ? nullptr : listed_file(name);
    std::optional<SecretBytes> ciphertext;
    if (relative != nullptr) ciphertext = read_listed_entry_file(store_, *relative, cursor);
    if (!ciphertext) {
      decryptions.acquire();
      auto view = load_entry_view_summarised(store_, name, identity_, own, known, cursor);
      decryptions.release();
      return view;
    }
    TRY(own.reserve_bytes(ciphertext->size()));
    crypto::Sha256Digest digest = crypto::sha256(ciphertext->span());
    if (std::optional<KnownView> summary = known.match(*relative, name, digest)) {
      ciphertext.reset();
      TRY(own.reserve_total(summary->charge));
      return SummarisedView{std::move(summary->view), std::nullopt};
    }
    decryptions.acquire();
    auto view = decrypt_listed_entry_file(store_, name, *relative, identity_, own,
                                          std::move(*ciphertext), digest);
    decryptions.release();
    return view;
  };
  auto read_ahead = [&] {
    VaultDirCursor cursor(store_.root_fd(), store_.ops());
    for (std::size_t start = next.fetch_add(kRun); start < names.size();
         start = next.fetch_add(kRun)) {
      for (std::size_t i = start; i < std::min(start + kRun, names.size()); ++i) {
        if (bytes.load() > kSharedReadBudgetCap || total.load() > kSharedReadBudgetCap) return;
        SharedReadBudget own;
        auto entry = read_one(names[i], own, cursor);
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
    }
  };
  run_reader_threads(reader_thread_count(names.size(), kRun), read_ahead);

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
  if (listing_) summaries_->keep_only(listing_->files);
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
