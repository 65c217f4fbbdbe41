#include "store/entries/entry_read.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "base/utf8.hpp"
#include "core/gate/manifest.hpp"
#include "crypto/age/age_file.hpp"
#include "crypto/hash.hpp"
#include "store/entries/entry_json.hpp"
#include "store/entries/entry_limits.hpp"
#include "store/entries/entry_names.hpp"
#include "store/vault/read_admission.hpp"
#include "store/vault/vault_files.hpp"
#include "store/vault/vault_store.hpp"
#include "store/vault/vault_walk.hpp"

namespace quillbox::store {

namespace {

constexpr std::string_view kEntriesPrefix = "entries/";
constexpr std::string_view kAgeSuffix = ".age";
constexpr std::size_t kMaxListedDepth = 64;

bool is_not_found(const StoreError& error) {
  return error.kind == StoreErrorKind::kReadFailed && error.io.os_code == ENOENT;
}

EntryLocation make_location(const VaultStore& store, std::string relative, std::string name,
                            bool in_entries) {
  return EntryLocation{join_vault_path(store.root(), relative), std::move(relative),
                       std::move(name), in_entries};
}

// Relative paths compared one component at a time, so "a/b" sorts before "a-b".
bool components_less(std::string_view a, std::string_view b) {
  PathComponentReader ra(a);
  PathComponentReader rb(b);
  while (true) {
    std::optional<PathComponent> x = ra.next();
    std::optional<PathComponent> y = rb.next();
    if (!y) return false;
    if (!x) return true;
    if (x->text != y->text) return x->text < y->text;
  }
}

// An entry file the walk found: its path beneath the root and the name it stands for.
struct WalkedEntryFile {
  std::string_view relative;  // kept in the walk's paths
  std::string name;
  bool in_entries = false;
  bool stored = false;    // at the name's storage path
  std::size_t order = 0;  // among the entry files, in the order the walk found them
};

// Whether relative is the storage path of name in a vault without pseudonymized paths.
bool is_plain_storage_path(std::string_view relative, std::string_view name) {
  return relative.size() == kEntriesPrefix.size() + name.size() + kAgeSuffix.size() &&
         relative.starts_with(kEntriesPrefix) && relative.ends_with(kAgeSuffix) &&
         relative.substr(kEntriesPrefix.size(), name.size()) == name &&
         validate_entry_name(name).has_value();
}

// Every entry file of the vault as the walk found them, and the same in order by name, then by
// path: a large tree's files are not moved to be sorted.
struct WalkedEntryFiles {
  std::vector<WalkedEntryFile> files;
  std::vector<WalkedEntryFile*> by_name;
  TextArena paths;
};

// Every entry file of the vault; each is also handed to sink as the walk finds it.
Result<WalkedEntryFiles, StoreError> walk_entry_files(const VaultStore& store,
                                                      const ListedFileSink* sink) {
  WalkedEntryFiles walked;
  std::vector<WalkedEntryFile>& files = walked.files;
  std::optional<StoreError> failed;  // the first, as the items come
  bool plain = !store.config().pseudonymize_paths;
  WalkItemSink take = [&](WalkItem&& item) {
    if (failed) return;
    bool inside = starts_with_entries(item.path);
    std::size_t depth = 0;
    for (PathComponentReader parts(item.path); parts.next();) ++depth;
    if (depth - (inside ? 1 : 0) > kMaxListedDepth) {
      failed = StoreError::resource_limit();
      return;
    }
    if (!item.is_file || !is_vault_entry_file(item.path)) return;
    std::string_view rest = item.path;
    if (inside) {
      if (!rest.starts_with(kEntriesPrefix)) {
        failed = StoreError::unsafe_path(join_vault_path(store.root(), item.path));
        return;
      }
      rest.remove_prefix(kEntriesPrefix.size());
    }
    std::string name = utf8_lossy(rest.substr(0, rest.rfind(kAgeSuffix)));
    WalkedEntryFile file{walked.paths.keep(item.path), std::move(name), inside, false,
                         files.size()};
    file.stored = plain && inside && is_plain_storage_path(file.relative, file.name);
    if (sink != nullptr) (*sink)(ListedFile{file.order, file.relative, file.name, file.stored});
    files.push_back(std::move(file));
  };
  TRY(visit_dir_names(store.root_fd(), store.root(), store.ops(), take));
  if (failed) return unexpected(std::move(*failed));

  auto less = [](const WalkedEntryFile& a, const WalkedEntryFile& b) {
    int names = a.name.compare(b.name);
    return names != 0 ? names < 0 : components_less(a.relative, b.relative);
  };
  // A tree listed in order needs no sort. Otherwise the files are sorted by the first bytes of
  // their names held as numbers, then by the whole names where those are equal, and moved once.
  walked.by_name.reserve(files.size());
  if (std::is_sorted(files.begin(), files.end(), less)) {
    for (WalkedEntryFile& file : files) walked.by_name.push_back(&file);
    return walked;
  }
  struct Key {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    WalkedEntryFile* file = nullptr;
  };
  auto prefix = [](std::string_view name, std::size_t from) {
    std::uint64_t value = 0;
    for (std::size_t i = from; i < from + 8; ++i) {
      value = value << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0U);
    }
    return value;
  };
  std::vector<Key> keys;
  keys.reserve(files.size());
  for (WalkedEntryFile& file : files) {
    keys.push_back(Key{prefix(file.name, 0), prefix(file.name, 8), &file});
  }
  // Names that differ in their first sixteen bytes compare as those bytes do (a shorter name,
  // padded with zero bytes, sorts before any longer one it begins).
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    return less(*a.file, *b.file);
  });
  for (const Key& key : keys) walked.by_name.push_back(key.file);
  return walked;
}

