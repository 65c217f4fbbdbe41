#include "store/vault/vault_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "testing/fault_file_ops.hpp"
#include "testing/testing.hpp"

namespace quillbox::store {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

constexpr uid_t kOtherUser = 1000;

// A copy of the fixture vault in a fresh directory: <tmp>/vault.
struct FixtureVault {
  TempDir dir;
  fs::path root;
  FixtureVault() : root(dir / "vault") {
    fs::copy(test::fixture_path("vault/basic"), root, fs::copy_options::recursive);
  }
  std::string at(std::string_view relative) const { return (root / relative).string(); }
};

void chown_link(const fs::path& link, uid_t uid) {
  ASSERT_EQ(::lchown(link.c_str(), uid, uid), 0) << link;
}

TEST(OpenVaultStoreReadOnly, OpensTheFixtureVault) {
  FixtureVault v;
  fs::create_directories(v.root / ".git/objects");
  fs::create_symlink("/etc/passwd", v.root / ".git/objects/link");  // never looked at
  auto store = open_vault_store_read_only(v.root.string());
  ASSERT_TRUE(store.has_value()) << store.error().display();
  EXPECT_EQ(store->root(), fs::canonical(v.root).string());
  EXPECT_EQ(store->requested_root(), v.root.string());
  EXPECT_EQ(
      store->config(),
      (VaultConfig{.path = "/home/ada/.quillbox", .format_version = 2, .manifest_generation = 17}));
  EXPECT_TRUE(store->recipients_present());
  EXPECT_EQ(store->legacy_layout(), LegacyLayout::kClean);

  // Copies share the root descriptor; it stays usable while any copy lives.
  VaultStore copy = *store;
  store = unexpected(StoreError::message(""));
  auto recipients = read_root_file(copy, "recipients.txt");
  ASSERT_TRUE(recipients.has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(recipients->data()), 4), "age1");
  auto manifest = read_root_file(copy, "manifest.age");
  ASSERT_FALSE(manifest.has_value());
  EXPECT_EQ(manifest.error().kind, StoreErrorKind::kReadFailed);
  EXPECT_EQ(manifest.error().io.os_code, ENOENT);
  EXPECT_EQ(manifest.error().path, copy.root() + "/manifest.age");
}

TEST(OpenVaultStoreReadOnly, EveryRefusalNamesItsKindAndFullPath) {
  struct Case {
    std::string name;
    std::function<void(FixtureVault&)> damage;
    // The error text, with {root} for the vault's canonical path; empty when the open succeeds.
    std::string expected;
  };
  const Case cases[] = {
      {"identity missing", [](FixtureVault& v) { fs::remove(v.root / "identity.age"); },
       "required vault file is missing: {root}/identity.age"},
      {"config tested first",
       [](FixtureVault& v) {
         fs::remove(v.root / "identity.age");
         fs::remove(v.root / "config.yaml");
       },
       "required vault file is missing: {root}/config.yaml"},
      {"recipients missing", [](FixtureVault& v) { fs::remove(v.root / "recipients.txt"); }, ""},
      {"recipients a directory",
       [](FixtureVault& v) {
         fs::remove(v.root / "recipients.txt");
         fs::create_directory(v.root / "recipients.txt");
       },
       "vault path is not a regular file: {root}/recipients.txt"},
      {"config a FIFO",
       [](FixtureVault& v) {
         fs::remove(v.root / "config.yaml");
         ASSERT_EQ(mkfifo((v.root / "config.yaml").c_str(), 0600), 0);
       },
       "vault path is not a regular file: {root}/config.yaml"},
      {"config a link",
       [](FixtureVault& v) {
         fs::rename(v.root / "config.yaml", v.dir / "config.yaml");
         fs::create_symlink(v.dir / "config.yaml", v.root / "config.yaml");
       },
       "vault path is a symlink: {root}/config.yaml"},
      {"config empty", [](FixtureVault& v) { write_file(v.root / "config.yaml", "# nothing\n"); },
       "invalid vault config: EOF while parsing a value"},
      {"config two documents",
       [](FixtureVault& v) { write_file(v.root / "config.yaml", "a: 1\n---\nb: 2\n"); },
       "invalid vault config: deserializing from YAML containing more than one document is not "
       "supported"},
      {"linked entry file",
       [](FixtureVault& v) {
         fs::create_symlink(v.dir / "elsewhere.age", v.root / "entries/work/linked.age");
       },
       "vault path is a symlink: {root}/entries/work/linked.age"},
      {"linked entries directory",
       [](FixtureVault& v) {
         fs::rename(v.root / "entries", v.dir / "entries");
         fs::create_directory_symlink(v.dir / "entries", v.root / "entries");
       },
       "vault path is a symlink: {root}/entries"},
      {"entries too deep",
       [](FixtureVault& v) {
         fs::path deep = v.root / "entries";
         for (int i = 0; i < 65; ++i) deep /= "d";
         fs::create_directories(deep);
         write_file(deep / "x.age", "");
       },
       "vault resource limit exceeded"},
  };
  for (const Case& c : cases) {
    FixtureVault v;
    c.damage(v);
    auto store = open_vault_store_read_only(v.root.string());
    std::string got = store ? "" : store.error().display();
    std::string expected = c.expected;
    if (auto at = expected.find("{root}"); at != std::string::npos) {
      expected.replace(at, 6, fs::canonical(v.root).string());
    }
    EXPECT_EQ(got, expected) << c.name;
  }
}

