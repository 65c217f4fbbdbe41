#include "store/vault/vault_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "testing/fault_file_ops.hpp"
#include "testing/testing.hpp"

namespace quillbox::store {
namespace {

namespace fs = std::filesystem;
using test::file_mode;
using test::open_directory;
using test::TempDir;
using test::write_file;

std::string text_of(const SecretBytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

ino_t inode_of(int fd) {
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  return st.st_ino;
}

// A vault-like tree: config.yaml, entries/work/aws.age, a FIFO, a linked file and a linked dir.
struct Tree {
  TempDir dir;
  UniqueFd root;
  std::string root_path;

  Tree() {
    root_path = dir.path();
    write_file(dir / "config.yaml", "vault: {}\n");
    fs::create_directories(dir / "entries/work");
    write_file(dir / "entries/work/aws.age", "cipher");
    EXPECT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "config.yaml", dir / "linked.yaml");
    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "linkdir");
    root = open_directory(dir.path());
  }
  std::string display(std::string_view relative) const {
    return join_vault_path(root_path, relative);
  }
};

TEST(OpenSafeDir, NormalisesAndRefusesParentsAndEmptyPaths) {
  TempDir dir;
  fs::create_directories(dir / "a/b/c");
  std::string base = dir.path();
  struct Case {
    std::string path;
    std::string error;  // empty: opens
  };
  const Case cases[] = {
      {"", "empty path"},        {"/", "empty path"},
      {".", "empty path"},       {base + "/a/../a/b", "unsafe path"},
      {base + "//a/b/./c/", ""}, {base + "/a/missing", "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    auto fd = open_safe_dir(c.path, true);
    if (c.error.empty()) {
      ASSERT_TRUE(fd.has_value()) << c.path;
      UniqueFd expected = open_directory(dir / "a/b/c");
      EXPECT_EQ(inode_of(fd->get()), inode_of(expected.get())) << c.path;
    } else {
      ASSERT_FALSE(fd.has_value()) << c.path;
      EXPECT_EQ(fd.error().text(), c.error) << c.path;
    }
  }
  fs::create_directory_symlink(dir / "a", dir / "link");
  auto linked = open_safe_dir(base + "/link", true);
  ASSERT_FALSE(linked.has_value());
  // The system answers ENOTDIR for a link opened as a directory without following it.
  EXPECT_EQ(linked.error().os_code, ENOTDIR);

  EXPECT_FALSE(open_safe_dir_if_exists(base + "/nothing").value().has_value());
  auto refused = open_safe_dir_if_exists(base + "/link");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, StoreErrorKind::kReadFailed);
  EXPECT_EQ(refused.error().path, base + "/link");
}

struct OpenCase {
  std::string relative;
  std::string expected;  // the error text, or "read: {content}"
};

std::vector<OpenCase> open_cases(const Tree& t) {
  return {
      {"config.yaml", "read: vault: {}\n"},
      {"./entries//work/aws.age", "read: cipher"},
      {"entries/work/aws.age", "read: cipher"},
      {"entries/../config.yaml", "vault path is unsafe: entries/../config.yaml"},
      {"/etc/passwd", "vault path is unsafe: /etc/passwd"},
      {".", "vault path is unsafe: " + t.display(".")},
      {std::string("config.yaml\0x", 13), std::string("vault path is unsafe: config.yaml\0x", 35)},
      {"entries", "vault path is not a regular file: " + t.display("entries")},
      // A FIFO opens without blocking and is refused before any read.
      {"fifo", "vault path is not a regular file: " + t.display("fifo")},
      {"linked.yaml", "failed to read " + t.display("linked.yaml") +
                          ": Too many levels of symbolic links (os error 40)"},
      {"linkdir/x.age", "vault path is a symlink: " + t.display("linkdir/x.age")},
      {"entries/work/linkdir/x.age", "failed to read " + t.display("entries/work/linkdir/x.age") +
                                         ": No such file or directory (os error 2)"},
      {"missing/x.age",
       "failed to read " + t.display("missing/x.age") + ": No such file or directory (os error 2)"},
      {"config.yaml/x",
       "failed to read " + t.display("config.yaml/x") + ": Not a directory (os error 20)"},
  };
}

std::string read_outcome(Result<UniqueFd, StoreError> fd, const std::string& display) {
  Result<BoundedRead, StoreError> read =
      fd ? read_fd_bounded(std::move(*fd), display, kStoreFileLimit, nullptr)
         : unexpected(std::move(fd).error());
  return read ? "read: " + text_of(read->bytes) : read.error().display();
}

TEST(OpenVaultFileAt, RefusesUnsafePathsLinksAndOddFiles) {
  Tree t;
  for (const OpenCase& c : open_cases(t)) {
    std::string display = t.display(c.relative);
    EXPECT_EQ(read_outcome(open_vault_file_at(t.root.get(), c.relative, display), display),
              c.expected)
        << c.relative;
  }
}

// A cursor holds the directories it opened and opens one beneath a held directory from it: the
// same files and the same errors as a fresh open from the root, on the first pass and again
// once every directory is held.
TEST(VaultDirCursor, OpensAsAnOpenFromTheRootDoes) {
  Tree t;
  // A link beneath a directory the cursor holds, met from the held directory.
  fs::create_directory_symlink(t.dir / "elsewhere", t.dir / "entries/linkdir");
  std::vector<std::string> paths = {"entries/linkdir/x.age", "entries/work/missing/x.age"};
  for (const OpenCase& c : open_cases(t)) paths.push_back(c.relative);
  VaultDirCursor cursor(t.root.get(), real_file_ops());
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& relative : paths) {
      std::string display = t.display(relative);
      EXPECT_EQ(read_outcome(cursor.open_file(relative, display), display),
                read_outcome(open_vault_file_at(t.root.get(), relative, display), display))
          << relative << " (pass " << pass << ")";
    }
  }
}