Result<SecretBytes, StoreError> decrypt_location(const EntryLocation& location,
                                                 const crypto::IdentityList& identity,
                                                 SecretBytes ciphertext) {
  auto plaintext =
      crypto::decrypt_age_limited(ciphertext.span(), identity, crypto::kEntryPlaintextLimit);
  ciphertext = SecretBytes();  // wiped now, whatever the outcome
  if (!plaintext) {
    if (plaintext.error().kind() == crypto::CryptoErrorKind::kSizeLimit) {
      return unexpected(StoreError::file_too_large(location.path, crypto::kEntryPlaintextLimit));
    }
    return unexpected(StoreError::invalid_ciphertext(std::string(plaintext.error().message())));
  }
  return std::move(*plaintext);
}

Result<Entry, StoreError> parse_plaintext(const EntryLocation& location, SharedReadBudget& budget,
                                          const SecretBytes& plaintext) {
  std::string_view text = as_text(plaintext.span());
  TRY(validate_entry_data(text, location.name, &budget));
  return parse_entry_json(text, location.name);
}

Result<Entry, StoreError> decrypt_and_parse(const EntryLocation& location,
                                            const crypto::IdentityList& identity,
                                            SharedReadBudget& budget, SecretBytes ciphertext) {
  SecretBytes plaintext = TRY(decrypt_location(location, identity, std::move(ciphertext)));
  return parse_plaintext(location, budget, plaintext);
}

Result<UniqueFd, StoreError> open_location(const VaultStore& store, const EntryLocation& location) {
  return open_vault_file_at(store.root_fd(), location.relative, location.path, store.ops());
}

// The first location that holds a file, or nothing.
Result<std::optional<EntryLocation>, StoreError> first_existing(
    const VaultStore& store, std::string_view name, const crypto::IdentityList& identity) {
  for (EntryLocation& location : TRY(entry_locations(store, name, identity))) {
    if (TRY(entry_file_exists(store, location.path))) return std::move(location);
  }
  return std::nullopt;
}

StoreError changed(std::string_view subject) {
  return StoreError::entry_changed(std::string(subject));
}

// The names of a sorted listing are added to the set under the 8 MiB bound on their bytes.
class NameSet {
 public:
  Result<void, StoreError> add(std::string name) {
    if (names_.contains(name)) return {};
    std::uint64_t next = bytes_ + name.size();
    if (next < bytes_ || next > kEntryNamesTextLimit) {
      return unexpected(StoreError::resource_limit());
    }
    bytes_ = next;
    names_.insert(std::move(name));
    return {};
  }
  std::vector<std::string> take() { return {names_.begin(), names_.end()}; }

