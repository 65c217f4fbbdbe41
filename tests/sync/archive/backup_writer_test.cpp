#include "sync/archive/backup_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sync/archive/gotar.hpp"
#include "sync/archive/gzip_multistream.hpp"
#include "testing/fault_file_ops.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// A vault directory with the kinds of files a real one holds.
struct VaultTree {
  TempDir dir;
  fs::path root = dir / "vault";
  VaultTree() {
    fs::create_directories(root / "entries/work");
    fs::create_directories(root / ".git/objects");
    fs::create_directories(root / "notes/deep");
    write_file(root / "identity.age", "identity");
    write_file(root / "recipients.txt", "age1...");
    write_file(root / "manifest.age", "manifest");
    write_file(root / "config.yaml", "vault: {}\n");
    write_file(root / "mcp-tokens.json", "{}");
    write_file(root / ".git/HEAD", "ref: refs/heads/main\n");
    write_file(root / ".gitignore", "x\n");
    write_file(root / "entries/work/aws.age", "ciphertext");
    write_file(root / "notes/deep/readme.txt", "not vault content");
    fs::create_symlink("/etc/passwd", root / "entries/link.age");
    // Left by killed writes: an earlier ciphertext and an earlier manifest, never archived.
    write_file(root / "entries/work/.aws.age.tmp-4242-0", "older ciphertext");
    write_file(root / ".manifest.age.tmp-4242-1", "older manifest");
  }
  std::string archive() const { return (dir / "out/backup").string(); }
};

// The members of an archive as our reader lists them: name, type, data.
std::vector<std::string> list(const std::string& archive,
                              std::vector<std::string>* data = nullptr) {
  int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  GzipMultistreamReader gzip{UniqueFd(fd, real_file_ops())};
  EXPECT_TRUE(gzip.start().has_value());
  GoTarReader reader(gzip);
  std::vector<std::string> names;
  while (true) {
    auto member = reader.next();
    EXPECT_TRUE(member.has_value()) << member.error().text();
    if (!member || !*member) break;
    names.push_back((*member)->name + ":" + (*member)->typeflag);
    if (data) {
      std::string bytes;
      std::uint64_t limit = static_cast<std::uint64_t>((*member)->size);
      std::uint8_t buffer[512];
      while (auto got = reader.read_with_byte_limit(limit, buffer)) {
        if (*got == 0) break;
        bytes.append(reinterpret_cast<char*>(buffer), *got);
      }
      data->push_back(bytes);
    }
  }
  return names;
}

ApprovedBackupMember approve(const fs::path& root, const std::string& name) {
  struct stat st {};
  EXPECT_EQ(::lstat((root / name).c_str(), &st), 0);
  return ApprovedBackupMember{mtime_ns_of(st),
                              static_cast<std::uint64_t>(st.st_size),
                              st.st_dev,
                              st.st_ino,
                              st.st_mode,
                              name,
                              read_file(root / name)};
}

TEST(BackupWriter, VaultContentOnlyWithoutAManifest) {
  VaultTree v;
  auto result = write_backup_manifest(v.root.string(), v.archive(), false, {}, {});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->archive_path, v.archive() + ".tar.gz");
  EXPECT_FALSE(result->manifest_path.has_value());
  EXPECT_FALSE(fs::exists(v.archive() + ".tar.gz.manifest.json"));
  const std::vector<std::string> expected = {"entries",      "entries/work", "entries/work/aws.age",
                                             "identity.age", "manifest.age", "recipients.txt"};
  EXPECT_EQ(result->members, expected);
  EXPECT_EQ(result->classes, std::vector<std::string>{"vault"});
  EXPECT_EQ(list(result->archive_path),
            (std::vector<std::string>{"entries:5", "entries/work:5", "entries/work/aws.age:0",
                                      "identity.age:0", "manifest.age:0", "recipients.txt:0"}));
  EXPECT_EQ(test::file_mode(result->archive_path), 0600u);
  // GNU tar and gzip read it back with the same contents.
  auto listed = test::run_program({"tar", "-tzf", result->archive_path});
  EXPECT_EQ(listed.exit_status, 0) << listed.err;
  EXPECT_EQ(listed.out,
            "entries\nentries/work\nentries/work/aws.age\nidentity.age\nmanifest.age\n"
            "recipients.txt\n");
  auto content = test::run_program({"tar", "-xzOf", result->archive_path, "entries/work/aws.age"});
  EXPECT_EQ(content.out, "ciphertext");
  auto verbose = test::run_program({"gzip", "-t", result->archive_path});
  EXPECT_EQ(verbose.exit_status, 0);
}

