#include "sync/git/direct_commit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/environment.hpp"
#include "base/file_ops.hpp"
#include "base/secret.hpp"
#include "store/vault/vault_files.hpp"
#include "sync/git/git_index.hpp"
#include "sync/git/git_objects.hpp"

namespace quillbox::sync {
namespace {

// git's loose objects are deflated at the fastest level unless configured; the blobs of entry
// files and the manifest are ciphertext and are stored, as git add is told to.
constexpr int kStoredLevel = 0;
constexpr int kTreeLevel = 1;
// Files from this size on go to a pack of their own in git add.
constexpr off_t kBigFileThreshold = off_t{512} * 1024 * 1024;
constexpr std::uint64_t kIndexLimit = std::uint64_t{1} << 30;
constexpr std::size_t kCommitLimit = std::size_t{1} << 20;

bool exists(const std::string& path) {
  struct stat st {};
  return real_file_ops().lstat(path, st).has_value();
}

// Characters git strips from the ends of a name or address, or drops from it.
bool ident_part_kept(std::string_view part) {
  auto crud = [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte <= 32 || std::string_view(".,:;<>\"\\'").find(c) != std::string_view::npos;
  };
  if (part.empty() || crud(part.front()) || crud(part.back())) return false;
  return part.find_first_of("<>\n") == std::string_view::npos;
}

// A message git writes unchanged in the commit (checked by the caller) and in the reflog, which
// squeezes runs of white space.
bool reflog_keeps(std::string_view message) {
  return !message.starts_with(' ') && message.find("  ") == std::string_view::npos;
}

// No attributes file that could filter or convert what is staged: the repository's, the
// global and the system one, and one in any directory on the paths' way.
bool attributes_absent(const GitRepo& repo, const std::vector<std::string>& paths) {
  const std::string& root = repo.path();
  std::vector<std::string> files = {root + "/.git/info/attributes", "/etc/gitattributes",
                                    root + "/.gitattributes"};
  const Environment& env = *repo.runner().env;
  if (auto config = env.get("XDG_CONFIG_HOME"); config && !config->empty()) {
    files.push_back(*config + "/git/attributes");
  } else if (auto home = env.get("HOME"); home && !home->empty()) {
    files.push_back(*home + "/.config/git/attributes");
  }
  for (const std::string& path : paths) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      files.push_back(root + "/" + path.substr(0, slash) + "/.gitattributes");
    }
  }
  return std::ranges::none_of(files, exists);
}

// A work tree and .git directory of ours (git refuses others' unless told they are safe), no
// linked work tree, and HEAD a regular file.
bool plain_git_dir(const std::string& root, const std::string& git_dir) {
  FileOps& ops = real_file_ops();
  struct stat st {};
  if (!ops.lstat(root, st) || st.st_uid != geteuid()) return false;
  if (!ops.lstat(git_dir, st) || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if (exists(git_dir + "/commondir")) return false;
  return ops.lstat(git_dir + "/HEAD", st).has_value() && S_ISREG(st.st_mode);
}

std::optional<std::string> read_small(const std::string& path, std::uint64_t limit = 65536) {
  auto read = read_file_bounded(path, limit);
  if (!read || !*read) return std::nullopt;
  return std::move(**read);
}

// A branch name git would accept, in the simple form handled here.
bool plain_branch(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.back() == '/' || name.back() == '.' ||
      name.ends_with(".lock") || name.find("..") != std::string_view::npos ||
      name.find("//") != std::string_view::npos || name.find("/.") != std::string_view::npos ||
      name.front() == '.') {
    return false;
  }
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '/';
  });
}

// The branch's commit: its loose file, else its line in packed-refs; nothing when neither
// holds a plain object name.
std::optional<GitObjectId> read_branch(const std::string& git_dir, const std::string& ref) {
  if (auto loose = read_small(git_dir + "/" + ref)) {
    if (loose->size() != 41 || loose->back() != '\n') return std::nullopt;
    return parse_git_object_hex(std::string_view(*loose).substr(0, 40));
  }
  if (exists(git_dir + "/" + ref)) return std::nullopt;
  auto packed = read_small(git_dir + "/packed-refs", kIndexLimit);
  if (!packed) return std::nullopt;
  std::string_view rest = *packed;
  while (!rest.empty()) {
    std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (line.size() == 41 + ref.size() && line[40] == ' ' && line.substr(41) == ref) {
      return parse_git_object_hex(line.substr(0, 40));
    }
  }
  return std::nullopt;
}

