#include "sync/git/repo_guards.hpp"

#include <algorithm>

#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "core/config_secrets.hpp"
#include "store/vault/data_safety_gate.hpp"
#include "sync/credential_paths.hpp"
#include "sync/git/git_text.hpp"
#include "sync/git/remote_url.hpp"
#include "sync/git/vault_commit.hpp"
#include "sync/git/vault_git_files.hpp"

namespace quillbox::sync {

namespace {

std::string short_hash(std::string_view hash, std::size_t length) {
  return std::string(hash.substr(0, std::min(length, hash.size())));
}

std::vector<std::string_view> nul_split_keep_empty(std::string_view bytes) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t end = bytes.find('\0', start);
    pieces.push_back(bytes.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

// The keys of the version of a configuration file at commit:path, with the placeholders of a
// version that cannot be read or analysed.
std::vector<std::string> secret_keys_at(const GitRepo& repo, std::string_view commit,
                                        std::string_view path) {
  auto shown = git_show_file(repo, commit, path);
  if (!shown) return {"<unreadable>"};
  auto keys = config_plaintext_secret_keys(as_text(shown->out.span()));
  if (!keys) return {"<unanalysable>"};
  return std::move(*keys);
}

// Reads "log --name-only -z --format=%x00%H" output: commit IDs, each followed by its paths.
std::vector<CredentialFinding> read_history(const GitRepo& repo, std::string_view output) {
  std::vector<CredentialFinding> findings;
  std::string commit;
  bool expect_commit = true;
  for (std::string_view piece : nul_split_keep_empty(output)) {
    if (expect_commit) {
      std::string text = utf8_lossy(piece);
      std::string_view id = trim_unicode_space(text);
      if (is_git_object_id(id)) {
        commit = std::string(id);
        expect_commit = false;
      }
      continue;
    }
    if (piece.empty()) {
      expect_commit = true;
      continue;
    }
    std::size_t skip = piece.find_first_not_of("\r\n");
    if (skip == std::string_view::npos) continue;
    std::string path = utf8_lossy(piece.substr(skip));
    auto cls = classify_credential_path(path);
    if (!cls) continue;
    CredentialFinding finding{commit, path, {}};
    if (*cls == CredentialPathClass::kConfigFile) {
      finding.secret_keys = secret_keys_at(repo, commit, path);
      if (finding.secret_keys.empty()) continue;
    }
    findings.push_back(std::move(finding));
  }
  return findings;
}

Result<std::vector<CredentialFinding>, GitError> scan_log(const GitRepo& repo,
                                                          std::string selection) {
  // Deletions are left out: the commit that stops tracking a deny-listed file does not carry
  // it, and counting it would block every later push.
  GitOutput output = TRY(run_git(repo, {"log", "--no-renames", "--name-only", "--diff-filter=d",
                                        "-z", "--format=%x00%H", std::move(selection)}));
  return read_history(repo, as_text(output.out.span()));
}

}  // namespace

std::optional<std::vector<std::string>> config_plaintext_secret_keys(std::string_view bytes) {
  auto keys = core::list_plaintext_secret_keys(bytes);
  if (!keys) return std::nullopt;
  std::vector<std::string> sorted = std::move(*keys);
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  return sorted;
}

std::string describe_credential_finding(const CredentialFinding& finding) {
  std::string commit = short_hash(finding.commit, 9);
  if (!finding.secret_keys.empty()) {
    std::string keys;
    for (const std::string& key : finding.secret_keys) {
      if (!keys.empty()) keys += ", ";
      keys += key;
    }
    return finding.path + " holds a secret-bearing value (" + keys + ") in commit " + commit +
           "; rotate the value and remove the path from history";
  }
  return finding.path + " is a deny-list path (commit " + commit +
         "); remove it from history and rotate any value it carried";
}

std::string format_push_blocked_finding(const CredentialFinding& finding) {
  return "push blocked: " + describe_credential_finding(finding);
}

Result<std::vector<std::string>, GitError> list_staged_credential_paths(const GitRepo& repo) {
  GitOutput output = TRY(run_git(repo, {"diff", "--cached", "--name-only", "-z"}));
  std::vector<std::string> staged;
  for (std::string& path : split_nul_records(as_text(output.out.span()))) {
    if (classify_credential_path(path)) staged.push_back(std::move(path));
  }
  return staged;
}

Result<std::optional<std::string>, GitError> find_staged_credential_path(const GitRepo& repo) {
  std::vector<std::string> staged = TRY(list_staged_credential_paths(repo));
  if (staged.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(staged.front()));
}

Result<std::vector<CredentialFinding>, GitError> scan_history_for_credential_paths(
    const GitRepo& repo, std::uint32_t limit) {
  if (!run_git(repo, {"rev-parse", "HEAD"})) return std::vector<CredentialFinding>();
  return scan_log(repo, "-" + std::to_string(limit));
}

Result<std::vector<CredentialFinding>, GitError> scan_range_for_credential_paths(
    const GitRepo& repo, std::string_view range) {
  return scan_log(repo, std::string(range));
}

Result<std::vector<CredentialFinding>, GitError> scan_push_range_for_credential_paths(
    const GitRepo& repo, std::string_view remote) {
  std::string range = "HEAD";
  auto upstream =
      run_git(repo, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"});
  if (upstream && !upstream->trimmed_out().empty()) {
    range = upstream->trimmed_out() + "..HEAD";
  } else if (auto branch = current_branch(repo)) {
    std::string tracking = std::string(remote) + "/" + *branch;
    if (run_git(repo, {"rev-parse", "--verify", "--quiet", tracking})) range = tracking + "..HEAD";
  }
  return scan_range_for_credential_paths(repo, range);
}

Result<std::optional<std::string>, GitError> check_push_scope(const GitRepo& repo,
                                                              std::string_view remote) {
  using Objection = std::optional<std::string>;
  std::optional<std::string> url = TRY(git_remote_get_url(repo, remote));
  if (url) {
    if (auto host = remote_url_password_host(*url)) {
      return Objection("push blocked: the remote URL stores a password in its userinfo (host " +
                       (host->empty() ? std::string("<none>") : *host) +
                       "); remove it with 'git remote set-url' and use an SSH key or the git "
                       "credential helper");
    }
  }
  if (auto staged = TRY(find_staged_credential_path(repo))) {
    return Objection("push blocked: " + *staged +
                     " is a deny-list path in the index; unstage it with 'git restore --staged " +
                     *staged + "'");
  }
  std::vector<CredentialFinding> findings = TRY(scan_push_range_for_credential_paths(repo, remote));
  if (!findings.empty()) return Objection(format_push_blocked_finding(findings.front()));
  return Objection();
}

Result<std::optional<std::string>, GitError> check_incoming_credential_paths(
    const GitRepo& repo, std::string_view revision) {
  using Objection = std::optional<std::string>;
  std::string rev(revision);
  if (!run_git(repo, {"rev-parse", "--verify", "--quiet", rev})) return Objection();
  GitOutput listing;
  if (run_git(repo, {"rev-parse", "HEAD"})) {
    listing = TRY(run_git(repo, {"diff", "--name-only", "-z", "HEAD..." + rev}));
  } else {
    listing = TRY(run_git(repo, {"ls-tree", "-r", "--name-only", "-z", rev}));
  }
  for (const std::string& path : split_nul_records(as_text(listing.out.span()))) {
    auto cls = classify_credential_path(path);
    if (!cls || !git_object_exists(repo, rev, path)) continue;
    bool objects = false;
    switch (*cls) {
      case CredentialPathClass::kConfigPreMigration:
      case CredentialPathClass::kToken:
      case CredentialPathClass::kIdentityVariant:
      case CredentialPathClass::kConflictCopy:
      case CredentialPathClass::kServerSecret:
        objects = true;
        break;
      case CredentialPathClass::kConfigFile:
        objects = !secret_keys_at(repo, rev, path).empty();
        break;
      default:
        break;
    }
    if (objects) {
      return Objection("pull blocked: " + path +
                       " would be written into the vault and is a deny-list path; the local copy "
                       "was kept, nothing was written");
    }
  }
  return Objection();
}

Result<UntrackReport, GitError> untrack_credential_paths(const GitRepo& repo) {
  if (auto gate = store::run_data_safety_gate(repo.path()); !gate) {
    return unexpected(GitError::message(gate.error().display()));
  }
  TRY(write_vault_gitignore(repo));
  std::vector<std::string> tracked = TRY(git_ls_files(repo));
  std::vector<std::string> kept;
  for (std::string& path : tracked) {
    if (classify_credential_path(path)) kept.push_back(std::move(path));
  }
  if (kept.empty()) return UntrackReport{};
  GitOutput staged = TRY(run_git(repo, {"diff", "--cached", "--name-only", "-z"}));
  for (const std::string& path : split_nul_records(as_text(staged.out.span()))) {
    if (std::find(kept.begin(), kept.end(), path) == kept.end()) {
      return unexpected(GitError::message("refusing to migrate: " + path +
                                          " is staged; commit or unstage it first"));
    }
  }
  std::vector<std::string> rm = {"rm", "--cached", "--force", "--quiet", "--"};
  rm.insert(rm.end(), kept.begin(), kept.end());
  TRY(run_git(repo, rm));
  CommitIdentity identity = resolve_commit_identity(repo, CommitRequest{});
  TRY(run_git(repo, {"-c", "user.name=" + identity.name, "-c", "user.email=" + identity.email,
                     "commit", "--quiet", "-m", "Untrack credential-path files"}));
  std::vector<CommitRecord> log = TRY(git_log_commits(repo, std::nullopt, 1));
  UntrackReport report{std::move(kept), std::nullopt};
  if (!log.empty()) report.commit = std::move(log.front());
  return report;
}

}  // namespace quillbox::sync