 private:
  std::set<std::string> names_;
  std::uint64_t bytes_ = 0;
};

}  // namespace

std::string_view stored_file_name(std::string_view relative) {
  return relative.substr(kEntriesPrefix.size(),
                         relative.size() - kEntriesPrefix.size() - kAgeSuffix.size());
}

bool exhausts_budget(const StoreError& error) {
  switch (error.kind) {
    case StoreErrorKind::kResourceLimit:
    case StoreErrorKind::kResourcesBusy:
    case StoreErrorKind::kFileTooLarge:
    case StoreErrorKind::kStructureLimit:
      return true;
    default:
      return false;
  }
}

EntryFingerprint entry_fingerprint(ByteView ciphertext) {
  // The same short digest that approvals record, so that the two always compare equal.
  return core::entry_short_digest(ciphertext);
}

Result<std::vector<EntryLocation>, StoreError> entry_locations(
    const VaultStore& store, std::string_view name, const crypto::IdentityList& identity) {
  std::string relative =
      TRY(entry_storage_relative(name, store.config().pseudonymize_paths, identity));
  std::vector<EntryLocation> locations;
  locations.push_back(make_location(store, std::move(relative), std::string(name), true));
  if (legacy_location_allowed(name)) {
    std::string legacy = std::string(name) + std::string(kAgeSuffix);
    locations.push_back(make_location(store, std::move(legacy), std::string(name), false));
  }
  return locations;
}

Result<EntryLocation, StoreError> entry_location_from_reference(const VaultStore& store,
                                                                std::string_view reference) {
  auto invalid = [&] { return unexpected(StoreError::invalid_entry_path(std::string(reference))); };
  std::string_view rest = reference;
  if (rest.starts_with(kEntriesPrefix)) rest.remove_prefix(kEntriesPrefix.size());
  if (!rest.ends_with(kAgeSuffix)) return invalid();
  std::string_view name = rest.substr(0, rest.size() - kAgeSuffix.size());
  TRY(validate_entry_name(name));
  if (!is_vault_entry_file(reference) || reference.starts_with('/')) return invalid();
  return make_location(store, std::string(reference), std::string(name),
                       starts_with_entries(reference));
}

Result<bool, StoreError> entry_file_exists(const VaultStore& store, std::string_view path) {
  std::string_view relative = TRY(path_beneath_root(store, path));
  return require_vault_file(store.root_fd(), relative, path, store.ops());
}

Result<std::optional<SecretBytes>, StoreError> read_entry_ciphertext(
    const VaultStore& store, std::string_view name, const crypto::IdentityList& identity) {
  TRY(validate_entry_name(name));
  std::optional<EntryLocation> location = TRY(first_existing(store, name, identity));
  if (!location) return std::nullopt;
  return TRY(read_location_file(store, *location, nullptr));
}

Result<std::optional<SecretBytes>, StoreError> read_entry_ciphertext_resolved(
    const VaultStore& store, std::string_view name_or_reference,
    const crypto::IdentityList& identity) {
  if (!store.config().pseudonymize_paths) {
    return read_entry_ciphertext(store, name_or_reference, identity);
  }
  EntryLocation location = TRY(entry_location_from_reference(store, name_or_reference));
  auto bytes = read_location_file(store, location, nullptr);
  if (!bytes) {
    if (is_not_found(bytes.error())) return std::nullopt;
    return unexpected(std::move(bytes).error());
  }
  return std::move(*bytes);
}

