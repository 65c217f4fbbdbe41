#include "sync/git/git_repo.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <span>
#include <string>
#include <vector>

#include "base/file_ops.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "store/vault/data_safety_gate.hpp"
#include "store/vault/generation_marker.hpp"
#include "sync/git/git_text.hpp"

namespace quillbox::sync {

namespace {

std::string join(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

bool entry_exists(const std::string& path) {
  struct stat st {};
  return real_file_ops().lstat(path, st).has_value();
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return real_file_ops().stat(path, st).has_value() && S_ISDIR(st.st_mode);
}

}  // namespace

bool escapes_working_tree(std::string_view path) {
  if (path.starts_with('/')) return true;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

namespace {

// "mkdir -p" with mode 0777 before the umask, as repository creation always did.
Result<void, IoError> create_directories(const std::string& path) {
  if (is_directory(path)) return {};
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    std::string prefix = path.substr(0, pos);
    if (prefix.empty()) continue;
    auto made = real_file_ops().mkdir(prefix, 0777);
    if (!made && made.error().code != EEXIST) return unexpected(IoError::from(made.error()));
  }
  return {};
}

// A spawn failure is also reported under the step's operation name.
struct GitStep {
  std::string_view operation;
  std::vector<std::string> args;
};

Result<void, GitError> run_git_steps(const GitRepo& repo, std::span<const GitStep> steps) {
  for (const GitStep& step : steps) {
    auto ran = run_git(repo, step.args);
    if (!ran) {
      if (ran.error().is(GitErrorKind::kIo)) {
        format_git_spawn_failure(step.operation, ran.error().io);
      }
      return unexpected(std::move(ran).error());
    }
  }
  return {};
}

}  // namespace

Result<GitRepo, GitError> open_git_repo(std::string_view path, GitRunner runner) {
  std::string dir(path);
  if (!is_directory(dir) || !entry_exists(join(dir, ".git"))) {
    return unexpected(GitError::invalid_repository_path(dir));
  }
  return GitRepo(std::move(dir), std::move(runner));
}

Result<GitRepo, GitError> init_vault_git_repo(std::string_view path, GitRunner runner) {
  std::string dir(path);
  if (auto made = create_directories(dir); !made) {
    format_git_spawn_failure("init create directory", made.error());
    return unexpected(GitError::from_io(made.error()));
  }
  if (!is_directory(dir)) return unexpected(GitError::invalid_repository_path(dir));
  GitRepo repo(dir, std::move(runner));
  if (!entry_exists(join(dir, ".git"))) {
    const GitStep steps[] = {
        {"init git init", {"init", "--quiet"}},
        {"init symbolic-ref", {"symbolic-ref", "HEAD", "refs/heads/master"}},
    };
    TRY(run_git_steps(repo, steps));
    TRY(set_default_commit_identity(repo));
  }
  store::add_git_info_exclude(dir);
  return repo;
}

Result<void, GitError> set_default_commit_identity(const GitRepo& repo) {
  const GitStep steps[] = {
      {"init config user.name", {"config", "user.name", std::string(kDefaultCommitName)}},
      {"init config user.email", {"config", "user.email", std::string(kDefaultCommitEmail)}},
  };
  return run_git_steps(repo, steps);
}

Result<void, GitError> git_remote_add(const GitRepo& repo, std::string_view name,
                                      std::string_view url) {
  TRY(validate_remote_name(name));
  if (auto gate = store::run_data_safety_gate(repo.path()); !gate) {
    return unexpected(GitError::message(gate.error().display()));
  }
  TRY(run_git(repo, {"remote", "add", "--", std::string(name), std::string(url)}));
  return {};
}

Result<std::optional<std::string>, GitError> git_remote_get_url(const GitRepo& repo,
                                                                std::string_view name) {
  TRY(validate_remote_name(name));
  auto ran = run_git(repo, {"remote", "get-url", std::string(name)});
  if (!ran) {
    if (ran.error().is(GitErrorKind::kCommandFailed)) return std::optional<std::string>();
    return unexpected(std::move(ran).error());
  }
  return std::optional<std::string>(ran->trimmed_out());
}

std::optional<std::string> current_branch(const GitRepo& repo) {
  auto ran = run_git(repo, {"symbolic-ref", "--short", "HEAD"});
  if (!ran) return std::nullopt;
  std::string branch = ran->trimmed_out();
  if (branch.empty()) return std::nullopt;
  return branch;
}

std::optional<std::string> git_config_get(const GitRepo& repo, std::string_view key) {
  auto ran = run_git(repo, {"config", "--get", std::string(key)});
  if (!ran) return std::nullopt;
  std::string value = ran->trimmed_out();
  if (value.empty()) return std::nullopt;
  return value;
}

Result<GitOutput, GitError> git_show_file(const GitRepo& repo, std::string_view rev,
                                          std::string_view path) {
  return run_git(repo, {"show", std::string(rev) + ":" + std::string(path)});
}

bool git_object_exists(const GitRepo& repo, std::string_view rev, std::string_view path) {
  return run_git(repo, {"cat-file", "-e", std::string(rev) + ":" + std::string(path)}).has_value();
}

Result<std::string, GitError> head_commit(const GitRepo& repo) {
  GitOutput output = TRY(run_git(repo, {"rev-parse", "HEAD"}));
  std::string_view text = TRY(require_utf8(as_text(output.out.span())));
  return std::string(trim_unicode_space(text));
}

Result<std::vector<StatusEntry>, GitError> git_status_entries(const GitRepo& repo) {
  GitOutput output =
      TRY(run_git(repo, {"status", "--porcelain=v1", "-z", "--untracked-files=all"}));
  std::string_view bytes = as_text(output.out.span());
  std::vector<StatusEntry> entries;
  bool skip_next = false;
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view piece = bytes.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    if (skip_next) {
      skip_next = false;
      continue;
    }
    if (piece.size() < 3) {
      return unexpected(GitError::invalid_output("short NUL-delimited status record"));
    }
    std::string_view path = TRY(require_utf8(piece.substr(3)));
    StatusEntry entry{std::string(path), piece[0], piece[1]};
    skip_next = entry.index_status == 'R' || entry.index_status == 'C';
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<std::vector<std::string>, GitError> git_diff_names(const GitRepo& repo,
                                                          std::string_view from,
                                                          std::string_view to) {
  GitOutput output =
      TRY(run_git(repo, {"diff", "--name-only", "-z", std::string(from), std::string(to)}));
  return split_nul_records_utf8(as_text(output.out.span()));
}

Result<std::vector<std::string>, GitError> git_ls_files(const GitRepo& repo) {
  GitOutput output = TRY(run_git(repo, {"ls-files", "-z"}));
  return split_nul_records(as_text(output.out.span()));
}

Result<std::vector<CommitRecord>, GitError> git_log_commits(const GitRepo& repo,
                                                            std::optional<std::string_view> path,
                                                            std::uint32_t limit) {
  if (path && escapes_working_tree(*path)) {
    return unexpected(GitError::invalid_repository_path(std::string(*path)));
  }
  std::vector<std::string> args = {"log"};
  if (limit != 0) args.push_back("-" + std::to_string(limit));
  args.push_back("--date=iso-strict");
  args.push_back("--format=%H%x1f%an%x1f%ae%x1f%aI%x1f%s%x1e");
  if (path && !path->empty()) {
    args.push_back("--");
    args.emplace_back(*path);
  }
  GitOutput output = TRY(run_git(repo, args));
  std::string_view text = TRY(require_utf8(as_text(output.out.span())));
  std::vector<CommitRecord> commits;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\x1e', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view record = trim_unicode_space(text.substr(start, end - start));
    start = end + 1;
    if (record.empty()) continue;
    std::vector<std::string_view> fields;
    std::size_t field_start = 0;
    while (true) {
      std::size_t sep = record.find('\x1f', field_start);
      fields.push_back(record.substr(field_start, sep - field_start));
      if (sep == std::string_view::npos) break;
      field_start = sep + 1;
    }
    if (fields.size() != 5) return unexpected(GitError::invalid_output(std::string(record)));
    std::string_view name = fields[1];
    std::string_view email = fields[2];
    std::string author;
    if (!name.empty() && !email.empty()) {
      author = std::string(name) + " <" + std::string(email) + ">";
    } else if (name.empty()) {
      author = std::string(email);
    } else {
      author = std::string(name);
    }
    commits.push_back(CommitRecord{std::string(fields[0]), std::move(author),
                                   std::string(fields[3]), std::string(fields[4])});
  }
  return commits;
}

}  // namespace quillbox::sync
