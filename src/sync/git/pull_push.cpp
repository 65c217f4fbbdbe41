#include "sync/git/pull_push.hpp"

#include <sys/stat.h>

#include <limits>
#include <set>

#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "store/manifest/manifest.hpp"
#include "store/vault/data_safety_gate.hpp"
#include "sync/git/conflict_copies.hpp"
#include "sync/git/device_identity.hpp"
#include "sync/git/git_repo.hpp"
#include "sync/git/git_text.hpp"
#include "sync/git/merge_resolution.hpp"
#include "sync/git/repo_guards.hpp"
#include "sync/git/vault_commit.hpp"
#include "sync/git/vault_git_files.hpp"

namespace quillbox::sync {

namespace {

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

bool output_says_up_to_date(const GitOutput& output) {
  for (const SecretBytes* stream : {&output.out, &output.err}) {
    std::string text = utf8_lossy(as_text(stream->span()));
    if (text.find("Everything up-to-date") != std::string::npos ||
        text.find("Already up to date") != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool output_contains(const GitOutput& output, std::string_view word) {
  return as_text(output.out.span()).find(word) != std::string_view::npos ||
         as_text(output.err.span()).find(word) != std::string_view::npos;
}

std::string vault_file(const GitRepo& repo, std::string_view rel) {
  std::string path = repo.path();
  if (!path.empty() && path.back() != '/') path += '/';
  return path + std::string(rel);
}

std::optional<std::string> gate_refusal(const GitRepo& repo) {
  auto gate = store::run_data_safety_gate(repo.path());
  if (gate) return std::nullopt;
  return gate.error().display();
}

// The snapshot's, else the local head's, version of a path; nothing when the path is to be
// skipped.
std::optional<std::string> local_version(const GitRepo& repo, const std::string& path,
                                         const std::string& local_head,
                                         const LocalSnapshot& snapshot) {
  auto found = snapshot.find(path);
  if (found != snapshot.end()) return found->second;
  auto shown = git_show_file(repo, local_head, path);
  if (!shown) return std::nullopt;
  return std::string(as_text(shown->out.span()));
}

// Whether both the local head and the fetched commit changed the manifest since they parted, so
// that the merge will stop on it.
bool both_sides_changed_manifest(const GitRepo& repo, const std::string& local_head,
                                 const std::string& commit) {
  auto base = run_git(repo, {"merge-base", local_head, commit});
  if (!base) return false;
  std::string from = base->trimmed_out();
  auto changed = [&](const std::string& to) {
    auto diff = run_git(
        repo, {"diff", "--name-only", from, to, "--", std::string(store::kManifestFileName)});
    return diff && !diff->trimmed_out().empty();
  };
  return changed(local_head) && changed(commit);
}

// Settles and commits a merge that stopped on files the vault can settle; nothing when it
// cannot, and the caller then undoes the merge. A failed rebuild of the manifest is told in why.
std::optional<SettledMerge> settle_merge(const GitRepo& repo, const ManifestRebuild& rebuild,
                                         std::optional<std::string>& why) {
  auto paths = unmerged_paths(repo);
  if (!paths || !can_settle(*paths)) return std::nullopt;
  std::string device = read_device_id(repo.path(), *repo.runner().env);
  auto settled = settle_merge_conflicts(repo, *paths, device);
  if (!settled) return std::nullopt;
  if (settled->manifest) {
    if (!rebuild) return std::nullopt;
    if (auto rebuilt = rebuild(); !rebuilt) {
      why = "cannot rebuild the manifest for the merge: " + rebuilt.error();
      return std::nullopt;
    }
    if (!run_git(repo, {"add", "--", std::string(store::kManifestFileName)})) return std::nullopt;
  }
  if (!finish_merge(repo)) return std::nullopt;
  return std::move(*settled);
}

}  // namespace

PushOutcome push_vault(const GitRepo& repo, std::string_view remote) {
  PushOutcome outcome;
  auto url = git_remote_get_url(repo, remote);
  if (!url || !*url) {
    outcome.message = "no '" + std::string(remote) + "' remote configured";
    outcome.up_to_date = true;
    outcome.no_remote = true;
    return outcome;
  }
  outcome.remote_url = **url;
  if (auto refusal = gate_refusal(repo)) {
    outcome.message = std::move(refusal);
    return outcome;
  }
  auto scope = check_push_scope(repo, remote);
  if (!scope) {
    outcome.message = "push blocked: cannot inspect the push scope: " + scope.error().display();
    return outcome;
  }
  if (*scope) {
    outcome.message = std::move(*scope);
    return outcome;
  }
  auto pushed = run_git(repo, {"push", "--set-upstream", std::string(remote), "HEAD"});
  if (!pushed) {
    outcome.message = classify_push_error(pushed.error());
    return outcome;
  }
  outcome.pushed = true;
  outcome.up_to_date = output_says_up_to_date(*pushed);
  return outcome;
}

Result<LocalSnapshot, GitError> snapshot_local_changes(const GitRepo& repo) {
  LocalSnapshot snapshot;
  for (const StatusEntry& entry : TRY(git_status_entries(repo))) {
    if (entry.index_status == '?') continue;
    if (entry.index_status == ' ' && entry.worktree_status == ' ') continue;
    if (!is_conflict_candidate(entry.path)) continue;
    TRY(check_conflict_path_ancestors(repo.path(), entry.path));
    auto read = read_file_bounded(vault_file(repo, entry.path), kNoLimit);
    if (!read) return unexpected(GitError::invalid_output(read.error().text()));
    snapshot[entry.path] = std::move(*read);
  }
  return snapshot;
}

Result<void, GitError> preserve_conflicting_local_changes(
    const GitRepo& repo, std::string_view remote_commit,
    const std::optional<std::string>& local_head, const LocalSnapshot& snapshot) {
  if (!local_head) return {};
  GitOutput merge_base =
      TRY(run_git(repo, {"merge-base", *local_head, std::string(remote_commit)}));
  std::string_view base_text = TRY(require_utf8(as_text(merge_base.out.span())));
  std::string base(trim_unicode_space(base_text));
  if (base.empty()) return {};
  std::string device = read_device_id(repo.path(), *repo.runner().env);
  std::vector<std::string> changed = TRY(git_diff_names(repo, base, remote_commit));
  for (const std::string& path : changed) {
    if (!is_conflict_candidate(path)) continue;
    std::optional<std::string> local = local_version(repo, path, *local_head, snapshot);
    if (!local) continue;
    auto base_version = git_show_file(repo, base, path);
    if (base_version && as_text(base_version->out.span()) == *local) continue;
    TRY(write_conflict_copy(repo.path(), conflict_copy_path(path, device), *local));
  }
  return {};
}

PullOutcome pull_vault(const GitRepo& repo, std::string_view remote,
                       const PrepareManifestRebuild& prepare) {
  PullOutcome outcome;
  auto url = git_remote_get_url(repo, remote);
  if (!url || !*url) {
    outcome.no_remote = true;
    return outcome;
  }
  outcome.remote_url = **url;
  auto fail = [&](std::string message) {
    outcome.message = std::move(message);
    return outcome;
  };
  auto fail_remote = [&](const GitError& error) {
    outcome.offline = is_network_failure_text(error.display());
    return fail(classify_pull_error(error));
  };
  if (auto refusal = gate_refusal(repo)) return fail(std::move(*refusal));
  std::optional<std::string> branch = current_branch(repo);
  if (!branch) return fail("pull failed: not currently on a branch");

  std::string merge_ref = "refs/heads/" + *branch;
  if (git_config_get(repo, "branch." + *branch + ".remote") == std::string(remote)) {
    auto configured = git_config_get(repo, "branch." + *branch + ".merge");
    if (configured && configured->size() >= 11 && configured->starts_with("refs/heads/")) {
      merge_ref = *configured;
    }
  }
  std::string tracking = "refs/remotes/" + std::string(remote) + "/" +
                         merge_ref.substr(std::string("refs/heads/").size());
  std::string refspec = "+" + merge_ref + ":" + tracking;
  if (auto fetched =
          run_git(repo, {"fetch", "--no-recurse-submodules", "--", std::string(remote), refspec});
      !fetched) {
    return fail_remote(fetched.error());
  }
  auto resolved = run_git(repo, {"rev-parse", "--verify", tracking + "^{commit}"});
  if (!resolved) return fail_remote(resolved.error());
  std::string commit = resolved->trimmed_out();

  ManifestRebuild rebuild;
  if (prepare) {
    if (auto head = head_commit(repo); head && both_sides_changed_manifest(repo, *head, commit)) {
      auto prepared = prepare();
      if (!prepared) return fail("cannot rebuild the manifest for the merge: " + prepared.error());
      rebuild = std::move(*prepared);
    }
  }

  auto lock = lock_vault_for_pull(repo.path());
  if (!lock) return fail(lock.error());
  if (current_branch(repo) != branch)
    return fail("pull failed: current branch changed during fetch");
  auto incoming = check_incoming_credential_paths(repo, commit);
  if (!incoming) return fail_remote(incoming.error());
  if (*incoming) return fail(std::move(**incoming));

  std::optional<std::string> local_head;
  if (auto head = head_commit(repo)) local_head = std::move(*head);
  bool merging_before = merge_in_progress(repo.path());
  auto snapshot = snapshot_local_changes(repo);
  if (!snapshot) {
    return fail("cannot snapshot local files before pull: " + snapshot.error().display());
  }

  std::vector<std::string> merge = {"-c", "submodule.recurse=false", "merge", "--no-edit"};
  std::optional<std::string> fast_forward = git_config_get(repo, "pull.ff");
  if (fast_forward == "true") merge.push_back("--ff");
  if (fast_forward == "only") merge.push_back("--ff-only");
  if (fast_forward == "false") merge.push_back("--no-ff");
  merge.push_back("--");
  merge.push_back(commit);
  std::optional<std::string> identity = read_identity_file(repo);
  auto aside = set_aside_untracked(repo, commit);
  if (!aside) return fail(aside.error().display());
  auto keep_identity = [&]() {
    if (auto given = give_back_aside(repo, *aside, true); !given) {
      return fail(given.error().display());
    }
    if (auto restored = restore_identity_after_pull(repo, identity); !restored) {
      return fail(restored.error().display());
    }
    return outcome;
  };
  auto merged = run_git(repo, merge);
  if (merged) {
    outcome.pulled = true;
    std::optional<std::string> now;
    if (auto head = head_commit(repo)) now = std::move(*head);
    outcome.updated = now != local_head || output_contains(*merged, "files changed");
    return keep_identity();
  }
  if (is_up_to_date_error(merged.error())) {
    outcome.pulled = true;
    return keep_identity();
  }
  bool left_in_progress = merging_before;
  if (!merging_before && merge_in_progress(repo.path())) {
    std::optional<std::string> why;
    if (auto settled = settle_merge(repo, rebuild, why)) {
      outcome.pulled = true;
      outcome.updated = true;
      outcome.conflict_copies = std::move(settled->copies);
      return keep_identity();
    }
    left_in_progress = !run_git(repo, {"merge", "--abort"}) || merge_in_progress(repo.path());
    if (why) {
      (void)give_back_aside(repo, *aside, false);
      return fail(std::move(*why));
    }
  }
  (void)give_back_aside(repo, *aside, false);
  std::string text = merged.error().display();
  if (!is_network_failure_text(text) && !is_auth_failure_text(text) && !left_in_progress) {
    (void)preserve_conflicting_local_changes(repo, commit, local_head, *snapshot);
  }
  return fail_remote(merged.error());
}

PullOutcome force_pull_vault(const GitRepo& repo, std::string_view remote) {
  PullOutcome outcome;
  auto url = git_remote_get_url(repo, remote);
  if (!url || !*url) {
    outcome.no_remote = true;
    return outcome;
  }
  outcome.remote_url = **url;
  auto fail = [&](std::string message) {
    outcome.message = std::move(message);
    return outcome;
  };
  auto fail_remote = [&](const GitError& error) {
    outcome.offline = is_network_failure_text(error.display());
    return fail(classify_pull_error(error));
  };
  if (auto refusal = gate_refusal(repo)) return fail(std::move(*refusal));
  std::optional<std::string> head_before;
  if (auto head = head_commit(repo)) head_before = std::move(*head);
  auto status = git_status_entries(repo);
  if (!status)
    return fail("cannot inspect worktree before force pull: " + status.error().display());
  if (auto fetched = run_git(repo, {"fetch", std::string(remote)}); !fetched) {
    return fail_remote(fetched.error());
  }
  auto branch = run_git(repo, {"symbolic-ref", "--short", "HEAD"});
  if (!branch) return fail("could not resolve local branch: " + branch.error().display());
  std::string branch_name = branch->trimmed_out();
  if (branch_name.empty()) return fail("could not resolve local branch");
  std::string target = std::string(remote) + "/" + branch_name;

  auto incoming = check_incoming_credential_paths(repo, target);
  if (!incoming) return fail_remote(incoming.error());
  if (*incoming) return fail(std::move(**incoming));
  auto lock = lock_vault_for_pull(repo.path());
  if (!lock) return fail(lock.error());

  std::set<std::string> changed;
  for (const StatusEntry& entry : *status) changed.insert(entry.path);
  if (head_before) {
    auto diff = git_diff_names(repo, "HEAD", target);
    if (!diff) return fail("cannot inspect force-pull changes: " + diff.error().display());
    changed.insert(diff->begin(), diff->end());
  }
  struct stat st {};
  if (git_object_exists(repo, target, "config.yaml") &&
      real_file_ops().stat(vault_file(repo, "config.yaml"), st)) {
    changed.insert("config.yaml");
  }

  std::string device = read_device_id(repo.path(), *repo.runner().env);
  std::vector<std::pair<std::string, std::string>> kept;
  for (const std::string& path : changed) {
    if (!is_conflict_candidate(path)) continue;
    auto unreadable = [&](const std::string& why) {
      return fail("cannot read local force-pull change " + path + ": " + why);
    };
    if (auto checked = check_conflict_path_ancestors(repo.path(), path); !checked) {
      return unreadable(checked.error().display());
    }
    auto local = read_file_bounded(vault_file(repo, path), kNoLimit);
    if (!local) return unreadable(local.error().text());
    if (!*local) continue;
    auto theirs = git_show_file(repo, target, path);
    if (theirs && as_text(theirs->out.span()) == **local) continue;
    kept.emplace_back(path, std::move(**local));
  }
  for (const auto& [path, content] : kept) {
    std::string copy = conflict_copy_path(path, device);
    auto tracked = remote_tracks_conflict_path(repo, target, copy);
    if (!tracked) return fail("cannot inspect remote conflict path: " + tracked.error().display());
    if (*tracked) return fail("cannot preserve local changes: remote already tracks " + copy);
    if (auto written = write_conflict_copy(repo.path(), copy, content); !written) {
      return fail("could not preserve local changes before force reset: " +
                  written.error().display());
    }
  }
  if (auto reset = run_git(repo, {"reset", "--hard", target}); !reset) {
    return fail("force reset failed: " + reset.error().display());
  }
  outcome.pulled = true;
  std::optional<std::string> head_after;
  if (auto head = head_commit(repo)) head_after = std::move(*head);
  outcome.updated = head_before != head_after;
  return outcome;
}

}  // namespace quillbox::sync
