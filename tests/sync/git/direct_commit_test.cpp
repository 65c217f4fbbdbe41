#include "sync/git/direct_commit.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sync/git/git_index.hpp"
#include "sync/git/vault_commit.hpp"
#include "testing/git_sandbox.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t kNow = 1714557600;  // 2024-05-01T10:00:00Z

// A vault repository with a first commit of three entries in two folders and a manifest.
class VaultRepo {
 public:
  VaultRepo() : root_(dir_.path() / "vault"), repo_(sandbox_.init_vault(root_)) {
    write("entries/a/one.age", "one\n");
    write("entries/a/two.age", "two\n");
    write("entries/b/three.age", "three\n");
    write("manifest.age", "manifest 1\n");
    git({"add", "-f", "entries", "manifest.age"});
    git({"commit", "-q", "-m", "first"});
  }

  const fs::path& root() const { return root_; }
  const GitRepo& repo() const { return repo_; }
  void write(const std::string& path, std::string_view content) const {
    fs::create_directories((root_ / path).parent_path());
    test::write_file(root_ / path, content);
  }
  std::string git(std::vector<std::string> args) const {
    return sandbox_.git(root_, std::move(args));
  }

  // git itself, as the vault's runs see it (no identity or dates from the environment unless
  // given).
  test::RunResult plain_git(std::vector<std::string> args,
                            std::vector<std::string> env = {}) const {
    std::vector<std::string> argv = {"git", "-C", root_.string(), "-c", "core.hooksPath=/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> vars = {
        "HOME=" + sandbox_.home.path().string(),
        "XDG_CONFIG_HOME=" + (sandbox_.home.path() / ".config").string(),
        "LC_ALL=C",
        "TZ",
        "GIT_DIR",
        "GIT_WORK_TREE",
        "GIT_INDEX_FILE",
        "GIT_AUTHOR_NAME",
        "GIT_AUTHOR_EMAIL",
        "GIT_COMMITTER_NAME",
        "GIT_COMMITTER_EMAIL",
        "GIT_AUTHOR_DATE",
        "GIT_COMMITTER_DATE"};
    vars.insert(vars.end(), env.begin(), env.end());
    return test::run_program(argv, {}, vars);
  }
  std::string must_git(std::vector<std::string> args, std::vector<std::string> env = {}) const {
    test::RunResult ran = plain_git(std::move(args), std::move(env));
    EXPECT_EQ(ran.exit_status, 0) << ran.err;
    return ran.out.ends_with('\n') ? ran.out.substr(0, ran.out.size() - 1) : ran.out;
  }

  // The files a commit changes in .git, to put back as they were. (Every change here changes a
  // file's size: git add trusts stat data of the second the index was restored in.)
  std::map<std::string, std::optional<std::string>> save() const {
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : {"index", "refs/heads/master", "logs/HEAD", "logs/refs/heads/master"}) {
      fs::path path = root_ / ".git" / name;
      saved[name] = fs::exists(path) ? std::optional(test::read_file(path)) : std::nullopt;
    }
    return saved;
  }
  void restore(const std::map<std::string, std::optional<std::string>>& saved) const {
    for (const auto& [name, content] : saved) {
      fs::path path = root_ / ".git" / name;
      if (content) {
        test::write_file(path, *content);
      } else {
        fs::remove(path);
      }
    }
  }

  // What git add, write-tree, commit-tree and update-ref make of the paths at the given date.
  void commit_with_git(const std::vector<std::string>& paths, const CommitIdentity& identity,
                       const std::string& date, const std::string& message) const {
    std::vector<std::string> add = {"-c", "core.looseCompression=0", "add", "-A", "-f", "--"};
    add.insert(add.end(), paths.begin(), paths.end());
    must_git(add);
    std::string tree = must_git({"write-tree"});
    std::string head = must_git({"rev-parse", "HEAD"});
    std::vector<std::string> ident = {"-c", "user.name=" + identity.name, "-c",
                                      "user.email=" + identity.email};
    std::vector<std::string> dates = {"GIT_AUTHOR_DATE=" + date, "GIT_COMMITTER_DATE=" + date};
    std::vector<std::string> make = ident;
    make.insert(make.end(), {"commit-tree", tree, "-p", head, "-m", message});
    std::string commit = must_git(make, dates);
    std::vector<std::string> move = ident;
    move.insert(move.end(), {"update-ref", "-m", "commit: " + message, "HEAD", commit, head});
    must_git(move, dates);
  }

 private:
  test::GitSandbox sandbox_;
  test::TempDir dir_;
  fs::path root_;
  GitRepo repo_;
};