TEST(VaultDirCursor, OpensEachDirectoryOnceWhileItIsHeld) {
  TempDir dir;
  constexpr int kDirectories = 12;  // more than a cursor holds
  for (int d = 0; d < kDirectories; ++d) {
    fs::create_directories(dir / "entries" / ("d" + std::to_string(d)));
    for (int f = 0; f < 3; ++f) {
      write_file(dir / "entries" / ("d" + std::to_string(d)) / ("f" + std::to_string(f) + ".age"),
                 std::to_string(d) + "/" + std::to_string(f));
    }
  }
  UniqueFd root = open_directory(dir.path());
  test::FaultFileOps ops;
  VaultDirCursor cursor(root.get(), ops);
  auto read = [&](int d, int f) {
    std::string relative = "entries/d" + std::to_string(d) + "/f" + std::to_string(f) + ".age";
    std::optional<UniqueFd> fd = cursor.open_listed_file(relative);
    if (!fd) return std::string("none");
    return read_outcome(std::move(*fd), relative);
  };
  auto opened = [&](std::string_view name) {
    return std::count(ops.calls.begin(), ops.calls.end(), "openat " + std::string(name));
  };
  for (int d = 0; d < kDirectories; ++d) {
    for (int f = 0; f < 3; ++f)
      EXPECT_EQ(read(d, f), "read: " + std::to_string(d) + "/" + std::to_string(f));
  }
  EXPECT_EQ(opened("entries"), 1);  // asked for by each of its directories, so never let go
  EXPECT_EQ(opened("d0"), 1);
  EXPECT_EQ(opened("d11"), 1);
  // The oldest directories were let go, the newest are still held.
  EXPECT_EQ(read(0, 1), "read: 0/1");
  EXPECT_EQ(read(11, 2), "read: 11/2");
  EXPECT_EQ(opened("d0"), 2);
  EXPECT_EQ(opened("d11"), 1);
  EXPECT_EQ(opened("entries"), 1);
}

