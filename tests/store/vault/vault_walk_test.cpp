#include "store/vault/vault_walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>

#include "testing/fault_file_ops.hpp"
#include "testing/testing.hpp"

namespace quillbox::store {
namespace {

namespace fs = std::filesystem;
using test::open_directory;
using test::TempDir;
using test::write_file;

std::map<std::string, bool> as_map(const std::vector<WalkItem>& items) {
  std::map<std::string, bool> out;
  for (const WalkItem& item : items) out[item.path] = item.is_file;
  return out;
}

TEST(EnumerateDirNames, ListsTheTreeAndSkipsGitOutsideEntries) {
  TempDir dir;
  fs::create_directories(dir / "entries/work/.git");
  write_file(dir / "entries/work/aws.age", "x");
  write_file(dir / "entries/work/.git/HEAD", "x");
  write_file(dir / "config.yaml", "x");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // A link inside the top-level ".git" is never looked at.
  fs::create_directories(dir / ".git/objects");
  fs::create_symlink("/etc/passwd", dir / ".git/objects/link");
  UniqueFd root = open_directory(dir.path());
  auto items = enumerate_dir_names(root.get(), dir.path().string());
  ASSERT_TRUE(items.has_value()) << items.error().display();
  const std::map<std::string, bool> expected = {
      {"entries", false},
      {"entries/work", false},
      {"entries/work/.git", false},
      {"entries/work/.git/HEAD", true},
      {"entries/work/aws.age", true},
      {"config.yaml", true},
      {"fifo", false},
      {".git", false},
  };
  EXPECT_EQ(as_map(*items), expected);
  // The caller's descriptor can still be listed from the start.
  EXPECT_EQ(as_map(enumerate_dir_names(root.get(), dir.path().string()).value()), expected);
}

TEST(EnumerateDirNames, SkipsTemporaryNamesAndNamesThatVanish) {
  TempDir dir;
  fs::create_directories(dir / "entries/gone-dir");
  for (const char* name : {"entries/aws.age", "entries/gone.age", "entries/.aws.age.tmp-77-0",
                           ".manifest.age.tmp-77-12", ".config.yaml.tmp-77-1-0123456789abcdef",
                           ".aws.age.tmp-notapid-1", "config.yaml.tmp-77-1"}) {
    write_file(dir / name, "x");
  }
  // Another process renames or removes these after the listing: a directory before it is
  // opened, a file before its status where the file system gives no type. With the listing's
  // type no status is read; the file's reader meets its absence instead.
  for (bool typed : {false, true}) {
    test::FaultFileOps ops;
    ops.hide_types = !typed;
    ops.fail = [](std::string_view op, std::string_view name) -> std::optional<Errno> {
      if ((op == "fstatat" && name == "gone.age") || (op == "openat" && name == "gone-dir")) {
        return Errno{ENOENT};
      }
      return std::nullopt;
    };
    UniqueFd root = open_directory(dir.path());
    auto items = enumerate_dir_names(root.get(), dir.path().string(), ops);
    ASSERT_TRUE(items.has_value()) << items.error().display();
    std::map<std::string, bool> expected = {
        {"entries", false},
        {"entries/aws.age", true},
        {".aws.age.tmp-notapid-1", true},
        {"config.yaml.tmp-77-1", true},
    };
    if (typed) expected["entries/gone.age"] = true;
    EXPECT_EQ(as_map(*items), expected) << typed;
    EXPECT_EQ(ops.count("fstatat") == 0, typed) << "a status is read only for want of a type";
  }
}

// A name whose kind changed between the listing and the walk's next step is taken as it is then.
TEST(EnumerateDirNames, ADirectoryReplacedSinceItsListingIsTakenAsItIsNow) {
  TempDir dir;
  fs::create_directories(dir / "entries/work");
  write_file(dir / "entries/work/aws.age", "x");
  write_file(dir / "outside.age", "x");
  struct Case {
    const char* what;
    std::function<void()> replace;
    std::string expected;  // the walk's error, or the kind of "entries/work"
  } const cases[] = {
      {"a link", [&] { fs::create_symlink(dir / "outside.age", dir / "entries/work"); },
       "vault path is a symlink: " + (dir / "entries/work").string()},
      {"a file", [&] { write_file(dir / "entries/work", "x"); }, "file"},
  };
  for (const Case& c : cases) {
    test::FaultFileOps ops;
    bool replaced = false;
    ops.fail = [&](std::string_view op, std::string_view name) -> std::optional<Errno> {
      if (op == "openat" && name == "work" && !replaced) {
        replaced = true;
        fs::remove_all(dir / "entries/work");
        c.replace();
      }
      return std::nullopt;
    };
    UniqueFd root = open_directory(dir.path());
    auto items = enumerate_dir_names(root.get(), dir.path().string(), ops);
    std::string got = !items                              ? items.error().display()
                      : as_map(*items).at("entries/work") ? "file"
                                                          : "not a file";
    EXPECT_EQ(got, c.expected) << c.what;
    fs::remove_all(dir / "entries/work");
    fs::create_directories(dir / "entries/work");
  }
}

TEST(EnumerateDirNames, StopsAtTheFirstLinkNamingItsFullPath) {
  TempDir dir;
  fs::create_directories(dir / "entries/work");
  fs::create_symlink(dir / "outside.age", dir / "entries/work/linked.age");
  UniqueFd root = open_directory(dir.path());
  auto items = enumerate_dir_names(root.get(), dir.path().string());
  ASSERT_FALSE(items.has_value());
  EXPECT_EQ(items.error().display(),
            "vault path is a symlink: " + (dir / "entries/work/linked.age").string());
}

TEST(WalkVaultDir, DepthCountAndPathTextLimits) {
  TempDir dir;
  fs::path deepest = dir.path();
  for (std::size_t i = 0; i < kWalkMaxDepth; ++i) deepest /= "d";
  fs::create_directories(deepest);
  UniqueFd root = open_directory(dir.path());
  // The directory at depth 65 is empty: fine. Holding anything: ResourceLimit.
  EXPECT_TRUE(enumerate_dir_names(root.get(), dir.path().string()).has_value());
  write_file(deepest / "x", "");
  auto too_deep = enumerate_dir_names(root.get(), dir.path().string());
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().kind, StoreErrorKind::kResourceLimit);