// The commit, the index and both reflogs a direct commit leaves, byte for byte.
struct Written {
  std::string head;
  std::map<std::string, std::optional<std::string>> files;
};

std::string commit_date(const VaultRepo& vault) {
  std::string commit = vault.must_git({"cat-file", "commit", "HEAD"});
  std::size_t author = commit.find("\nauthor ");
  std::size_t end = commit.find('\n', author + 1);
  std::string line = commit.substr(author + 1, end - author - 1);
  std::size_t zone = line.rfind(' ');
  std::size_t seconds = line.rfind(' ', zone - 1);
  return line.substr(seconds + 1);
}

// Each change is committed as git's own commands commit it: the same commit id (dates pinned),
// the same index bytes (its cache tree included) and the same reflog lines, in a loose ref or
// a packed one, with directories appearing and going, and with a change the user staged by
// hand going along.
TEST(DirectCommit, CommitsWhatGitsOwnCommandsCommit) {
  struct Case {
    const char* label;
    std::vector<std::vector<std::string>> before;  // git commands before the probe
    std::function<void(const VaultRepo&)> change;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"an entry changed",
       {},
       [](const VaultRepo& v) {
         v.write("entries/a/one.age", "one, again\n");
         v.write("manifest.age", "manifest, second\n");
       },
       {"entries/a/one.age", "manifest.age"}},
      {"an entry added in a new folder",
       {},
       [](const VaultRepo& v) {
         v.write("entries/c/d/new.age", "new\n");
         v.write("manifest.age", "manifest, second\n");
       },
       {"entries/c/d/new.age", "manifest.age"}},
      {"an entry added beside others, the ref packed",
       {{"pack-refs", "--all"}},
       [](const VaultRepo& v) {
         v.write("entries/a/zz.age", "zz\n");
         v.write("manifest.age", "manifest, second\n");
       },
       {"entries/a/zz.age", "manifest.age"}},
      {"the last entry of a folder removed",
       {},
       [](const VaultRepo& v) {
         fs::remove(v.root() / "entries/b/three.age");
         v.write("manifest.age", "manifest, second\n");
       },
       {"entries/b/three.age", "manifest.age"}},
      {"a change staged by hand goes along",
       {},
       [](const VaultRepo& v) {
         v.write("entries/b/three.age", "three, by hand\n");
         v.git({"add", "entries/b/three.age"});
         v.write("entries/a/two.age", "two, again\n");
         v.write("manifest.age", "manifest, second\n");
       },
       {"entries/a/two.age", "manifest.age"}},
  };
  for (const Case& c : cases) {
    VaultRepo vault;
    for (const auto& command : c.before) vault.git(command);
    CommitProbe probe = probe_commit(vault.repo());
    c.change(vault);
    auto before = vault.save();
    CommitIdentity identity = resolve_commit_identity(CommitRequest{}, probe.settings);
    std::string message = "Update one";
    DirectCommitOutcome outcome =
        commit_files_directly(vault.repo(), c.paths, probe, identity, message, kNow);
    ASSERT_EQ(outcome, DirectCommitOutcome::kMade) << c.label;
    Written direct{vault.must_git({"rev-parse", "HEAD"}), vault.save()};
    std::string fsck = vault.must_git({"fsck", "--strict", "--no-dangling"});
    EXPECT_EQ(fsck, "") << c.label;

    std::string date = commit_date(vault);
    vault.restore(before);
    vault.commit_with_git(c.paths, identity, date, message);
    Written git{vault.must_git({"rev-parse", "HEAD"}), vault.save()};
    EXPECT_EQ(direct.head, git.head) << c.label;
    for (const auto& [name, content] : git.files) {
      EXPECT_EQ(direct.files[name], content) << c.label << ": " << name;
    }
    EXPECT_EQ(vault.must_git({"status", "--porcelain", "--untracked-files=no"}), "") << c.label;
    EXPECT_FALSE(fs::exists(vault.root() / ".git/index.lock")) << c.label;
    EXPECT_FALSE(fs::exists(vault.root() / ".git/HEAD.lock")) << c.label;
  }
}