Result<SecretBytes, StoreError> read_location_file(const VaultStore& store,
                                                   const EntryLocation& location,
                                                   SharedReadBudget* budget) {
  EntryFileMemory* memory = store.entry_file_memory();
  if (memory != nullptr) {
    std::lock_guard lock(memory->mutex);
    if (auto known = memory->files.find(location.relative); known != memory->files.end()) {
      if (budget != nullptr) TRY(budget->reserve_bytes(known->second.size()));
      return SecretBytes(known->second.span());
    }
  }
  UniqueFd fd = TRY(open_location(store, location));
  BoundedRead read =
      TRY(read_fd_bounded(std::move(fd), location.path, kEntryFileLimit, budget, store.ops()));
  if (memory != nullptr) {
    std::lock_guard lock(memory->mutex);
    memory->files.insert_or_assign(location.relative, SecretBytes(read.bytes.span()));
  }
  return std::move(read.bytes);
}

Result<Entry, StoreError> decrypt_entry(const EntryLocation& location,
                                        const crypto::IdentityList& identity,
                                        SharedReadBudget& budget, SecretBytes ciphertext) {
  auto entry = decrypt_and_parse(location, identity, budget, std::move(ciphertext));
  if (!entry && exhausts_budget(entry.error())) budget.exhaust();
  return entry;
}

namespace {

// What the store's memory knows of these bytes of a file: whether they are the file it
// remembers, and the plaintext when the same identities decrypted them before.
struct Remembered {
  bool file = false;
  std::optional<SecretBytes> plaintext;
};
Remembered remembered(EntryFileMemory& memory, const EntryLocation& location,
                      const crypto::IdentityList& identity, const SecretBytes& ciphertext) {
  std::lock_guard lock(memory.mutex);
  Remembered out;
  auto file = memory.files.find(location.relative);
  out.file =
      file != memory.files.end() && std::ranges::equal(file->second.span(), ciphertext.span());
  auto known = memory.plaintexts.find(location.relative);
  if (out.file && known != memory.plaintexts.end() && known->second.identity == &identity) {
    out.plaintext.emplace(known->second.bytes.span());
  }
  return out;
}

// decrypt_entry through the store's memory of its files, when it has one.
Result<Entry, StoreError> decrypt_remembered(const VaultStore& store, const EntryLocation& location,
                                             const crypto::IdentityList& identity,
                                             SharedReadBudget& budget, SecretBytes ciphertext) {
  EntryFileMemory* memory = store.entry_file_memory();
  if (memory == nullptr) return decrypt_entry(location, identity, budget, std::move(ciphertext));
  auto entry = [&]() -> Result<Entry, StoreError> {
    Remembered known = remembered(*memory, location, identity, ciphertext);
    if (!known.plaintext) {
      known.plaintext = TRY(decrypt_location(location, identity, std::move(ciphertext)));
      if (known.file) {
        std::lock_guard lock(memory->mutex);
        memory->plaintexts.insert_or_assign(
            location.relative,
            EntryFileMemory::Plaintext{&identity, SecretBytes(known.plaintext->span())});
      }
    }
    return parse_plaintext(location, budget, *known.plaintext);
  }();
  if (!entry && exhausts_budget(entry.error())) budget.exhaust();
  return entry;
}

}  // namespace

Result<Entry, StoreError> read_location_admitted(const VaultStore& store,
                                                 const EntryLocation& location,
                                                 const crypto::IdentityList& identity,
                                                 SharedReadBudget& budget) {
  ReadAdmission::Ticket admitted = TRY(enter_read_admission());
  SecretBytes ciphertext = TRY(read_location_file(store, location, &budget));
  return decrypt_remembered(store, location, identity, budget, std::move(ciphertext));
}

Result<FingerprintedEntry, StoreError> read_location_expecting(const VaultStore& store,
                                                               const EntryLocation& location,
                                                               const crypto::IdentityList& identity,
                                                               SharedReadBudget& budget, bool check,
                                                               EntryFingerprint expected) {
  ReadAdmission::Ticket admitted = TRY(enter_read_admission());
  SecretBytes ciphertext = TRY(read_location_file(store, location, &budget));
  EntryFingerprint fingerprint = entry_fingerprint(ciphertext.span());
  if (check && fingerprint != expected) return unexpected(changed(location.name));
  Entry entry = TRY(decrypt_remembered(store, location, identity, budget, std::move(ciphertext)));
  return FingerprintedEntry{fingerprint, std::move(entry)};
}

