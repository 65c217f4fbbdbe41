#include "sync/archive/restore.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "store/vault/generation_marker.hpp"
#include "sync/archive/backup_writer.hpp"
#include "testing/archive_bytes.hpp"
#include "testing/fault_file_ops.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

namespace fs = std::filesystem;
using test::gzip_of;
using test::read_file;
using test::tar_end;
using test::tar_member;
using test::TempDir;
using test::write_file;

// The archive with the byte at from_end bytes before its end changed.
std::string with_flipped_byte(std::string archive, std::size_t from_end) {
  archive[archive.size() - from_end] ^= 0x01;
  return archive;
}

struct RestoreCase {
  TempDir dir;
  fs::path source = dir / "source";
  fs::path target = dir / "restored";
  std::string archive = (dir / "backup.tar.gz").string();
  RestoreCase() {
    fs::create_directories(source / "entries/work");
    write_file(source / "identity.age", "identity");
    write_file(source / "recipients.txt", "age1...");
    write_file(source / "entries/work/aws.age", "ciphertext");
    write_file(source / "config.yaml", "vault:\n  pseudonymize_paths: false\n");
    write_file(source / "mcp-tokens.json", "{}");
    fs::permissions(source / "entries/work/aws.age", fs::perms(0644));
  }
  // A backup with configuration and tokens, as the backup command writes it.
  void back_up() {
    std::vector<ApprovedBackupMember> approved;
    for (const char* name : {"config.yaml", "mcp-tokens.json"}) {
      struct stat st {};
      ::lstat((source / name).c_str(), &st);
      approved.push_back({mtime_ns_of(st), static_cast<std::uint64_t>(st.st_size), st.st_dev,
                          st.st_ino, st.st_mode, name, read_file(source / name)});
    }
    auto written = write_backup_manifest(source.string(), archive, false,
                                         BackupSelection{false, true, true}, approved);
    ASSERT_TRUE(written.has_value()) << written.error();
  }
  Result<RestoreOutcome, RestoreError> restore(RestoreOptions options = {}) {
    return restore_backup_archive(target.string(), archive, options);
  }
};

TEST(Restore, WritesVaultContentAndOnlyTheOptionalClassesAskedFor) {
  RestoreCase s;
  s.back_up();
  auto restored = s.restore();
  ASSERT_TRUE(restored.has_value()) << restored.error().message;
  EXPECT_EQ(read_file(s.target / "entries/work/aws.age"), "ciphertext");
  EXPECT_EQ(test::file_mode(s.target / "entries/work/aws.age"), 0600u);  // 0644 in the archive
  EXPECT_EQ(test::file_mode(s.target), 0700u);
  EXPECT_FALSE(fs::exists(s.target / "mcp-tokens.json"));
  // No archived config.yaml written: a fresh one names the vault.
  EXPECT_EQ(read_file(s.target / "config.yaml"), "vault_dir: '" + s.target.string() + "'\n");
  EXPECT_EQ(restored->warnings,
            (std::vector<std::string>{
                "Warning: the archive carries config.yaml; it was not written (restore it with "
                "--with-config).",
                "Warning: the archive carries agent tokens (mcp-tokens.json); they were not "
                "written (restore them with --with-secrets)."}));
  EXPECT_EQ(test::names_in(s.target), (std::set<std::string>{".lock", "config.yaml", "entries",
                                                             "identity.age", "recipients.txt"}));

  // A vault made here carries the marker; without it the data-safety gate would ask for a backup.
  ASSERT_TRUE(store::mark_vault_created(s.target.string()).has_value());
  // Secrets alone: the tokens but not the configuration; an existing file keeps its mode.
  fs::permissions(s.target / "identity.age", fs::perms(0640));
  auto again = s.restore(RestoreOptions{.with_secrets = true});
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(read_file(s.target / "mcp-tokens.json"), "{}");
  EXPECT_EQ(read_file(s.target / "config.yaml"), "vault_dir: '" + s.target.string() + "'\n");
  EXPECT_EQ(test::file_mode(s.target / "identity.age"), 0640u);
  auto with_config = s.restore(RestoreOptions{.with_config = true});
  ASSERT_TRUE(with_config.has_value()) << with_config.error().message;
  EXPECT_EQ(read_file(s.target / "config.yaml"), "vault:\n  pseudonymize_paths: false\n");
}

