#include "sync/git/git_index.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "crypto/hash.hpp"

namespace quillbox::sync {
namespace {

constexpr std::size_t kEntryFixed = 62;  // ten 32-bit stat words, the object name, the flags
constexpr std::uint16_t kNameMask = 0x0fff;
constexpr std::uint16_t kOtherFlags = 0xf000;  // assume-valid, extended, stage

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The first entry whose path is not before path (the entries are ordered by path).
template <class Entries>
auto lower_entry(Entries& entries, std::string_view path) {
  return std::ranges::lower_bound(entries, path, {},
                                  [](const GitIndexEntry& e) { return std::string_view(e.path); });
}

// git's order of a directory's subtrees: shorter names first, then by bytes.
bool subtree_before(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a.compare(b) < 0;
}

class TreeReader {
 public:
  explicit TreeReader(std::span<const std::uint8_t> data) : data_(data) {}

  std::unique_ptr<GitCacheTree> node(int depth) {
    if (depth > 4096) return nullptr;
    auto tree = std::make_unique<GitCacheTree>();
    const auto* start = data_.data() + pos_;
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(start, 0, data_.size() - pos_));
    if (nul == nullptr) return nullptr;
    tree->name.assign(reinterpret_cast<const char*>(start), static_cast<std::size_t>(nul - start));
    pos_ += tree->name.size() + 1;
    std::optional<int> count = number(' ');
    std::optional<int> subtrees = number('\n');
    if (!count || !subtrees || *count < -1 || *subtrees < 0) return nullptr;
    tree->entry_count = *count;
    if (*count >= 0) {
      if (data_.size() - pos_ < tree->id.size()) return nullptr;
      std::memcpy(tree->id.data(), data_.data() + pos_, tree->id.size());
      pos_ += tree->id.size();
    }
    for (int i = 0; i < *subtrees; ++i) {
      auto child = node(depth + 1);
      if (!child) return nullptr;
      if (!tree->children.empty() && !subtree_before(tree->children.back()->name, child->name)) {
        return nullptr;
      }
      tree->children.push_back(std::move(child));
    }
    return tree;
  }
  bool at_end() const { return pos_ == data_.size(); }

 private:
  std::optional<int> number(char end) {
    const char* first = reinterpret_cast<const char*>(data_.data()) + pos_;
    const char* last = reinterpret_cast<const char*>(data_.data()) + data_.size();
    int value = 0;
    auto [stop, error] = std::from_chars(first, last, value);
    if (error != std::errc() || stop == last || *stop != end) return std::nullopt;
    pos_ += static_cast<std::size_t>(stop - first) + 1;
    return value;
  }

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

void write_tree_extension(std::vector<std::uint8_t>& out, const GitCacheTree& tree) {
  out.insert(out.end(), tree.name.begin(), tree.name.end());
  out.push_back(0);
  std::string counts =
      std::to_string(tree.entry_count) + " " + std::to_string(tree.children.size()) + "\n";
  out.insert(out.end(), counts.begin(), counts.end());
  if (tree.entry_count >= 0) out.insert(out.end(), tree.id.begin(), tree.id.end());
  for (const auto& child : tree.children) write_tree_extension(out, *child);
}

GitCacheTree* find_subtree(GitCacheTree& tree, std::string_view name, bool create) {
  auto at = std::ranges::lower_bound(tree.children, name, subtree_before, [](const auto& child) {
    return std::string_view(child->name);
  });
  if (at != tree.children.end() && (*at)->name == name) return at->get();
  if (!create) return nullptr;
  auto child = std::make_unique<GitCacheTree>();
  child->name = std::string(name);
  return tree.children.insert(at, std::move(child))->get();
}

// As git forgets a changed path: every directory on its way loses its tree, and a subtree of
// the path's own name (a directory the path replaces) goes.
void invalidate_path(GitCacheTree& tree, std::string_view path) {
  tree.entry_count = -1;
  std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) {
    std::erase_if(tree.children, [&](const auto& child) { return child->name == path; });
    return;
  }
  if (GitCacheTree* down = find_subtree(tree, path.substr(0, slash), false)) {
    invalidate_path(*down, path.substr(slash + 1));
  }
}

}  // namespace

std::uint32_t git_file_mode(const struct stat& st) {
  return (st.st_mode & S_IXUSR) != 0 ? 0100755 : 0100644;
}

