#include "store/vault/unlocked_vault.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <system_error>
#include <thread>

#include "base/secret.hpp"
#include "base/text_arena.hpp"
#include "crypto/hash.hpp"
#include "store/entries/entry_summaries.hpp"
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

namespace {

// Neighbouring names share a directory, so a reader takes them in runs.
constexpr std::size_t kRun = 32;
// The walk hands files to the readers this many at a time: each hand-over wakes a reader, which
// may take the walk's processor for a moment.
constexpr std::size_t kHandOver = 256;
// At most this many readers while the walk goes on: they mostly take statuses and digest small
// files. A status of a file not looked at lately costs microseconds, so four fall behind a walk
// of ten thousand files; past six they queue on the kernel's locks and on processors the walk
// needs, and take more processor time for no sooner an end.
constexpr std::size_t kListingReaders = 6;
// A reader digests a file of less than this in one read; a larger one is read after the walk.
constexpr std::size_t kListedReadBuffer = std::size_t{1} << 20;

}  // namespace

// A file a listing's walk queued to be read ahead. The fields a listing's results take come
// first, so that they share a cache line.
struct UnlockedVault::PrefetchedFile {
  enum class State : std::uint8_t { kQueued, kDigested, kStamped, kFailed };
  // Set by the match: whether the summaries know the bytes, the file's size and charge, and the
  // view asked for (none where it keeps nothing: a listing of names keeps no view of a file).
  bool recognised = false;
  std::uint64_t size = 0;
  std::uint64_t charge = 0;
  std::unique_ptr<EntryView> view;
  std::string_view relative;  // in the prefetch's texts
  std::atomic<State> state{State::kQueued};
  std::atomic<bool> claimed{false};  // taken to be matched
  // The status taken before the bytes were read: observed when it is a regular file's, and
  // settled when the stamp may be recorded with a summary the bytes match (then restamp).
  bool observed = false;
  bool settled = false;
  bool restamp = false;
  FileStamp stamp;
  crypto::Sha256Digest digest{};  // of the bytes read

  std::string_view name() const { return stored_file_name(relative); }
};

// Reads ahead the files a listing's walk finds, on reader threads while the walk goes on, once
// the first reader has loaded the entry summaries: a file whose status is the stamp a summary
// holds is known without a read; any other file's bytes are read and digested and matched with
// the summaries, and a settled stamp is recorded with a summary its bytes match. A file that
// cannot be read this way, or whose bytes the summaries do not know, is left to the reads after
// the listing.
class UnlockedVault::Prefetch {
 public:
  using File = PrefetchedFile;
  using State = File::State;

  Prefetch(const VaultStore& store, std::optional<EntrySummaries>& summaries,
           const crypto::IdentityList& identity, EntryViewDetail detail,
           const EntryFieldFilter* keep_field, std::int64_t started_ns)
      : store_(store),
        summaries_(summaries),
        identity_(identity),
        detail_(detail),
        keep_field_(keep_field),
        started_ns_(started_ns) {}
  Prefetch(const Prefetch&) = delete;
  Prefetch& operator=(const Prefetch&) = delete;
  ~Prefetch() { finish(); }

  // Queues the file at relative, as the queue's next file. The files are handed to the readers
  // a run at a time; the readers start with the first hand-over.
  std::size_t add(std::string_view relative) {
    if (count_ % kHandOver == 0) {
      std::lock_guard lock(mutex_);  // the readers find their files through the blocks
      blocks_.push_back(std::make_unique<File[]>(kHandOver));
    }
    // Past the files handed over: no reader looks at it yet.
    std::size_t queued = count_++;
    at(queued).relative = texts_.keep(relative);
    if (count_ - handed_ == kHandOver) publish();
    return queued;
  }