TEST(Restore, RefusalsLeaveTheDestinationUntouched) {
  struct Case {
    const char* label;
    std::string archive;
    std::string error;
  };
  const std::string identity = tar_member({.name = "identity.age"}, "id");
  const Case cases[] = {
      {"not vault content",
       gzip_of(identity + tar_member({.name = "notes.txt"}, "x") +
               tar_member({.name = "x.bak"}, "y") + tar_end()),
       "restore failed: refused archive: 2 member(s) are not vault content or are denied state\n"
       "  - notes.txt: not vault content\n  - x.bak: denied state (config-backup)\nNo file was "
       "written."},
      {"no identity", gzip_of(tar_member({.name = "entries/a.age"}, "x") + tar_end()),
       "restore failed: missing required file: identity.age"},
      {"pseudonymized names without the marker",
       gzip_of(identity + tar_member({.name = "entries/ab/" + std::string(64, 'a') + ".age"}, "x") +
               tar_end()),
       "restore failed: archive has pseudonymized entry names but no .quillbox-layout marker; "
       "open the original vault once with this version to publish the marker and back it up "
       "again, or restore with --with-config to supply the authoritative config"},
      {"path traversal",
       gzip_of(identity + tar_member({.name = "entries/../../x"}, "x") + tar_end()),
       "restore failed: archive contains path traversal: entries/../../x"},
      {"a cut archive", gzip_of(identity).substr(0, 40),
       "restore failed: read archive: unexpected EOF"},
      // The tar end comes before the trailer, which must still be checked.
      {"a flipped checksum byte", with_flipped_byte(gzip_of(identity + tar_end()), 8),
       "restore failed: read archive: gzip: invalid checksum"},
  };
  for (const Case& c : cases) {
    RestoreCase s;
    write_file(s.archive, c.archive);
    auto restored = s.restore();
    ASSERT_FALSE(restored.has_value()) << c.label;
    EXPECT_EQ(restored.error().message, c.error) << c.label;
    EXPECT_FALSE(restored.error().not_initialized) << c.label;
    EXPECT_FALSE(fs::exists(s.target)) << c.label;
  }
  RestoreCase s;
  auto missing = s.restore();
  EXPECT_EQ(missing.error().message,
            "archive not found: stat " + s.archive + ": no such file or directory");
}

TEST(Restore, RefusesAnArchiveThatIsNotARegularFile) {
  RestoreCase s;
  ASSERT_EQ(::mkfifo(s.archive.c_str(), 0600), 0);  // would block the open
  for (const std::string& archive : {s.archive, std::string("/dev/zero")}) {
    auto restored = restore_backup_archive(s.target.string(), archive, {});
    ASSERT_FALSE(restored.has_value()) << archive;
    EXPECT_EQ(restored.error().message,
              "restore failed: open archive: " + archive + " is not a regular file");
    EXPECT_FALSE(fs::exists(s.target)) << archive;
  }
}

TEST(Restore, NeverWritesThroughALink) {
  RestoreCase s;
  s.back_up();
  fs::create_directories(s.target);
  ASSERT_TRUE(store::mark_vault_created(s.target.string()).has_value());
  fs::create_directories(s.dir / "elsewhere");
  fs::create_directory_symlink(s.dir / "elsewhere", s.target / "entries");
  auto restored = s.restore();
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(restored.error().message,
            "restore failed: target path is a symlink: " + (s.target / "entries").string());
  EXPECT_TRUE(fs::is_empty(s.dir / "elsewhere"));
}

TEST(Restore, LayoutMarkerAndConfigurationAgree) {
  EXPECT_EQ(add_pseudonymize_setting("a: 1\nvault: {}\nb: 2"),
            "a: 1\nvault:\n  pseudonymize_paths: true\nb: 2\n");
  EXPECT_EQ(add_pseudonymize_setting("a: 1\n"), "vault:\n  pseudonymize_paths: true\na: 1\n");
  RestoreCase s;
  write_file(s.source / ".quillbox-layout", "pseudonymize_paths: true\n");
  s.back_up();
  auto restored = s.restore(RestoreOptions{.with_config = true});
  ASSERT_TRUE(restored.has_value()) << restored.error().message;
  EXPECT_EQ(read_file(s.target / "config.yaml"),
            "vault:\n  pseudonymize_paths: true\n  pseudonymize_paths: false\n");
}