TEST(BackupWriter, ApprovedMembersAreArchivedAsCapturedWithAManifest) {
  VaultTree v;
  std::vector<ApprovedBackupMember> approved = {approve(v.root, "config.yaml"),
                                                approve(v.root, "mcp-tokens.json")};
  approved[0].data = "vault: {}\n";  // the captured bytes, not the file's
  BackupSelection selection{false, true, true};
  auto result =
      write_backup_manifest(v.root.string(), v.archive() + ".tar.gz", false, selection, approved);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->classes, (std::vector<std::string>{"vault", "config", "agent-tokens"}));
  EXPECT_EQ(backup_class_members(*result, "agent-tokens"),
            std::vector<std::string>{"mcp-tokens.json"});
  ASSERT_TRUE(result->manifest_path.has_value());
  EXPECT_EQ(read_file(*result->manifest_path),
            "{\n  \"archive\": \"backup.tar.gz\",\n  \"classes\": [\n    \"vault\",\n"
            "    \"config\",\n    \"agent-tokens\"\n  ],\n  \"members\": [\n"
            "    \"config.yaml\",\n    \"entries\",\n    \"entries/work\",\n"
            "    \"entries/work/aws.age\",\n    \"identity.age\",\n    \"manifest.age\",\n"
            "    \"mcp-tokens.json\",\n    \"recipients.txt\"\n  ],\n  \"schema_version\": 1\n}\n");
}

TEST(BackupWriter, AFailedWriteKeepsThePreviousBackupAndOddTargetsAreRefused) {
  VaultTree v;
  const fs::path target = v.archive() + ".tar.gz";
  fs::create_directories(target.parent_path());
  write_file(target, "previous backup");
  test::FaultFileOps failing;
  failing.fail_nth("write", 1, ENOSPC);
  auto failed = write_backup_manifest(v.root.string(), v.archive(), false, {}, {}, failing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(read_file(target), "previous backup");
  EXPECT_EQ(test::names_in(target.parent_path()), std::set<std::string>{"backup.tar.gz"});

  struct Case {
    const char* label;
    std::function<void()> plant;
  };
  const fs::path victim = v.dir / "victim";
  const Case cases[] = {
      {"a link", [&] { fs::create_symlink(victim, target); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); }},
      {"a directory", [&] { fs::create_directory(target); }},
  };
  for (const Case& c : cases) {
    fs::remove(target);
    write_file(victim, "not a backup");
    c.plant();
    auto refused = write_backup_manifest(v.root.string(), v.archive(), false, {}, {});
    ASSERT_FALSE(refused.has_value()) << c.label;
    EXPECT_EQ(refused.error(),
              "create archive: " + target.string() + ": refusing a symlinked or non-regular target")
        << c.label;
    EXPECT_EQ(read_file(victim), "not a backup") << c.label;
    EXPECT_EQ(test::names_in(target.parent_path()), std::set<std::string>{"backup.tar.gz"})
        << c.label;
  }
  fs::remove(target);
  auto written = write_backup_manifest(v.root.string(), v.archive(), false, {}, {});
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(test::file_mode(target), 0600u);
}