TEST(ReadFdBounded, LimitsAndTheSharedBudget) {
  Tree t;
  write_file(t.dir / "four", "abcd");
  auto read = [&](std::string_view name, std::uint64_t limit, SharedReadBudget* budget,
                  FileOps& ops = real_file_ops()) {
    UniqueFd fd = open_vault_file_at(t.root.get(), name, t.display(name)).value();
    return read_fd_bounded(std::move(fd), t.display(name), limit, budget, ops);
  };
  EXPECT_EQ(text_of(read("four", 4, nullptr)->bytes), "abcd");
  auto too_large = read("four", 3, nullptr);
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().kind, StoreErrorKind::kFileTooLarge);
  EXPECT_EQ(too_large.error().path, t.display("four"));
  EXPECT_EQ(too_large.error().limit, 3u);

  // The store's own limit, on sparse files: 16 MiB reads, one byte more does not.
  for (std::uint64_t size : {kStoreFileLimit, kStoreFileLimit + 1}) {
    fs::path big = t.dir / "big";
    write_file(big, "");
    fs::resize_file(big, size);
    auto r = read_vault_file(t.root.get(), "big", t.display("big"));
    EXPECT_EQ(r.has_value(), size == kStoreFileLimit) << size;
    if (r) {
      EXPECT_EQ(r->size(), size);
    } else {
      EXPECT_EQ(r.error().kind, StoreErrorKind::kFileTooLarge);
    }
  }

  // The read that passes the cap fails, and so does every later one on the same budget.
  SharedReadBudget budget;
  ASSERT_TRUE(budget.reserve_bytes(kSharedReadBudgetCap - 5).has_value());
  EXPECT_TRUE(read("four", 100, &budget).has_value());
  EXPECT_EQ(read("four", 100, &budget).error().kind, StoreErrorKind::kResourceLimit);
  write_file(t.dir / "one", "1");
  EXPECT_EQ(read("one", 100, &budget).error().kind, StoreErrorKind::kResourceLimit);
  EXPECT_EQ(budget.total(), ~std::uint64_t{0});
  EXPECT_EQ(budget.reserve_total(1).error().kind, StoreErrorKind::kResourceLimit);

  // Over the limit with a budget: ResourceLimit and the budget exhausted.
  SharedReadBudget fresh;
  EXPECT_EQ(read("four", 3, &fresh).error().kind, StoreErrorKind::kResourceLimit);
  EXPECT_EQ(fresh.reserve_bytes(1).error().kind, StoreErrorKind::kResourceLimit);

  // A file that grew after its status was read cannot read past what was reserved.
  class ShrinkingStat : public test::FaultFileOps {
   public:
    SysResult<void> fstat(int fd, struct stat& out) override {
      auto r = FileOps::fstat(fd, out);
      out.st_size -= 1;
      return r;
    }
  } grown;
  SharedReadBudget reserved;
  auto grew = read("four", 100, &reserved, grown);
  ASSERT_FALSE(grew.has_value());
  EXPECT_EQ(grew.error().kind, StoreErrorKind::kFileTooLarge);
  EXPECT_EQ(grew.error().limit, 3u);
  EXPECT_EQ(reserved.bytes_read(), ~std::uint64_t{0});
  // Without a budget the limit still holds, and a file within it reads whole.
  EXPECT_EQ(text_of(read("four", 100, nullptr, grown)->bytes), "abcd");
}

TEST(RequireVaultFile, AnswersAndRefusals) {
  Tree t;
  fs::create_directory(t.dir / "recipients.txt");
  struct Case {
    std::string relative;
    std::string expected;  // "true", "false" or the error text
  };
  const Case cases[] = {
      {"config.yaml", "true"},
      {"identity.age", "false"},
      {"missing/identity.age", "false"},
      {"entries/work/aws.age", "true"},
      {"recipients.txt", "vault path is not a regular file: " + t.display("recipients.txt")},
      {"fifo", "vault path is not a regular file: " + t.display("fifo")},
      {"linked.yaml", "vault path is a symlink: " + t.display("linked.yaml")},
      {"linkdir/x", "vault path is a symlink: " + t.display("linkdir/x")},
      {"../x", "vault path is unsafe: ../x"},
  };
  for (const Case& c : cases) {
    auto r = require_vault_file(t.root.get(), c.relative, t.display(c.relative));
    std::string got = r ? (*r ? "true" : "false") : r.error().display();
    EXPECT_EQ(got, c.expected) << c.relative;
  }
}