// What a tree holds, for comparing two: kind, mode and contents by relative path ("" for the
// root). The lock file is left out (taking the lock makes it), and so are the marker's contents
// (they name the root's inode), which the tests check for validity instead.
struct Node {
  char kind = '?';
  mode_t mode = 0;
  std::string content;
  friend bool operator==(const Node&, const Node&) = default;
};
using Tree = std::map<std::string, Node>;

void PrintTo(const Node& node, std::ostream* out) {
  *out << node.kind << " " << std::oct << node.mode << std::dec << " " << node.content.size()
       << " bytes";
}

// Syncing only costs the tests time: the calls are counted and failed as chosen, never made.
class UnsyncedFaultFileOps : public test::FaultFileOps {
 public:
  SysResult<void> fsync(int) override {
    calls.push_back("fsync");
    if (auto e = fail ? fail("fsync", "") : std::nullopt) return unexpected(*e);
    return {};
  }
};

Tree snapshot(const fs::path& root) {
  Tree tree;
  tree[""] = {'d', test::file_mode(root), ""};
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string relative = entry.path().lexically_relative(root).string();
    if (relative == ".lock") continue;
    Node node{'f', test::file_mode(entry.path()), ""};
    if (entry.is_symlink()) {
      node = {'l', 0, fs::read_symlink(entry.path()).string()};
    } else if (entry.is_directory()) {
      node.kind = 'd';
    } else if (relative != ".quillbox-zell") {
      node.content = read_file(entry.path());
    }
    tree[relative] = node;
  }
  return tree;
}

std::string describe(const Tree& tree) {
  std::string out;
  for (const auto& [name, node] : tree) {
    out += name + " " + node.kind + " " + std::to_string(node.mode) + "\n";
  }
  return out;
}

