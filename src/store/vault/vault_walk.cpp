#include "store/vault/vault_walk.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/files.hpp"
#include "store/vault/atomic_write.hpp"
#include "store/vault/vault_files.hpp"

namespace quillbox::store {
namespace {

StoreError read_failed(std::string_view display, Errno e) {
  return StoreError::read_failed(std::string(display), IoError::from(e));
}

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A walk reads a directory's names this many at a time before it visits them.
constexpr std::size_t kNamesAtOnce = 128;
// Subdirectories are opened and listed ahead of the walk by up to this many helper threads...
constexpr std::size_t kAheadHelpers = 3;
// ...at most this many at once, each to at most this many names (the walk reads on from there).
constexpr std::size_t kAheadDirectories = 64;
constexpr std::size_t kAheadNames = 512;

// The names read from a directory stream, and how the reading stopped.
struct ReadNames {
  std::vector<DirEntry> names;
  bool ended = false;
  std::optional<Errno> error;  // the read that failed after the names
};

void read_names(FileOps& ops, DIR* dir, std::size_t most, ReadNames& out) {
  while (out.names.size() < most) {
    auto next = ops.readdir(dir);
    if (!next) {
      out.error = next.error();
      return;
    }
    if (!*next) {
      out.ended = true;
      return;
    }
    out.names.push_back(std::move(**next));
  }
}

// A subdirectory opened and listed ahead, as the walk would open and list it when it comes to
// it: only the walk acts on what it gives, in its own order, so its limits, errors and the
// handling of names that vanish stay as they are; the listing only happens a moment earlier, as
// another writer's change may come a moment later.
class ReadAhead;

struct AheadListing {
  enum class State : std::uint8_t { kQueued, kClaimed, kDone };
  ReadAhead* owner = nullptr;
  bool taken = false;
  int parent = -1;  // open until the listing is taken
  std::string name;
  std::atomic<State> state{State::kQueued};
  std::optional<Errno> open_error;
  std::optional<Errno> stream_error;
  UniqueFd fd;    // opened, when no stream was made over it
  UniqueDir dir;  // the stream, past the names read
  int dir_fd = -1;
  ReadNames first;

  void run(FileOps& ops) {
    auto opened = ops.openat(parent, name, kDirFlags, 0);
    if (!opened) {
      open_error = opened.error();
      return;
    }
    auto stream = ops.fdopendir(*opened);
    if (!stream) {
      stream_error = stream.error();
      fd = UniqueFd(*opened, ops);
      return;
    }
    dir_fd = *opened;
    dir = UniqueDir(*stream, ops);
    read_names(ops, dir.get(), kAheadNames, first);
  }
};

// Takes a listing before it goes, so that no helper is left with it.
struct DropListing {
  void operator()(AheadListing* listing) const;
};
using AheadPtr = std::unique_ptr<AheadListing, DropListing>;

// The helper threads of one walk and the directories queued for them. Only used with the real
// file operations: a test's fault injection counts calls in the order one thread makes them.
class ReadAhead {
 public:
  explicit ReadAhead(FileOps& ops) : ops_(ops) {}
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    more_.notify_all();
    helpers_.clear();  // joins
  }

  // Queues the subdirectory name beneath parent; nothing when enough are queued already.
  AheadPtr submit(int parent, const std::string& name) {
    if (outstanding_ >= kAheadDirectories) return nullptr;
    if (helpers_.empty() && !start_helpers()) return nullptr;
    AheadPtr listing(new AheadListing);
    listing->owner = this;
    listing->parent = parent;
    listing->name = name;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(listing.get());
    }
    ++outstanding_;
    more_.notify_one();
    return listing;
  }

  // The listing once made, on this thread when no helper has begun it.
  void take(AheadListing& listing) {
    if (listing.taken) return;
    listing.taken = true;
    --outstanding_;
    bool mine = false;
    {
      std::lock_guard lock(mutex_);
      if (listing.state.load() == AheadListing::State::kQueued) {
        queue_.erase(std::find(queue_.begin(), queue_.end(), &listing));
        listing.state.store(AheadListing::State::kClaimed);
        mine = true;
      }
    }
    if (mine) {
      listing.run(ops_);
      return;
    }
    listing.state.wait(AheadListing::State::kClaimed);
  }

 private:
  bool start_helpers() {
    try {
      for (std::size_t i = 0; i < kAheadHelpers; ++i) helpers_.emplace_back([this] { help(); });
    } catch (const std::system_error&) {
      // Fewer helpers, or none: the walk lists the rest itself.
    }
    return !helpers_.empty();
  }

  void help() {
    while (true) {
      AheadListing* listing = nullptr;
      {
        std::unique_lock lock(mutex_);
        more_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        listing = queue_.front();
        queue_.pop_front();
        listing->state.store(AheadListing::State::kClaimed);
      }
      listing->run(ops_);
      listing->state.store(AheadListing::State::kDone);
      listing->state.notify_all();
    }
  }

