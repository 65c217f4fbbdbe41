#include "store/vault/data_safety_gate.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/files.hpp"
#include "base/hex.hpp"
#include "crypto/hash.hpp"
#include "store/vault/generation_marker.hpp"
#include "store/vault/vault_lock.hpp"
#include "testing/fault_file_ops.hpp"
#include "testing/testing.hpp"

namespace quillbox::store {
namespace {

namespace fs = std::filesystem;
using test::FaultFileOps;
using test::in_child_process;
using test::read_file;
using test::TempDir;
using test::write_file;

const std::string kNoHookRefusal =
    "data-safety gate: this vault has not been opened by the Zell build yet and the "
    "pre-migration backup guard is not installed in this binary; refusing to modify it";

// A vault made by the earlier implementation: vault files, no marker.
struct EarlierVault {
  TempDir dir;
  std::string root;
  EarlierVault() : root(fs::canonical(dir.path()).string() + "/vault") {
    fs::copy(test::fixture_path("vault/basic"), root, fs::copy_options::recursive);
  }
  bool has_marker() const { return fs::exists(root + "/.quillbox-zell"); }
};

// Every file beneath the directory with its content; the lock file, whose content means
// nothing, left out.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().filename() == ".lock") continue;
    files[e.path().string()] = e.is_regular_file() ? read_file(e.path()) : "<dir>";
  }
  return files;
}

// The hook the child processes install; what it does is decided by the test through these.
struct HookControl {
  int calls = 0;
  std::string last_root;
  std::optional<std::string> fail_with;
  fs::path archive;
  std::function<void()> inside;
};
HookControl& control() {
  static HookControl c;
  return c;
}