  // No more files: this thread reads what is still queued, then waits for the readers.
  void finish() {
    publish();
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
    }
    more_.notify_all();
    if (readers_.empty() && count_ != 0) load_summaries();
    read_queue();
    readers_.clear();  // joins
    // Only a file whose bytes were read can be left to match or to restamp.
    if (!summaries_ready_ || digested_.load(std::memory_order_acquire) == 0) return;
    for (std::size_t i = 0; i < count_; ++i) {
      File& file = at(i);
      match(file);
      if (file.restamp) summaries_->restamp(file.relative, file.name(), file.digest, file.stamp);
    }
  }

  // The file add queued as this one, once finished.
  File& at(std::size_t i) { return blocks_[i / kHandOver][i % kHandOver]; }

 private:
  void publish() {
    if (handed_ == count_) return;
    std::size_t published = handed_ = count_;
    {
      std::lock_guard lock(mutex_);
      published_ = published;
    }
    // One reader per run: waking all of them for it would only take the walk's processor.
    more_.notify_one();
    if (started_readers_) return;
    started_readers_ = true;
    // The first hand-over is a whole one unless the walk has ended, so it already calls for every
    // reader there will be. The walk's thread starts two: one loads the summaries, the other
    // starts the rest, so that the walk goes on at once.
    std::size_t wanted = std::min(reader_thread_count(published, kRun), kListingReaders);
    try {
      readers_.emplace_back([this] {
        // Refused only under a sandbox that forbids it; the shared table works, only slower.
        (void)::unshare(CLONE_FILES);
        load_summaries();
        read_queue();
      });
      if (wanted > 1) {
        readers_.emplace_back([this, wanted] {
          (void)::unshare(CLONE_FILES);
          run_reader_threads(wanted - 1, [this] { read_queue(); });
        });
      }
    } catch (const std::system_error&) {
      // Those started and this thread read the rest.
    }
  }

  // A view that keeps nothing (find's, where no field matches) is not kept: the listing's
  // results read it as an empty view.
  void keep_view(File& file, KnownView& known) const {
    if (detail_ != EntryViewDetail::kNone && known.view != EntryView{}) {
      file.view = std::make_unique<EntryView>(std::move(known.view));
    }
  }

  void load_summaries() {
    if (!summaries_) summaries_.emplace(EntrySummaries::load(store_, identity_));
    summaries_ready_.store(true, std::memory_order_release);
    summaries_ready_.notify_all();
  }

  // Matches a digested file with the summaries, once.
  void match(File& file) {
    if (file.state.load(std::memory_order_acquire) != State::kDigested) return;
    if (file.claimed.exchange(true)) return;
    std::optional<KnownView> known =
        summaries_->match(file.relative, file.name(), file.digest, detail_, keep_field_);
    if (!known) return;
    file.recognised = true;
    file.charge = known->charge;
    keep_view(file, *known);
    file.restamp = file.settled;
  }

  // The file's status, taken before its bytes are read (and before the summaries may be loaded):
  // its stamp, and the stamp to record if the bytes read next match a summary.
  void take_status(VaultDirCursor& cursor, File& file) {
    std::optional<struct stat> status = cursor.stat_listed_file(file.relative);
    if (!status || !S_ISREG(status->st_mode)) return;
    file.observed = true;
    file.stamp = stamp_of(*status);
    file.settled = settled_stamp(*status, started_ns_).has_value();
  }

  // Once the summaries are loaded: the file known by its stamp, or else read and digested.
  void settle(VaultDirCursor& cursor, std::span<std::uint8_t> buffer, File& file) {
    if (known_by_stamp(file)) return;
    std::optional<std::span<const std::uint8_t>> bytes =
        read_listed_entry_bytes(store_, file.relative, cursor, buffer);
    if (!bytes) {
      file.state.store(State::kFailed, std::memory_order_release);
      return;
    }
    file.size = bytes->size();
    file.digest = crypto::sha256(*bytes);
    file.state.store(State::kDigested, std::memory_order_release);
    digested_.fetch_add(1, std::memory_order_release);
    match(file);
  }

  // Whether the file's status is the stamp a summary holds, which then gives its view.
  bool known_by_stamp(File& file) {
    if (!file.observed) return false;
    std::optional<KnownView> known =
        summaries_->match_stamp(file.relative, file.name(), file.stamp, detail_, keep_field_);
    if (!known) return false;
    file.claimed.store(true, std::memory_order_relaxed);
    file.recognised = true;
    file.size = file.stamp.size;
    file.charge = known->charge;
    keep_view(file, *known);
    file.state.store(State::kStamped, std::memory_order_release);
    return true;
  }

  void read_queue() {
    VaultDirCursor cursor(store_.root_fd(), store_.ops());
    // One buffer for every file this reader digests; its pages are touched only as far as the
    // largest file. The bytes are sealed entry files, as anyone who can list the vault reads them.
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kListedReadBuffer);
    std::span<std::uint8_t> bytes{buffer.get(), kListedReadBuffer};
    std::vector<File*> run;
    // Files whose status was taken before the summaries were loaded.
    std::vector<File*> waiting;
    auto settle_waiting = [&] {
      for (File* file : waiting) settle(cursor, bytes, *file);
      waiting.clear();
    };
    while (true) {
      run.clear();
      {
        std::unique_lock lock(mutex_);
        more_.wait(lock, [&] { return taken_ < published_ || closed_; });
        if (closed_) published_ = count_;
        if (taken_ == published_) break;
        for (; taken_ < published_ && run.size() < kRun; ++taken_) {
          run.push_back(&at(taken_));
        }
      }
      bool ready = summaries_ready_.load(std::memory_order_acquire);
      if (ready) settle_waiting();
      for (File* file : run) {
        take_status(cursor, *file);
        if (ready) {
          settle(cursor, bytes, *file);
        } else {
          waiting.push_back(file);
        }
      }
    }
    // The queue is closed: whatever waits for the summaries is settled once they are loaded.
    if (waiting.empty()) return;
    summaries_ready_.wait(false, std::memory_order_acquire);
    settle_waiting();
  }

  const VaultStore& store_;
  std::optional<EntrySummaries>& summaries_;
  const crypto::IdentityList& identity_;
  EntryViewDetail detail_;
  const EntryFieldFilter* keep_field_;
  std::int64_t started_ns_;
  std::atomic<bool> summaries_ready_{false};
  std::atomic<std::size_t> digested_{0};  // files whose bytes were read
  std::mutex mutex_;
  std::condition_variable more_;
  // The files in the walk's order, a block per hand-over: a block never moves, so a reader keeps
  // its files while more are added, and the walk's thread asks the allocator once per block.
  std::vector<std::unique_ptr<File[]>> blocks_;
  std::size_t count_ = 0;   // files queued (written by the walk's thread alone)
  std::size_t handed_ = 0;  // of them, handed to the readers (the walk's thread's)
  TextArena texts_;  // the files' paths (the walk's thread's: the readers see only the texts)
  std::size_t published_ = 0;  // the files the readers may take
  std::size_t taken_ = 0;
  bool closed_ = false;
  bool started_readers_ = false;
  std::vector<std::jthread> readers_;  // last: joined before the rest is destroyed
};