  FileOps& ops_;
  std::mutex mutex_;
  std::condition_variable more_;
  std::deque<AheadListing*> queue_;
  bool stopping_ = false;
  std::size_t outstanding_ = 0;        // submitted and not yet taken (the walk's thread's)
  std::vector<std::jthread> helpers_;  // last: joined first
};

void DropListing::operator()(AheadListing* listing) const {
  listing->owner->take(*listing);
  delete listing;
}

// What a walk finds at a listed name.
struct Found {
  enum class What : std::uint8_t { kGone, kItem, kDirectory };
  What what = What::kGone;
  bool is_file = false;
  UniqueFd dir;    // kDirectory: opened to be listed
  AheadPtr ahead;  // kDirectory: or opened and listed ahead
};

struct Walk {
  std::string_view display_root;
  std::vector<WalkItem>* items;  // nothing: each item only goes to the sink
  std::uint64_t& path_text;
  const WalkLimits& limits;
  FileOps& ops;
  const WalkItemSink* sink = nullptr;
  std::size_t count = 0;             // items so far
  std::optional<ReadAhead> ahead{};  // with the real file operations, once a subdirectory is met
  std::string spare{};  // the last file's path, whose storage the next name's path takes over

  // Lists the directory behind fd, which the stream takes over.
  Result<void, StoreError> list(UniqueFd fd, std::string_view prefix, std::size_t depth) {
    int dir_fd = fd.get();
    auto stream = ops.fdopendir(dir_fd);
    if (!stream) return unexpected(read_failed(display_root, stream.error()));
    (void)fd.release();
    return list_names(UniqueDir(*stream, ops), dir_fd, {}, prefix, depth);
  }

  // A directory listed ahead, as list would list it.
  Result<void, StoreError> list_ahead(AheadListing& listing, std::string_view prefix,
                                      std::size_t depth) {
    if (listing.stream_error) return unexpected(read_failed(display_root, *listing.stream_error));
    return list_names(std::move(listing.dir), listing.dir_fd, std::move(listing.first), prefix,
                      depth);
  }

  // Visits the names already read, then those the stream gives, a batch at a time: the
  // subdirectories of a batch are listed ahead while the walk visits its names in order.
  Result<void, StoreError> list_names(UniqueDir dir, int dir_fd, ReadNames batch,
                                      std::string_view prefix, std::size_t depth) {
    bool too_deep = limits.max_depth && depth >= *limits.max_depth;
    bool read_ahead = &ops == &real_file_ops() && limits.descend && !too_deep;
    bool first = true;
    while (true) {
      if (!first) {
        batch = ReadNames{};
        read_names(ops, dir.get(), kNamesAtOnce, batch);
      }
      first = false;
      // Each taken as it goes, before the stream closes, so no helper still uses its descriptor.
      std::vector<AheadPtr> listed(batch.names.size());
      if (read_ahead) {
        for (std::size_t i = 0; i < batch.names.size(); ++i) {
          const DirEntry& entry = batch.names[i];
          if (entry.type != DT_DIR || entry.name == "." || entry.name == ".." ||
              entry.name == ".git" || is_temporary_file_name(entry.name)) {
            continue;
          }
          if (!ahead) ahead.emplace(ops);
          listed[i] = ahead->submit(dir_fd, entry.name);
          if (!listed[i]) break;
        }
      }
      for (std::size_t i = 0; i < batch.names.size(); ++i) {
        const DirEntry& entry = batch.names[i];
        const std::string& name = entry.name;
        // Another writer's temporary file is neither content nor there for long.
        if (name == "." || name == ".." || is_temporary_file_name(name)) continue;
        if (too_deep) return unexpected(StoreError::resource_limit());
        TRY(visit(dir_fd, prefix, name, entry.type, depth, std::move(listed[i])));
      }
      if (batch.error) return unexpected(read_failed(display_root, *batch.error));
      if (batch.ended) return {};
    }
  }

  // The name's kind: the listing's type when the file system gives one, else its status. A
  // name removed since it was listed (another process's rename or removal) is nothing.
  Result<std::optional<mode_t>, StoreError> kind_of(int dir_fd, const std::string& name,
                                                    unsigned char type,
                                                    const std::string& relative) {
    switch (type) {
      case DT_REG:
        return mode_t{S_IFREG};
      case DT_DIR:
        return mode_t{S_IFDIR};
      case DT_LNK:
        return mode_t{S_IFLNK};
      case DT_FIFO:
      case DT_SOCK:
      case DT_CHR:
      case DT_BLK:
        return mode_t{0};
      default:
        break;
    }
    struct stat st {};
    auto status = ops.fstatat(dir_fd, name, st, AT_SYMLINK_NOFOLLOW);
    if (!status && status.error().code == ENOENT) return std::nullopt;
    if (!status) {
      return unexpected(read_failed(join_vault_path(display_root, relative), status.error()));
    }
    return st.st_mode & S_IFMT;
  }

