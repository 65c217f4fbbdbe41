#include "sync/git/vault_commit.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <future>
#include <limits>
#include <system_error>

#include "base/file_ops.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "store/vault/data_safety_gate.hpp"
#include "sync/credential_paths.hpp"
#include "sync/git/device_identity.hpp"
#include "sync/git/direct_commit.hpp"
#include "sync/git/git_text.hpp"
#include "sync/git/repo_guards.hpp"
#include "sync/git/vault_git_files.hpp"

namespace quillbox::sync {

namespace {

std::string refusal(std::string_view path) {
  std::string p(path);
  return "refusing to commit: " + p +
         " is a deny-list path in the index; unstage it with 'git restore --staged " + p + "'";
}

struct CollectedPaths {
  std::vector<std::string> paths;
  bool directory = false;  // a named path is a directory
};

Result<CollectedPaths, GitError> collect_paths(const GitRepo& repo, const CommitRequest& request) {
  CollectedPaths collected;
  std::vector<std::string>& paths = collected.paths;
  if (!request.paths.empty()) {
    for (const std::string& path : request.paths) {
      if (escapes_working_tree(path)) return unexpected(GitError::invalid_repository_path(path));
      struct stat st {};
      bool present = real_file_ops().lstat(repo.path() + "/" + path, st).has_value();
      if (present || run_git(repo, {"ls-files", "--error-unmatch", "--", path})) {
        paths.push_back(path);
        collected.directory = collected.directory || (present && S_ISDIR(st.st_mode));
      }
    }
  } else {
    for (StatusEntry& entry : TRY(git_status_entries(repo))) {
      if (entry.index_status == ' ' && entry.worktree_status == ' ') continue;
      paths.push_back(std::move(entry.path));
    }
    auto ignored = run_git(repo, {"ls-files", "--others", "--ignored", "--exclude-standard", "-z"});
    if (ignored) {
      for (std::string& path : split_nul_records(as_text(ignored->out.span()))) {
        paths.push_back(std::move(path));
      }
    }
  }
  std::erase_if(paths, [](const std::string& path) { return !is_vault_sync_path(path); });
  // A device with a key of its own never shares it.
  if (std::ranges::find(paths, kIdentityFileName) != paths.end() && keeps_own_identity(repo)) {
    std::erase(paths, std::string(kIdentityFileName));
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return collected;
}

// A command over many paths, in runs short enough for one command line each.
Result<void, GitError> run_git_on_paths(const GitRepo& repo, std::vector<std::string> command,
                                        const std::vector<std::string>& paths) {
  constexpr std::size_t kPathsPerRun = 1000;
  std::size_t fixed = command.size();
  for (std::size_t start = 0; start < paths.size(); start += kPathsPerRun) {
    command.resize(fixed);
    std::size_t end = std::min(paths.size(), start + kPathsPerRun);
    command.insert(command.end(), paths.begin() + static_cast<std::ptrdiff_t>(start),
                   paths.begin() + static_cast<std::ptrdiff_t>(end));
    TRY(run_git(repo, command));
  }
  return {};
}

// Every path whose index entry differs from HEAD.
Result<std::vector<std::string>, GitError> list_staged_paths(const GitRepo& repo) {
  GitOutput output = TRY(run_git(repo, {"diff", "--cached", "--name-only", "-z"}));
  return split_nul_records(as_text(output.out.span()));
}

const std::string* first_credential_path(const std::vector<std::string>& staged) {
  auto found = std::ranges::find_if(
      staged, [](const std::string& path) { return classify_credential_path(path).has_value(); });
  return found == staged.end() ? nullptr : &*found;
}

// A git integer: digits with an optional sign and a k, m or g multiplier.
std::optional<std::int64_t> parse_git_int(std::string_view text) {
  std::int64_t factor = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k':
      case 'K':
        factor = std::int64_t{1} << 10;
        break;
      case 'm':
      case 'M':
        factor = std::int64_t{1} << 20;
        break;
      case 'g':
      case 'G':
        factor = std::int64_t{1} << 30;
        break;
      default:
        break;
    }
    if (factor != 1) text.remove_suffix(1);
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value > std::numeric_limits<std::int64_t>::max() / factor ||
      value < std::numeric_limits<std::int64_t>::min() / factor) {
    return std::nullopt;
  }
  return value * factor;
}

// The names in a directory of the repository; none when it cannot be read.
std::vector<std::string> directory_names(const std::string& path) {
  std::vector<std::string> names;
  FileOps& ops = real_file_ops();
  auto fd = ops.open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd) return names;
  auto stream = ops.fdopendir(*fd);
  if (!stream) {
    (void)ops.close(*fd);
    return names;
  }
  UniqueDir listing(*stream, ops);
  while (true) {
    auto next = ops.readdir(listing.get());
    if (!next || !*next) break;
    names.push_back(std::move((*next)->name));
  }
  return names;
}