std::optional<GitIndex> GitIndex::parse(std::span<const std::uint8_t> bytes, timespec modified) {
  constexpr std::size_t kHeader = 12;
  constexpr std::size_t kTrailer = 20;
  if (bytes.size() < kHeader + kTrailer || std::memcmp(bytes.data(), "DIRC", 4) != 0 ||
      be32(bytes.data() + 4) != 2) {
    return std::nullopt;
  }
  std::size_t end = bytes.size() - kTrailer;
  crypto::Sha1Digest sum = crypto::sha1(bytes.first(end));
  if (std::memcmp(sum.data(), bytes.data() + end, sum.size()) != 0) return std::nullopt;
  GitIndex index;
  index.modified_ = modified;
  std::uint32_t count = be32(bytes.data() + 8);
  index.entries_.reserve(count);
  std::size_t pos = kHeader;
  for (std::uint32_t n = 0; n < count; ++n) {
    if (end - pos < kEntryFixed + 1) return std::nullopt;
    const std::uint8_t* at = bytes.data() + pos;
    GitIndexEntry entry;
    for (std::size_t i = 0; i < entry.stat.size(); ++i) entry.stat[i] = be32(at + 4 * i);
    std::memcpy(entry.id.data(), at + 40, entry.id.size());
    auto flags = static_cast<std::uint16_t>(at[60] << 8 | at[61]);
    if ((flags & kOtherFlags) != 0) return std::nullopt;
    const auto* name = at + kEntryFixed;
    const auto* nul =
        static_cast<const std::uint8_t*>(std::memchr(name, 0, end - pos - kEntryFixed));
    if (nul == nullptr) return std::nullopt;
    std::size_t length = static_cast<std::size_t>(nul - name);
    if (length == 0 || (length < kNameMask && length != (flags & kNameMask))) return std::nullopt;
    std::size_t size = (kEntryFixed + length + 8) & ~std::size_t{7};
    if (end - pos < size) return std::nullopt;
    entry.path.assign(reinterpret_cast<const char*>(name), length);
    if (!index.entries_.empty() && !(index.entries_.back().path < entry.path)) return std::nullopt;
    index.entries_.push_back(std::move(entry));
    pos += size;
  }
  while (pos < end) {
    if (end - pos < 8 || std::memcmp(bytes.data() + pos, "TREE", 4) != 0 || index.cache_tree_) {
      return std::nullopt;
    }
    std::size_t size = be32(bytes.data() + pos + 4);
    if (end - pos - 8 < size) return std::nullopt;
    TreeReader reader(bytes.subspan(pos + 8, size));
    index.cache_tree_ = reader.node(0);
    if (!index.cache_tree_ || !reader.at_end() || !index.cache_tree_->name.empty()) {
      return std::nullopt;
    }
    pos += 8 + size;
  }
  return index;
}

const GitIndexEntry* GitIndex::find(std::string_view path) const {
  auto at = lower_entry(entries_, path);
  return at != entries_.end() && at->path == path ? &*at : nullptr;
}

std::optional<GitObjectId> GitIndex::cached_root() const {
  if (!cache_tree_ || cache_tree_->entry_count < 0) return std::nullopt;
  return cache_tree_->id;
}

bool GitIndex::stage(std::string_view path, const struct stat& st, const GitObjectId& blob) {
  auto at = lower_entry(entries_, path);
  if (at == entries_.end() || at->path != path) {
    // A file where the index has a directory, or beneath a path the index has as a file.
    if (at != entries_.end() && at->path.size() > path.size() && at->path.starts_with(path) &&
        at->path[path.size()] == '/') {
      return false;
    }
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
      if (find(path.substr(0, slash)) != nullptr) return false;
    }
    GitIndexEntry entry;
    entry.path = std::string(path);
    at = entries_.insert(at, std::move(entry));
  }
  auto word = [](auto value) { return static_cast<std::uint32_t>(value); };
  at->stat = {word(st.st_ctim.tv_sec),  word(st.st_ctim.tv_nsec), word(st.st_mtim.tv_sec),
              word(st.st_mtim.tv_nsec), word(st.st_dev),          word(st.st_ino),
              git_file_mode(st),        word(st.st_uid),          word(st.st_gid),
              word(st.st_size)};
  at->id = blob;
  staged_.push_back(at->path);
  if (cache_tree_) invalidate_path(*cache_tree_, path);
  return true;
}

void GitIndex::remove(std::string_view path) {
  auto at = lower_entry(entries_, path);
  if (at == entries_.end() || at->path != path) return;
  entries_.erase(at);
  if (cache_tree_) invalidate_path(*cache_tree_, path);
}