Result<Entry, StoreError> load_entry(const VaultStore& store, std::string_view name,
                                     const crypto::IdentityList& identity,
                                     SharedReadBudget& budget) {
  TRY(validate_entry_name(name));
  std::optional<EntryLocation> location = TRY(first_existing(store, name, identity));
  if (!location) return unexpected(StoreError::entry_not_found(std::string(name)));
  return read_location_admitted(store, *location, identity, budget);
}

Result<FingerprintedEntry, StoreError> read_entry_expecting_snapshot(
    const VaultStore& store, std::string_view name, const crypto::IdentityList& identity,
    SharedReadBudget& budget, bool check, EntryFingerprint expected) {
  TRY(validate_entry_name(name));
  std::optional<EntryLocation> location = TRY(first_existing(store, name, identity));
  if (!location) return unexpected(StoreError::entry_not_found(std::string(name)));
  FingerprintedEntry read =
      TRY(read_location_expecting(store, *location, identity, budget, check, expected));
  // A pseudonymized file must say which name it holds: one that names another entry (or none)
  // was moved or swapped in since the approval.
  bool held_to_name =
      !read.entry.path.empty() || (store.config().pseudonymize_paths && location->in_entries);
  if (check && held_to_name && read.entry.path != name) return unexpected(changed(name));
  return read;
}

Result<FingerprintedEntry, StoreError> read_entry_from_approved_set(
    const VaultStore& store, std::span<const ApprovedEntry> approved, const EntrySelector& selector,
    const crypto::IdentityList& identity, SharedReadBudget& budget) {
  auto item = std::find_if(approved.begin(), approved.end(),
                           [&](const ApprovedEntry& a) { return a.name == selector.text; });
  if (item == approved.end() || item->absent) return unexpected(changed(selector.text));

  auto read = [&]() -> Result<FingerprintedEntry, StoreError> {
    bool by_reference = selector.kind == EntrySelector::Kind::kByReference;
    if (by_reference && store.config().pseudonymize_paths) {
      EntryLocation location = TRY(entry_location_from_reference(store, selector.text));
      FingerprintedEntry found =
          TRY(read_location_expecting(store, location, identity, budget, true, item->fingerprint));
      if (!location.in_entries && found.entry.path.empty()) found.entry.path = location.name;
      // The file must be where the name it holds would be stored, or it was moved here.
      if (!validate_entry_name(found.entry.path)) return unexpected(changed(selector.text));
      bool at_home = false;
      for (const EntryLocation& home : TRY(entry_locations(store, found.entry.path, identity))) {
        at_home = at_home || same_relative_path(home.relative, location.relative);
      }
      if (!at_home) return unexpected(changed(selector.text));
      return found;
    }
    FingerprintedEntry found = TRY(read_entry_expecting_snapshot(store, selector.text, identity,
                                                                 budget, true, item->fingerprint));
    if (by_reference) found.entry.path = selector.text;
    return found;
  };
  auto result = read();
  if (!result) {
    const StoreError& error = result.error();
    if (is_not_found(error) || error.kind == StoreErrorKind::kEntryNotFound ||
        error.kind == StoreErrorKind::kEntryChanged) {
      return unexpected(changed(selector.text));
    }
  }
  return result;
}

Result<EntryView, StoreError> load_entry_view(const VaultStore& store, std::string_view name,
                                              const crypto::IdentityList& identity) {
  SharedReadBudget budget;
  Entry entry = TRY(load_entry(store, name, identity, budget));
  EntryView view = entry_view(entry);
  if (view.path.empty()) view.path = name;
  return view;
}

Result<FingerprintedView, StoreError> load_entry_view_with_fingerprint(
    const VaultStore& store, std::string_view name, const crypto::IdentityList& identity) {
  SharedReadBudget budget;
  FingerprintedEntry read =
      TRY(read_entry_expecting_snapshot(store, name, identity, budget, false, 0));
  EntryView view = entry_view(read.entry);
  if (view.path.empty()) view.path = name;
  return FingerprintedView{read.fingerprint, std::move(view)};
}