// git's own test for an automatic gc: more packs without a ".keep" than gc.autoPackLimit, or
// more loose objects in the sample directory "objects/17" than gc.auto / 256.
bool gc_due(const GitRepo& repo, const CommitSettings& settings) {
  if (settings.gc_auto <= 0) return false;
  std::string objects = repo.path() + "/.git/objects";
  if (settings.gc_auto_pack_limit > 0) {
    std::vector<std::string> names = directory_names(objects + "/pack");
    std::int64_t packs = 0;
    for (const std::string& name : names) {
      if (!name.ends_with(".pack")) continue;
      std::string keep = name.substr(0, name.size() - 5) + ".keep";
      if (std::ranges::find(names, keep) == names.end()) ++packs;
    }
    if (packs > settings.gc_auto_pack_limit) return true;
  }
  std::int64_t limit = settings.gc_auto / 256 + (settings.gc_auto % 256 != 0 ? 1 : 0);
  std::int64_t loose = 0;
  for (const std::string& name : directory_names(objects + "/17")) {
    bool hex = std::ranges::all_of(
        name, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    // The rest of a SHA-1 or SHA-256 object name.
    if (hex && (name.size() == 38 || name.size() == 62)) ++loose;
  }
  return loose > limit;
}

// A key of the sections that shape what git stores, other than the values git init writes and
// the keys that only touch other commands.
bool changes_stored_result(std::string_view key, std::string_view value) {
  struct Allowed {
    std::string_view key;
    std::string_view value;  // empty: any
  };
  static constexpr Allowed kAllowed[] = {
      {"core.repositoryformatversion", "0"},
      {"core.bare", "false"},
      {"core.filemode", "true"},
      {"core.logallrefupdates", "true"},
      {"core.symlinks", "true"},
      {"core.ignorecase", "false"},
      {"core.autocrlf", "false"},
      {"core.editor", ""},
      {"core.pager", ""},
      {"core.excludesfile", ""},
      {"core.whitespace", ""},
      {"core.quotepath", ""},
      {"core.askpass", ""},
      {"core.sshcommand", ""},
      {"core.hookspath", ""},
      {"core.compression", ""},
      {"core.loosecompression", ""},
      {"core.abbrev", ""},
      {"core.preloadindex", ""},
  };
  bool shaping = false;
  for (std::string_view section : {"core.", "index.", "feature.", "extensions.", "author.",
                                   "committer.", "splitindex.", "fsmonitor."}) {
    shaping = shaping || key.starts_with(section);
  }
  if (!shaping) return false;
  return std::ranges::none_of(kAllowed, [&](const Allowed& allowed) {
    return key == allowed.key && (allowed.value.empty() || value == allowed.value);
  });
}

}  // namespace

