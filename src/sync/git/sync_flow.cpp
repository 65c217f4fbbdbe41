#include "sync/git/sync_flow.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/file_ops.hpp"
#include "base/utf8.hpp"
#include "crypto/age/identities.hpp"
#include "sync/git/git_text.hpp"
#include "sync/git/merge_resolution.hpp"
#include "sync/git/pull_push.hpp"
#include "sync/git/repo_guards.hpp"
#include "sync/git/vault_git_files.hpp"

namespace quillbox::sync {

namespace {

constexpr std::uint32_t kHistoryScanDepth = 500;

// A copy holds this device's version of a file that changed on both sides; the synced version
// is in place. The copy is an entry file like any other, so putting it back is a move.
std::string conflict_hint(std::string_view vault_dir) {
  return "Each copy holds this device's version; the synced version is in place. To keep the "
         "synced version, delete the copy. To keep a copy's version, move it back over its file "
         "(.quarantine/entries/x.conflict-{device}.age to entries/x.age), run 'quillbox verify "
         "--rebuild' and commit with 'git -C " +
         std::string(vault_dir) + " commit -am \"Keep my version\"'.\n";
}

std::string first_chars(std::string_view text, std::size_t count) {
  // Hashes and dates are ASCII; a cut inside a character cannot happen for them.
  return std::string(text.substr(0, std::min(count, text.size())));
}

bool is_conflict_copy_name(std::string_view name) {
  std::size_t at = name.find(".conflict");
  return at != std::string_view::npos && at != 0 && !name.starts_with("config.conflict");
}

// The recipients travel with the vault, so whoever can push to the remote can add one: a key
// that arrives is shown, since every entry written from now on is also sealed to it.
std::string new_recipients_warning(const std::vector<std::string>& before,
                                   const std::vector<std::string>& after) {
  std::string listed;
  std::size_t count = 0;
  for (const std::string& key : after) {
    if (std::ranges::find(before, key) != before.end()) continue;
    ++count;
    listed += "  " + crypto::recipient_fingerprint(key) + "\n";
  }
  if (count == 0) return {};
  return "Warning: the pull added " + std::to_string(count) +
         " recipient(s) to recipients.txt; entries written from now on are also encrypted to "
         "them (check with 'quillbox device list'):\n" +
         listed;
}

}  // namespace

void collect_conflict_files(const std::string& dir, const std::string& prefix,
                            std::vector<std::string>& found) {
  FileOps& ops = real_file_ops();
  auto fd = ops.open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd) return;
  auto stream = ops.fdopendir(*fd);
  if (!stream) {
    (void)ops.close(*fd);
    return;
  }
  UniqueDir listing(*stream, ops);
  while (true) {
    auto next = ops.readdir(listing.get());
    if (!next) break;
    if (!*next) break;
    const DirEntry& entry = **next;
    if (entry.name == "." || entry.name == "..") continue;
    std::string path = dir + "/" + entry.name;
    std::string relative = prefix + "/" + utf8_lossy(entry.name);
    unsigned char type = entry.type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (!ops.lstat(path, st)) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_DIR) {
      collect_conflict_files(path, relative, found);
    } else if (is_conflict_copy_name(entry.name)) {
      found.push_back(std::move(relative));
    }
  }
  std::sort(found.begin(), found.end());
}

std::string format_conflict_report(std::string_view vault_dir) {
  std::vector<std::string> found;
  collect_conflict_files(std::string(vault_dir) + "/.quarantine", ".quarantine", found);
  std::sort(found.begin(), found.end());
  if (found.empty()) return {};
  std::string text = "Warning: " + std::to_string(found.size()) + " conflict file(s) created:\n";
  for (const std::string& path : found) text += "  " + path + "\n";
  text += conflict_hint(vault_dir);
  return text;
}

std::string format_git_log(const std::vector<CommitRecord>& commits) {
  std::string text;
  for (const CommitRecord& commit : commits) {
    std::string_view subject = commit.subject;
    while (!subject.empty() && std::isspace(static_cast<unsigned char>(subject.back()))) {
      subject.remove_suffix(1);
    }
    text += first_chars(commit.hash, 7) + "  " + first_chars(commit.date, 10) + "  " +
            std::string(subject) + "\n";
    text += "  Author: " + commit.author + "\n";
  }
  return text;
}

std::string wrap_git_log_error(const GitError& error) {
  return "cannot get log: " + error.display();
}