// A killed backup's sibling goes with the next backup to that target; a sibling whose writer
// still runs and the temporaries of other names stay.
TEST(BackupWriter, RemovesTheSiblingsOfKilledBackupsOfItsTarget) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child);
  VaultTree v;
  const fs::path folder = fs::path(v.archive()).parent_path();
  fs::create_directories(folder);
  struct Case {
    std::string name;
    bool stays;
  };
  const Case cases[] = {
      {".backup.tar.gz.tmp-" + dead + "-0", false},
      {".backup.tar.gz.tmp-1-0", true},  // its writer still runs
      {".other.tar.gz.tmp-" + dead + "-0", true},
      {"backup.tar.gz.tmp-" + dead + "-0", true},  // not a temporary name
  };
  for (const Case& c : cases) write_file(folder / c.name, "part of an archive");
  ASSERT_TRUE(write_backup_manifest(v.root.string(), v.archive(), false, {}, {}).has_value());
  for (const Case& c : cases) EXPECT_EQ(fs::exists(folder / c.name), c.stays) << c.name;
  EXPECT_TRUE(fs::exists(folder / "backup.tar.gz"));
}

// The member list written beside an archive that carries the configuration is replaced as the
// archive is: never written through a link, and a failed write keeps the previous list.
TEST(BackupWriter, TheMemberListIsReplacedNeverWrittenThrough) {
  VaultTree v;
  const BackupSelection with_config{false, true, false};
  const fs::path list = v.archive() + ".tar.gz.manifest.json";
  fs::create_directories(list.parent_path());
  const fs::path victim = v.dir / "victim";
  write_file(victim, "not a member list");
  fs::create_symlink(victim, list);
  auto refused = write_backup_manifest(v.root.string(), v.archive(), false, with_config,
                                       {approve(v.root, "config.yaml")});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "write manifest: " + list.string() + ": refusing a symlinked or non-regular target");
  EXPECT_EQ(read_file(victim), "not a member list");
  EXPECT_TRUE(fs::is_symlink(list));

  fs::remove(list);
  write_file(list, "previous list");
  test::FaultFileOps failing;
  failing.fail = [&](std::string_view op, std::string_view name) -> std::optional<Errno> {
    if (op == "renameat" && name == list.string()) return Errno{ENOSPC};
    return std::nullopt;
  };
  auto failed = write_backup_manifest(v.root.string(), v.archive(), false, with_config,
                                      {approve(v.root, "config.yaml")}, failing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(read_file(list), "previous list");
  EXPECT_EQ(test::names_in(list.parent_path()),
            (std::set<std::string>{"backup.tar.gz", "backup.tar.gz.manifest.json"}));

  auto written = write_backup_manifest(v.root.string(), v.archive(), false, with_config,
                                       {approve(v.root, "config.yaml")});
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_NE(read_file(list).find("\"config.yaml\""), std::string::npos) << read_file(list);
  EXPECT_EQ(test::file_mode(list), 0600u);
}

TEST(BackupWriter, ApprovalMismatchesFailTheWrite) {
  struct Case {
    const char* label;
    std::function<void(VaultTree&, std::vector<ApprovedBackupMember>&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"rewritten after the approval",
       [](VaultTree& v, std::vector<ApprovedBackupMember>& a) {
         a.push_back(approve(v.root, "config.yaml"));
         a.back().mtime_ns -= 1;
       },
       "member config.yaml changed after the approval"},
      {"present but never approved", [](VaultTree&, std::vector<ApprovedBackupMember>&) {},
       "member config.yaml (config) appeared after the approval"},
      {"deleted after the approval",
       [](VaultTree& v, std::vector<ApprovedBackupMember>& a) {
         a.push_back(approve(v.root, "config.yaml"));
         fs::remove(v.root / "config.yaml");
       },
       "member config.yaml disappeared after the approval"},
  };
  for (const Case& c : cases) {
    VaultTree v;
    std::vector<ApprovedBackupMember> approved;
    c.change(v, approved);
    auto result = write_backup_manifest(v.root.string(), v.archive(), false,
                                        BackupSelection{false, true, false}, approved);
    ASSERT_FALSE(result.has_value()) << c.label;
    EXPECT_EQ(result.error(), c.error) << c.label;
    EXPECT_FALSE(fs::exists(v.archive() + ".tar.gz.manifest.json")) << c.label;
  }
}

