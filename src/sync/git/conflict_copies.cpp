#include "sync/git/conflict_copies.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <vector>

#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"
#include "sync/credential_paths.hpp"

namespace quillbox::sync {

namespace {

// The path's components as the file system reads them: empty and "." ones dropped; nothing
// when one is ".." or the path is absolute.
std::optional<std::vector<std::string_view>> safe_components(std::string_view rel) {
  if (rel.starts_with('/')) return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view part = rel.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    parts.push_back(part);
  }
  return parts;
}

std::string join(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace

bool is_conflict_candidate(std::string_view path) {
  if (path != "config.yaml" && !path.ends_with(".age")) return false;
  if (path == "identity.age") return false;
  if (path.find(".conflict-") != std::string_view::npos) return false;
  std::string normal(path);
  for (char& c : normal) {
    if (c == '\\') c = '/';
  }
  for (std::string_view name : {".device-id", "mcp-token", "mcp-tokens.json", ".runtime-port"}) {
    if (normal == name) return false;
    if (normal.size() > name.size() && normal.starts_with(name) && normal[name.size()] == '.') {
      return false;
    }
  }
  return true;
}

std::string conflict_copy_path(std::string_view path, std::string_view device_id) {
  std::string text = utf8_lossy(path);
  std::size_t slash = text.rfind('/');
  std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = text.rfind('.');
  std::string suffix;
  if (dot != std::string::npos && dot > name_start) suffix = text.substr(dot);
  std::string stem = text.substr(0, text.size() - suffix.size());
  std::string name = stem + ".conflict-" + std::string(device_id) + suffix;
  return ".quarantine/" + split_vault_relative_path(name).first;
}

Result<void, GitError> check_conflict_path_ancestors(std::string_view root, std::string_view rel) {
  auto parts = safe_components(rel);
  if (!parts) {
    return unexpected(
        GitError::invalid_output("unsafe relative conflict path: " + std::string(rel)));
  }
  std::string path(root);
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    path = join(path, (*parts)[i]);
    struct stat st {};
    auto status = real_file_ops().lstat(path, st);
    if (!status) {
      if (status.error().code == ENOENT) return {};
      return unexpected(GitError::from_io(IoError::from(status.error())));
    }
    if (S_ISDIR(st.st_mode)) continue;
    if (S_ISLNK(st.st_mode)) {
      return unexpected(
          GitError::invalid_output("refusing symlinked conflict path ancestor: " + path));
    }
    return unexpected(
        GitError::invalid_output("refusing non-directory conflict path ancestor: " + path));
  }
  return {};
}

Result<void, GitError> write_conflict_copy(std::string_view root, std::string_view rel,
                                           std::string_view bytes) {
  TRY(check_conflict_path_ancestors(root, rel));
  std::string file = join(root, rel);
  std::string parent = parent_directory(file);
  if (auto made = ensure_private_dir(parent); !made) {
    return unexpected(GitError::invalid_output(parent + ": " + go_style_io_error(made.error())));
  }
  auto existing = read_file_bounded(file, std::numeric_limits<std::uint64_t>::max());
  if (!existing) return unexpected(GitError::invalid_output(file + ": " + existing.error().text()));
  if (*existing) {
    if (**existing == bytes) return {};
    return unexpected(
        GitError::invalid_output("conflict copy already exists with different content: " + file));
  }
  auto written = write_file_atomic(file, bytes);
  if (!written) return unexpected(GitError::invalid_output(file + ": " + written.error().text()));
  return {};
}

Result<bool, GitError> remote_tracks_conflict_path(const GitRepo& repo, std::string_view rev,
                                                   std::string_view rel) {
  std::string_view candidate = rel;
  // The tree's root is always a directory, and git refuses an empty pathspec: the walk stops
  // before it.
  while (!candidate.empty()) {
    if (!is_valid_utf8(candidate))
      return unexpected(GitError::invalid_output("invalid conflict path"));
    GitOutput listing = TRY(run_git(repo, {"--literal-pathspecs", "ls-tree", "-z", std::string(rev),
                                           "--", std::string(candidate)}));
    std::string_view out = as_text(listing.out.span());
    if (!out.empty() && (candidate == rel || !out.starts_with("040000 "))) return true;
    std::size_t slash = candidate.rfind('/');
    candidate = slash == std::string_view::npos ? std::string_view() : candidate.substr(0, slash);
  }
  return false;
}

}  // namespace quillbox::sync