const Result<EntryView, StoreError>& ListedViewResults::empty_view() {
  static const Result<EntryView, StoreError> empty{EntryView{}};
  return empty;
}

void ListedViewResults::add(Result<EntryView, StoreError> result) {
  if (result && *result == EntryView{}) {
    slots_.push_back(kEmpty);
    return;
  }
  kept_.push_back(std::move(result));
  slots_.push_back(static_cast<std::uint32_t>(kept_.size()));
}

std::vector<Result<EntryView, StoreError>> ListedViewResults::take() && {
  if (kept_.size() == slots_.size()) return std::move(kept_);
  std::vector<Result<EntryView, StoreError>> all;
  all.reserve(slots_.size());
  for (std::uint32_t slot : slots_) {
    all.push_back(slot == kEmpty ? EntryView{} : std::move(kept_[slot - 1]));
  }
  return all;
}

Result<std::vector<std::string>, StoreError> UnlockedVault::list_entry_names_counted() {
  TRY(check_budget());
  EntryListing listing = TRY(list_entries(store_, identity_, budget_));
  std::vector<std::string> names = listing.names;
  listing_ = std::move(listing);
  return names;
}

UnlockedVault::ListedFileAt UnlockedVault::listed_file(std::string_view name) const {
  if (!listing_) return {};
  const std::vector<std::string>& names = listing_->names;
  auto found = std::lower_bound(names.begin(), names.end(), name);
  if (found == names.end() || *found != name) return {};
  std::size_t index = listing_->stored_at[static_cast<std::size_t>(found - names.begin())];
  if (index == kNoListedFile) return {};
  return ListedFileAt{listing_->files[index], listing_->order[index]};
}

std::vector<Result<EntryView, StoreError>> UnlockedVault::load_entry_views_counted(
    std::span<const std::string> names, EntryViewDetail detail) {
  return read_views(NamesToRead{names}, {}, {}, detail, nullptr).take();
}

