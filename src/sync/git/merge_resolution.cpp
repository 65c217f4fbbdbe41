#include "sync/git/merge_resolution.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/unicode_space.hpp"
#include "store/identity/recipients.hpp"
#include "store/manifest/manifest.hpp"
#include "store/store_error.hpp"
#include "sync/credential_paths.hpp"
#include "sync/git/conflict_copies.hpp"
#include "sync/git/device_identity.hpp"
#include "sync/git/git_text.hpp"
#include "sync/git/vault_commit.hpp"
#include "sync/git/vault_git_files.hpp"

namespace quillbox::sync {
namespace {

// Which sides of an unmerged path exist: stage 1 the base, 2 ours, 3 theirs.
struct Stages {
  bool base = false;
  bool ours = false;
  bool theirs = false;
};

bool is_entry_file(std::string_view path) {
  return path != kIdentityFileName && path != store::kManifestFileName && path.ends_with(".age") &&
         is_conflict_candidate(path) && is_vault_sync_path(path);
}

Result<std::optional<std::string>, GitError> stage_bytes(const GitRepo& repo, char stage,
                                                         const std::string& path) {
  auto shown = run_git(repo, {"show", std::string(":") + stage + ":" + path});
  if (!shown) return std::optional<std::string>();
  return std::optional<std::string>(std::string(as_text(shown->out.span())));
}

Result<void, GitError> take_side(const GitRepo& repo, const std::string& path, bool ours) {
  TRY(run_git(repo, {"checkout", ours ? "--ours" : "--theirs", "--", path}));
  TRY(run_git(repo, {"add", "--", path}));
  return {};
}

std::vector<std::string> recipient_lines(const std::optional<std::string>& text) {
  std::vector<std::string> lines;
  if (!text) return lines;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t newline = rest.find('\n');
    std::string_view line = trim_unicode_space(rest.substr(0, newline));
    if (!line.empty() && !line.starts_with('#')) lines.emplace_back(line);
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  return lines;
}

// Lines the way both line files compare them: trimmed; blank lines and comments are no lines.
std::vector<std::string> meaningful_lines(std::string_view text) {
  return recipient_lines(std::optional<std::string>(std::string(text)));
}

Result<void, GitError> write_vault_file(const GitRepo& repo, const std::string& path,
                                        std::string_view bytes) {
  if (auto written = write_file_atomic(store::join_vault_path(repo.path(), path), bytes);
      !written) {
    return unexpected(GitError::message("cannot write " + path + ": " + written.error().text()));
  }
  return {};
}

}  // namespace

std::vector<std::string> listed_recipients(std::string_view vault_dir) {
  auto bytes = read_file_bounded(store::join_vault_path(vault_dir, store::kRecipientsFileName),
                                 std::numeric_limits<std::uint64_t>::max());
  if (!bytes || !*bytes) return {};
  return meaningful_lines(**bytes);
}

namespace {

// While a file is set aside its bytes are also kept in the git directory, so that a pull killed
// in between loses nothing: the next pull gives them back first.
std::string kept_copy_path(const GitRepo& repo, std::string_view name) {
  return resolve_git_dir(repo.path()) + "/quillbox-aside-" + std::string(name);
}

Result<void, GitError> give_back_one(const GitRepo& repo, const std::string& name,
                                     const std::string& bytes, bool merged) {
  std::string path = store::join_vault_path(repo.path(), name);
  auto current = read_file_bounded(path, std::numeric_limits<std::uint64_t>::max());
  if (!merged || !current || !*current) {
    TRY(write_vault_file(repo, name, bytes));
  } else {
    std::string text = std::move(**current);
    std::vector<std::string> have = meaningful_lines(text);
    std::string added;
    for (const std::string& line : meaningful_lines(bytes)) {
      if (std::ranges::find(have, line) != have.end()) continue;
      have.push_back(line);
      added += line + "\n";
    }
    if (!added.empty()) {
      if (!text.empty() && text.back() != '\n') text.push_back('\n');
      TRY(write_vault_file(repo, name, text + added));
    }
  }
  (void)real_file_ops().unlink(kept_copy_path(repo, name));
  return {};
}

constexpr std::string_view kAsideNames[] = {store::kRecipientsFileName, ".gitignore"};

}  // namespace

Result<std::vector<AsideFile>, GitError> set_aside_untracked(const GitRepo& repo,
                                                             std::string_view commit) {
  constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();
  std::vector<AsideFile> aside;
  for (std::string_view name : kAsideNames) {
    std::string path(name);
    if (auto left = read_file_bounded(kept_copy_path(repo, path), kNoLimit); left && *left) {
      TRY(give_back_one(repo, path, **left, true));
    }
    std::string file = store::join_vault_path(repo.path(), path);
    auto bytes = read_file_bounded(file, kNoLimit);
    if (!bytes || !*bytes) continue;
    if (run_git(repo, {"ls-files", "--error-unmatch", "--", path})) continue;
    if (!run_git(repo, {"cat-file", "-e", std::string(commit) + ":" + path})) continue;
    auto refused = [&](const std::string& why) {
      return unexpected(GitError::message("cannot set " + path + " aside for the merge: " + why));
    };
    if (auto kept = write_file_atomic(kept_copy_path(repo, path), **bytes); !kept) {
      return refused(kept.error().text());
    }
    if (auto removed = real_file_ops().unlink(file); !removed) {
      return refused(go_style_io_error(IoError::from_errno(removed.error().code)));
    }
    aside.push_back({std::move(path), std::move(**bytes)});
  }
  return aside;
}

Result<void, GitError> give_back_aside(const GitRepo& repo, const std::vector<AsideFile>& files,
                                       bool merged) {
  for (const AsideFile& file : files) TRY(give_back_one(repo, file.path, file.bytes, merged));
  return {};
}

Result<std::vector<std::string>, GitError> unmerged_paths(const GitRepo& repo) {
  GitOutput listed = TRY(run_git(repo, {"diff", "--name-only", "--diff-filter=U", "-z"}));
  std::vector<std::string> paths = split_nul_records(as_text(listed.out.span()));
  std::vector<std::string> once;
  for (std::string& path : paths) {
    if (std::ranges::find(once, path) == once.end()) once.push_back(std::move(path));
  }
  return once;
}

bool can_settle(const std::vector<std::string>& paths) {
  return !paths.empty() && std::ranges::all_of(paths, [](const std::string& path) {
    return path == store::kManifestFileName || path == store::kRecipientsFileName ||
           is_entry_file(path);
  });
}

std::string merge_recipient_lines(const std::optional<std::string>& base,
                                  const std::optional<std::string>& ours,
                                  const std::optional<std::string>& theirs) {
  std::vector<std::string> base_keys = recipient_lines(base);
  std::vector<std::string> their_keys = recipient_lines(theirs);
  std::set<std::string> in_base(base_keys.begin(), base_keys.end());
  std::set<std::string> in_theirs(their_keys.begin(), their_keys.end());
  std::set<std::string> kept;
  std::string out;
  const std::string ours_text = ours.value_or("");
  std::string_view rest = ours_text;
  while (!rest.empty()) {
    std::size_t newline = rest.find('\n');
    std::string_view raw = rest.substr(0, newline);
    std::string key(trim_unicode_space(raw));
    bool recipient = !key.empty() && !key.starts_with('#');
    if (!recipient || !in_base.contains(key) || in_theirs.contains(key)) {
      out.append(raw).push_back('\n');
      if (recipient) kept.insert(key);
    }
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  std::set<std::string> ours_keys;
  for (std::string& key : recipient_lines(ours)) ours_keys.insert(std::move(key));
  for (const std::string& key : their_keys) {
    if (ours_keys.contains(key) || in_base.contains(key) || kept.contains(key)) continue;
    out += key + "\n";
    kept.insert(key);
  }
  return out;
}

Result<SettledMerge, GitError> settle_merge_conflicts(const GitRepo& repo,
                                                      const std::vector<std::string>& paths,
                                                      std::string_view device_id) {
  SettledMerge settled;
  for (const std::string& path : paths) {
    Stages stages;
    GitOutput listed = TRY(run_git(repo, {"ls-files", "--unmerged", "-z", "--", path}));
    for (const std::string& record : split_nul_records(as_text(listed.out.span()))) {
      std::size_t tab = record.find('\t');
      if (tab == std::string::npos || tab == 0) continue;
      char stage = record[tab - 1];
      stages.base |= stage == '1';
      stages.ours |= stage == '2';
      stages.theirs |= stage == '3';
    }
    if (path == store::kManifestFileName) {
      TRY(take_side(repo, path, stages.ours));
      settled.manifest = true;
    } else if (path == store::kRecipientsFileName) {
      std::string merged = merge_recipient_lines(TRY(stage_bytes(repo, '1', path)),
                                                 TRY(stage_bytes(repo, '2', path)),
                                                 TRY(stage_bytes(repo, '3', path)));
      if (auto written = write_file_atomic(store::join_vault_path(repo.path(), path), merged);
          !written) {
        return unexpected(
            GitError::message("cannot merge " + path + ": " + written.error().text()));
      }
      TRY(run_git(repo, {"add", "--", path}));
    } else if (stages.ours && stages.theirs) {
      // Changed on both sides: the remote's version stays in place, this device's is kept aside.
      std::optional<std::string> local = TRY(stage_bytes(repo, '2', path));
      std::string copy = conflict_copy_path(path, device_id);
      if (local) TRY(write_conflict_copy(repo.path(), copy, *local));
      TRY(take_side(repo, path, false));
      settled.copies.push_back(std::move(copy));
    } else {
      // Removed on one side, changed on the other: the change wins, nothing is lost.
      TRY(take_side(repo, path, stages.ours));
    }
  }
  return settled;
}

Result<void, GitError> finish_merge(const GitRepo& repo) {
  CommitIdentity identity = resolve_commit_identity(repo, CommitRequest{});
  TRY(run_git(repo, {"-c", "user.name=" + identity.name, "-c", "user.email=" + identity.email,
                     "commit", "--no-edit", "--quiet"}));
  return {};
}

}  // namespace quillbox::sync
