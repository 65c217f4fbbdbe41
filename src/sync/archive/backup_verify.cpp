#include "sync/archive/backup_verify.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/files.hpp"
#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "crypto/hash.hpp"
#include "store/vault/atomic_write.hpp"
#include "sync/archive/archive.hpp"
#include "sync/archive/member_extract.hpp"

namespace quillbox::sync {
namespace {

std::string os_text(int code) { return IoError::from_errno(code).text(); }

std::string octal(std::uint32_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%o", mode);
  return text;
}

// Puts the umask back whatever the extraction's outcome.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskScope() { ::umask(previous_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t previous_;
};

Result<std::string, std::string> make_scratch_dir(const std::string& backup_dir, FileOps& ops) {
  std::string base = backup_dir;
  if (!base.starts_with('/')) {
    auto cwd = ops.getcwd();
    if (!cwd) return unexpected("create scratch directory: " + os_text(cwd.error().code));
    base = *cwd + "/" + base;
  }
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string prefix = base + "/.verify-" + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 65536; ++attempt) {
    std::array<std::uint8_t, 6> random{};
    if (auto filled = ops.fill_random(random); !filled) {
      return unexpected("create scratch directory: " + os_text(filled.error().code));
    }
    std::string path = prefix;
    for (std::uint8_t byte : random) path.push_back(kAlphabet[byte % kAlphabet.size()]);
    auto made = ops.mkdir(path, 0777);
    if (!made && made.error().code == EEXIST) continue;
    if (!made) return unexpected("create scratch directory: " + os_text(made.error().code));
    if (::chmod(path.c_str(), 0700) != 0) {
      return unexpected("prepare scratch directory: " + os_text(errno));
    }
    return path;
  }
  return unexpected(std::string("create scratch directory: too many temporary files exist"));
}

Result<void, std::string> snapshot_into(const std::string& root, const std::string& relative,
                                        TreeSnapshot& out, FileOps& ops) {
  const std::string dir = relative.empty() ? root : root + "/" + relative;
  auto fd = ops.open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!fd) return unexpected("read " + utf8_lossy(dir) + ": " + os_text(fd.error().code));
  auto stream = ops.fdopendir(*fd);
  if (!stream) {
    (void)ops.close(*fd);
    return unexpected("read " + utf8_lossy(dir) + ": " + os_text(stream.error().code));
  }
  UniqueDir listing(*stream, ops);
  std::vector<std::string> names;
  while (true) {
    auto entry = ops.readdir(listing.get());
    if (!entry) return unexpected("read " + utf8_lossy(dir) + ": " + os_text(entry.error().code));
    if (!*entry) break;
    if ((*entry)->name != "." && (*entry)->name != "..") names.push_back((*entry)->name);
  }
  listing.reset();
  for (const std::string& name : names) {
    // The archive leaves out what a killed write left behind; so must the comparison.
    if (store::is_temporary_file_name(name)) continue;
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    const std::string path = root + "/" + rel;
    struct stat st {};
    if (auto got = ops.lstat(path, st); !got) {
      return unexpected("stat " + utf8_lossy(path) + ": " + os_text(got.error().code));
    }
    if (S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) {
      out[utf8_lossy(rel)] = SnapshotEntry{std::nullopt, 0, st.st_mode & 0777u};
      TRY(snapshot_into(root, rel, out, ops));
      continue;
    }
    if (!S_ISREG(st.st_mode)) return unexpected("unsupported file type: " + utf8_lossy(path));
    auto file = ops.open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (!file) return unexpected("open " + utf8_lossy(path) + ": " + os_text(file.error().code));
    UniqueFd handle(*file, ops);
    crypto::Sha256 hash;
    std::vector<std::uint8_t> block(65536);
    while (true) {
      auto got = ops.read(handle.get(), block);
      if (!got) {
        if (got.error().code == EINTR) continue;
        return unexpected("read " + utf8_lossy(path) + ": " + os_text(got.error().code));
      }
      if (*got == 0) break;
      hash.update(std::span<const std::uint8_t>(block.data(), *got));
    }
    out[utf8_lossy(rel)] = SnapshotEntry{
        hex_encode_32(hash.finish()), static_cast<std::uint64_t>(st.st_size), st.st_mode & 0777u};
  }
  return {};
}

Result<void, ArchiveError> extract_into(const std::string& archive_path, const std::string& root,
                                        FileOps& ops) {
  UmaskScope umask(077);
  UniqueFd archive = TRY(open_archive_path(archive_path, ops));
  if (auto made = create_dirs_nofollow(root, 0700, ops); !made) {
    return unexpected(ArchiveError::message("create vault directory: mkdir " +
                                            utf8_lossy(made.error().path) + ": " +
                                            made.error().message));
  }
  struct stat st {};
  if (!ops.stat(root, st) || !S_ISDIR(st.st_mode)) {
    return unexpected(ArchiveError::not_a_directory(root));
  }
  ExtractOptions options;
  options.replace_existing = false;
  TRY(extract_archive_members(archive.get(), archive_path, root, options, ops));
  return {};
}

}  // namespace

Result<TreeSnapshot, std::string> snapshot_vault_tree(const std::string& root, FileOps& ops) {
  TreeSnapshot out;
  TRY(snapshot_into(root, "", out, ops));
  return out;
}

Result<void, std::string> compare_restored_tree(const TreeSnapshot& vault,
                                                const TreeSnapshot& restored) {
  for (const auto& [key, entry] : vault) {
    auto found = restored.find(key);
    if (found == restored.end()) return unexpected(key + " is missing from the restored copy");
    const SnapshotEntry& copy = found->second;
    if (entry.digest.has_value() != copy.digest.has_value() ||
        (entry.digest && (entry.digest != copy.digest || entry.size != copy.size))) {
      return unexpected(key + " differs in the restored copy");
    }
    if (entry.digest) {
      std::uint32_t expected = entry.mode & 0600;
      if (copy.mode != expected) {
        return unexpected(key + " has mode " + octal(entry.mode) + " but the restored copy has " +
                          octal(copy.mode) + " (expected " + octal(expected) + ")");
      }
    }
  }
  for (const auto& [key, entry] : restored) {
    if (!vault.contains(key)) return unexpected(key + " exists only in the restored copy");
  }
  return {};
}

Result<std::uint64_t, std::string> verify_backup_by_restore(const std::string& vault_path,
                                                            const std::string& archive_path,
                                                            const std::string& backup_dir,
                                                            FileOps& ops) {
  std::string scratch = TRY(make_scratch_dir(backup_dir, ops));
  auto run = [&]() -> Result<std::uint64_t, std::string> {
    const std::string root = scratch + "/vault";
    if (auto extracted = extract_into(archive_path, root, ops); !extracted) {
      return unexpected("restore: " + extracted.error().text());
    }
    TreeSnapshot vault = TRY(snapshot_vault_tree(vault_path, ops));
    TreeSnapshot copy = TRY(snapshot_vault_tree(root, ops));
    TRY(compare_restored_tree(vault, copy));
    std::uint64_t files = 0;
    for (const auto& [key, entry] : vault) files += entry.digest ? 1 : 0;
    return files;
  };
  auto result = run();
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  return result;
}

}  // namespace quillbox::sync