CommitSettings read_commit_settings(const GitRepo& repo) {
  CommitSettings settings;
  // One run for every key; as with "config --get", the last value of a key wins. Status 1 is
  // git's answer when no key matches.
  auto ran = run_git_process(repo.runner(),
                             {"config", "-z", "--get-regexp",
                              "^(user\\.(name|email)|remote\\.origin\\..*|maintenance\\..*|gc\\."
                              "auto|gc\\.autopacklimit|commit\\..*|core\\..*|i18n\\."
                              "commitencoding|index\\..*|feature\\..*|extensions\\..*|author\\..*|"
                              "committer\\..*|splitindex\\..*|fsmonitor\\..*)$"},
                             repo.path());
  if (!ran || !(ran->success() || (ran->status.exited && ran->status.exit_code == 1))) {
    return settings;
  }
  bool origin_key = false;
  bool maintenance_key = false;
  bool unplain_key = false;
  settings.commit_keys = false;
  for (const std::string& record : split_nul_records(as_text(ran->out.span()))) {
    std::size_t newline = record.find('\n');
    std::string_view key = std::string_view(record).substr(0, newline);
    if (key.starts_with("remote.origin.")) {
      origin_key = true;
      continue;
    }
    if (key.starts_with("commit.") || key == "core.commentchar" || key == "i18n.commitencoding") {
      settings.commit_keys = true;
      continue;
    }
    std::string text = newline == std::string::npos ? "" : utf8_lossy(record.substr(newline + 1));
    if (changes_stored_result(key, text)) {
      unplain_key = true;
      continue;
    }
    if (key == "gc.auto" || key == "gc.autopacklimit") {
      std::optional<std::int64_t> value = parse_git_int(text);
      maintenance_key = maintenance_key || !value;
      (key == "gc.auto" ? settings.gc_auto : settings.gc_auto_pack_limit) = value.value_or(0);
      continue;
    }
    if (key.starts_with("maintenance.")) {
      maintenance_key = true;
      continue;
    }
    std::string value(trim_unicode_space(text));
    std::optional<std::string>* slot =
        key == "user.name" ? &settings.name : (key == "user.email" ? &settings.email : nullptr);
    if (slot == nullptr) continue;
    *slot = value.empty() ? std::nullopt : std::optional<std::string>(std::move(value));
  }
  // git also reads a remote from .git/remotes and .git/branches; a .git that is not a directory
  // points elsewhere, so nothing is ruled out.
  struct stat st {};
  FileOps& ops = real_file_ops();
  std::string git_dir = repo.path() + "/.git";
  bool plain_git_dir = ops.lstat(git_dir, st).has_value() && S_ISDIR(st.st_mode);
  bool legacy = ops.lstat(git_dir + "/remotes/origin", st).has_value() ||
                ops.lstat(git_dir + "/branches/origin", st).has_value();
  settings.origin_configured = origin_key || legacy || !plain_git_dir;
  settings.maintenance_configured = maintenance_key || !plain_git_dir;
  settings.plain_repository = !unplain_key && plain_git_dir;
  return settings;
}

CommitIdentity resolve_commit_identity(const CommitRequest& request,
                                       const CommitSettings& settings) {
  CommitIdentity identity{request.author_name.value_or(""), request.author_email.value_or("")};
  if (!request.author_name) identity.name = settings.name.value_or(std::string(kDefaultCommitName));
  if (!request.author_email) {
    identity.email = settings.email.value_or(std::string(kDefaultCommitEmail));
  }
  return identity;
}

CommitIdentity resolve_commit_identity(const GitRepo& repo, const CommitRequest& request) {
  if (request.author_name && request.author_email) {
    return {*request.author_name, *request.author_email};
  }
  return resolve_commit_identity(request, read_commit_settings(repo));
}