// A lock file as git takes it: created exclusively, removed unless committed.
class LockFile {
 public:
  explicit LockFile(std::string path) : path_(std::move(path)) {
    auto fd = real_file_ops().open(lock_path(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd) fd_ = UniqueFd(*fd, real_file_ops());
  }
  ~LockFile() { release(); }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  bool held() const { return held_ || static_cast<bool>(fd_); }
  bool write_and_close(std::span<const std::uint8_t> bytes) {
    if (!fd_) return false;
    bool written = write_all(fd_.get(), bytes).has_value();
    held_ = true;
    return fd_.close().has_value() && written;
  }
  // Renames the lock over the file.
  bool commit() {
    if (!held() || fd_) return false;
    if (!real_file_ops().renameat(AT_FDCWD, lock_path(), AT_FDCWD, path_)) return false;
    held_ = false;
    return true;
  }
  void release() {
    if (!held()) return;
    (void)fd_.close();
    (void)real_file_ops().unlink(lock_path());
    held_ = false;
  }

 private:
  std::string lock_path() const { return path_ + ".lock"; }
  std::string path_;
  UniqueFd fd_;
  bool held_ = false;
};

bool append_reflog(const std::string& git_dir, const std::string& ref, const std::string& line) {
  FileOps& ops = real_file_ops();
  std::string path = git_dir + "/logs/" + ref;
  for (std::size_t slash = path.find('/', git_dir.size() + 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (auto made = ops.mkdir(path.substr(0, slash), 0777); !made && made.error().code != EEXIST) {
      return false;
    }
  }
  auto fd = ops.open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (!fd) return false;
  UniqueFd file(*fd, ops);
  bool written = write_all(file.get(), as_bytes(line), ops).has_value();
  return file.close().has_value() && written;
}

// "+0100": the local offset as git computes it (git's environment sets no TZ).
std::string git_offset(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  long minutes = local.tm_gmtoff / 60;
  char sign = minutes < 0 ? '-' : '+';
  // Zones lie within a day of UTC.
  int magnitude = static_cast<int>(std::min(minutes < 0 ? -minutes : minutes, 24L * 60));
  char text[16];
  std::snprintf(text, sizeof text, "%c%02d%02d", sign, magnitude / 60, magnitude % 60);
  return text;
}

// A regular file's bytes and the status they were read under, opened at path beneath dir
// (AT_FDCWD: as given); nothing when it is no regular file, is larger than the limit or changed
// size while read.
std::optional<store::BoundedRead> read_regular_file(int dir, const std::string& path,
                                                    std::uint64_t limit) {
  FileOps& ops = real_file_ops();
  auto fd = ops.openat(dir, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (!fd) return std::nullopt;
  auto read = store::read_fd_bounded(UniqueFd(*fd, ops), path, limit, nullptr, ops);
  if (!read || read->bytes.size() != static_cast<std::uint64_t>(read->status.st_size)) {
    return std::nullopt;
  }
  return std::move(*read);
}

// The work tree, read as git reads it: each path relative to the tree's directory.
class WorkTree {
 public:
  explicit WorkTree(const std::string& root) {
    auto fd = real_file_ops().open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd) fd_ = UniqueFd(*fd, real_file_ops());
  }
  bool opened() const { return static_cast<bool>(fd_); }

  std::optional<struct stat> lstat(const std::string& path) const {
    struct stat st {};
    if (!real_file_ops().fstatat(fd_.get(), path, st, AT_SYMLINK_NOFOLLOW)) return std::nullopt;
    return st;
  }
  std::optional<store::BoundedRead> read(const std::string& path, std::uint64_t limit) const {
    return read_regular_file(fd_.get(), path, limit);
  }

 private:
  UniqueFd fd_;
};

struct StagedFile {
  std::string path;
  std::optional<struct stat> st;  // none: removed
  GitObjectId blob{};
};

// Reads and stores each present file's blob; nothing when a path is no regular file or too big.
std::optional<std::vector<StagedFile>> store_blobs(const WorkTree& tree,
                                                   const std::vector<std::string>& paths,
                                                   const std::string& objects) {
  std::vector<StagedFile> files;
  for (const std::string& path : paths) {
    StagedFile file{path, std::nullopt, {}};
    if (!tree.lstat(path)) {
      files.push_back(std::move(file));
      continue;
    }
    auto content = tree.read(path, kBigFileThreshold - 1);
    if (!content) return std::nullopt;
    const struct stat& st = content->status;
    std::optional<struct stat> after = tree.lstat(path);
    // The stat data recorded must be that of the bytes stored.
    if (!after || after->st_ino != st.st_ino || after->st_mtim.tv_sec != st.st_mtim.tv_sec ||
        after->st_mtim.tv_nsec != st.st_mtim.tv_nsec || after->st_size != st.st_size) {
      return std::nullopt;
    }
    auto blob =
        write_loose_object(objects, GitObjectType::kBlob, content->bytes.span(), kStoredLevel);
    if (!blob) return std::nullopt;
    file.st = *after;
    file.blob = *blob;
    files.push_back(std::move(file));
  }
  return files;
}

enum class Staging { kNotStaged, kStaged };

// The index as git add and write-tree leave it; the root tree, or nothing when nothing changed.
std::pair<Staging, std::optional<GitObjectId>> stage_in_index(
    const WorkTree& tree, const std::string& git_dir, const std::vector<StagedFile>& files) {
  LockFile lock(git_dir + "/index");
  if (!lock.held()) return {Staging::kNotStaged, std::nullopt};
  auto read = read_regular_file(AT_FDCWD, git_dir + "/index", kIndexLimit);
  if (!read) return {Staging::kNotStaged, std::nullopt};
  std::optional<GitIndex> index = GitIndex::parse(read->bytes.span(), read->status.st_mtim);
  if (!index) return {Staging::kNotStaged, std::nullopt};
  for (const StagedFile& staged : files) {
    if (!staged.st) {
      index->remove(staged.path);
    } else if (!index->stage(staged.path, *staged.st, staged.blob)) {
      return {Staging::kNotStaged, std::nullopt};
    }
  }
  index->smudge_racily_clean(
      [&](const std::string& path) { return tree.lstat(path); },
      [&](const std::string& path, const struct stat& st) -> std::optional<GitObjectId> {
        auto content = tree.read(path, static_cast<std::uint64_t>(st.st_size));
        if (!content) return std::nullopt;
        return git_object_id(GitObjectType::kBlob, content->bytes.span());
      });
  std::string objects = git_dir + "/objects";
  std::optional<GitObjectId> root =
      index->write_trees([&](std::span<const std::uint8_t> body) -> std::optional<GitObjectId> {
        auto written = write_loose_object(objects, GitObjectType::kTree, body, kTreeLevel);
        if (!written) return std::nullopt;
        return *written;
      });
  if (!root) return {Staging::kNotStaged, std::nullopt};
  if (!lock.write_and_close(index->serialize()) || !lock.commit()) {
    return {Staging::kNotStaged, std::nullopt};
  }
  return {Staging::kStaged, root};
}

// Moves HEAD's branch from the probe's commit to the new one as git update-ref does: HEAD and
// the branch locked, both reflogs appended, the branch's lock renamed into place.
bool move_branch(const std::string& git_dir, const GitObjectId& from, const GitObjectId& to,
                 const std::string& reflog_line_tail) {
  LockFile head_lock(git_dir + "/HEAD");
  if (!head_lock.held()) return false;
  std::optional<std::string> head = read_small(git_dir + "/HEAD");
  constexpr std::string_view kPrefix = "ref: refs/heads/";
  if (!head || !head->starts_with(kPrefix) || !head->ends_with('\n')) return false;
  std::string branch = head->substr(kPrefix.size(), head->size() - kPrefix.size() - 1);
  if (!plain_branch(branch)) return false;
  std::string ref = "refs/heads/" + branch;
  std::string ref_path = git_dir + "/" + ref;
  std::size_t slash = ref_path.rfind('/');
  struct stat st {};
  if (!real_file_ops().lstat(ref_path.substr(0, slash), st) || !S_ISDIR(st.st_mode)) return false;
  LockFile ref_lock(ref_path);
  if (!ref_lock.held()) return false;
  if (read_branch(git_dir, ref) != from) return false;
  std::string text = git_object_hex(to) + "\n";
  if (!ref_lock.write_and_close(as_bytes(text))) return false;
  std::string line = git_object_hex(from) + " " + git_object_hex(to) + " " + reflog_line_tail;
  if (!append_reflog(git_dir, "HEAD", line) || !append_reflog(git_dir, ref, line)) return false;
  return ref_lock.commit();
}

}  // namespace

DirectCommitOutcome commit_files_directly(const GitRepo& repo,
                                          const std::vector<std::string>& paths,
                                          const CommitProbe& probe, const CommitIdentity& identity,
                                          const std::string& message, std::time_t now) {
  using Outcome = DirectCommitOutcome;
  if (!probe.head || !probe.settings.plain_repository) return Outcome::kLeftToGit;
  std::optional<GitObjectId> parent = parse_git_object_hex(probe.head->commit);
  std::optional<GitObjectId> head_tree = parse_git_object_hex(probe.head->tree);
  // Our localtime would not be git's with a zone of our own.
  if (!parent || !head_tree || process_environment().get("TZ")) return Outcome::kLeftToGit;
  if (!ident_part_kept(identity.name) || !ident_part_kept(identity.email) ||
      !reflog_keeps(message)) {
    return Outcome::kLeftToGit;
  }
  std::string git_dir = repo.path() + "/.git";
  if (!plain_git_dir(repo.path(), git_dir) || !attributes_absent(repo, paths))
    return Outcome::kLeftToGit;
  std::string objects = git_dir + "/objects";
  WorkTree work_tree(repo.path());
  if (!work_tree.opened()) return Outcome::kLeftToGit;
  std::optional<std::vector<StagedFile>> files = store_blobs(work_tree, paths, objects);
  if (!files) return Outcome::kLeftToGit;
  auto [staging, tree] = stage_in_index(work_tree, git_dir, *files);
  if (staging == Staging::kNotStaged) return Outcome::kLeftToGit;
  if (*tree == *head_tree) return Outcome::kSameTree;
  std::string ident =
      identity.name + " <" + identity.email + "> " + std::to_string(now) + " " + git_offset(now);
  std::string body = git_commit_body(*tree, *parent, ident, message);
  auto commit = write_loose_object(objects, GitObjectType::kCommit, as_bytes(body), kTreeLevel);
  if (!commit) return Outcome::kStaged;
  if (!move_branch(git_dir, *parent, *commit, ident + "\tcommit: " + message + "\n")) {
    return Outcome::kStaged;
  }
  return Outcome::kMade;
}

std::optional<CommitProbe::Head> read_head_from_files(const GitRepo& repo) {
  std::string git_dir = repo.path() + "/.git";
  // A replacement ref changes which commit git reads for HEAD.
  if (!plain_git_dir(repo.path(), git_dir) || exists(git_dir + "/refs/replace"))
    return std::nullopt;
  if (auto packed = read_small(git_dir + "/packed-refs", kIndexLimit);
      packed && packed->find(" refs/replace/") != std::string::npos) {
    return std::nullopt;
  }
  std::optional<std::string> head = read_small(git_dir + "/HEAD");
  if (!head || !head->ends_with('\n')) return std::nullopt;
  std::string_view text = std::string_view(*head).substr(0, head->size() - 1);
  std::optional<GitObjectId> commit;
  constexpr std::string_view kPrefix = "ref: refs/heads/";
  if (text.starts_with(kPrefix)) {
    std::string branch(text.substr(kPrefix.size()));
    if (!plain_branch(branch)) return std::nullopt;
    commit = read_branch(git_dir, "refs/heads/" + branch);
  } else {
    commit = parse_git_object_hex(text);
  }
  if (!commit) return std::nullopt;
  auto body =
      read_loose_object(git_dir + "/objects", *commit, GitObjectType::kCommit, kCommitLimit);
  if (!body) return std::nullopt;
  std::string_view content(reinterpret_cast<const char*>(body->data()), body->size());
  constexpr std::string_view kTree = "tree ";
  if (!content.starts_with(kTree) || content.size() < kTree.size() + 41 ||
      content[kTree.size() + 40] != '\n') {
    return std::nullopt;
  }
  std::string_view tree = content.substr(kTree.size(), 40);
  if (!parse_git_object_hex(tree)) return std::nullopt;
  return CommitProbe::Head{git_object_hex(*commit), std::string(tree)};
}

std::optional<std::vector<std::string>> staged_paths_from_index(const GitRepo& repo,
                                                                std::string_view tree) {
  std::string git_dir = repo.path() + "/.git";
  auto bytes = read_file_bounded(git_dir + "/index", kIndexLimit);
  if (!bytes || !*bytes) return std::nullopt;
  std::optional<GitIndex> index = GitIndex::parse(as_bytes(**bytes), timespec{});
  if (!index) return std::nullopt;
  std::optional<GitObjectId> root = index->cached_root();
  if (!root || git_object_hex(*root) != tree) return std::nullopt;
  return std::vector<std::string>{};
}

}  // namespace quillbox::sync
