// The checks of the vault as a git working tree, the conflict-copy scan and their repairs.
#include <sys/stat.h>

#include <algorithm>

#include "base/go_time.hpp"
#include "base/utf8.hpp"
#include "cli/commands/doctor/doctor_checks.hpp"
#include "cli/commands/doctor/doctor_io.hpp"
#include "sync/credential_paths.hpp"
#include "sync/git/git_error.hpp"
#include "sync/git/git_repo.hpp"
#include "sync/git/git_text.hpp"
#include "sync/git/remote_url.hpp"
#include "sync/git/repo_guards.hpp"

namespace quillbox::cli::doctor {
namespace {

constexpr std::string_view kProtected[] = {"identity.age", "mcp-token", "mcp-tokens.json"};

std::string trim(std::string_view text) {
  const char* ws = " \t\n\r\f\v";
  std::size_t b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  std::size_t e = text.find_last_not_of(ws);
  return std::string(text.substr(b, e - b + 1));
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

std::optional<sync::GitRepo> open_repo(const std::string& vault_dir, const DoctorContext& ctx) {
  auto repo = sync::open_git_repo(vault_dir, sync::system_git_runner(ctx.env()));
  if (!repo) return std::nullopt;
  return std::move(*repo);
}

// The remote URL of "origin"; nothing for no repository or no remote; the git error text when
// git could not be run.
Result<std::optional<std::string>, std::string> origin_url(const std::string& vault_dir,
                                                           const DoctorContext& ctx) {
  auto repo = open_repo(vault_dir, ctx);
  if (!repo) return std::optional<std::string>();
  auto url = sync::git_remote_get_url(*repo, "origin");
  if (!url) return unexpected(sync::fmt_git_error(url.error()));
  return *url;
}

// The file a conflict copy's name shadows: the part before ".conflict-" and the rest of the
// name from its first "." on (at least one character of tag before it).
std::optional<std::string> shadowed_name(std::string_view name) {
  constexpr std::string_view kMarker = ".conflict-";
  std::size_t at = name.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = name.substr(at + kMarker.size());
  std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(0, at)) + std::string(rest.substr(dot));
}

bool same_content(const std::string& a, const std::string& b) {
  auto x = read_whole_file(a);
  if (!x) return false;
  auto y = read_whole_file(b);
  return y && *x == *y;
}

Result<void, IoError> scan_conflict_copies(const std::string& root, const std::string& dir,
                                           std::vector<ConflictCopy>& out) {
  auto listing = TRY(list_directory(dir));
  for (const DirEntry& e : listing) {
    std::string path = join_path(dir, e.name);
    bool is_dir = e.type == DT_DIR;
    if (e.type == DT_UNKNOWN) {
      auto st = stat_nofollow(path);
      if (!st) continue;
      is_dir = S_ISDIR(st->st_mode);
    }
    if (is_dir) {
      if (e.name != ".git") TRY(scan_conflict_copies(root, path, out));
      continue;
    }
    std::string name = utf8_lossy(e.name);
    auto shadow = shadowed_name(name);
    if (!shadow) continue;
    std::string prefix = root.ends_with('/') ? root : root + "/";
    std::string relative = path.starts_with(prefix) ? utf8_lossy(path.substr(prefix.size())) : name;
    std::string shadow_path = relative.starts_with(".quarantine/") && relative.size() > 12
                                  ? join_path(root, *shadow)
                                  : join_path(dir, *shadow);
    out.push_back({path, relative, same_content(path, shadow_path)});
  }
  return {};
}

}  // namespace

Result<std::vector<ConflictCopy>, IoError> find_conflict_copies(const std::string& vault_dir) {
  std::vector<ConflictCopy> out;
  TRY(scan_conflict_copies(vault_dir, vault_dir, out));
  std::sort(out.begin(), out.end(), [](const ConflictCopy& a, const ConflictCopy& b) {
    return a.relative_path < b.relative_path;
  });
  return out;
}

FixAction fix_git_init(std::string vault_dir) {
  return [dir = std::move(vault_dir)]() -> Result<void, std::string> {
    auto repo = sync::init_vault_git_repo(dir, sync::system_git_runner());
    if (!repo) return unexpected(sync::fmt_git_error(repo.error()));
    return {};
  };
}

FixAction fix_gitignore_entries(std::string gitignore_path) {
  return [path = std::move(gitignore_path)]() -> Result<void, std::string> {
    std::vector<std::string> pieces;
    auto bytes = read_whole_file(path);
    if (!bytes && bytes.error().os_code != ENOENT) return unexpected(bytes.error().text());
    if (bytes) {
      std::string text = utf8_lossy(*bytes);
      for (std::size_t start = 0;;) {
        std::size_t nl = text.find('\n', start);
        pieces.push_back(text.substr(start, nl == std::string::npos ? nl : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
    }
    bool appended = false;
    for (std::string_view name : kProtected) {
      bool present = std::any_of(pieces.begin(), pieces.end(),
                                 [&](const std::string& p) { return trim(p) == name; });
      if (!present) {
        pieces.emplace_back(name);
        appended = true;
      }
    }
    if (!appended) return {};
    std::string text = join(pieces, "\n") + "\n";
    // Replaced atomically: a crash never leaves a .gitignore that protects less than before.
    if (auto written = write_file_atomic(path, text); !written) {
      const SafeFileError& e = written.error();
      return unexpected(e.is_not_regular_file() ? e.text() : e.io.text());
    }
    (void)::chmod(path.c_str(), 0600);
    return {};
  };
}

FixAction fix_conflict_files(std::string vault_dir) {
  return [dir = std::move(vault_dir)]() -> Result<void, std::string> {
    auto copies = find_conflict_copies(dir);
    if (!copies) return unexpected(copies.error().text());
    for (const ConflictCopy& copy : *copies) {
      if (!copy.identical) continue;
      if (auto removed = real_file_ops().unlink(copy.path); !removed) {
        return unexpected("remove " + copy.relative_path + ": " +
                          IoError::from(removed.error()).text());
      }
    }
    return {};
  };
}

CheckResult doctor_check_git_repo(CheckArgs vault_dir, const DoctorContext&) {
  constexpr std::string_view id = "git.repo", name = "Git repository";
  CheckResult r;
  if (is_directory(join_path(vault_dir, ".git"))) {
    r = new_check_result(id, name, CheckStatus::kOk, ".git directory present", false);
  } else {
    r = with_hint(new_check_result(id, name, CheckStatus::kWarn,
                                   "no git repository in vault directory", false),
                  "run `quillbox git init` to enable version history and sync");
  }
  return with_fix(std::move(r), fix_git_init(vault_dir));
}

CheckResult doctor_check_git_remote(CheckArgs vault_dir, const DoctorContext& ctx) {
  constexpr std::string_view id = "git.remote", name = "Git remote";
  CheckResult local_only =
      with_hint(new_check_result(id, name, CheckStatus::kWarn,
                                 "no remote 'origin' — vault is local-only", false),
                "run `quillbox git remote add origin <url>` to enable sync");
  if (!is_directory(join_path(vault_dir, ".git"))) return local_only;
  auto url = origin_url(vault_dir, ctx);
  if (!url) {
    return new_check_result_with_note(id, name, CheckStatus::kWarn,
                                      "cannot determine git remote: " + url.error());
  }
  if (!*url) return local_only;
  return new_check_result(id, name, CheckStatus::kOk, "remote 'origin' configured", false);
}

CheckResult doctor_check_git_gitignore_protects(CheckArgs vault_dir, const DoctorContext&) {
  constexpr std::string_view id = "git.gitignore.protects",
                             name = ".gitignore protects sensitive files";
  std::string path = join_path(vault_dir, ".gitignore");
  auto bytes = read_whole_file(path);
  CheckResult r;
  if (!bytes && bytes.error().os_code == ENOENT) {
    r = with_hint(new_check_result(id, name, CheckStatus::kWarn, ".gitignore missing", false),
                  "run `quillbox git init` to create a protective .gitignore");
  } else if (!bytes) {
    r = new_check_result_with_note(id, name, CheckStatus::kWarn,
                                   "cannot read .gitignore: " + bytes.error().text());
  } else {
    std::string text = utf8_lossy(*bytes);
    std::vector<std::string> missing;
    for (std::string_view entry : kProtected) {
      if (text.find(entry) == std::string::npos) missing.emplace_back(entry);
    }
    if (missing.empty()) {
      r = new_check_result(id, name, CheckStatus::kOk,
                           "identity.age, mcp-token, mcp-tokens.json are gitignored", false);
    } else {
      r = with_hint(
          new_check_result_with_note(id, name, CheckStatus::kWarn,
                                     ".gitignore missing entries: " + join(missing, ", ")),
          "add missing entries to " + path);
    }
  }
  return with_fix(std::move(r), fix_gitignore_entries(path));
}

CheckResult doctor_check_git_conflict_copies(CheckArgs vault_dir, const DoctorContext&) {
  constexpr std::string_view id = "git.conflict_copies", name = "conflict_copies";
  auto copies = find_conflict_copies(vault_dir);
  CheckResult r;
  if (!copies) {
    r = new_check_result_with_note(id, name, CheckStatus::kWarn,
                                   "cannot inspect .quarantine/: " + copies.error().text());
  } else if (copies->empty()) {
    r = new_check_result(id, name, CheckStatus::kOk, "0 (.quarantine/)", false);
  } else {
    r = with_hint(new_check_result_with_note(id, name, CheckStatus::kWarn,
                                             std::to_string(copies->size()) + " (.quarantine/)"),
                  "review the copies; they are never backed up or committed, and `doctor --fix` "
                  "removes the redundant ones");
  }
  r.silent_when_ok = true;
  return r;
}

CheckResult doctor_check_git_remote_userinfo(CheckArgs vault_dir, const DoctorContext& ctx) {
  constexpr std::string_view id = "git.remote.userinfo", name = "git_remote_userinfo";
  CheckResult r = new_check_result(id, name, CheckStatus::kOk, "absent", false);
  r.silent_when_ok = true;
  auto url = origin_url(vault_dir, ctx);
  if (!url || !*url) return r;
  auto host = sync::remote_url_password_host(**url);
  if (!host) return r;
  r = with_hint(new_check_result(id, name, CheckStatus::kFail, "present (FAIL)", false),
                "the remote URL stores a password (host " + (host->empty() ? "<none>" : *host) +
                    "); remove it with `git remote set-url` and use an SSH key or the git "
                    "credential helper");
  r.silent_when_ok = true;
  return r;
}

CheckResult doctor_check_git_tracked_config(CheckArgs vault_dir, const DoctorContext& ctx) {
  constexpr std::string_view id = "git.tracked_config", name = "config_tracked";
  CheckResult r = new_check_result(id, name, CheckStatus::kOk, "none tracked", false);
  r.silent_when_ok = true;
  auto repo = open_repo(vault_dir, ctx);
  if (!repo) return r;
  auto listed = sync::run_git(*repo, {"ls-files", "-z"});
  if (!listed) return r;
  std::vector<std::string> tracked;
  std::string_view out(reinterpret_cast<const char*>(listed->out.data()), listed->out.size());
  for (std::string& path : sync::split_nul_records(out)) {
    if (sync::classify_credential_path(path)) tracked.push_back(std::move(path));
  }
  if (tracked.empty()) return r;
  r = with_hint(new_check_result_with_note(id, name, CheckStatus::kWarn,
                                           join(tracked, ", ") + " tracked (legacy)"),
                "run `quillbox sync migrate-config` to untrack it (the file stays on disk)");
  r.silent_when_ok = true;
  return r;
}

CheckResult doctor_check_git_history_denylist(CheckArgs vault_dir, const DoctorContext& ctx) {
  constexpr std::string_view id = "git.history.denylist", name = "history";
  CheckResult r =
      new_check_result(id, name, CheckStatus::kOk, "no deny-list paths in history", false);
  r.silent_when_ok = true;
  auto repo = open_repo(vault_dir, ctx);
  if (!repo) return r;
  auto hits = sync::scan_history_for_credential_paths(*repo, 500);
  if (!hits || hits->empty()) return r;
  std::vector<std::string> prefixes;
  for (const auto& hit : *hits) prefixes.push_back(hit.commit.substr(0, 9));
  std::sort(prefixes.begin(), prefixes.end());
  std::size_t commits =
      static_cast<std::size_t>(std::unique(prefixes.begin(), prefixes.end()) - prefixes.begin());
  std::vector<std::string> samples;
  for (std::size_t i = 0; i < hits->size() && i < 3; ++i) {
    const auto& hit = (*hits)[i];
    std::string sample = hit.path + " @ " + hit.commit.substr(0, 9);
    if (!hit.secret_keys.empty()) sample += " (" + join(hit.secret_keys, ", ") + ")";
    samples.push_back(std::move(sample));
  }
  if (hits->size() > 3) samples.push_back("… " + std::to_string(hits->size() - 3) + " more");
  r = with_hint(new_check_result_with_note(id, name, CheckStatus::kWarn,
                                           std::to_string(hits->size()) + " path(s) in " +
                                               std::to_string(commits) +
                                               " commit(s) — rotate the exposed values"),
                join(samples, "; "));
  r.silent_when_ok = true;
  return r;
}

CheckResult doctor_check_git_lastsync_fresh(CheckArgs vault_dir, const DoctorContext& ctx) {
  constexpr std::string_view id = "git.lastsync.fresh", name = "Last sync fresh";
  CheckResult never =
      with_hint(new_check_result(id, name, CheckStatus::kWarn, "no sync recorded yet", false),
                "run `quillbox git push` to sync your vault");
  auto text = read_whole_file(join_path(join_path(vault_dir, ".git"), "quillbox-last-sync"));
  if (!text && text.error().os_code == ENOENT) return never;
  if (!text) {
    return new_check_result_with_note(id, name, CheckStatus::kWarn,
                                      "cannot determine last sync time: " + text.error().text());
  }
  auto when = parse_rfc3339_time(trim(utf8_lossy(*text)));
  if (!when) return never;
  std::int64_t age = ctx.now().seconds - unix_seconds(*when);
  std::string note = "last sync " + rounded_age_text(age, 3600, 1) + " ago";
  if (age > 604800) {
    return with_hint(new_check_result_with_note(id, name, CheckStatus::kWarn, note),
                     "run `quillbox git pull` to sync latest changes");
  }
  return new_check_result_with_note(id, name, CheckStatus::kOk, note);
}

CheckResult doctor_check_vault_conflict_files(CheckArgs vault_dir, const DoctorContext&) {
  constexpr std::string_view id = "vault.conflict_files", name = "Orphaned git-sync conflict files";
  auto copies = find_conflict_copies(vault_dir);
  if (!copies) {
    return new_check_result_with_note(
        id, name, CheckStatus::kWarn,
        "cannot inspect conflict files: " + format_path_error("lstat", vault_dir, copies.error()));
  }
  std::vector<std::string> orphaned, unmerged;
  for (const ConflictCopy& c : *copies)
    (c.identical ? orphaned : unmerged).push_back(c.relative_path);
  if (orphaned.empty() && unmerged.empty()) {
    return new_check_result(id, name, CheckStatus::kOk, "no git-sync conflict files", false);
  }
  std::vector<std::string> parts;
  if (!orphaned.empty()) {
    parts.push_back(
        std::to_string(orphaned.size()) +
        " orphaned conflict file(s) identical to the file they shadow: " + join(orphaned, ", "));
  }
  if (!unmerged.empty()) {
    parts.push_back(std::to_string(unmerged.size()) +
                    " conflict file(s) with unmerged content: " + join(unmerged, ", "));
  }
  std::string hint;
  if (!orphaned.empty() && !unmerged.empty()) {
    hint =
        "run `quillbox doctor --fix` to remove the orphaned copies; compare the remaining ones "
        "by hand before deleting them";
  } else if (!orphaned.empty()) {
    hint = "run `quillbox doctor --fix` to remove the orphaned copies";
  } else {
    hint = "compare each conflict file with the file it shadows, then delete it by hand";
  }
  CheckResult r =
      with_hint(new_check_result_with_note(id, name, CheckStatus::kWarn, join(parts, "; ")), hint);
  if (!orphaned.empty()) r = with_fix(std::move(r), fix_conflict_files(vault_dir));
  return r;
}

}  // namespace quillbox::cli::doctor