void install_test_hook() {
  install_pre_migration_backup_hook(
      [](std::string_view root) -> Result<BackupReceipt, std::string> {
        HookControl& c = control();
        ++c.calls;
        c.last_root = std::string(root);
        if (c.inside) c.inside();
        if (c.fail_with) return unexpected(*c.fail_with);
        std::string content = "archive of " + std::string(root);
        write_file(c.archive, content);
        auto digest = crypto::sha256(
            ByteView(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
        return BackupReceipt{c.archive.string(), hex_encode_32(digest), content.size(), 4};
      });
}

TEST(DataSafetyGate, WithoutAHookAnEarlierVaultIsRefusedAndLeftAsItWas) {
  ASSERT_FALSE(pre_migration_backup_hook_installed());
  EarlierVault v;
  auto before = snapshot(v.root);
  auto refused = run_data_safety_gate(v.root);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, StoreErrorKind::kDataSafety);
  EXPECT_EQ(refused.error().display(), kNoHookRefusal);
  EXPECT_EQ(snapshot(v.root), before);

  // The same refusal stops a locked operation before its step.
  auto store = open_vault_store_read_only(v.root);
  ASSERT_TRUE(store.has_value());
  bool ran = false;
  auto locked = with_vault_lock(*store, [&]() -> Result<void, StoreError> {
    ran = true;
    return {};
  });
  EXPECT_FALSE(ran);
  EXPECT_EQ(locked.error().display(), kNoHookRefusal);

  // And a file the shared helpers write inside the vault's tree is gated the same way.
  std::string deep = v.root + "/a/b/c/d/e";
  fs::create_directories(deep);
  EXPECT_EQ(gate_enclosing_vault(deep + "/file").error().display(), kNoHookRefusal);
  fs::create_directories(deep + "/f");
  EXPECT_TRUE(gate_enclosing_vault(deep + "/f/file").has_value());  // seven levels up
  EXPECT_EQ(snapshot(v.root).size(), before.size() + 6);            // only the new directories
}

TEST(DataSafetyGate, PassesWhereNothingNeedsABackup) {
  TempDir dir;
  fs::create_directory(dir / "empty");
  fs::create_directory(dir / "unrelated");
  write_file(dir / "unrelated/notes.txt", "x");
  write_file(dir / "file", "x");
  for (const char* name : {"empty", "unrelated", "missing", "file"}) {
    EXPECT_TRUE(run_data_safety_gate((dir / name).string()).has_value()) << name;
  }
  EXPECT_TRUE(fs::is_empty(dir / "empty"));
  EXPECT_EQ(fs::directory_iterator(dir / "unrelated")->path().filename(), "notes.txt");

  // With a valid marker the gate passes without touching the lock.
  EarlierVault v;
  ASSERT_TRUE(mark_vault_created(v.root).has_value());
  FaultFileOps ops;
  EXPECT_TRUE(run_data_safety_gate(v.root, ops).has_value());
  EXPECT_EQ(ops.count("flock"), 0);
  EXPECT_FALSE(fs::exists(v.root + "/.lock"));
}

TEST(DataSafetyGate, TheFirstGatedChangeTakesOneBackupAndWritesTheMarker) {
  in_child_process([] {
    install_test_hook();
    EarlierVault v;
    control().archive = v.dir.path() / "backup.tar.gz";
    // The hook's own reads and writes of the vault pass every gate.
    control().inside = [&] {
      EXPECT_TRUE(in_pre_migration_backup());
      EXPECT_TRUE(run_data_safety_gate(v.root).has_value());
      EXPECT_TRUE(gate_enclosing_vault(v.root + "/config.yaml").has_value());
    };
    auto before = snapshot(v.root);
    ASSERT_TRUE(run_data_safety_gate(v.root).has_value());
    EXPECT_EQ(control().calls, 1);
    EXPECT_EQ(control().last_root, v.root);
    EXPECT_FALSE(in_pre_migration_backup());
    Marker marker = parse_marker(read_file(v.root + "/.quillbox-zell")).value();
    EXPECT_EQ(marker.kind, "go-vault-backup");
    EXPECT_EQ(marker.backup->path, control().archive.string());
    EXPECT_EQ(marker.vault_id, vault_id_for_path(v.root));
    EXPECT_TRUE(marker_valid_at_path(v.root).value());
    // The backup changed nothing but the marker.
    auto after = snapshot(v.root);
    after.erase(v.root + "/.quillbox-zell");
    EXPECT_EQ(after, before);

    // Later changes pass without another backup, locked ones included.
    EXPECT_TRUE(run_data_safety_gate(v.root).has_value());
    auto store = open_vault_store_read_only(v.root);
    ASSERT_TRUE(store.has_value());
    EXPECT_TRUE(with_vault_lock(*store, []() -> Result<void, StoreError> { return {}; }));
    EXPECT_EQ(control().calls, 1);

    // A copy elsewhere is another vault: its first change takes a backup of its own.
    std::string copy = v.dir.path().string() + "/copy";
    fs::copy(v.root, copy, fs::copy_options::recursive);
    control().archive = v.dir.path() / "copy-backup.tar.gz";
    EXPECT_TRUE(run_data_safety_gate(copy).has_value());
    EXPECT_EQ(control().calls, 2);
    EXPECT_EQ(control().last_root, copy);
  });
}

TEST(DataSafetyGate, AFailedBackupRefusesTheChange) {
  in_child_process([] {
    install_test_hook();
    EarlierVault v;
    control().fail_with = "cannot determine the backup directory: set HOME or XDG_STATE_HOME";
    auto before = snapshot(v.root);
    auto refused = run_data_safety_gate(v.root);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(),
              "data-safety gate: pre-migration backup failed, the vault was not modified: cannot "
              "determine the backup directory: set HOME or XDG_STATE_HOME");
    EXPECT_EQ(snapshot(v.root), before);
    EXPECT_FALSE(in_pre_migration_backup());

    // The shared file helpers are gated through the hook's file-write gate.
    auto written = write_file_atomic(v.root + "/config.yaml", "vault: {}\n");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().text(), refused.error().display());
    EXPECT_EQ(snapshot(v.root), before);
    EXPECT_EQ(control().calls, 2);

    control().fail_with.reset();
    control().archive = v.dir.path() / "backup.tar.gz";
    ASSERT_TRUE(write_file_atomic(v.root + "/config.yaml", "vault: {}\n").has_value());
    EXPECT_EQ(control().calls, 3);
    EXPECT_TRUE(v.has_marker());
  });
}

TEST(DataSafetyGate, RunsInPlaceWhenThisProcessHoldsTheLock) {
  in_child_process([] {
    install_test_hook();
    EarlierVault v;
    control().archive = v.dir.path() / "backup.tar.gz";
    auto held = acquire_vault_lock_at(v.root);
    ASSERT_TRUE(held.has_value());
    // Taking the lock again would wait for this process itself until the timeout.
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(run_data_safety_gate(v.root).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(control().calls, 1);
    EXPECT_TRUE(v.has_marker());
    EXPECT_TRUE(release_vault_lock(std::move(held->second)).has_value());
  });
}

}  // namespace
}  // namespace quillbox::store