void GitIndex::smudge_racily_clean(
    const std::function<std::optional<struct stat>(const std::string&)>& stat_of,
    const std::function<std::optional<GitObjectId>(const std::string&, const struct stat&)>&
        content_id) {
  if (modified_.tv_sec == 0) return;
  auto index_second = static_cast<std::uint32_t>(modified_.tv_sec);
  for (GitIndexEntry& entry : entries_) {
    // Racy: written no earlier than the second of the index's last write.
    if (entry.stat[2] < index_second) continue;
    if (std::ranges::find(staged_, entry.path) != staged_.end()) continue;
    if ((entry.mode() & S_IFMT) != S_IFREG || entry.stat[9] == 0) continue;
    std::optional<struct stat> found = stat_of(entry.path);
    if (!found || !S_ISREG(found->st_mode)) continue;
    const struct stat& st = *found;
    auto word = [](auto value) { return static_cast<std::uint32_t>(value); };
    // Only an entry whose stat data still matches hides a change.
    bool matches = entry.stat[0] == word(st.st_ctim.tv_sec) &&
                   entry.stat[2] == word(st.st_mtim.tv_sec) && entry.stat[5] == word(st.st_ino) &&
                   entry.stat[7] == word(st.st_uid) && entry.stat[8] == word(st.st_gid) &&
                   entry.stat[9] == word(st.st_size) && entry.mode() == git_file_mode(st);
    if (!matches) continue;
    std::optional<GitObjectId> id = content_id(entry.path, st);
    if (id && *id != entry.id) entry.stat[9] = 0;
  }
}

std::optional<GitObjectId> GitIndex::write_trees(
    const std::function<std::optional<GitObjectId>(std::span<const std::uint8_t>)>& write_tree) {
  if (!cache_tree_) cache_tree_ = std::make_unique<GitCacheTree>();
  // How many entries each subtree covers, for the second pass over a directory.
  std::function<int(GitCacheTree&, const std::string&, std::size_t)> update =
      [&](GitCacheTree& tree, const std::string& base, std::size_t begin) -> int {
    if (tree.entry_count >= 0) return tree.entry_count;
    for (auto& child : tree.children) child->used = false;
    auto in_base = [&](std::size_t i) {
      const std::string& path = entries_[i].path;
      return path.size() > base.size() && path.starts_with(base);
    };
    std::vector<std::pair<GitCacheTree*, int>> counts;
    std::size_t i = begin;
    while (i < entries_.size() && in_base(i)) {
      std::string_view rest = std::string_view(entries_[i].path).substr(base.size());
      std::size_t slash = rest.find('/');
      if (slash == std::string_view::npos) {
        ++i;
        continue;
      }
      std::string_view name = rest.substr(0, slash);
      GitCacheTree* sub = find_subtree(tree, name, true);
      int covered = update(*sub, base + std::string(name) + "/", i);
      if (covered <= 0) return -1;
      i += static_cast<std::size_t>(covered);
      counts.emplace_back(sub, covered);
      sub->used = true;
    }
    std::erase_if(tree.children, [](const auto& child) { return !child->used; });
    std::vector<GitTreeEntry> lines;
    std::size_t next_sub = 0;
    i = begin;
    while (i < entries_.size() && in_base(i)) {
      std::string_view rest = std::string_view(entries_[i].path).substr(base.size());
      std::size_t slash = rest.find('/');
      if (slash == std::string_view::npos) {
        lines.push_back({entries_[i].mode(), rest, entries_[i].id});
        ++i;
        continue;
      }
      auto [sub, covered] = counts[next_sub++];
      lines.push_back({040000, rest.substr(0, slash), sub->id});
      i += static_cast<std::size_t>(covered);
    }
    std::optional<GitObjectId> id = write_tree(git_tree_body(lines));
    if (!id) return -1;
    tree.id = *id;
    tree.entry_count = static_cast<int>(i - begin);
    return tree.entry_count;
  };
  if (update(*cache_tree_, "", 0) < 0) return std::nullopt;
  return cache_tree_->id;
}

std::vector<std::uint8_t> GitIndex::serialize() const {
  std::vector<std::uint8_t> out;
  out.reserve(entries_.size() * 96 + 4096);
  for (char c : std::string_view("DIRC")) out.push_back(static_cast<std::uint8_t>(c));
  put32(out, 2);
  put32(out, static_cast<std::uint32_t>(entries_.size()));
  for (const GitIndexEntry& entry : entries_) {
    for (std::uint32_t word : entry.stat) put32(out, word);
    out.insert(out.end(), entry.id.begin(), entry.id.end());
    auto flags = static_cast<std::uint16_t>(std::min<std::size_t>(entry.path.size(), kNameMask));
    out.push_back(static_cast<std::uint8_t>(flags >> 8));
    out.push_back(static_cast<std::uint8_t>(flags & 0xff));
    out.insert(out.end(), entry.path.begin(), entry.path.end());
    std::size_t size = (kEntryFixed + entry.path.size() + 8) & ~std::size_t{7};
    out.resize(out.size() + size - kEntryFixed - entry.path.size(), 0);
  }
  if (cache_tree_) {
    std::vector<std::uint8_t> tree;
    write_tree_extension(tree, *cache_tree_);
    for (char c : std::string_view("TREE")) out.push_back(static_cast<std::uint8_t>(c));
    put32(out, static_cast<std::uint32_t>(tree.size()));
    out.insert(out.end(), tree.begin(), tree.end());
  }
  crypto::Sha1Digest sum = crypto::sha1(out);
  out.insert(out.end(), sum.begin(), sum.end());
  return out;
}

}  // namespace quillbox::sync