CommandText run_vault_sync(const GitRepo& repo, const SyncOptions& options,
                           const SessionClock& clock) {
  CommandText text;
  std::vector<std::string> recipients = listed_recipients(repo.path());
  PullOutcome pulled = options.force ? force_pull_vault(repo, "origin")
                                     : pull_vault(repo, "origin", options.prepare);
  if (pulled.no_remote) {
    if (!options.quiet) text.out += "No remote configured. Skipping sync.\n";
    return text;
  }
  if (pulled.message) {
    if (pulled.offline) {
      if (!options.quiet) text.out += "Warning: could not reach remote \u2014 offline\n";
    } else {
      text.error = "sync failed: " + *pulled.message;
    }
    return text;
  }
  if (auto marked = write_last_sync_marker(repo, clock); !marked && !options.quiet) {
    text.err += "Warning: could not record sync time: " + marked.error().display() + "\n";
  }
  if (options.quiet) {
    if (options.push) (void)push_vault(repo, "origin");
    return text;
  }
  text.out += pulled.updated ? "Pulled from remote\n" : "Already up to date\n";
  if (options.push) {
    PushOutcome pushed = push_vault(repo, "origin");
    if (pushed.pushed) {
      text.out += "Pushed to remote\n";
    } else {
      text.out += "Push skipped or failed\n";
      if (pushed.message) text.err += "Warning: " + *pushed.message + "\n";
    }
  }
  text.err += new_recipients_warning(recipients, listed_recipients(repo.path()));
  text.err += format_conflict_report(repo.path());
  return text;
}

CommandText run_sync_migrate_config(const GitRepo& repo, bool quiet) {
  CommandText text;
  auto report = untrack_credential_paths(repo);
  if (!report) {
    text.error = "migrate config: " + report.error().display();
    return text;
  }
  if (report->untracked.empty()) {
    if (!quiet) text.out += "No tracked credential-path files.\n";
    return text;
  }
  if (quiet) {
    (void)scan_history_for_credential_paths(repo, kHistoryScanDepth);
    return text;
  }
  for (const std::string& path : report->untracked) {
    text.out += "Untracked: " + path + " (file kept)\n";
  }
  if (report->commit) {
    text.out +=
        "Commit: " + first_chars(report->commit->hash, 9) + " " + report->commit->subject + "\n";
  }
  auto findings = scan_history_for_credential_paths(repo, kHistoryScanDepth);
  if (!findings) {
    text.err += "Warning: could not inspect history: " + findings.error().display() + "\n";
  } else if (!findings->empty()) {
    text.err += "Warning: " + std::to_string(findings->size()) +
                " commit(s) still carry credential-path files; rotate the exposed values and see "
                "'quillbox doctor'\n";
  }
  return text;
}

CommandText run_git_action(std::string_view vault_dir, std::string_view action,
                           std::optional<std::string_view> path, bool quiet,
                           const GitRunner& runner, const PrepareManifestRebuild& prepare) {
  CommandText text;
  if (action == "push" || action == "pull") {
    // Without a repository or an "origin" remote nothing is exchanged, and saying it was would
    // let a user believe the vault is backed up.
    auto repo = open_git_repo(vault_dir, runner);
    std::optional<std::string> message;
    bool ok = true;
    bool no_remote = !repo;
    if (repo) {
      if (action == "push") {
        PushOutcome pushed = push_vault(*repo, "origin");
        message = pushed.message;
        no_remote = pushed.no_remote;
        ok = !message || pushed.up_to_date;
      } else {
        PullOutcome pulled = pull_vault(*repo, "origin", prepare);
        message = pulled.message;
        no_remote = pulled.no_remote;
        ok = !message || pulled.no_remote;
      }
    }
    if (no_remote) {
      text.error = std::string(action) +
                   " failed: no 'origin' remote configured (add one with 'quillbox remote init')";
    } else if (!ok) {
      text.error = std::string(action) + " failed: " + *message;
    } else if (!quiet) {
      text.out += action == "push" ? "Pushed to remote\n" : "Pulled from remote\n";
    }
    return text;
  }
  if (action == "log") {
    std::vector<CommitRecord> commits;
    if (auto repo = open_git_repo(vault_dir, runner)) {
      auto log = git_log_commits(*repo, path, 0);
      if (!log) {
        text.error = wrap_git_log_error(log.error());
        return text;
      }
      commits = std::move(*log);
    }
    if (!quiet) text.out += format_git_log(commits);
    return text;
  }
  text.error = "unknown action: " + std::string(action) + " (use push, pull, or log)";
  return text;
}

}  // namespace quillbox::sync
