#include "sync/archive/restore.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "store/generation_marker.hpp"
#include "sync/archive/backup_writer.hpp"
#include "testing/archive_bytes.hpp"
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
  Result<RestoreOutcome, std::string> restore(RestoreOptions options = {}) {
    return restore_backup_archive(target.string(), archive, options);
  }
};

TEST(Restore, WritesVaultContentAndOnlyTheOptionalClassesAskedFor) {
  RestoreCase s;
  s.back_up();
  auto restored = s.restore();
  ASSERT_TRUE(restored.has_value()) << restored.error();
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
  auto again = s.restore(RestoreOptions{false, true});
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(read_file(s.target / "mcp-tokens.json"), "{}");
  EXPECT_EQ(read_file(s.target / "config.yaml"), "vault_dir: '" + s.target.string() + "'\n");
  EXPECT_EQ(test::file_mode(s.target / "identity.age"), 0640u);
  auto with_config = s.restore(RestoreOptions{true, false});
  ASSERT_TRUE(with_config.has_value()) << with_config.error();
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
  };
  for (const Case& c : cases) {
    RestoreCase s;
    write_file(s.archive, c.archive);
    auto restored = s.restore();
    ASSERT_FALSE(restored.has_value()) << c.label;
    EXPECT_EQ(restored.error(), c.error) << c.label;
    EXPECT_FALSE(fs::exists(s.target)) << c.label;
  }
  RestoreCase s;
  auto missing = s.restore();
  EXPECT_EQ(missing.error(),
            "archive not found: stat " + s.archive + ": no such file or directory");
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
  EXPECT_EQ(restored.error(),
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
  auto restored = s.restore(RestoreOptions{true, false});
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(read_file(s.target / "config.yaml"),
            "vault:\n  pseudonymize_paths: true\n  pseudonymize_paths: false\n");
}

}  // namespace
}  // namespace quillbox::sync