namespace {

// The data-safety gate, the vault's .gitignore, then the request's paths that may travel.
Result<CollectedPaths, GitError> prepare_commit(const GitRepo& repo, const CommitRequest& request) {
  if (auto gate = store::run_data_safety_gate(repo.path()); !gate) {
    return unexpected(GitError::message(gate.error().display()));
  }
  TRY(write_vault_gitignore(repo));
  return collect_paths(repo, request);
}

std::string commit_message(const CommitRequest& request) {
  return request.message.empty() ? std::string(kDefaultCommitMessage) : request.message;
}

// Loose objects stored without compression: entry files and the manifest are ciphertext, which
// never shrinks, and deflating a large manifest was most of the time of a commit. The named
// paths are all git looks at, so the threads that would preload every index entry's status only
// cost their start.
Result<void, GitError> stage_paths(const GitRepo& repo, const std::vector<std::string>& paths) {
  return run_git_on_paths(
      repo,
      {"-c", "core.looseCompression=0", "-c", "core.preloadIndex=false", "add", "-A", "-f", "--"},
      paths);
}

// git commit of the index with the request's message and identity.
Result<void, GitError> commit_index(const GitRepo& repo, const CommitRequest& request,
                                    const CommitSettings* settings) {
  CommitIdentity identity = settings != nullptr ? resolve_commit_identity(request, *settings)
                                                : resolve_commit_identity(repo, request);
  // After each commit git starts "git maintenance run --auto", a process that nearly always
  // finds nothing to do. Unless the repository sets up maintenance of its own, it is started
  // here instead, and only when git's gc thresholds are passed.
  bool own_maintenance = settings != nullptr && !settings->maintenance_configured;
  std::vector<std::string> commit = {"-c", "user.name=" + identity.name, "-c",
                                     "user.email=" + identity.email};
  if (own_maintenance) commit.insert(commit.end(), {"-c", "maintenance.auto=false"});
  commit.insert(commit.end(), {"commit", "--quiet", "-m", commit_message(request)});
  if (request.author_name && request.author_email) {
    commit.push_back("--author");
    commit.push_back(*request.author_name + " <" + *request.author_email + ">");
  }
  TRY(run_git(repo, commit));
  // As after git's own commit, a failed maintenance run fails nothing.
  if (own_maintenance && gc_due(repo, *settings)) {
    (void)run_git(repo, {"maintenance", "run", "--auto", "--quiet"});
  }
  return {};
}

// HEAD's commit and tree, read in one run.
std::optional<CommitProbe::Head> read_head(const GitRepo& repo) {
  auto ran = run_git(repo, {"rev-parse", "HEAD", "HEAD^{tree}"});
  if (!ran) return std::nullopt;
  std::string_view out = as_text(ran->out.span());
  std::size_t newline = out.find('\n');
  if (newline == std::string_view::npos || !out.ends_with('\n')) return std::nullopt;
  std::string_view commit = out.substr(0, newline);
  std::string_view tree = out.substr(newline + 1, out.size() - newline - 2);
  if (!is_git_object_id(commit) || !is_git_object_id(tree)) return std::nullopt;
  return CommitProbe::Head{std::string(commit), std::string(tree)};
}

// A merge, cherry-pick or revert in progress, whose conclusion is git commit's to make, or a
// .git that is no plain directory.
bool commit_left_to_git(const GitRepo& repo) {
  FileOps& ops = real_file_ops();
  struct stat st {};
  std::string git_dir = repo.path() + "/.git";
  if (!ops.lstat(git_dir, st) || !S_ISDIR(st.st_mode)) return true;
  for (std::string_view name :
       {"MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD", "MERGE_MSG", "SQUASH_MSG", "sequencer"}) {
    if (ops.lstat(git_dir + "/" + std::string(name), st)) return true;
  }
  return false;
}

// A one-line message that git commit's clean-up of a -m message leaves as it is.
bool message_kept_as_is(std::string_view message) {
  if (message.empty() || message.back() == ' ') return false;
  return std::ranges::none_of(message, [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// Whether the commit is the one git commit would make of the index over the probe's HEAD, so
// that it can be made without git commit.
bool commit_without_git_commit(const GitRepo& repo, const CommitRequest& request,
                               const CommitProbe& probe) {
  const CommitSettings& settings = probe.settings;
  if (!probe.head || settings.commit_keys || settings.maintenance_configured ||
      request.author_name || request.author_email) {
    return false;
  }
  return message_kept_as_is(commit_message(request)) && !commit_left_to_git(repo);
}

// The commit git commit would make of the staged index, made without git commit, which first
// reads the status of every tracked file again (most of its time in a large vault) although
// the index already holds what was staged. write-tree takes the unchanged directories from the
// index's cache tree; commit-tree writes the same identity and message over the probe's HEAD;
// update-ref moves HEAD only from that commit and logs git commit's reflog line. False where
// git commit must decide, before anything changed HEAD.
bool commit_index_directly(const GitRepo& repo, const CommitRequest& request,
                           const CommitProbe& probe) {
  const CommitSettings& settings = probe.settings;
  if (!commit_without_git_commit(repo, request, probe)) return false;
  std::string message = commit_message(request);
  auto tree = run_git(repo, {"write-tree"});
  // The same tree as HEAD's: git commit says whether that is nothing to commit.
  if (!tree || tree->trimmed_out() == probe.head->tree) return false;
  CommitIdentity identity = resolve_commit_identity(request, settings);
  std::vector<std::string> ident = {"-c", "user.name=" + identity.name, "-c",
                                    "user.email=" + identity.email};
  std::vector<std::string> make = ident;
  make.insert(make.end(),
              {"commit-tree", tree->trimmed_out(), "-p", probe.head->commit, "-m", message});
  auto made = run_git(repo, make);
  if (!made || !is_git_object_id(made->trimmed_out())) return false;
  std::vector<std::string> move = ident;
  move.insert(move.end(), {"update-ref", "-m", "commit: " + message, "HEAD", made->trimmed_out(),
                           probe.head->commit});
  if (!run_git(repo, move)) return false;
  // As after git's own commit, a failed maintenance run fails nothing.
  if (gc_due(repo, settings)) (void)run_git(repo, {"maintenance", "run", "--auto", "--quiet"});
  return true;
}

Result<bool, GitError> commit_collected(const GitRepo& repo, const CommitRequest& request,
                                        const std::vector<std::string>& paths,
                                        const CommitSettings* settings) {
  if (paths.empty()) {
    if (auto staged = TRY(find_staged_credential_path(repo))) {
      return unexpected(GitError::message(refusal(*staged)));
    }
    return false;
  }
  TRY(stage_paths(repo, paths));
  // One look at the index after staging finds a deny-listed path the user staged by hand as well
  // as one the force flag brought along from beneath a named directory; neither may reach a
  // commit.
  std::vector<std::string> staged = TRY(list_staged_paths(repo));
  if (const std::string* credential = first_credential_path(staged)) {
    (void)run_git_on_paths(repo, {"reset", "--quiet", "--"}, paths);
    return unexpected(GitError::message(refusal(*credential)));
  }
  if (staged.empty()) return false;
  TRY(commit_index(repo, request, settings));
  return true;
}

}  // namespace

CommitProbe probe_commit(const GitRepo& repo) {
  std::future<CommitSettings> settings;
  try {
    settings = std::async(std::launch::async, [&repo] { return read_commit_settings(repo); });
  } catch (const std::system_error&) {
    // No thread to spare: one after the other.
  }
  // HEAD and the staged paths from the repository's files while git reads its settings; git
  // answers where they do not tell, or where the settings make the repository another kind.
  std::optional<CommitProbe::Head> head = read_head_from_files(repo);
  std::optional<std::vector<std::string>> staged;
  if (head) staged = staged_paths_from_index(repo, head->tree);
  CommitSettings read = settings.valid() ? settings.get() : read_commit_settings(repo);
  if (!read.plain_repository) {
    head.reset();
    staged.reset();
  }
  std::future<Result<std::vector<std::string>, GitError>> listed;
  if (!staged) {
    try {
      listed = std::async(std::launch::async, [&repo] { return list_staged_paths(repo); });
    } catch (const std::system_error&) {
      // Listed below.
    }
  }
  if (!head) head = read_head(repo);
  using Paths = Result<std::vector<std::string>, GitError>;
  Paths paths = staged ? Paths(std::move(*staged))
                       : (listed.valid() ? listed.get() : list_staged_paths(repo));
  return CommitProbe{std::move(read), std::move(paths), std::move(head)};
}

Result<bool, GitError> commit_vault_paths(const GitRepo& repo, const CommitRequest& request,
                                          const CommitSettings* settings) {
  CollectedPaths collected = TRY(prepare_commit(repo, request));
  return commit_collected(repo, request, collected.paths, settings);
}

Result<bool, GitError> commit_vault_files(const GitRepo& repo, const CommitRequest& request,
                                          const CommitProbe& probe) {
  CollectedPaths collected = TRY(prepare_commit(repo, request));
  if (collected.directory || collected.paths.empty() || !probe.staged) {
    return commit_collected(repo, request, collected.paths, &probe.settings);
  }
  if (const std::string* credential = first_credential_path(*probe.staged)) {
    return unexpected(GitError::message(refusal(*credential)));
  }
  DirectCommitOutcome direct = DirectCommitOutcome::kLeftToGit;
  if (commit_without_git_commit(repo, request, probe)) {
    direct = commit_files_directly(repo, collected.paths, probe,
                                   resolve_commit_identity(request, probe.settings),
                                   commit_message(request), std::time(nullptr));
  }
  if (direct == DirectCommitOutcome::kMade) {
    // As after git's own commit, a failed maintenance run fails nothing.
    if (gc_due(repo, probe.settings)) {
      (void)run_git(repo, {"maintenance", "run", "--auto", "--quiet"});
    }
    return true;
  }
  if (direct == DirectCommitOutcome::kLeftToGit) TRY(stage_paths(repo, collected.paths));
  if (direct != DirectCommitOutcome::kSameTree && commit_index_directly(repo, request, probe)) {
    return true;
  }
  auto committed = commit_index(repo, request, &probe.settings);
  if (committed) return true;
  // git commit also fails when the index holds nothing HEAD lacks, which is no failure here.
  if (auto staged = list_staged_paths(repo); staged && staged->empty()) return false;
  return unexpected(std::move(committed).error());
}

Result<std::optional<CommitRecord>, GitError> commit_vault_changes(const GitRepo& repo,
                                                                   const CommitRequest& request) {
  using Commit = std::optional<CommitRecord>;
  if (!TRY(commit_vault_paths(repo, request))) return Commit();
  std::vector<CommitRecord> log = TRY(git_log_commits(repo, std::nullopt, 1));
  if (log.empty()) return Commit();
  return Commit(std::move(log.front()));
}

Result<store::VaultLock, std::string> lock_vault_for_pull(std::string_view vault_dir) {
  auto locked = store::acquire_vault_lock_at(vault_dir);
  if (!locked) return unexpected("cannot lock the vault for the pull: " + locked.error().display());
  return std::move(locked->second);
}

}  // namespace quillbox::sync