TEST(BackupWriter, EverythingWalksGitUnlessExcludedAndRefusesFifosItAdmits) {
  VaultTree v;
  BackupSelection everything{true, false, false};
  auto all = write_backup_archive(v.root.string(), v.archive(), false, everything, {});
  ASSERT_TRUE(all.has_value()) << all.error();
  EXPECT_NE(std::find(all->begin(), all->end(), ".git/HEAD"), all->end());
  EXPECT_NE(std::find(all->begin(), all->end(), "config.yaml"), all->end());
  auto no_git = write_backup_archive(v.root.string(), v.archive(), true, everything, {});
  ASSERT_TRUE(no_git.has_value());
  for (const std::string& name : *no_git) EXPECT_FALSE(name.starts_with(".git")) << name;

  ASSERT_EQ(::mkfifo((v.root / "notes/pipe").c_str(), 0600), 0);
  EXPECT_TRUE(write_backup_archive(v.root.string(), v.archive(), false, {}, {}).has_value());
  ASSERT_EQ(::mkfifo((v.root / "entries/pipe").c_str(), 0600), 0);
  auto refused = write_backup_archive(v.root.string(), v.archive(), false, {}, {});
  EXPECT_EQ(refused.error(),
            "archive/tar: unsupported file type for " + (v.root / "entries/pipe").string());
}

TEST(BackupWriter, LongNamesDirectoriesAndOddPaths) {
  VaultTree v;
  std::string hundred(96, 'n');
  write_file(v.root / "entries" / (hundred + ".age"), "100");   // exactly 100 bytes of name
  write_file(v.root / "entries" / (hundred + "x.age"), "101");  // 101 bytes
  fs::create_directories(v.root / "entries/empty");
  std::vector<std::string> data;
  auto members = write_backup_archive(v.root.string(), v.archive(), false, {}, {});
  ASSERT_TRUE(members.has_value());
  auto names = list(v.archive(), &data);
  EXPECT_NE(std::find(names.begin(), names.end(), "entries/" + hundred + "x.age:0"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "entries/empty:5"), names.end());
  auto gnu = test::run_program({"tar", "-tzf", v.archive()});
  EXPECT_NE(gnu.out.find("entries/" + hundred + "x.age\n"), std::string::npos);

  write_file(v.dir / "file", "x");
  auto blocked =
      write_backup_archive(v.root.string(), (v.dir / "file/a.tar.gz").string(), false, {}, {});
  EXPECT_EQ(blocked.error(),
            "create backup directory: mkdir " + (v.dir / "file").string() + ": not a directory");

  // A vault path that is a link is not walked.
  fs::create_directory_symlink(v.root, v.dir / "link");
  auto linked = write_backup_archive((v.dir / "link").string(), v.archive(), false, {}, {});
  ASSERT_TRUE(linked.has_value());
  EXPECT_TRUE(linked->empty());
  EXPECT_TRUE(list(v.archive()).empty());
}

TEST(BackupWriter, SelectionRules) {
  struct Case {
    std::string path;
    bool vault_member;
  };
  const Case cases[] = {
      {"", true},
      {"entries", true},
      {"entries/a/b.age", true},
      {"templates/x.tmpl", true},
      {"versions/1", true},
      {".quillbox-layout", true},
      {"recipients.txt", true},
      {"./recipients.txt", true},
      {"legacy.age", true},
      {"identity-legacy.age", false},
      {".git", false},
      {"config.yaml", false},
      {"mcp-tokens.json", false},
      {"notes.txt", false},
      {"entries/x.bak", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_vault_member_path(c.path), c.vault_member) << c.path;
  EXPECT_EQ(backup_archive_path("a.tgz"), "a.tgz.tar.gz");
  EXPECT_EQ(backup_archive_path(".tar.gz"), ".tar.gz");
  EXPECT_EQ(backup_archive_path("x.tar.gz"), "x.tar.gz");
  EXPECT_EQ(backup_archive_path("x.TAR.GZ"), "x.TAR.GZ.tar.gz");
  EXPECT_EQ(normalize_member_name("././/a\\b"), "a/b");
  BackupSelection config{false, true, false};
  EXPECT_FALSE(may_descend_backup_dir(config, "config.yaml"));
  EXPECT_TRUE(may_descend_backup_dir({}, "notes"));
  EXPECT_FALSE(may_descend_backup_dir({}, ".git"));
}

}  // namespace
}  // namespace quillbox::sync