TEST(OpenDirBeneath, CreatesPrivateDirectoriesAndStopsAtLinks) {
  Tree t;
  auto made =
      open_dir_beneath(t.root.get(), "entries/new/deep", t.display("entries/new/deep"), true);
  ASSERT_TRUE(made.has_value()) << made.error().display();
  EXPECT_EQ(file_mode(t.dir / "entries/new"), 0700u);
  EXPECT_EQ(file_mode(t.dir / "entries/new/deep"), 0700u);
  EXPECT_EQ(inode_of(made->get()), inode_of(open_directory(t.dir / "entries/new/deep").get()));

  // A link is refused with or without create, and nothing is made behind it.
  for (bool create : {false, true}) {
    auto linked = open_dir_beneath(t.root.get(), "linkdir/sub", t.display("linkdir/sub"), create);
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error().display(), "vault path is a symlink: " + t.display("linkdir/sub"));
  }
  EXPECT_FALSE(fs::exists(t.dir / "elsewhere/sub"));

  // The empty path is the root itself, through a descriptor of its own.
  UniqueFd same = open_dir_beneath(t.root.get(), "", t.root_path, false).value();
  EXPECT_NE(same.get(), t.root.get());
  EXPECT_EQ(inode_of(same.get()), inode_of(t.root.get()));

  // A failed directory sync after mkdir is a write failure.
  test::FaultFileOps ops;
  ops.fail_nth("fsync", 1, EIO);
  auto unsynced = open_dir_beneath(t.root.get(), "fresh", t.display("fresh"), true, ops);
  ASSERT_FALSE(unsynced.has_value());
  EXPECT_EQ(unsynced.error().display(),
            "failed to write " + t.display("fresh") + ": Input/output error (os error 5)");
}

TEST(RemoveAndRenameVaultFiles, SyncTheirDirectories) {
  Tree t;
  test::FaultFileOps ops;
  EXPECT_TRUE(remove_vault_file_at(t.root.get(), "entries/work/aws.age",
                                   t.display("entries/work/aws.age"), ops)
                  .value());
  EXPECT_FALSE(fs::exists(t.dir / "entries/work/aws.age"));
  EXPECT_EQ(ops.count("fsync dir"), 1);
  EXPECT_FALSE(remove_vault_file_at(t.root.get(), "entries/work/aws.age", t.display("x")).value());
  EXPECT_FALSE(remove_vault_file_at(t.root.get(), "nowhere/a.age", t.display("x")).value());
  auto link = remove_vault_file_at(t.root.get(), "linked.yaml", t.display("linked.yaml"));
  EXPECT_EQ(link.error().kind, StoreErrorKind::kSymlink);
  EXPECT_TRUE(fs::is_symlink(t.dir / "linked.yaml"));

  write_file(t.dir / "entries/a.age", "A");
  ops.calls.clear();
  ASSERT_TRUE(rename_vault_file_at(t.root.get(), "entries/a.age", "entries/new/dir/x.age",
                                   t.display("entries/new/dir/x.age"), ops)
                  .has_value());
  EXPECT_EQ(test::read_file(t.dir / "entries/new/dir/x.age"), "A");
  EXPECT_EQ(file_mode(t.dir / "entries/new"), 0700u);
  EXPECT_EQ(file_mode(t.dir / "entries/new/dir"), 0700u);
  EXPECT_EQ(ops.count("fsync dir"), 4);  // two new directories, then both parents
  // Within one directory, one sync after the rename.
  ops.calls.clear();
  ASSERT_TRUE(rename_vault_file_at(t.root.get(), "entries/new/dir/x.age", "entries/new/dir/z.age",
                                   t.display("entries/new/dir/z.age"), ops)
                  .has_value());
  EXPECT_EQ(test::read_file(t.dir / "entries/new/dir/z.age"), "A");
  EXPECT_EQ(ops.count("fsync dir"), 1);
  ASSERT_TRUE(rename_vault_file_at(t.root.get(), "entries/new/dir/z.age", "entries/new/dir/x.age",
                                   t.display("entries/new/dir/x.age"), ops)
                  .has_value());

  ops.fail_nth("renameat", 1, EXDEV);
  auto refused = rename_vault_file_at(t.root.get(), "entries/new/dir/x.age", "entries/y.age",
                                      t.display("entries/y.age"), ops);
  EXPECT_EQ(refused.error().display(), "failed to write " + t.display("entries/y.age") +
                                           ": Invalid cross-device link (os error 18)");
  EXPECT_TRUE(fs::exists(t.dir / "entries/new/dir/x.age"));
}