  // What is at the name: its kind, and a directory to descend into opened. The type the listing
  // gives saves a status call per name; a file replaced or removed since is met by whoever opens
  // it, as it would be a moment after any status call.
  Result<Found, StoreError> find(int dir_fd, const std::string& name, unsigned char type,
                                 const std::string& relative, AheadPtr listed = nullptr) {
    auto display = [&] { return join_vault_path(display_root, relative); };
    std::optional<mode_t> kind = TRY(kind_of(dir_fd, name, type, relative));
    if (!kind) return Found{};
    if (*kind == S_IFLNK) return unexpected(StoreError::symlink(display()));
    if (*kind != S_IFDIR || !limits.descend ||
        (limits.skip_git && name == ".git" && !starts_with_entries(relative))) {
      return Found{Found::What::kItem, *kind == S_IFREG, {}, {}};
    }
    SysResult<int> sub = unexpected(Errno{ENOENT});
    if (listed) {
      ahead->take(*listed);
      if (!listed->open_error) {
        Found found{Found::What::kDirectory, false, {}, std::move(listed)};
        return found;
      }
      sub = unexpected(*listed->open_error);
    } else {
      sub = ops.openat(dir_fd, name, kDirFlags, 0);
    }
    if (!sub && (sub.error().code == ELOOP || sub.error().code == ENOTDIR) && type != DT_UNKNOWN) {
      // No longer the directory it was listed as: its status says what it is now.
      return find(dir_fd, name, DT_UNKNOWN, relative);
    }
    if (!sub && sub.error().code == ENOENT) return Found{};
    if (!sub) return unexpected(read_failed(display(), sub.error()));
    return Found{Found::What::kDirectory, false, UniqueFd(*sub, ops), {}};
  }

  Result<void, StoreError> visit(int dir_fd, std::string_view prefix, const std::string& name,
                                 unsigned char type, std::size_t depth, AheadPtr listed = nullptr) {
    if (limits.max_entries && count >= *limits.max_entries) {
      return unexpected(StoreError::structure_limit(std::string(kEnumerationLimitText)));
    }
    // Built in the storage of the last file's path, which a sink that only reads it gave back:
    // most names are files.
    std::string relative = std::move(spare);
    relative.clear();
    if (!prefix.empty()) {
      relative.append(prefix);
      relative.push_back('/');
    }
    relative.append(name);
    if (path_text + relative.size() > kWalkPathTextLimit) {
      return unexpected(StoreError::resource_limit());
    }
    path_text += relative.size();
    Found found = TRY(find(dir_fd, name, type, relative, std::move(listed)));
    if (found.what == Found::What::kGone) return {};
    ++count;
    // The item's text is still needed below a directory; a file's can go.
    if (found.what != Found::What::kDirectory) {
      WalkItem item{std::move(relative), found.is_file};
      take(item);
      spare = std::move(item.path);
      return {};
    }
    WalkItem item{relative, false};
    take(item);
    if (found.ahead) return list_ahead(*found.ahead, relative, depth + 1);
    return list(std::move(found.dir), relative, depth + 1);
  }

  // Hands the item on; a sink may take its path or leave it.
  void take(WalkItem& item) {
    if (items != nullptr) {
      items->push_back(std::move(item));
    } else {
      (*sink)(std::move(item));
    }
  }
};

}  // namespace

Result<void, StoreError> walk_vault_dir(int dir, std::string_view prefix,
                                        std::string_view display_root, std::vector<WalkItem>& items,
                                        std::uint64_t& path_text, std::size_t depth,
                                        const WalkLimits& limits, FileOps& ops) {
  // A fresh descriptor, so the caller's keeps its position and flags.
  auto fresh = ops.openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (!fresh) return unexpected(read_failed(display_root, fresh.error()));
  Walk walk{display_root, &items, path_text, limits, ops, nullptr, items.size()};
  return walk.list(UniqueFd(*fresh, ops), prefix, depth);
}

Result<std::vector<WalkItem>, StoreError> enumerate_dir_names(int root,
                                                              std::string_view display_root,
                                                              FileOps& ops) {
  std::vector<WalkItem> items;
  std::uint64_t path_text = 0;
  WalkLimits limits{kWalkMaxDepth, kWalkMaxEntries, true};
  TRY(walk_vault_dir(root, "", display_root, items, path_text, 0, limits, ops));
  return items;
}

Result<void, StoreError> visit_dir_names(int root, std::string_view display_root, FileOps& ops,
                                         const WalkItemSink& sink) {
  auto fresh = ops.openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (!fresh) return unexpected(read_failed(display_root, fresh.error()));
  std::uint64_t path_text = 0;
  WalkLimits limits{kWalkMaxDepth, kWalkMaxEntries, true};
  Walk walk{display_root, nullptr, path_text, limits, ops, &sink};
  return walk.list(UniqueFd(*fresh, ops), "", 0);
}

}  // namespace quillbox::store