Result<UnlockedVault::ListedViews, StoreError> UnlockedVault::list_entry_views_counted(
    const std::function<bool(std::string_view)>& wanted, EntryViewDetail detail,
    const EntryFieldFilter& keep_field) {
  TRY(check_budget());
  Prefetch prefetch(store_, summaries_, identity_, detail, &keep_field, stamp_clock_());
  // Per file, in the walk's order, what wanted said of its name: kNotAsked, kUnwanted, or the
  // place in the prefetch's queue past kQueued.
  constexpr std::size_t kNotAsked = 0;
  constexpr std::size_t kUnwanted = 1;
  constexpr std::size_t kQueued = 2;
  std::vector<std::size_t> answered;
  ListedFileSink ahead = [&](const ListedFile& file) {
    if (!file.stored) return;
    if (answered.size() <= file.order) answered.resize(file.order + 1, kNotAsked);
    answered[file.order] = wanted(file.name) ? kQueued + prefetch.add(file.relative) : kUnwanted;
  };
  EntryListing listing = TRY(list_entries(store_, identity_, budget_, &ahead));
  listing_ = std::move(listing);
  ListedViews listed;
  listed.names = listing_->names;
  std::vector<ListedFileAt> files;
  // Per name read, its file read ahead, if any: the walk is over, so the queue no longer grows.
  std::vector<PrefetchedFile*> prefetched;
  for (std::size_t i = 0; i < listed.names.size(); ++i) {
    // A name whose file the walk handed over was asked about then.
    std::size_t stored = listing_->stored_at[i];
    std::size_t said = stored != kNoListedFile && listing_->order[stored] < answered.size()
                           ? answered[listing_->order[stored]]
                           : kNotAsked;
    if (said == kUnwanted || (said == kNotAsked && !wanted(listed.names[i]))) continue;
    listed.read.push_back(i);
    prefetched.push_back(said >= kQueued ? &prefetch.at(said - kQueued) : nullptr);
    files.push_back(stored == kNoListedFile
                        ? ListedFileAt{}
                        : ListedFileAt{listing_->files[stored], listing_->order[stored]});
  }
  prefetch.finish();
  if (listed.read.empty()) return listed;
  listed.views =
      read_views(NamesToRead{listed.names, &listed.read}, files, prefetched, detail, &keep_field);
  return listed;
}

