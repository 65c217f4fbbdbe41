// UnlockedVault: an open vault with its identity loaded, as the command layer and the agent
// server read it. All reads through one object share one SharedReadBudget, so one command or one
// agent request can read at most 256 MiB of entry files in all; once a read exhausts it, every
// later read through the object is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "crypto/age/identities.hpp"
#include "store/entries/entry_read.hpp"
#include "store/entries/entry_summaries.hpp"
#include "store/store_error.hpp"
#include "store/vault/read_budget.hpp"

namespace quillbox::store {

class VaultStore;

// Per name a listing read, in the order of the names: its view, or why it did not read. A
// listing of many names mostly keeps nothing of each (a listing of names, or a search whose
// word no field holds), so a view that keeps nothing is not stored: it reads as an empty view.
class ListedViewResults {
 public:
  std::size_t size() const { return slots_.size(); }
  const Result<EntryView, StoreError>& operator[](std::size_t k) const {
    return slots_[k] == kEmpty ? empty_view() : kept_[slots_[k] - 1];
  }

 private:
  friend class UnlockedVault;
  static constexpr std::uint32_t kEmpty = 0;  // otherwise one more than the place in kept_
  static const Result<EntryView, StoreError>& empty_view();
  void reserve(std::size_t count) { slots_.reserve(count); }
  void add(Result<EntryView, StoreError> result);
  std::vector<Result<EntryView, StoreError>> take() &&;

  // A listing's names fit its names' text bound (entry_read.hpp), far fewer than 2^32.
  std::vector<std::uint32_t> slots_;
  std::vector<Result<EntryView, StoreError>> kept_;
};

class UnlockedVault {
 public:
  // Both are borrowed and must outlive the object.
  UnlockedVault(const VaultStore& store, const crypto::IdentityList& identity)
      : store_(store), identity_(identity) {}
  UnlockedVault(const UnlockedVault&) = delete;
  UnlockedVault& operator=(const UnlockedVault&) = delete;

  const VaultStore& store() const { return store_; }
  const crypto::IdentityList& identity() const { return identity_; }
  const SharedReadBudget& budget() const { return budget_; }

  Result<FingerprintedEntry, StoreError> read_entry_from_approved_set_by_ref(
      std::span<const ApprovedEntry> approved, std::string_view reference);
  Result<FingerprintedEntry, StoreError> read_entry_from_approved_set_by_name(
      std::span<const ApprovedEntry> approved, std::string_view name);
  Result<Entry, StoreError> load_entry_counted(std::string_view name);
  // An empty path in the view becomes the requested name.
  Result<EntryView, StoreError> load_entry_view_counted(std::string_view name);
  // The names; also remembers which entry files the vault holds, so that the entry summaries
  // of files since removed are dropped.
  Result<std::vector<std::string>, StoreError> list_entry_names_counted();
  // load_entry_view_counted of each name in turn, with the same results and the same charges to
  // the budget. The entries are read ahead on reader threads (reader_threads.hpp), each read
  // charged to a budget of its own; the charges are then made to the shared budget in name order.
  // A read that failed on a limit, and every read once those ahead have used up a whole budget,
  // is made again in turn, as one call would make it. Reads ahead decrypt only the files the
  // entry summaries (entry_summaries.hpp) do not know by their bytes, at most four at once (as
  // many as the read admission lets run), and the summaries learned are stored for the next
  // listing. A file the last listing found at a name's storage path is opened without looking it
  // up again.
  std::vector<Result<EntryView, StoreError>> load_entry_views_counted(
      std::span<const std::string> names, EntryViewDetail detail = EntryViewDetail::kWhole);

  struct ListedViews {
    // As list_entry_names_counted gives them, kept by the vault until its next listing.
    std::span<const std::string> names;
    std::vector<std::size_t> read;  // the names wanted, as indices into names
    ListedViewResults views;        // one per name read
  };
  // list_entry_names_counted, then load_entry_views_counted of the names wanted chooses, with the
  // same results and charges (and the listing's failure alone when it fails), except that a view
  // which keeps nothing reads as an empty view (ListedViewResults). wanted is asked on
  // this thread as the walk finds each name (a name may be asked about more than once); the
  // files of the names it wants are looked at on reader threads while the vault is still walked:
  // a file whose status is the stamp its summary holds is not read, any other is read and
  // digested. With no name wanted no file is read and the summaries stay unread. With
  // keep_field, each view holds only the fields it keeps; it is asked on the reader threads.
  Result<ListedViews, StoreError> list_entry_views_counted(
      const std::function<bool(std::string_view)>& wanted,
      EntryViewDetail detail = EntryViewDetail::kWhole, const EntryFieldFilter& keep_field = {});

  // The clock a listing reads as it starts: a file's stamp is recorded only when the file last
  // changed well before it (settled_stamp). Tests set a later one.
  using StampClock = std::int64_t (*)();
  void set_stamp_clock(StampClock clock) { stamp_clock_ = clock; }

  // The vault's entry references when they are exactly the approved names (as sets); otherwise
  // EntryChanged naming "vault scope". Not charged to the budget.
  Result<std::vector<std::string>, StoreError> check_vault_scope(
      std::span<const ApprovedEntry> approved);

 private:
  // ResourceLimit once the budget is spent.
  Result<void, StoreError> check_budget();
  // The file the last listing found at the name's storage path and its place in the walk, if it
  // found one.
  struct ListedFileAt {
    std::string_view relative;  // empty: none found
    std::size_t order = 0;
  };
  ListedFileAt listed_file(std::string_view name) const;
  class Prefetch;
  struct PrefetchedFile;
  // The names to read: every one of names, or those at the places chosen gives.
  struct NamesToRead {
    std::span<const std::string> names;
    const std::vector<std::size_t>* chosen = nullptr;
    std::size_t size() const { return chosen == nullptr ? names.size() : chosen->size(); }
    const std::string& operator[](std::size_t k) const {
      return chosen == nullptr ? names[k] : names[(*chosen)[k]];
    }
  };
  // load_entry_views_counted, with where the listing found each name's file when files is not
  // empty, and with the file read ahead for each name (or none) when prefetched is not empty.
  ListedViewResults read_views(NamesToRead names, std::span<const ListedFileAt> files,
                               std::span<PrefetchedFile* const> prefetched, EntryViewDetail detail,
                               const EntryFieldFilter* keep_field);

  const VaultStore& store_;
  const crypto::IdentityList& identity_;
  SharedReadBudget budget_;
  std::optional<EntrySummaries> summaries_;  // loaded by the first listing that reads entries
  std::optional<EntryListing> listing_;      // the last listing's
  StampClock stamp_clock_ = stamp_clock_ns;
};

}  // namespace quillbox::store