// Where git's configuration, attributes, the index's form, HEAD or the text could make git
// store something else, nothing is changed and git is left to stage and commit; where only the
// branch cannot be moved from the probe's commit, the paths are staged as git add stages them
// and git commits.
TEST(DirectCommit, LeavesToGitWhatItCannotFullyCheck) {
  struct Case {
    const char* label;
    std::vector<std::vector<std::string>> before;   // git commands before the probe
    std::vector<std::string> files;                 // files made before the probe
    std::vector<std::vector<std::string>> between;  // git commands after the probe
    std::string message;
    DirectCommitOutcome expected;
  };
  using Outcome = DirectCommitOutcome;
  const std::string update = "Update one";
  const Case cases[] = {
      {"line endings converted",
       {{"config", "core.autocrlf", "true"}},
       {},
       {},
       update,
       Outcome::kLeftToGit},
      {"an author of its own",
       {{"config", "author.name", "Someone"}},
       {},
       {},
       update,
       Outcome::kLeftToGit},
      {"many-files defaults",
       {{"config", "feature.manyFiles", "true"}},
       {},
       {},
       update,
       Outcome::kLeftToGit},
      {"a stat check of its own",
       {{"config", "core.checkStat", "minimal"}},
       {},
       {},
       update,
       Outcome::kLeftToGit},
      {"a newer repository format",
       {{"config", "core.repositoryFormatVersion", "1"}},
       {},
       {},
       update,
       Outcome::kLeftToGit},
      {"attributes at the root", {}, {".gitattributes"}, {}, update, Outcome::kLeftToGit},
      {"attributes in a folder", {}, {"entries/a/.gitattributes"}, {}, update, Outcome::kLeftToGit},
      {"attributes of the repository",
       {},
       {".git/info/attributes"},
       {},
       update,
       Outcome::kLeftToGit},
      {"an index of version 4",
       {{"update-index", "--index-version", "4"}},
       {},
       {},
       update,
       Outcome::kLeftToGit},
      {"a skip-worktree entry",
       {{"update-index", "--skip-worktree", "entries/b/three.age"}},
       {},
       {},
       update,
       Outcome::kLeftToGit},
      {"a split index", {{"update-index", "--split-index"}}, {}, {}, update, Outcome::kLeftToGit},
      {"the index locked", {}, {".git/index.lock"}, {}, update, Outcome::kLeftToGit},
      {"an identity git would trim",
       {{"config", "user.name", "Vault."}},
       {},
       {},
       update,
       Outcome::kLeftToGit},
      {"a message the reflog squeezes", {}, {}, {}, "Update  one", Outcome::kLeftToGit},
      {"a detached HEAD", {{"checkout", "-q", "--detach"}}, {}, {}, update, Outcome::kStaged},
      {"the branch locked", {}, {".git/refs/heads/master.lock"}, {}, update, Outcome::kStaged},
      {"HEAD moved after the probe",
       {},
       {},
       {{"commit", "-q", "--allow-empty", "-m", "by hand"}},
       update,
       Outcome::kStaged},
  };
  const std::vector<std::string> paths = {"entries/a/one.age", "manifest.age"};
  for (const Case& c : cases) {
    VaultRepo vault;
    for (const auto& command : c.before) vault.git(command);
    for (const std::string& file : c.files) vault.write(file, "* text=auto\n");
    CommitProbe probe = probe_commit(vault.repo());
    for (const auto& command : c.between) vault.git(command);
    vault.write("entries/a/one.age", "one, again\n");
    vault.write("manifest.age", "manifest, second\n");
    auto before = vault.save();
    std::string head = vault.must_git({"rev-parse", "HEAD"});
    CommitIdentity identity = resolve_commit_identity(CommitRequest{}, probe.settings);
    DirectCommitOutcome outcome =
        commit_files_directly(vault.repo(), paths, probe, identity, c.message, kNow);
    EXPECT_EQ(outcome, c.expected) << c.label;
    EXPECT_EQ(vault.must_git({"rev-parse", "HEAD"}), head) << c.label;
    auto after = vault.save();
    if (c.expected == Outcome::kLeftToGit) {
      EXPECT_EQ(after, before) << c.label;
    } else {
      EXPECT_EQ(vault.must_git({"diff", "--cached", "--name-only"}),
                "entries/a/one.age\nmanifest.age")
          << c.label;
    }
    for (const char* lock : {".git/index.lock", ".git/HEAD.lock", ".git/refs/heads/master.lock"}) {
      bool made_by_case = std::ranges::find(c.files, std::string(lock)) != c.files.end();
      EXPECT_EQ(fs::exists(vault.root() / lock), made_by_case) << c.label << ": " << lock;
    }
  }
  // A zone of our own is not git's, whose environment has none.
  VaultRepo vault;
  CommitProbe probe = probe_commit(vault.repo());
  vault.write("manifest.age", "manifest, second\n");
  ASSERT_EQ(setenv("TZ", "Europe/Paris", 1), 0);
  DirectCommitOutcome outcome =
      commit_files_directly(vault.repo(), {"manifest.age"}, probe,
                            resolve_commit_identity(CommitRequest{}, probe.settings), update, kNow);
  unsetenv("TZ");
  EXPECT_EQ(outcome, Outcome::kLeftToGit);
}