TEST(OpenVaultStoreReadOnly, RootChecks) {
  FixtureVault v;
  std::string canonical = fs::canonical(v.root).string();
  struct Case {
    std::string path;
    std::string expected;
  };
  write_file(v.dir / "plain-file", "");
  const Case cases[] = {
      {(v.dir / "missing").string(), "failed to read " + (v.dir / "missing").string() +
                                         ": No such file or directory (os error 2)"},
      {(v.dir / "plain-file").string(),
       "vault root is not a directory: " + fs::canonical(v.dir / "plain-file").string()},
      // The file-system root has no ordinary component to open.
      {"/", "failed to read /: empty path"},
      {std::string("/tmp\0x", 6),
       "failed to read " + std::string("/tmp\0x", 6) + ": Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) {
    auto store = open_vault_store_read_only(c.path);
    ASSERT_FALSE(store.has_value()) << c.path;
    EXPECT_EQ(store.error().display(), c.expected);
  }

  // A link to the vault owned by the superuser is accepted (as system directories are); one
  // owned by anyone else is refused, naming the path as given.
  fs::path link = v.dir / "link";
  fs::create_directory_symlink(v.root, link);
  auto through_root_link = open_vault_store_read_only(link.string());
  ASSERT_TRUE(through_root_link.has_value()) << through_root_link.error().display();
  EXPECT_EQ(through_root_link->root(), canonical);
  chown_link(link, kOtherUser);
  auto through_user_link = open_vault_store_read_only(link.string());
  ASSERT_FALSE(through_user_link.has_value());
  EXPECT_EQ(through_user_link.error().display(), "vault path is a symlink: " + link.string());
}

TEST(OpenVaultStoreReadOnly, ARootReplacedWhileOpeningIsRefused) {
  FixtureVault v;
  std::string canonical = fs::canonical(v.root).string();
  test::FaultFileOps ops;
  bool swapped = false;
  ops.fail = [&](std::string_view op, std::string_view name) -> std::optional<Errno> {
    // Between the examination of the path and its open, another directory takes its place.
    if (op == "openat" && name == canonical && !swapped) {
      swapped = true;
      fs::rename(canonical, v.dir / "moved");
      fs::copy(v.dir / "moved", canonical, fs::copy_options::recursive);
    }
    return std::nullopt;
  };
  auto store = open_vault_store_read_only(v.root.string(), ops);
  ASSERT_TRUE(swapped);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().display(),
            "vault root changed while it was being acquired: " + v.root.string());
}

TEST(ScanEntriesDir, LegacyLayouts) {
  struct Case {
    std::vector<std::string> files;
    LegacyLayout expected;
  };
  const Case cases[] = {
      {{"identity.age", "manifest.age"}, LegacyLayout::kClean},
      {{"entries/x.age", "entries/notes.txt"}, LegacyLayout::kClean},
      {{"work/aws.age"}, LegacyLayout::kLegacyOnly},
      {{"work/aws.age", "entries/x.age"}, LegacyLayout::kMixed},
      {{"top.age", "entries/x.txt"}, LegacyLayout::kLegacyOnly},
      {{".git/objects/x.age", "config.yaml", "entries/a/b.age"}, LegacyLayout::kClean},
  };
  // The scan of the top level alone answers the same, walking the tree where it must.
  for (const Case& c : cases) {
    TempDir dir;
    for (const std::string& f : c.files) {
      fs::create_directories((dir / f).parent_path());
      write_file(dir / f, "");
    }
    auto fd = real_file_ops().open(dir.path(), O_RDONLY | O_DIRECTORY);
    UniqueFd root(fd.value(), real_file_ops());
    auto layout = scan_entries_dir(root.get(), dir.path().string());
    ASSERT_TRUE(layout.has_value()) << c.files.front();
    EXPECT_EQ(*layout, c.expected) << c.files.front();
    auto top = scan_top_level(root.get(), dir.path().string());
    ASSERT_TRUE(top.has_value()) << c.files.front();
    EXPECT_EQ(*top, c.expected) << c.files.front();
  }
}

