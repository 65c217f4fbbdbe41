#include "store/vault/atomic_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "testing/fault_file_ops.hpp"
#include "testing/testing.hpp"

namespace quillbox::store {
namespace {

namespace fs = std::filesystem;
using test::FaultFileOps;
using test::file_mode;
using test::names_in;
using test::open_directory;
using test::read_file;
using test::TempDir;
using test::write_file;

ByteView bytes(std::string_view text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Makes every temporary name look taken for the first `taken` attempts.
void take_temp_names(FaultFileOps& ops, int taken) {
  auto seen = std::make_shared<int>(0);
  ops.fail = [seen, taken](std::string_view op, std::string_view name) -> std::optional<Errno> {
    if (op == "openat" && name.find(".tmp-") != std::string_view::npos && (*seen)++ < taken) {
      return Errno{EEXIST};
    }
    return std::nullopt;
  };
}

TEST(WriteStoreFileAtomic, CreatesAndReplacesPrivately) {
  TempDir dir;
  UniqueFd fd = open_directory(dir.path());
  std::string target = (dir / "manifest.age").string();
  ASSERT_TRUE(write_store_file_atomic(target, bytes("one"), fd.get(), false).has_value());
  EXPECT_EQ(read_file(target), "one");
  write_file(dir / "shared", "old");
  ASSERT_EQ(chmod((dir / "shared").c_str(), 0644), 0);
  FaultFileOps ops;
  ASSERT_TRUE(write_store_file_atomic((dir / "shared").string(), bytes("new"), fd.get(), false, ops)
                  .has_value());
  EXPECT_EQ(read_file(dir / "shared"), "new");
  EXPECT_EQ(file_mode(dir / "shared"), 0600u);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"manifest.age", "shared"}));
  // The file is synced before the rename, the directory once after it: the rename took the
  // temporary name, so no second sync is owed.
  EXPECT_EQ(ops.count("fsync file"), 1);
  EXPECT_EQ(ops.count("fsync dir"), 1);
}

TEST(WriteStoreFileAtomic, AnInterruptedReplaceLeavesTheOldBytesAndNoTemporaryFile) {
  struct Case {
    std::string op;
    int nth;
    bool published;  // the failing step comes after the rename
  };
  const Case cases[] = {
      {"fchmod", 1, false}, {"write", 1, false},    {"fsync", 1, false},
      {"close", 1, false},  {"renameat", 1, false}, {"fsync", 2, true},
  };
  for (bool published_counts : {false, true}) {
    for (const Case& c : cases) {
      std::string label =
          c.op + " #" + std::to_string(c.nth) + (published_counts ? " published_counts" : "");
      TempDir dir;
      UniqueFd fd = open_directory(dir.path());
      write_file(dir / "entry.age", "old bytes");
      FaultFileOps ops;
      ops.fail_nth(c.op, c.nth, EIO);
      auto r = write_store_file_atomic((dir / "entry.age").string(), bytes("new bytes"), fd.get(),
                                       published_counts, ops);
      EXPECT_EQ(read_file(dir / "entry.age"), c.published ? "new bytes" : "old bytes") << label;
      EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"entry.age"}) << label;
      if (published_counts && c.published) {
        EXPECT_TRUE(r.has_value()) << label;
      } else {
        ASSERT_FALSE(r.has_value()) << label;
        EXPECT_EQ(r.error().display(), "failed to write " + (dir / "entry.age").string() +
                                           ": Input/output error (os error 5)")
            << label;
      }
    }
  }
}

TEST(WriteStoreFileAtomic, RefusesLinksOddTargetsAndUnsafeNames) {
  TempDir dir;
  UniqueFd fd = open_directory(dir.path());
  write_file(dir / "real", "kept");
  fs::create_symlink(dir / "real", dir / "link");
  fs::create_directory(dir / "sub");
  struct Case {
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {(dir / "link").string(), "vault path is a symlink: " + (dir / "link").string()},
      {(dir / "sub").string(), "vault path is not a regular file: " + (dir / "sub").string()},
      {(dir / "..").string(), "vault path is unsafe: " + (dir / "..").string()},
      {"/", "vault path is unsafe: /"},
      {(dir / "bad\xff").string(), "vault path is unsafe: " + (dir / "bad\uFFFD").string()},
  };
  for (const Case& c : cases) {
    auto r = write_store_file_atomic(c.path, bytes("x"), fd.get(), false);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().display(), c.expected);
  }
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(read_file(dir / "real"), "kept");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"link", "real", "sub"}));

  // A link planted while the temporary file was written is caught before the rename.
  class PlantLinkBeforeClose : public FaultFileOps {
   public:
    fs::path at;
    SysResult<void> fsync(int fd) override {
      auto r = FaultFileOps::fsync(fd);
      if (count("fsync") == 1) fs::create_symlink("/etc/passwd", at);
      return r;
    }
  } ops;
  ops.at = dir / "late";
  auto late = write_store_file_atomic(ops.at.string(), bytes("x"), fd.get(), true, ops);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().kind, StoreErrorKind::kSymlink);
  EXPECT_EQ(fs::read_symlink(ops.at), "/etc/passwd");
}