// A vault of its own beside the backup: files the archive replaces, files it does not carry, a
// directory of mode 0750, a git directory with a link.
// A directory in memory where the system has one: on a disk file system every rename over a
// file waits for the file's data, which a test restoring hundreds of times cannot afford.
class MemoryDir {
 public:
  MemoryDir() {
    std::string pattern = fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0
                              ? "/dev/shm/quillbox-test-XXXXXX"
                              : (fallback_.path() / "XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~MemoryDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  TempDir fallback_;
  fs::path path_;
};

struct ExistingVault {
  RestoreCase s;
  MemoryDir memory;
  fs::path vaults = memory / "vaults";
  fs::path vault = vaults / "v";
  fs::path model = s.dir / "model";

  ExistingVault() {
    s.back_up();
    fs::create_directories(model / "entries/work");
    fs::create_directories(model / ".git");
    write_file(model / "identity.age", "old identity");
    write_file(model / "config.yaml", "vault:\n  pseudonymize_paths: false\n");
    write_file(model / "recipients.txt", "old recipients");
    write_file(model / "entries/work/aws.age", "old aws");
    write_file(model / "entries/keep.age", "kept");
    write_file(model / ".git/HEAD", "ref: refs/heads/main\n");
    fs::create_symlink("HEAD", model / ".git/head-link");
    fs::permissions(model / "identity.age", fs::perms(0640));
    fs::permissions(model / "entries", fs::perms(0750));
  }
  // The vault as the model has it, with a marker valid for it, and nothing beside it.
  void reset() {
    fs::remove_all(vaults);
    fs::create_directories(vaults);
    fs::copy(model, vault, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::permissions(vault / "entries", fs::perms(0750));
    UnsyncedFaultFileOps ops;
    ASSERT_TRUE(store::mark_vault_created(vault.string(), ops).has_value());
  }
  Result<RestoreOutcome, RestoreError> restore(FileOps& ops) {
    return restore_backup_archive(vault.string(), s.archive, RestoreOptions{.with_secrets = true},
                                  process_environment(), ops);
  }
};

TEST(Restore, OverAnExistingVaultKeepsWhatTheArchiveDoesNotCarry) {
  ExistingVault v;
  v.reset();
  UnsyncedFaultFileOps ops;
  auto restored = v.restore(ops);
  ASSERT_TRUE(restored.has_value()) << restored.error().message;
  Tree tree = snapshot(v.vault);
  EXPECT_EQ(tree["entries/keep.age"].content, "kept");
  EXPECT_EQ(tree["entries/work/aws.age"].content, "ciphertext");
  EXPECT_EQ(tree["identity.age"], (Node{'f', 0640, "identity"}));
  EXPECT_EQ(tree["entries"].mode, 0750u);
  EXPECT_EQ(tree["config.yaml"].content, "vault:\n  pseudonymize_paths: false\n");
  EXPECT_EQ(tree["mcp-tokens.json"], (Node{'f', 0600, "{}"}));
  EXPECT_EQ(tree[".git/head-link"], (Node{'l', 0, "HEAD"}));
  // The marker follows the vault to its new directory; the old tree and the copy are gone.
  EXPECT_EQ(store::marker_valid_at_path(v.vault.string()).value_or(false), true);
  EXPECT_EQ(test::names_in(v.vaults), std::set<std::string>{"v"});
  // The restored files were synced before the swap.
  EXPECT_GT(ops.count("fsync"), 0);
}

// One exchange of the two names swaps the trees; where the file system cannot exchange names, two
// renames give the same vault.
TEST(Restore, SwapsByTwoRenamesWhereNamesCannotBeExchanged) {
  ExistingVault v;
  v.reset();
  UnsyncedFaultFileOps exchanging;
  ASSERT_TRUE(v.restore(exchanging).has_value());
  EXPECT_EQ(exchanging.count("exchangeat"), 1);
  const Tree restored = snapshot(v.vault);
  for (int code : {EINVAL, ENOSYS}) {
    v.reset();
    UnsyncedFaultFileOps ops;
    ops.fail_nth("exchangeat", 1, code);
    auto result = v.restore(ops);
    ASSERT_TRUE(result.has_value()) << code << ": " << result.error().message;
    EXPECT_EQ(snapshot(v.vault), restored) << code;
    EXPECT_EQ(test::names_in(v.vaults), std::set<std::string>{"v"}) << code;
  }
}

// Every file-system call of a restore over an existing vault fails once, in turn: the vault is
// then exactly the old one (the restore failed) or exactly the restored one (it succeeded). The
// calls are shared out over several tests, which run side by side.
constexpr std::size_t kFaultShares = 8;

class RestoreFaults : public testing::TestWithParam<std::size_t> {};

TEST_P(RestoreFaults, LeaveTheOldVaultOrTheRestoredOne) {
  ExistingVault v;
  v.reset();
  UnsyncedFaultFileOps counting;
  ASSERT_TRUE(v.restore(counting).has_value());
  const Tree restored = snapshot(v.vault);
  const std::size_t steps = counting.calls.size();
  for (std::size_t step = 1 + GetParam(); step <= steps; step += kFaultShares) {
    v.reset();
    const Tree old = snapshot(v.vault);
    UnsyncedFaultFileOps ops;
    std::size_t seen = 0;
    ops.fail = [&](std::string_view, std::string_view) -> std::optional<Errno> {
      return ++seen == step ? std::optional<Errno>(Errno{EIO}) : std::nullopt;
    };
    auto result = v.restore(ops);
    const std::string label = "failing call " + std::to_string(step) + ": " + ops.calls[step - 1];
    const Tree now = snapshot(v.vault);
    if (result) {
      EXPECT_EQ(now, restored) << label << "\n" << describe(now);
    } else {
      EXPECT_EQ(now, old) << label << ": " << result.error().message << "\n" << describe(now);
    }
    EXPECT_TRUE(store::marker_valid_at_path(v.vault.string()).value_or(false)) << label;
    // Nothing is left beside the vault, except the old one when removing it failed (and said so).
    bool kept = result && !result->warnings.empty() &&
                result->warnings.back().starts_with("Warning: the previous vault was kept at ");
    EXPECT_EQ(test::names_in(v.vaults).size(), kept ? 2u : 1u) << label;
  }
}

INSTANTIATE_TEST_SUITE_P(Restore, RestoreFaults, testing::Range<std::size_t>(0, kFaultShares));

}  // namespace
}  // namespace quillbox::sync
