#include "store/vault/generation_marker.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "base/hex.hpp"
#include "crypto/hash.hpp"
#include "testing/fault_file_ops.hpp"
#include "testing/testing.hpp"

namespace quillbox::store {
namespace {

namespace fs = std::filesystem;
using test::FaultFileOps;
using test::read_file;
using test::TempDir;
using test::write_file;

class FixedClock final : public SessionClock {
 public:
  WallTime now() const override { return {1767225600, 500000000}; }  // 2026-01-01T00:00:00.5Z
};

std::string sha256_hex(std::string_view text) {
  return hex_encode_32(
      crypto::sha256(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}

// An archive file and the receipt that describes it.
BackupReceipt make_archive(const fs::path& path, std::string_view content) {
  write_file(path, content);
  return BackupReceipt{path.string(), sha256_hex(content), content.size(), 3};
}

std::string marker_json(std::string_view kind, std::string_view vault_id,
                        std::string_view backup = "", std::string_view schema = "1") {
  std::string text = "{\"schema\": " + std::string(schema) + ", \"kind\": \"" + std::string(kind) +
                     "\", \"created_at\": \"x\", \"vault_id\": \"" + std::string(vault_id) + "\"";
  if (!backup.empty()) text += ", \"backup\": " + std::string(backup);
  return text + "}";
}

std::string receipt_json(const BackupReceipt& r) {
  return "{\"path\": \"" + r.path + "\", \"sha256\": \"" + r.sha256 +
         "\", \"bytes\": " + std::to_string(r.bytes) + ", \"files\": " + std::to_string(r.files) +
         "}";
}

TEST(GenerationMarker, ReadsObjectsAndArraysAndRefusesTheRest) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {R"({"schema":1,"kind":"k","created_at":"t"})", true},
      {R"(  {"created_at":"t","kind":"k","schema":1,"extra":[1,{"a":null}]}  )", true},
      {R"({"schema":1,"kind":"k","created_at":"t","vault_id":null,"backup":null})", true},
      {R"([1,"k","t"])", true},
      {R"([1,"k","t","id",["/a","ab",1,2]])", true},
      {R"([1,"k","t","id",null,6])", false},
      {R"([1,"k"])", false},
      {R"({"schema":1,"kind":"k"})", false},
      {R"({"schema":1,"kind":"k","created_at":"t","kind":"j"})", false},
      {R"({"schema":1,"kind":"k","created_at":"t"} x)", false},
      {R"({"schema":-1,"kind":"k","created_at":"t"})", false},
      {R"({"schema":1.0,"kind":"k","created_at":"t"})", false},
      {R"({"schema":4294967296,"kind":"k","created_at":"t"})", false},
      {R"({"schema":1,"kind":"k","created_at":"t","backup":{"path":"/a"}})", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_marker(c.text).has_value(), c.valid) << c.text;
  Marker full = parse_marker(R"([7,"go-vault-backup","t","id",["/a","AB",5,2]])").value();
  EXPECT_EQ(full, (Marker{"go-vault-backup", "t", "id", BackupReceipt{"/a", "AB", 5, 2}, 7}));
}

TEST(GenerationMarker, WrittenFormAndVaultId) {
  Marker marker{"go-vault-backup", "2026-01-01T00:00:00Z", std::string(64, 'a'),
                BackupReceipt{"/backups/v \"1\".tar.gz", std::string(64, 'b'), 10, 4}, 1};
  EXPECT_EQ(serialize_marker(marker).value(),
            "{\n"
            "  \"schema\": 1,\n"
            "  \"kind\": \"go-vault-backup\",\n"
            "  \"created_at\": \"2026-01-01T00:00:00Z\",\n"
            "  \"vault_id\": \"" +
                std::string(64, 'a') +
                "\",\n"
                "  \"backup\": {\n"
                "    \"path\": \"/backups/v \\\"1\\\".tar.gz\",\n"
                "    \"sha256\": \"" +
                std::string(64, 'b') +
                "\",\n"
                "    \"bytes\": 10,\n"
                "    \"files\": 4\n"
                "  }\n"
                "}\n");
  EXPECT_EQ(parse_marker(*serialize_marker(marker)), marker);
  marker.backup->path = "/backups/\xff";
  EXPECT_FALSE(serialize_marker(marker).has_value());

  EXPECT_EQ(compute_vault_id("/srv/vault", 1234567),
            "6bfed54e305a8a2a6711daae36e17f5b02c46cc47893f634ba4534299ca4ebfc");
  EXPECT_EQ(compute_vault_id("/srv/vault", std::nullopt),
            "b2a69256cf4b840a6d01f5fff1fbd9c7b632e1be018141a8717c7c26af7f3dd2");
  EXPECT_EQ(marker_timestamp(FixedClock()), "2026-01-01T00:00:00.5Z");
}

TEST(GenerationMarker, ValidityRules) {
  TempDir dir;
  BackupReceipt archive = make_archive(dir / "backup.tar.gz", "archive bytes");
  const std::string id = vault_id_for_path(dir.path().string());
  BackupReceipt upper = archive;
  for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  BackupReceipt short_digest = archive;
  short_digest.sha256.pop_back();
  BackupReceipt not_hex = archive;
  not_hex.sha256[0] = 'g';
  BackupReceipt wrong_size = archive;
  wrong_size.bytes += 1;
  BackupReceipt wrong_digest = archive;
  wrong_digest.sha256 = sha256_hex("other bytes");
  BackupReceipt missing = archive;
  missing.path = (dir / "gone.tar.gz").string();
  std::string upper_id = id;
  for (char& c : upper_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string name;
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"created", marker_json("zell-created", id), true},
      {"schema 7", marker_json("zell-created", id, "", "7"), true},
      {"schema 0", marker_json("zell-created", id, "", "0"), false},
      {"upper-case id", marker_json("zell-created", upper_id), false},
      {"another vault", marker_json("zell-created", compute_vault_id("/else", 1)), false},
      {"no id", R"({"schema":1,"kind":"zell-created","created_at":"t"})", false},
      {"created with backup", marker_json("zell-created", id, receipt_json(archive)), false},
      {"backup", marker_json("go-vault-backup", id, receipt_json(archive)), true},
      {"backup without receipt", marker_json("go-vault-backup", id), false},
      {"upper-case digest", marker_json("go-vault-backup", id, receipt_json(upper)), true},
      {"63 digits", marker_json("go-vault-backup", id, receipt_json(short_digest)), false},
      {"not hex", marker_json("go-vault-backup", id, receipt_json(not_hex)), false},
      {"wrong size", marker_json("go-vault-backup", id, receipt_json(wrong_size)), false},
      {"wrong digest", marker_json("go-vault-backup", id, receipt_json(wrong_digest)), false},
      {"archive gone", marker_json("go-vault-backup", id, receipt_json(missing)), false},
      {"other kind", marker_json("elsewhere", id), false},
  };
  for (const Case& c : cases) EXPECT_EQ(marker_matches_vault(c.text, id), c.valid) << c.name;
}

TEST(GenerationMarker, AVerifiedArchiveIsHashedOncePerProcess) {
  TempDir dir;
  BackupReceipt archive = make_archive(dir / "once.tar.gz", "hash me once");
  std::string id = compute_vault_id("/v", 1);
  std::string text = marker_json("go-vault-backup", id, receipt_json(archive));
  FaultFileOps first;
  EXPECT_TRUE(marker_matches_vault(text, id, first));
  EXPECT_EQ(first.count("openat " + archive.path), 1);
  FaultFileOps second;
  EXPECT_TRUE(marker_matches_vault(text, id, second));
  EXPECT_EQ(second.count("openat " + archive.path), 0);
  // A changed archive is a different key: hashed again, and refused.
  write_file(archive.path, "hash me twice");
  EXPECT_FALSE(marker_matches_vault(text, id));
}

TEST(GenerationMarker, ChecksByPathAndThroughTheRootHandle) {
  TempDir dir;
  fs::path root = dir / "vault";
  fs::create_directory(root);
  auto fd = real_file_ops().open(root, O_RDONLY | O_DIRECTORY);
  UniqueFd handle(fd.value(), real_file_ops());
  std::string id = vault_id_for_path(root.string());
  auto at_path = [&] { return marker_valid_at_path(root.string()); };
  auto at_root = [&] { return marker_valid_at_root(handle.get(), root.string()); };

  EXPECT_FALSE(at_path().value());
  EXPECT_FALSE(at_root().value());
  write_file(root / ".quillbox-zell", marker_json("zell-created", id));
  EXPECT_TRUE(at_path().value());
  EXPECT_TRUE(at_root().value());

  // Padded past 64 KiB: ignored by the check by path, read through the handle.
  write_file(root / ".quillbox-zell", marker_json("zell-created", id) + std::string(70000, ' '));
  EXPECT_FALSE(at_path().value());
  EXPECT_TRUE(at_root().value());

  // A link in the marker's place: an error by path, no marker through the handle.
  fs::remove(root / ".quillbox-zell");
  write_file(dir / "elsewhere", marker_json("zell-created", id));
  fs::create_symlink(dir / "elsewhere", root / ".quillbox-zell");
  EXPECT_EQ(at_path().error().display(),
            "vault path is not a regular file: " + (root / ".quillbox-zell").string());
  EXPECT_FALSE(at_root().value());
  fs::remove(root / ".quillbox-zell");

  // The marker was written for the canonical path; the root is named through a linked ancestor.
  write_file(root / ".quillbox-zell", marker_json("zell-created", id));
  fs::create_directory_symlink(dir.path(), dir / "link");
  EXPECT_TRUE(marker_valid_at_root(handle.get(), (dir / "link/vault").string()).value());

  // Copied elsewhere, the vault does not carry a valid marker.
  fs::create_directory(dir / "copy");
  fs::copy(root, dir / "copy/vault", fs::copy_options::recursive);
  EXPECT_FALSE(marker_valid_at_path((dir / "copy/vault").string()).value());

  // The path now names another directory than the handle.
  fs::remove(root / ".quillbox-zell");
  fs::rename(root, dir / "moved");
  fs::create_directory(root);
  EXPECT_EQ(at_root().error().display(),
            "vault root changed while it was being acquired: " + root.string());
}

TEST(GenerationMarker, MarkVaultCreatedWritesOnceAndKeepsTheExcludeListTidy) {
  TempDir dir;
  fs::create_directories(dir / ".git");
  FixedClock clock;
  ASSERT_TRUE(mark_vault_created(dir.path().string(), real_file_ops(), clock).has_value());
  Marker written = parse_marker(read_file(dir / ".quillbox-zell")).value();
  EXPECT_EQ(written.kind, "zell-created");
  EXPECT_EQ(written.created_at, "2026-01-01T00:00:00.5Z");
  EXPECT_EQ(written.vault_id, vault_id_for_path(dir.path().string()));
  struct stat st {};
  ASSERT_EQ(::stat((dir / ".quillbox-zell").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(marker_valid_at_path(dir.path().string()).value());
  EXPECT_EQ(read_file(dir / ".git/info/exclude"), "/.quillbox-zell\n");

  // A valid marker stays as it is; the exclude entry is never added twice.
  FaultFileOps ops;
  ASSERT_TRUE(mark_vault_created(dir.path().string(), ops).has_value());
  EXPECT_EQ(ops.count("renameat"), 0);
  write_file(dir / ".git/info/exclude", "*.swp\n  /.quillbox-zell \r\n");
  add_git_info_exclude(dir.path().string());
  EXPECT_EQ(read_file(dir / ".git/info/exclude"), "*.swp\n  /.quillbox-zell \r\n");
  write_file(dir / ".git/info/exclude", "*.swp");
  add_git_info_exclude(dir.path().string());
  EXPECT_EQ(read_file(dir / ".git/info/exclude"), "*.swp\n/.quillbox-zell\n");
}

TEST(GenerationMarker, AFailedMarkerWriteLeavesNoTemporaryFile) {
  struct Case {
    std::string op;
    int nth;
    std::string path_suffix;  // the path the error names
  };
  const Case cases[] = {
      {"write", 1, ".tmp-"},
      {"fsync", 1, ".tmp-"},
      {"renameat", 1, ".quillbox-zell"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    FaultFileOps ops;
    ops.fail_nth(c.op, c.nth, EIO);
    Marker marker{"zell-created", "t", std::nullopt, std::nullopt, 1};
    auto r = write_data_safety_marker(dir.path().string(), marker, ops);
    ASSERT_FALSE(r.has_value()) << c.op;
    EXPECT_EQ(r.error().kind, StoreErrorKind::kWriteFailed) << c.op;
    EXPECT_NE(r.error().path.find(c.path_suffix), std::string::npos) << r.error().path;
    EXPECT_TRUE(fs::is_empty(dir.path())) << c.op;
  }
  TempDir dir;
  Marker bad{"go-vault-backup", "t", std::nullopt, BackupReceipt{"/b/\xff", "", 0, 0}, 1};
  EXPECT_EQ(write_data_safety_marker(dir.path().string(), bad).error().display(),
            "data-safety gate: encode marker: path contains invalid UTF-8 characters");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(GenerationMarker, VaultFilesOfAnyKindCount) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool vault;
  };
  const Case cases[] = {
      {"empty", [](const fs::path&) {}, false},
      {"unrelated", [](const fs::path& d) { write_file(d / "notes.txt", ""); }, false},
      {"plain file entries", [](const fs::path& d) { write_file(d / "entries", ""); }, true},
      {"dangling identity link",
       [](const fs::path& d) { fs::create_symlink(d / "none", d / "identity.age"); }, true},
      {"recipients", [](const fs::path& d) { write_file(d / "recipients.txt", ""); }, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    c.make(dir.path());
    EXPECT_EQ(vault_has_existing_files(dir.path().string()), c.vault) << c.name;
  }
}

}  // namespace
}  // namespace quillbox::store