TEST(PathComponents, SplitsAsThePathTypeDoes) {
  // Each component as a letter for its kind (r root, c current, p parent, n normal) and its text.
  auto split = [](std::string_view path) {
    std::string out;
    for (const PathComponent& part : path_components(path)) {
      const char* kind = part.kind == PathComponent::Kind::kRoot      ? "r:"
                         : part.kind == PathComponent::Kind::kCurrent ? "c:"
                         : part.kind == PathComponent::Kind::kParent  ? "p:"
                                                                      : "n:";
      out += kind + std::string(part.text) + " ";
    }
    return out;
  };
  struct Case {
    std::string_view path;
    std::string parts;
  } const cases[] = {
      {"", ""},
      {"/", "r:/ "},
      {"//a//b/", "r:/ n:a n:b "},
      {"entries/work/aws.age", "n:entries n:work n:aws.age "},
      {"./a", "c:. n:a "},
      {"././a/.", "c:. n:a "},
      {"/./a", "r:/ n:a "},
      {"a/./b", "n:a n:b "},
      {"a/../b", "n:a p:.. n:b "},
      {"..", "p:.. "},
      {".//..", "c:. p:.. "},
      {"//./x", "r:/ n:x "},
      {".a/..b", "n:.a n:..b "},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.path), c.parts) << c.path;
}

TEST(VaultPathNames, EntryFilesAndPseudonymizedPaths) {
  std::string deep = "entries";
  for (int i = 0; i < 63; ++i) deep += "/d";
  const std::string hex64(64, 'a');
  struct Case {
    std::string relative;
    bool entry;
    bool pseudonymized;
  };
  const Case cases[] = {
      {"entries/a.age", true, false},
      {"work/aws.age", true, false},
      {"identity.age", false, false},
      {"manifest.age", false, false},
      {"identity-legacy.age", false, false},
      {"entries/identity.age", true, false},
      {"entries/notes.txt", false, false},
      {".age", true, false},
      {"age", false, false},
      {"entries/a.age/..", false, false},
      {std::string("entries/\xff") + ".age", false, false},
      {deep + "/x.age", true, false},     // 64 components below "entries"
      {deep + "/d/x.age", false, false},  // 65
      {"entries/ab/" + hex64 + ".age", true, true},
      {"entries/AB/" + hex64 + ".age", true, false},
      {"entries/ab/" + std::string(64, 'A') + ".age", true, false},
      {"entries/ab/" + hex64.substr(1) + ".age", true, false},
      {"entries/a/" + hex64 + ".age", true, false},
      {"other/ab/" + hex64 + ".age", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_vault_entry_file(c.relative), c.entry) << c.relative;
    EXPECT_EQ(is_pseudonymized_entry_path(c.relative), c.pseudonymized) << c.relative;
  }
}

}  // namespace
}  // namespace quillbox::store