ListedViewResults UnlockedVault::read_views(NamesToRead names, std::span<const ListedFileAt> files,
                                            std::span<PrefetchedFile* const> prefetched,
                                            EntryViewDetail detail,
                                            const EntryFieldFilter* keep_field) {
  // One listing keeps to the read admission's four decryptions at once, so that it never fills
  // the admission's queue for the other readers of the process.
  constexpr std::ptrdiff_t kDecryptions = 4;
  struct AheadRead {
    std::optional<Result<EntryView, StoreError>> view;  // nothing: left to the turn
    std::uint64_t bytes = 0;
    std::uint64_t total = 0;
    std::unique_ptr<std::pair<std::string, EntrySummary>> learned;  // rare: a file decrypted
  };
  // Nothing to read needs no summaries: the sealed cache is large in a large vault.
  if (names.size() == 0) return {};
  bool remembered = store_.entry_file_memory() != nullptr;
  // Where the listing found each name's file, when it did.
  auto listed_at = [&](std::size_t i) {
    if (remembered) return ListedFileAt{};
    return files.empty() ? listed_file(names[i]) : files[i];
  };
  // The names whose files were read and recognised ahead need no read; the others are read now.
  // A file is read ahead only where the listing found it at the name's storage path.
  auto recognised = [&](std::size_t i) -> PrefetchedFile* {
    if (prefetched.empty() || remembered) return nullptr;
    PrefetchedFile* file = prefetched[i];
    return file != nullptr && file->recognised ? file : nullptr;
  };
  std::vector<std::size_t> unread;
  std::uint64_t recognised_bytes = 0;
  std::uint64_t recognised_total = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (PrefetchedFile* file = recognised(i); file != nullptr) {
      recognised_bytes += file->size;
      recognised_total += file->charge;
    } else {
      unread.push_back(i);
    }
  }
  std::vector<AheadRead> ahead(unread.size());
  // A view read from its file holds every field; the summaries' hold those asked for already.
  auto keep_fields = [&](EntryView& view) {
    if (keep_field == nullptr || !*keep_field) return;
    std::erase_if(view.fields, [&](const EntryViewField& f) { return !(*keep_field)(f.name); });
  };
  if (!unread.empty() && !summaries_) summaries_ = EntrySummaries::load(store_, identity_);
  std::counting_semaphore<kDecryptions> decryptions(kDecryptions);
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> total{0};

  // The file the listing found at the name's storage path is read and digested without
  // admission; only a decryption, for bytes the summaries do not know, takes one.
  auto read_one = [&](std::size_t i, SharedReadBudget& own,
                      VaultDirCursor& cursor) -> Result<SummarisedView, StoreError> {
    const EntrySummaries& known = *summaries_;
    std::string_view name = names[i];
    std::string_view relative = listed_at(i).relative;
    std::optional<SecretBytes> ciphertext;
    if (!relative.empty()) ciphertext = read_listed_entry_file(store_, relative, cursor);
    if (!ciphertext) {
      decryptions.acquire();
      auto view = load_entry_view_summarised(store_, name, identity_, own, known, cursor);
      decryptions.release();
      return view;
    }
    TRY(own.reserve_bytes(ciphertext->size()));
    crypto::Sha256Digest digest = crypto::sha256(ciphertext->span());
    if (std::optional<KnownView> summary =
            known.match(relative, name, digest, detail, keep_field)) {
      ciphertext.reset();
      TRY(own.reserve_total(summary->charge));
      return SummarisedView{std::move(summary->view), std::nullopt};
    }
    decryptions.acquire();
    auto view = decrypt_listed_entry_file(store_, name, relative, identity_, own,
                                          std::move(*ciphertext), digest);
    decryptions.release();
    return view;
  };
  auto read_ahead = [&] {
    VaultDirCursor cursor(store_.root_fd(), store_.ops());
    for (std::size_t start = next.fetch_add(kRun); start < unread.size();
         start = next.fetch_add(kRun)) {
      for (std::size_t k = start; k < std::min(start + kRun, unread.size()); ++k) {
        if (bytes.load() > kSharedReadBudgetCap || total.load() > kSharedReadBudgetCap) return;
        std::size_t i = unread[k];
        SharedReadBudget own;
        auto entry = read_one(i, own, cursor);
        AheadRead& read = ahead[k];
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
        keep_fields(view);
        read.view.emplace(std::move(view));
        if (entry->learned) {
          read.learned =
              std::make_unique<std::pair<std::string, EntrySummary>>(std::move(*entry->learned));
        }
      }
    }
  };
  if (!unread.empty()) run_reader_threads(reader_thread_count(unread.size(), kRun), read_ahead);

  auto charge = [&](std::uint64_t read_bytes,
                    std::uint64_t read_total) -> Result<void, StoreError> {
    TRY(check_budget());
    if (read_bytes != 0) TRY(budget_.reserve_bytes(read_bytes));
    if (read_total != 0) TRY(budget_.reserve_total(read_total));
    return {};
  };
  // When every file was recognised ahead and their charges fit the budget together, each
  // charge in turn would succeed: they are made as one.
  auto fits = [](std::uint64_t used, std::uint64_t more) {
    return used <= kSharedReadBudgetCap && more <= kSharedReadBudgetCap - used;
  };
  bool charged_at_once = unread.empty() && fits(budget_.bytes_read(), recognised_bytes) &&
                         fits(budget_.total(), recognised_total) &&
                         charge(recognised_bytes, recognised_total).has_value();
  ListedViewResults views;
  views.reserve(names.size());
  for (std::size_t i = 0, k = 0; i < names.size(); ++i) {
    if (PrefetchedFile* file = recognised(i); file != nullptr) {
      if (!charged_at_once) {
        if (auto charged = charge(file->size, file->charge); !charged) {
          views.add(unexpected(std::move(charged).error()));
          continue;
        }
      }
      EntryView view = file->view == nullptr ? EntryView{} : std::move(*file->view);
      // A view of less than the whole entry may leave its path empty, so that one which keeps
      // nothing is not stored.
      if (detail == EntryViewDetail::kWhole && view.path.empty()) view.path = names[i];
      views.add(std::move(view));
      continue;
    }
    AheadRead& read = ahead[k++];
    auto charged = [&]() -> Result<EntryView, StoreError> {
      if (!read.view) {
        EntryView view = TRY(load_entry_view_counted(names[i]));
        keep_fields(view);
        return view;
      }
      TRY(charge(read.bytes, read.total));
      return std::move(*read.view);
    };
    views.add(charged());
    if (read.learned) {
      summaries_->record(std::move(read.learned->first), std::move(read.learned->second));
    }
  }
  // The summaries of files the vault no longer holds are dropped whenever the summaries change
  // or outnumber the files. Otherwise one can only be left by a listing that reads some names,
  // and it is harmless: a summary stands for its file's bytes alone.
  if (listing_ &&
      (summaries_->changed() || summaries_->summarised_at_most() > listing_->files.size())) {
    summaries_->keep_only(listing_->files);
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