TEST(ScanEntriesDir, TheTopLevelScanLeavesEntriesUnwalked) {
  TempDir dir;
  fs::create_directories(dir / "entries");
  write_file(dir / "elsewhere.txt", "");
  fs::create_symlink(dir / "elsewhere.txt", dir / "entries/linked.age");
  auto fd = real_file_ops().open(dir.path(), O_RDONLY | O_DIRECTORY);
  UniqueFd root(fd.value(), real_file_ops());
  EXPECT_EQ(scan_entries_dir(root.get(), dir.path().string()).error().kind,
            StoreErrorKind::kSymlink);
  EXPECT_EQ(scan_top_level(root.get(), dir.path().string()).value(), LegacyLayout::kClean);
  // A link at the top is reported as the whole walk reports it.
  fs::create_symlink(dir / "elsewhere.txt", dir / "top");
  EXPECT_EQ(scan_top_level(root.get(), dir.path().string()).error().kind, StoreErrorKind::kSymlink);
}

TEST(RootPathChain, LinksAndParentComponents) {
  TempDir dir;
  fs::create_directories(dir / "real/vault");
  fs::create_directory_symlink(dir / "real", dir / "via");
  std::string via = (dir / "via/vault").string();
  EXPECT_TRUE(check_root_path_chain(via).has_value());
  EXPECT_EQ(resolve_vault_root(via).value(), fs::canonical(dir / "real/vault").string());

  std::string dotted = (dir / "real/../real/vault").string();
  EXPECT_EQ(check_root_path_chain(dotted).error().display(), "vault path is unsafe: " + dotted);
  EXPECT_EQ(resolve_vault_root(dotted).error().kind, StoreErrorKind::kUnsafePath);

  chown_link(dir / "via", kOtherUser);
  auto refused = check_root_path_chain(via);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "vault path is a symlink: " + (dir / "via").string());
  EXPECT_EQ(resolve_vault_root(via).error().kind, StoreErrorKind::kSymlink);

  auto missing = resolve_vault_root((dir / "real/none").string());
  EXPECT_EQ(missing.error().display(), "failed to read " + (dir / "real/none").string() +
                                           ": No such file or directory (os error 2)");
}

TEST(VaultDirectoryProbes, LayoutFilesPseudonymizedEntriesAndTheLayoutMarker) {
  TempDir dir;
  std::string root = dir.path().string();
  VaultLayoutFiles none = detect_vault_layout_files(root);
  EXPECT_FALSE(none.entries || none.identity || none.config || none.marker);

  fs::create_directory(dir / "entries");
  write_file(dir / "config.yaml", "");
  fs::create_symlink(dir / "nowhere", dir / "identity.age");
  VaultLayoutFiles empty_entries = detect_vault_layout_files(root);
  EXPECT_FALSE(empty_entries.entries);
  EXPECT_TRUE(empty_entries.config);
  EXPECT_TRUE(empty_entries.identity);  // a dangling link counts

  const std::string name = std::string(64, 'c') + ".age";
  fs::create_directories(dir / "entries/AB");
  write_file(dir / "entries/AB" / name, "");
  fs::create_directories(dir / "entries/cd");
  fs::create_symlink(dir / "x", dir / "entries/cd" / name);
  EXPECT_TRUE(detect_vault_layout_files(root).entries);
  EXPECT_FALSE(probe_vault_dir(root).value());  // upper-case shard, linked file
  write_file(dir / "entries/cd" / (std::string(64, 'd') + ".age"), "");
  EXPECT_TRUE(probe_vault_dir(root).value());

  struct Case {
    std::string content;
    LayoutMarkerState expected;
  };
  const Case cases[] = {
      {"pseudonymize_paths: true\n", LayoutMarkerState::kPresent},
      {"pseudonymize_paths: true\nmore\n", LayoutMarkerState::kPresent},
      {"pseudonymize_paths: true", LayoutMarkerState::kNotPresent},
      {"pseudonymize_paths: false\n", LayoutMarkerState::kNotPresent},
  };
  EXPECT_EQ(read_layout_marker(root), LayoutMarkerState::kUnreadable);
  for (const Case& c : cases) {
    write_file(dir / ".quillbox-layout", c.content);
    EXPECT_EQ(read_layout_marker(root), c.expected) << c.content;
  }
  // A FIFO in the marker's place must not hang the read.
  fs::remove(dir / ".quillbox-layout");
  ASSERT_EQ(mkfifo((dir / ".quillbox-layout").c_str(), 0600), 0);
  EXPECT_EQ(read_layout_marker(root), LayoutMarkerState::kNotPresent);
}

}  // namespace
}  // namespace quillbox::store