Result<SummarisedView, StoreError> load_entry_view_summarised(
    const VaultStore& store, std::string_view name, const crypto::IdentityList& identity,
    SharedReadBudget& budget, const EntrySummaries& known, VaultDirCursor& cursor) {
  TRY(validate_entry_name(name));
  std::optional<EntryLocation> location;
  for (EntryLocation& candidate : TRY(entry_locations(store, name, identity))) {
    std::string_view relative = TRY(path_beneath_root(store, candidate.path));
    if (!TRY(cursor.require_file(relative, candidate.path))) continue;
    location = std::move(candidate);
    break;
  }
  if (!location) return unexpected(StoreError::entry_not_found(std::string(name)));
  ReadAdmission::Ticket admitted = TRY(enter_read_admission());
  SecretBytes ciphertext;
  if (store.entry_file_memory() != nullptr) {
    ciphertext = TRY(read_location_file(store, *location, &budget));
  } else {
    UniqueFd fd = TRY(cursor.open_file(location->relative, location->path));
    ciphertext =
        TRY(read_fd_bounded(std::move(fd), location->path, kEntryFileLimit, &budget, store.ops()))
            .bytes;
  }
  crypto::Sha256Digest digest = crypto::sha256(ciphertext.span());
  if (std::optional<KnownView> summary = known.match(location->relative, location->name, digest)) {
    ciphertext = SecretBytes();
    TRY(budget.reserve_total(summary->charge));
    return SummarisedView{std::move(summary->view), std::nullopt};
  }
  std::uint64_t charged_before = budget.total();
  Entry entry = TRY(decrypt_entry(*location, identity, budget, std::move(ciphertext)));
  EntrySummary learned{location->name, digest, budget.total() - charged_before, entry_view(entry)};
  EntryView view = learned.view;
  return SummarisedView{std::move(view),
                        std::pair{std::move(location->relative), std::move(learned)}};
}

std::optional<SecretBytes> read_listed_entry_file(const VaultStore& store,
                                                  std::string_view relative,
                                                  VaultDirCursor& cursor) {
  std::optional<UniqueFd> fd = cursor.open_listed_file(relative);
  if (!fd) return std::nullopt;
  struct stat status {};
  if (!store.ops().fstat(fd->get(), status) || !S_ISREG(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_size) > kEntryFileLimit) {
    return std::nullopt;
  }
  // One read for the whole file and a byte more: a file that grew or shrank since its status,
  // or any short read, is read again the usual way.
  auto size = static_cast<std::size_t>(status.st_size);
  SecretBytes bytes;
  bytes.resize_for_overwrite(size + 1);
  auto got = store.ops().read(fd->get(), bytes.span());
  if (!got || *got != size) return std::nullopt;
  bytes.resize(size);
  return bytes;
}

std::optional<std::span<const std::uint8_t>> read_listed_entry_bytes(
    const VaultStore& store, std::string_view relative, VaultDirCursor& cursor,
    std::span<std::uint8_t> buffer) {
  std::optional<UniqueFd> fd = cursor.open_listed_file(relative);
  if (!fd) return std::nullopt;
  // A directory, a FIFO (opened without waiting) or a file changed while it was read gives an
  // error, nothing or bytes no summary knows.
  auto got = store.ops().read(fd->get(), buffer);
  if (!got || *got >= buffer.size()) return std::nullopt;
  return buffer.first(*got);
}

Result<SummarisedView, StoreError> decrypt_listed_entry_file(
    const VaultStore& store, std::string_view name, std::string_view relative,
    const crypto::IdentityList& identity, SharedReadBudget& budget, SecretBytes ciphertext,
    const crypto::Sha256Digest& digest) {
  EntryLocation location = make_location(store, std::string(relative), std::string(name), true);
  ReadAdmission::Ticket admitted = TRY(enter_read_admission());
  std::uint64_t charged_before = budget.total();
  Entry entry = TRY(decrypt_entry(location, identity, budget, std::move(ciphertext)));
  EntrySummary learned{location.name, digest, budget.total() - charged_before, entry_view(entry)};
  EntryView view = learned.view;
  return SummarisedView{std::move(view),
                        std::pair{std::move(location.relative), std::move(learned)}};
}

