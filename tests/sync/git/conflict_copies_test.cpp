#include "sync/git/conflict_copies.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store/vault/generation_marker.hpp"
#include "testing/git_sandbox.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

namespace fs = std::filesystem;

TEST(ConflictCopies, CandidatesAndNames) {
  struct Case {
    const char* path;
    bool candidate;
    const char* copy;  // on the device "laptop"
  };
  const Case cases[] = {
      {"entries/ab12.age", true, ".quarantine/entries/ab12.conflict-laptop.age"},
      {"config.yaml", true, ".quarantine/config.conflict-laptop.yaml"},
      {"entries/a.b.age", true, ".quarantine/entries/a.b.conflict-laptop.age"},
      {"sub/identity.age", true, ".quarantine/sub/identity.conflict-laptop.age"},
      {"identity.age", false, ".quarantine/identity.conflict-laptop.age"},
      {"entries/x.conflict-desk.age", false,
       ".quarantine/entries/x.conflict-desk.conflict-laptop.age"},
      {"mcp-token.age", false, ".quarantine/mcp-token.conflict-laptop.age"},
      {".runtime-port.age", false, ".quarantine/.runtime-port.conflict-laptop.age"},
      {"notes.txt", false, ".quarantine/notes.conflict-laptop.txt"},
      {"entries/.hidden", false, ".quarantine/entries/.hidden.conflict-laptop"},
      {"a.d/README", false, ".quarantine/a.d/README.conflict-laptop"},
      {"./x\\y.age", true, ".quarantine/x/y.conflict-laptop.age"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_conflict_candidate(c.path), c.candidate) << c.path;
    EXPECT_EQ(conflict_copy_path(c.path, "laptop"), c.copy) << c.path;
  }
}

TEST(ConflictCopies, CopiesAreWrittenOnlyBeneathRealDirectories) {
  test::TempDir dir;
  test::TempDir outside;
  std::string root = dir.path().string();
  std::string rel = ".quarantine/entries/a.conflict-laptop.age";
  ASSERT_TRUE(write_conflict_copy(root, rel, "local bytes").has_value());
  EXPECT_EQ(test::read_file(dir / rel), "local bytes");
  EXPECT_EQ(test::file_mode(dir / ".quarantine/entries"), 0700u);
  // The same bytes again: nothing to do; other bytes: refused.
  EXPECT_TRUE(write_conflict_copy(root, rel, "local bytes").has_value());
  EXPECT_EQ(write_conflict_copy(root, rel, "other").error().display(),
            "git output was invalid: conflict copy already exists with different content: " + root +
                "/" + rel);

  struct Case {
    const char* rel;
    const char* error;
  };
  fs::create_symlink(outside.path(), dir / "linked");
  test::write_file(dir / "file", "x");
  const Case cases[] = {
      {"../escape.age", "git output was invalid: unsafe relative conflict path: ../escape.age"},
      {"/abs.age", "git output was invalid: unsafe relative conflict path: /abs.age"},
      {"linked/a.age", "git output was invalid: refusing symlinked conflict path ancestor: "},
      {"file/a.age", "git output was invalid: refusing non-directory conflict path ancestor: "},
  };
  for (const Case& c : cases) {
    auto refused = write_conflict_copy(root, c.rel, "x");
    ASSERT_FALSE(refused.has_value()) << c.rel;
    EXPECT_TRUE(refused.error().display().starts_with(c.error)) << refused.error().display();
  }
  EXPECT_TRUE(test::names_in(outside.path()).empty());
}

TEST(ConflictCopies, RemoteTrackingOfTheCopyPath) {
  test::GitSandbox sandbox;
  test::TempDir dir;
  fs::path root = dir / "vault";
  GitRepo repo = sandbox.init_vault(root);
  auto commit = [&](const char* path) {
    fs::create_directories((root / path).parent_path());
    test::write_file(root / path, "x");
    sandbox.git(root, {"add", "-f", "--", path});
    sandbox.git(root, {"commit", "-q", "-m", path});
  };
  std::string copy = ".quarantine/entries/a.conflict-laptop.age";
  commit(".quarantine/other.age");
  EXPECT_FALSE(remote_tracks_conflict_path(repo, "HEAD", copy).value());
  commit(".quarantine/entries/a.conflict-laptop.age");
  EXPECT_TRUE(remote_tracks_conflict_path(repo, "HEAD", copy).value());
  sandbox.git(root, {"rm", "-q", "-r", "--cached", ".quarantine"});
  fs::remove_all(root / ".quarantine");
  commit(".quarantine");  // a file where the copy needs a directory
  EXPECT_TRUE(remote_tracks_conflict_path(repo, "HEAD", copy).value());
}

}  // namespace
}  // namespace quillbox::sync
