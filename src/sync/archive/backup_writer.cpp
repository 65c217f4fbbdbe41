#include "sync/archive/backup_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "json/go_json.hpp"
#include "store/entries/entry_names.hpp"
#include "store/vault/atomic_write.hpp"
#include "store/vault/vault_files.hpp"
#include "sync/archive/staged_replace.hpp"
#include "sync/archive/tar_writer.hpp"
#include "sync/credential_paths.hpp"

namespace quillbox::sync {
namespace {

std::string go_error(int code) { return go_style_io_error(IoError::from_errno(code)); }

struct WalkContext {
  std::vector<std::string>& members;
  std::string root;
  const std::map<std::string, ApprovedBackupMember>& approved;
  TarBuilder& builder;
  std::set<std::string>& written_approved;
  bool exclude_git = false;
  BackupSelection selection;
  FileOps& ops;
};

Result<std::vector<std::string>, std::string> list_directory(const std::string& dir, FileOps& ops) {
  auto fd = ops.open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd) return unexpected("open " + utf8_lossy(dir) + ": " + go_error(fd.error().code));
  auto stream = ops.fdopendir(*fd);
  if (!stream) {
    (void)ops.close(*fd);
    return unexpected("open " + utf8_lossy(dir) + ": " + go_error(stream.error().code));
  }
  UniqueDir listing(*stream, ops);
  std::vector<std::string> names;
  while (true) {
    auto entry = ops.readdir(listing.get());
    if (!entry) return unexpected("open " + utf8_lossy(dir) + ": " + go_error(entry.error().code));
    if (!*entry) break;
    if ((*entry)->name == "." || (*entry)->name == "..") continue;
    names.push_back(std::move((*entry)->name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

Result<void, std::string> append_tar_members(WalkContext& ctx, const std::string& dir) {
  std::vector<std::string> names = TRY(list_directory(dir, ctx.ops));
  for (const std::string& entry_name : names) {
    // A killed write's leftover may hold an earlier ciphertext of a secret.
    if (store::is_temporary_file_name(entry_name)) continue;
    std::string path = dir + "/" + entry_name;
    struct stat st {};
    if (auto got = ctx.ops.lstat(path, st); !got) {
      return unexpected("lstat " + utf8_lossy(path) + ": " + go_error(got.error().code));
    }
    if (S_ISLNK(st.st_mode)) continue;
    std::string relative = path.substr(ctx.root.size() + 1);
    std::string name = normalize_member_name(relative);
    bool admitted = !(ctx.exclude_git && relative.starts_with(".git")) &&
                    may_archive_member(ctx.selection, relative);
    if (admitted) {
      TarEntry entry{relative, static_cast<std::uint32_t>(st.st_mode & 07777), st.st_uid, st.st_gid,
                     0,        static_cast<std::int64_t>(st.st_mtim.tv_sec),   '0'};
      Result<void, StreamError> appended;
      // Said plainly where the backup guards a first write: the write fails because of it.
      if (ctx.selection.everything && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
        return unexpected(utf8_lossy(path) +
                          " is a named pipe, socket or device file, which a backup cannot hold; "
                          "move it out of the vault and try again");
      }
      if (S_ISSOCK(st.st_mode))
        return unexpected(std::string("archive/tar: sockets not supported"));
      if (S_ISDIR(st.st_mode)) {
        entry.typeflag = '5';
        appended = ctx.builder.append(entry, {});
      } else if (S_ISREG(st.st_mode)) {
        entry.size = static_cast<std::uint64_t>(st.st_size);
        auto approved = ctx.approved.find(name);
        auto flagged = flagged_member_class(ctx.selection, relative);
        if (flagged && approved == ctx.approved.end()) {
          return unexpected("member " + name + " (" + std::string(*flagged) +
                            ") appeared after the approval");
        }
        if (approved != ctx.approved.end()) {
          const ApprovedBackupMember& a = approved->second;
          if (a.size != static_cast<std::uint64_t>(st.st_size) || a.mode != st.st_mode ||
              a.mtime_ns != mtime_ns_of(st) || a.device != st.st_dev || a.inode != st.st_ino ||
              a.data.size() != static_cast<std::uint64_t>(st.st_size)) {
            return unexpected("member " + name + " changed after the approval");
          }
          appended = ctx.builder.append(
              entry,
              std::span(reinterpret_cast<const std::uint8_t*>(a.data.data()), a.data.size()));
          ctx.written_approved.insert(name);
        } else {
          // No link is followed and a FIFO put in its place does not block the walk.
          auto fd = ctx.ops.open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
          if (!fd) return unexpected("open " + utf8_lossy(path) + ": " + go_error(fd.error().code));
          UniqueFd file(*fd, ctx.ops);
          appended = ctx.builder.append_from_fd(entry, file.get(), ctx.ops);
        }
      } else {
        return unexpected("archive/tar: unsupported file type for " + utf8_lossy(path));
      }
      if (!appended) return unexpected(appended.error().go_text());
      ctx.members.push_back(name);
    }
    if (S_ISDIR(st.st_mode) && may_descend_backup_dir(ctx.selection, relative)) {
      TRY(append_tar_members(ctx, path));
    }
  }
  return {};
}

// The directory that will hold the archive, made like Go's os.MkdirAll with mode 0700.
Result<void, std::string> create_backup_dir_all(const std::string& dir, FileOps& ops) {
  struct stat st {};
  if (ops.stat(dir, st)) {
    if (S_ISDIR(st.st_mode)) return {};
    return unexpected("create backup directory: mkdir " + utf8_lossy(dir) + ": not a directory");
  }
  std::string_view trimmed = dir;
  while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::size_t slash = trimmed.rfind('/');
  if (slash != std::string_view::npos && slash > 0) {
    TRY(create_backup_dir_all(std::string(trimmed.substr(0, slash)), ops));
  }
  if (auto made = ops.mkdir(dir, 0700); !made) {
    struct stat after {};
    if (ops.lstat(dir, after) && S_ISDIR(after.st_mode)) return {};
    return unexpected("create backup directory: mkdir " + utf8_lossy(dir) + ": " +
                      go_error(made.error().code));
  }
  return {};
}

std::atomic<std::uint64_t> temp_counter{0};

// ".{name}.tmp-{pid}-{n}" beside the path, the store's temporary-name form.
std::string temporary_sibling(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  return std::string(path.substr(0, start)) + "." + std::string(path.substr(start)) + ".tmp-" +
         std::to_string(::getpid()) + "-" +
         std::to_string(temp_counter.fetch_add(1, std::memory_order_relaxed));
}

// Removes the temporary file unless it was published (path cleared).
struct TempRemoval {
  std::string path;
  FileOps& ops;
  ~TempRemoval() {
    if (!path.empty()) (void)ops.unlink(path);
  }
};

// A small file beside the archive, written as the archive is: through a private sibling that is
// synced and renamed over the path, which may be nothing or a regular file but never a link.
Result<void, std::string> write_beside_archive(const std::string& path, std::string_view text,
                                               std::string_view step, FileOps& ops) {
  const std::string shown = utf8_lossy(path);
  auto refused = [&]() -> Result<void, std::string> {
    if (auto target = check_replace_target(path, ops); !target) {
      return unexpected(std::string(step) + ": " + shown + ": " + target.error().text());
    }
    return {};
  };
  TRY(refused());
  const std::string temp = temporary_sibling(path);
  auto opened = ops.open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!opened) {
    return unexpected(std::string(step) + ": open " + utf8_lossy(temp) + ": " +
                      go_error(opened.error().code));
  }
  UniqueFd file(*opened, ops);
  TempRemoval removal{temp, ops};
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto written = write_all(file.get(), bytes, ops); !written) {
    return unexpected(std::string(step) + ": write " + shown + ": " +
                      go_style_io_error(written.error()));
  }
  if (auto synced = sync_retrying(file.get(), ops); !synced) {
    return unexpected(std::string(step) + ": sync " + shown + ": " +
                      go_style_io_error(synced.error()));
  }
  if (auto closed = file.close(); !closed) {
    return unexpected(std::string(step) + ": close " + shown + ": " +
                      go_error(closed.error().code));
  }
  TRY(refused());
  if (auto moved = ops.rename(temp, path); !moved) {
    return unexpected(std::string(step) + ": rename " + utf8_lossy(temp) + " " + shown + ": " +
                      go_error(moved.error().code));
  }
  removal.path.clear();
  return sync_directory(parent_directory(path), ops);
}

}  // namespace

MtimeNs mtime_ns_of(const struct stat& st) {
  return static_cast<MtimeNs>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::string normalize_member_name(std::string_view relative) {
  std::string text = utf8_lossy(relative);
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string_view view = text;
  while (view.starts_with("./")) view.remove_prefix(2);
  while (view.starts_with('/')) view.remove_prefix(1);
  return std::string(view);
}

std::string_view backup_member_class(std::string_view name) {
  if (name == "config.yaml") return kClassConfig;
  if (name.starts_with("mcp-token")) return kClassAgentTokens;
  return kClassVault;
}

std::vector<std::string> backup_classes_present(const std::vector<std::string>& members) {
  std::vector<std::string> classes{std::string(kClassVault)};
  bool config = std::any_of(members.begin(), members.end(),
                            [](const std::string& m) { return m == "config.yaml"; });
  bool tokens = std::any_of(members.begin(), members.end(), [](const std::string& m) {
    return m != "config.yaml" && m.starts_with("mcp-token");
  });
  if (config) classes.emplace_back(kClassConfig);
  if (tokens) classes.emplace_back(kClassAgentTokens);
  return classes;
}

std::vector<std::string> backup_class_members(const BackupWriteResult& result,
                                              std::string_view cls) {
  std::vector<std::string> names;
  for (const std::string& m : result.members) {
    if (backup_member_class(m) == cls) names.push_back(m);
  }
  return names;
}

bool is_vault_member_path(std::string_view relative) {
  std::string name = normalize_member_name(relative);
  if (name.empty()) return true;
  if (is_credential_path(name)) return false;
  std::string_view first = std::string_view(name).substr(0, name.find('/'));
  if (first == "templates" || first == "versions" || first == "entries") return true;
  if (name == ".quillbox-layout" || name == "identity.age" || name == "manifest.age") return true;
  if (store::is_vault_entry_file(name)) return true;
  return store::same_relative_path(name, "recipients.txt");
}

bool may_archive_member(const BackupSelection& selection, std::string_view relative) {
  if (selection.everything) return true;
  std::string name = normalize_member_name(relative);
  if (selection.include_config && name == "config.yaml") return true;
  if (selection.include_secrets && name.starts_with("mcp-token")) return true;
  if (is_credential_path(name)) return false;
  return is_vault_member_path(name);
}

bool may_descend_backup_dir(const BackupSelection& selection, std::string_view relative) {
  if (selection.everything) return true;
  std::string name = normalize_member_name(relative);
  if (selection.include_secrets && name.starts_with("mcp-token")) return true;
  if (selection.include_config && name == "config.yaml") return false;
  return !is_credential_path(name);
}

std::optional<std::string_view> flagged_member_class(const BackupSelection& selection,
                                                     std::string_view relative) {
  if (selection.everything) return std::nullopt;
  std::string name = normalize_member_name(relative);
  if (selection.include_config && name == "config.yaml") return kClassConfig;
  if (selection.include_secrets && name.starts_with("mcp-token")) return kClassAgentTokens;
  return std::nullopt;
}

std::string backup_archive_path(std::string_view path) {
  if (path.size() > 6 && path.ends_with(".tar.gz")) return std::string(path);
  return std::string(path) + ".tar.gz";
}

Result<std::vector<std::string>, std::string> write_backup_archive(
    std::string_view vault_root, std::string_view archive_path, bool exclude_git,
    const BackupSelection& selection, std::vector<ApprovedBackupMember> approved, FileOps& ops) {
  std::size_t slash = archive_path.rfind('/');
  std::string dir = clean_path_lexically(
      slash == std::string_view::npos ? std::string_view() : archive_path.substr(0, slash));
  TRY(create_backup_dir_all(dir, ops));
  const std::string archive(archive_path);
  // The previous backup stays whole until the new one is: the archive is written to a private
  // sibling and renamed over it. A link or a non-regular file there is refused, never written
  // through (a FIFO would also block the open).
  auto refused = [&]() -> Result<void, std::string> {
    if (auto target = check_replace_target(archive, ops); !target) {
      return unexpected("create archive: " + utf8_lossy(archive) + ": " + target.error().text());
    }
    return {};
  };
  TRY(refused());
  // A backup killed before its rename left its sibling (a part of an archive) behind: the next
  // backup to that target removes it.
  if (auto listing = ops.open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0)) {
    UniqueFd held(*listing, ops);
    store::remove_stale_temporary_files_of(held.get(), archive.substr(archive.rfind('/') + 1), ops);
  }
  const std::string temp = temporary_sibling(archive);
  auto opened = ops.open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!opened) {
    return unexpected("create archive: open " + utf8_lossy(temp) + ": " +
                      go_error(opened.error().code));
  }
  UniqueFd file(*opened, ops);
  TempRemoval removal{temp, ops};
  GzipWriter gzip(file.get(), ops);
  TarBuilder builder(gzip);