Result<std::vector<EntryLocation>, StoreError> list_entry_files(const VaultStore& store) {
  std::vector<EntryLocation> files;
  WalkedEntryFiles walked = TRY(walk_entry_files(store, nullptr));
  for (WalkedEntryFile* file : walked.by_name) {
    files.push_back(
        make_location(store, std::string(file->relative), std::move(file->name), file->in_entries));
  }
  return files;
}

Result<EntryListing, StoreError> list_entries(const VaultStore& store,
                                              const crypto::IdentityList& identity,
                                              SharedReadBudget& budget,
                                              const ListedFileSink* sink) {
  WalkedEntryFiles walked = TRY(walk_entry_files(store, sink));
  EntryListing listing;
  listing.paths = std::move(walked.paths);  // the texts stay where they are
  listing.files.reserve(walked.files.size());
  listing.order.reserve(walked.files.size());
  if (store.config().pseudonymize_paths) {
    NameSet names;
    for (WalkedEntryFile* walked_file : walked.by_name) {
      WalkedEntryFile& file = *walked_file;
      EntryLocation location =
          make_location(store, std::string(file.relative), file.name, file.in_entries);
      listing.files.push_back(file.relative);
      listing.order.push_back(file.order);
      Entry entry = TRY(read_location_admitted(store, location, identity, budget));
      if (!entry.path.empty()) TRY(names.add(std::move(entry.path)));
    }
    listing.names = names.take();
    listing.stored_at.assign(listing.names.size(), kNoListedFile);
    return listing;
  }
  // Sorted by name, so equal names are neighbours.
  listing.names.reserve(walked.files.size());
  listing.stored_at.reserve(walked.files.size());
  std::uint64_t bytes = 0;
  const std::vector<WalkedEntryFile*>& by_name = walked.by_name;
  for (std::size_t i = 0; i < by_name.size(); ++i) {
    // The files lie in the walk's order, so each in name order is likely a cache miss of its
    // own: the ones a few places ahead are fetched meanwhile.
    constexpr std::size_t kAhead = 8;
    if (i + kAhead < by_name.size()) __builtin_prefetch(by_name[i + kAhead]);
    WalkedEntryFile& file = *by_name[i];
    std::size_t index = listing.files.size();
    listing.files.push_back(file.relative);
    listing.order.push_back(file.order);
    if (!listing.names.empty() && listing.names.back() == file.name) {
      if (file.stored) listing.stored_at.back() = index;
      continue;
    }
    bytes += file.name.size();
    if (bytes > kEntryNamesTextLimit) return unexpected(StoreError::resource_limit());
    listing.names.push_back(std::move(file.name));
    listing.stored_at.push_back(file.stored ? index : kNoListedFile);
  }
  return listing;
}

Result<std::vector<std::string>, StoreError> list_entry_names(const VaultStore& store,
                                                              const crypto::IdentityList& identity,
                                                              SharedReadBudget& budget) {
  return TRY(list_entries(store, identity, budget)).names;
}

Result<std::vector<std::string>, StoreError> list_entry_references(
    const VaultStore& store, const crypto::IdentityList& identity) {
  if (!store.config().pseudonymize_paths) {
    SharedReadBudget budget;
    return list_entry_names(store, identity, budget);
  }
  std::vector<EntryLocation> files = TRY(list_entry_files(store));
  std::set<std::string, std::less<>> stored;
  for (const EntryLocation& file : files) {
    if (file.in_entries) stored.insert(file.relative);
  }
  NameSet references;
  for (EntryLocation& file : files) {
    if (!file.in_entries) {
      // A root file of the earlier layout whose entry now lies under "entries/" is shadowed.
      std::vector<EntryLocation> homes = TRY(entry_locations(store, file.name, identity));
      if (stored.contains(homes.front().relative)) continue;
    }
    if (!is_valid_utf8(file.relative)) return unexpected(StoreError::unsafe_path(file.path));
    TRY(references.add(std::move(file.relative)));
  }
  return references.take();
}

}  // namespace quillbox::store