TEST(WriteStoreFileAtomic, SkipsTakenTemporaryNamesUpToThirtyTwo) {
  for (int taken : {31, 32}) {
    TempDir dir;
    UniqueFd fd = open_directory(dir.path());
    FaultFileOps ops;
    take_temp_names(ops, taken);
    auto r = write_store_file_atomic((dir / "x").string(), bytes("data"), fd.get(), false, ops);
    if (taken == 31) {
      EXPECT_TRUE(r.has_value()) << r.error().display();
      EXPECT_EQ(read_file(dir / "x"), "data");
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().display(),
                "failed to write " + (dir / "x").string() + ": temporary name exhausted");
    }
  }
}

TEST(CreateEntryFile, NeverReplacesAnExistingFile) {
  TempDir dir;
  UniqueFd fd = open_directory(dir.path());
  std::string target = (dir / "a.age").string();
  ASSERT_TRUE(create_entry_file(target, bytes("first"), fd.get()).has_value());
  EXPECT_EQ(read_file(target), "first");
  auto again = create_entry_file(target, bytes("second"), fd.get());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().display(),
            "invalid vault config: entry replacement is not part of the new-entry slice");
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"a.age"});

  FaultFileOps ops;
  take_temp_names(ops, 32);
  auto exhausted = create_entry_file((dir / "b.age").string(), bytes("x"), fd.get(), ops);
  EXPECT_EQ(exhausted.error().display(), "failed to write " + (dir / "b.age").string() +
                                             ": could not allocate a unique temporary entry path");
  auto not_utf8 = create_entry_file((dir / "c\xff.age").string(), bytes("x"), fd.get());
  EXPECT_EQ(not_utf8.error().display(),
            "failed to write " + (dir / "c\uFFFD.age").string() + ": entry filename is not UTF-8");

  // A failing write leaves neither the target nor the temporary file.
  FaultFileOps failing;
  failing.fail_nth("write", 1, ENOSPC);
  auto full = create_entry_file((dir / "d.age").string(), bytes("x"), fd.get(), failing);
  EXPECT_EQ(full.error().display(), "failed to write " + (dir / "d.age").string() +
                                        ": No space left on device (os error 28)");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"a.age"});
}

TEST(WriteFileAtomicByPath, ReplacesAndSyncsTheDirectory) {
  TempDir dir;
  std::string target = (dir / "identity.age").string();
  write_file(target, "old identity");
  FaultFileOps ops;
  ASSERT_TRUE(write_file_atomic_by_path(target, bytes("new identity"), ops).has_value());
  EXPECT_EQ(read_file(target), "new identity");
  EXPECT_EQ(file_mode(target), 0600u);
  EXPECT_EQ(ops.count("fsync file"), 1);
  EXPECT_EQ(ops.count("fsync dir"), 1);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"identity.age"});

  for (const char* step : {"write", "fsync", "renameat"}) {
    FaultFileOps failing;
    failing.fail_nth(step, 1, EIO);
    auto r = write_file_atomic_by_path(target, bytes("lost"), failing);
    ASSERT_FALSE(r.has_value()) << step;
    EXPECT_EQ(r.error().text(), "Input/output error (os error 5)") << step;
    EXPECT_EQ(read_file(target), "new identity") << step;
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"identity.age"}) << step;
  }
  // The directory sync's failure is reported: the new file is in place but not yet durable.
  FaultFileOps unsynced;
  unsynced.fail_nth("fsync", 2, EIO);
  EXPECT_FALSE(write_file_atomic_by_path(target, bytes("again"), unsynced).has_value());
}

}  // namespace
}  // namespace quillbox::store