  std::vector<std::string> members;
  auto walk = [&]() -> Result<void, std::string> {
    const std::string root(vault_root);
    struct stat st {};
    if (auto got = ops.lstat(root, st); !got) {
      return unexpected("lstat " + utf8_lossy(root) + ": " + go_error(got.error().code));
    }
    if (S_ISLNK(st.st_mode)) {
      if (!approved.empty()) {
        return unexpected("member " + approved.front().name + " disappeared after the approval");
      }
      return {};
    }
    std::map<std::string, ApprovedBackupMember> index;
    for (ApprovedBackupMember& member : approved) index[member.name] = std::move(member);
    std::set<std::string> written;
    WalkContext ctx{members, root, index, builder, written, exclude_git, selection, ops};
    TRY(append_tar_members(ctx, root));
    for (const auto& [name, member] : index) {
      if (!written.contains(name)) {
        return unexpected("member " + name + " disappeared after the approval");
      }
    }
    return {};
  };
  auto walked = walk();
  if (!walked) {
    // No end blocks: the abandoned archive does not read as complete.
    (void)gzip.finish();
    return unexpected(std::move(walked).error());
  }
  if (auto ended = builder.finish(); !ended) return unexpected(ended.error().go_text());
  if (auto done = gzip.finish(); !done) return unexpected(done.error().go_text());
  if (auto synced = sync_retrying(file.get(), ops); !synced) {
    return unexpected("create archive: sync " + utf8_lossy(temp) + ": " +
                      go_style_io_error(synced.error()));
  }
  if (auto closed = file.close(); !closed) return unexpected(go_error(closed.error().code));
  TRY(refused());
  if (auto moved = ops.rename(temp, archive); !moved) {
    return unexpected("create archive: rename " + utf8_lossy(temp) + " " + utf8_lossy(archive) +
                      ": " + go_error(moved.error().code));
  }
  removal.path.clear();
  if (auto synced = sync_directory(dir, ops); !synced) return unexpected(synced.error());
  return members;
}

Result<BackupWriteResult, std::string> write_backup_manifest(
    std::string_view vault_root, std::string_view archive_path, bool exclude_git,
    const BackupSelection& selection, std::vector<ApprovedBackupMember> approved, FileOps& ops) {
  BackupWriteResult result;
  result.archive_path = backup_archive_path(archive_path);
  result.members = TRY(write_backup_archive(vault_root, result.archive_path, exclude_git, selection,
                                            std::move(approved), ops));
  result.classes = backup_classes_present(result.members);
  if (selection.everything || !(selection.include_config || selection.include_secrets)) {
    return result;
  }
  std::string_view archive_name = result.archive_path;
  if (std::size_t slash = archive_name.rfind('/'); slash != std::string_view::npos) {
    archive_name.remove_prefix(slash + 1);
  }
  auto strings = [](const std::vector<std::string>& items) {
    json::OrderedJson::Items list;
    for (const std::string& item : items)
      list.push_back(json::OrderedJson::leaf(json::JsonValue(item)));
    return json::OrderedJson::list(std::move(list));
  };
  json::OrderedJson manifest = json::OrderedJson::object({
      {"archive", json::OrderedJson::leaf(json::JsonValue(utf8_lossy(archive_name)))},
      {"classes", strings(result.classes)},
      {"members", strings(result.members)},
      {"schema_version", json::OrderedJson::leaf(json::JsonValue(json::JsonNumber::from_int(1)))},
  });
  std::string text;
  json::write_go_json_indented(manifest, 0, text, json::JsonEscaping::kStandard);
  text.push_back('\n');

  const std::string path = result.archive_path + ".manifest.json";
  TRY(write_beside_archive(path, text, "write manifest", ops));
  result.manifest_path = path;
  return result;
}

}  // namespace quillbox::sync