  TempDir flat;
  for (const char* name : {"a", "b", "c"}) write_file(flat / name, "");
  UniqueFd flat_root = open_directory(flat.path());
  struct Case {
    std::size_t max_entries;
    std::uint64_t path_text_before;
    std::string expected;  // empty: succeeds
  };
  const Case cases[] = {
      {3, 0, ""},
      {2, 0,
       "entry value exceeds the supported structure limits: " + std::string(kEnumerationLimitText)},
      {3, kWalkPathTextLimit - 9, ""},  // "x/a", "x/b" and "x/c" are 3 bytes each
      {3, kWalkPathTextLimit - 8, "vault resource limit exceeded"},
  };
  for (const Case& c : cases) {
    std::vector<WalkItem> items;
    std::uint64_t path_text = c.path_text_before;
    WalkLimits limits{kWalkMaxDepth, c.max_entries, true};
    auto r =
        walk_vault_dir(flat_root.get(), "x", flat.path().string(), items, path_text, 0, limits);
    std::string got = r ? "" : r.error().display();
    EXPECT_EQ(got, c.expected) << c.max_entries << " " << c.path_text_before;
    if (r) {
      EXPECT_EQ(items.size(), 3u);
    }
  }
}

// With the real file operations the walk lists subdirectories ahead on helper threads; it gives
// what a walk on one thread gives (any other file operations): the same items in the same order,
// and the same first failure.
TEST(WalkVaultDir, ListingAheadGivesTheWalkOfOneThread) {
  TempDir dir;
  // More subdirectories than are listed ahead at once, one with more names than a helper reads,
  // nested ones, ".git" inside and outside "entries".
  for (int d = 0; d < 90; ++d) {
    for (int f = 0; f < 3; ++f) {
      fs::create_directories(dir / ("entries/d" + std::to_string(d)));
      write_file(dir / ("entries/d" + std::to_string(d) + "/f" + std::to_string(f) + ".age"), "x");
    }
  }
  fs::create_directories(dir / "entries/big");
  for (int f = 0; f < 700; ++f) write_file(dir / ("entries/big/f" + std::to_string(f)), "x");
  fs::create_directories(dir / "entries/d5/inner/deeper/.git");
  write_file(dir / "entries/d5/inner/deeper/.git/HEAD", "x");
  fs::create_directories(dir / ".git/objects");
  write_file(dir / ".git/objects/x", "x");
  UniqueFd root = open_directory(dir.path());
  auto walked = [&](FileOps& ops, std::size_t max_entries) {
    std::vector<WalkItem> items;
    std::uint64_t path_text = 0;
    WalkLimits limits{kWalkMaxDepth, max_entries, true};
    auto r = walk_vault_dir(root.get(), "", dir.path().string(), items, path_text, 0, limits, ops);
    std::vector<std::string> shown;
    for (const WalkItem& item : items) shown.push_back(item.path + (item.is_file ? "" : "/"));
    shown.push_back(r ? "done" : r.error().display());
    return shown;
  };
  auto compare = [&](const char* what, std::size_t max_entries) {
    test::FaultFileOps one_thread;
    std::vector<std::string> expected = walked(one_thread, max_entries);
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(walked(real_file_ops(), max_entries), expected) << what << ", round " << round;
    }
    return expected.back();
  };
  EXPECT_EQ(compare("the whole tree", kWalkMaxEntries), "done");
  EXPECT_NE(compare("stopped by the count", 500), "done");
  fs::create_symlink("f0.age", dir / "entries/d40/link.age");
  fs::create_symlink("f0.age", dir / "entries/d7/link.age");
  EXPECT_NE(compare("two links", kWalkMaxEntries), "done");
}

}  // namespace
}  // namespace quillbox::store