// The index as git wrote it reads and writes back byte for byte, with its cache tree whole,
// partly invalidated or absent; and the trees made for an index without one are git
// write-tree's, as is the index it leaves.
TEST(DirectCommit, TheIndexReadsAndWritesAsGitWroteIt) {
  VaultRepo vault;
  fs::path index_path = vault.root() / ".git/index";
  auto parsed = [&] {
    std::string bytes = test::read_file(index_path);
    auto index = GitIndex::parse(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), timespec{});
    EXPECT_TRUE(index.has_value());
    return std::pair(std::move(index), bytes);
  };
  auto as_text = [](const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
  };
  const std::vector<std::function<void()>> forms = {
      [] {},
      [&] {
        vault.write("entries/b/three.age", "three, again\n");
        vault.git({"add", "entries/b/three.age"});
      },
      [&] {
        fs::remove(index_path);
        vault.git({"add", "-f", "entries", "manifest.age"});
      },
  };
  for (std::size_t i = 0; i < forms.size(); ++i) {
    forms[i]();
    auto [index, bytes] = parsed();
    ASSERT_TRUE(index) << i;
    EXPECT_EQ(as_text(index->serialize()), bytes) << i;
    std::string objects = (vault.root() / ".git/objects").string();
    auto tree = index->write_trees([&](std::span<const std::uint8_t> body) {
      return std::optional(*write_loose_object(objects, GitObjectType::kTree, body, 1));
    });
    ASSERT_TRUE(tree) << i;
    EXPECT_EQ(git_object_hex(*tree), vault.must_git({"write-tree"})) << i;
    EXPECT_EQ(as_text(index->serialize()), test::read_file(index_path)) << i;
  }
  EXPECT_EQ(vault.must_git({"fsck", "--strict", "--no-dangling"}), "");
}

// HEAD and the paths staged are read from the repository's files where they lie plainly, and
// are then what git rev-parse and git diff --cached answer; a commit git has packed, a
// replacement ref, an unborn branch or a cache tree that no longer tells leave the answer to git.
TEST(DirectCommit, ReadsHeadAndTheStagedPathsAsGitAnswers) {
  struct Case {
    const char* label;
    std::vector<std::string> before;  // a git command, if any
    bool head_read;
    bool staged_read;
  };
  const Case cases[] = {
      {"after a commit", {}, true, true},
      {"the ref packed", {"pack-refs", "--all"}, true, true},
      {"HEAD detached", {"checkout", "-q", "--detach"}, true, true},
      {"a change staged by hand", {"rm", "-q", "--cached", "entries/b/three.age"}, true, false},
      {"the commit packed", {"gc", "-q"}, false, false},
      {"a replacement ref",
       {"update-ref", "refs/replace/" + std::string(40, 'e'), "HEAD"},
       false,
       false},
  };
  for (const Case& c : cases) {
    VaultRepo vault;
    if (!c.before.empty()) vault.git(c.before);
    std::optional<CommitProbe::Head> head = read_head_from_files(vault.repo());
    ASSERT_EQ(head.has_value(), c.head_read) << c.label;
    if (!head) continue;
    EXPECT_EQ(head->commit + "\n" + head->tree,
              vault.must_git({"rev-parse", "HEAD", "HEAD^{tree}"}))
        << c.label;
    std::optional<std::vector<std::string>> staged =
        staged_paths_from_index(vault.repo(), head->tree);
    ASSERT_EQ(staged.has_value(), c.staged_read) << c.label;
    if (staged) {
      EXPECT_EQ(*staged, std::vector<std::string>{}) << c.label;
      EXPECT_EQ(vault.must_git({"diff", "--cached", "--name-only"}), "") << c.label;
    }
  }
  test::GitSandbox sandbox;
  test::TempDir dir;
  GitRepo unborn = sandbox.init_vault(dir.path() / "vault");
  EXPECT_FALSE(read_head_from_files(unborn).has_value());
}

}  // namespace
}  // namespace quillbox::sync
