#include "store/audit/audit_keys.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/hex.hpp"
#include "store/audit/audit_record.hpp"
#include "testing/fault_file_ops.hpp"
#include "testing/random_sources.hpp"
#include "testing/testing.hpp"

namespace quillbox::store {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::unhex;
using test::write_file;

// A keyring whose operations fail on request; otherwise it keeps items in memory.
class ScriptedKeyring final : public core::KeyringBackend {
 public:
  bool fail_get = false;
  bool fail_set = false;

  Result<SecretBytes, core::SessionError> get(std::string_view name) override {
    if (fail_get) return unexpected(core::SessionError::keyring_unavailable("dbus is down"));
    return memory.get(name);
  }
  Result<void, core::SessionError> set(std::string_view name, ByteView value) override {
    if (fail_set) return unexpected(core::SessionError::keyring_unavailable("read-only"));
    return memory.set(name, value);
  }
  Result<void, core::SessionError> remove(std::string_view name) override {
    return memory.remove(name);
  }

  std::optional<std::string> text(std::string_view name) {
    auto item = memory.get(name);
    if (!item) return std::nullopt;
    return std::string(as_text(item->span()));
  }

  core::MemoryKeyring memory;
};

struct Vault {
  TempDir tmp;
  std::string dir = tmp.path().string();
  std::string item = "orvanel|audit-hmac-key:" + dir;
  std::string key_file = dir + "/audit-hmac-key";
  ScriptedKeyring keyring;
};

const std::string kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

TEST(AuditKeys, ItemNameIsThePathAsGiven) {
  EXPECT_EQ(*audit_key_item_name("/v/vault"), "orvanel|audit-hmac-key:/v/vault");
  EXPECT_NE(*audit_key_item_name("/v/vault/"), *audit_key_item_name("/v/vault"));
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"/v/a|b", "audit keyring path contains a reserved separator"},
      {"/v/\xff", "audit path is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    auto name = audit_key_item_name(c.path);
    ASSERT_FALSE(name.has_value()) << c.error;
    EXPECT_EQ(name.error().message, c.error);
    EXPECT_EQ(name.error().kind, AuditErrorKind::kInvalidInput);
  }
  // Neither operation gets past the name.
  TempDir tmp;
  fs::create_directory(tmp / "a|b");
  core::MemoryKeyring keyring;
  std::string dir = (tmp / "a|b").string();
  EXPECT_EQ(create_audit_key(dir, keyring).error().message,
            "audit keyring path contains a reserved separator");
  EXPECT_EQ(rotate_audit_key(dir, keyring).error().message,
            "audit keyring path contains a reserved separator");
}

TEST(AuditKeys, StoredTextMustBe64HexDigits) {
  struct Case {
    std::string stored;
    std::string error;  // empty: loads the key 00..1f
  };
  std::string upper = kKeyHex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {kKeyHex, ""},
      {upper, ""},
      {kKeyHex.substr(0, 63), "invalid audit key encoding"},
      {kKeyHex.substr(0, 62) + "zz", "invalid audit key encoding"},
      {kKeyHex.substr(0, 32), "HMAC key must be exactly 32 bytes"},
  };
  for (const Case& c : cases) {
    Vault v;
    ASSERT_TRUE(v.keyring.set(v.item, as_bytes(c.stored)));
    auto created = create_audit_key(v.dir, v.keyring);
    auto rotated = rotate_audit_key(v.dir, v.keyring);
    if (c.error.empty()) {
      ASSERT_TRUE(created.has_value()) << c.stored;
      EXPECT_EQ(hex_encode(created->span()), kKeyHex);
      ASSERT_TRUE(rotated.has_value()) << c.stored;
    } else {
      ASSERT_FALSE(created.has_value()) << c.stored;
      EXPECT_EQ(created.error().message, c.error);
      ASSERT_FALSE(rotated.has_value()) << c.stored;
      EXPECT_EQ(rotated.error().message, c.error);
    }
  }
}

TEST(AuditKeys, CreateMakesOneKeyAndKeepsIt) {
  Vault v;
  test::CountingRandom random;
  auto first = create_audit_key(v.dir, v.keyring, random);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(hex_encode(first->span()), kKeyHex);
  EXPECT_EQ(v.keyring.text(v.item), kKeyHex);
  auto again = create_audit_key(v.dir, v.keyring, random);
  EXPECT_EQ(hex_encode(again->span()), kKeyHex);
  EXPECT_FALSE(fs::exists(v.key_file));

  Vault missing;
  fs::remove(missing.dir);
  auto none = create_audit_key(missing.dir, missing.keyring);
  EXPECT_EQ(none.error().message, "vault directory does not exist");
  EXPECT_EQ(none.error().kind, AuditErrorKind::kNotFound);
}

TEST(AuditKeys, KeyringFailuresWhenCreating) {
  // A keyring that cannot answer falls back to the key file; one that cannot store refuses a
  // new key, since a key nobody keeps would make every tag unverifiable.
  Vault unreadable;
  unreadable.keyring.fail_get = true;
  write_file(unreadable.key_file, std::string(32, 'k'));
  auto from_file = create_audit_key(unreadable.dir, unreadable.keyring);
  ASSERT_TRUE(from_file.has_value());
  EXPECT_EQ(std::string(from_file->view().begin(), from_file->view().end()), std::string(32, 'k'));

  Vault unwritable;
  unwritable.keyring.fail_set = true;
  auto fresh = create_audit_key(unwritable.dir, unwritable.keyring);
  EXPECT_EQ(fresh.error().message, "could not store audit key");
  write_file(unwritable.key_file, std::string(32, 'k'));
  EXPECT_TRUE(create_audit_key(unwritable.dir, unwritable.keyring).has_value());
  EXPECT_TRUE(fs::exists(unwritable.key_file)) << "the only copy stays";

  Vault no_random;
  test::FailingRandom failing;
  EXPECT_EQ(create_audit_key(no_random.dir, no_random.keyring, failing).error().message,
            "random source unavailable");
}

TEST(AuditKeys, KeyFileMovesIntoTheKeyring) {
  Vault v;
  Bytes raw = unhex(kKeyHex);
  write_file(v.key_file, std::string(raw.begin(), raw.end()));
  auto key = create_audit_key(v.dir, v.keyring);
  ASSERT_TRUE(key.has_value()) << key.error().message;
  EXPECT_EQ(hex_encode(key->span()), kKeyHex);
  EXPECT_EQ(v.keyring.text(v.item), kKeyHex);
  EXPECT_FALSE(fs::exists(v.key_file));

  // A key file of hex text is no key for a logger, but rotation takes it as the current key.
  Vault hex;
  write_file(hex.key_file, kKeyHex);
  EXPECT_EQ(create_audit_key(hex.dir, hex.keyring).error().message,
            "HMAC key must be exactly 32 bytes");
  auto rotated = rotate_audit_key(hex.dir, hex.keyring);
  ASSERT_TRUE(rotated.has_value()) << rotated.error().message;
  ASSERT_TRUE(rotated->archive_path.has_value());
  EXPECT_EQ(*rotated->archive_path, hex.dir + "/audit-hmac-key.rotated." + audit_key_id(raw));
  EXPECT_EQ(read_file(*rotated->archive_path), kKeyHex);
  EXPECT_FALSE(fs::exists(hex.key_file));
}

TEST(AuditKeys, KeyFileStaysWhenTheVaultRefusesChanges) {
  // A vault of the earlier tool without its pre-migration backup may not lose a file.
  TempDir tmp;
  std::string dir = tmp.path().string() + "/vault";
  fs::copy(test::fixture_path("vault/basic"), dir, fs::copy_options::recursive);
  write_file(dir + "/audit-hmac-key", std::string(32, 'k'));
  core::MemoryKeyring keyring;
  auto key = create_audit_key(dir, keyring);
  ASSERT_TRUE(key.has_value()) << key.error().message;
  EXPECT_TRUE(keyring.get("orvanel|audit-hmac-key:" + dir).has_value());
  EXPECT_TRUE(fs::exists(dir + "/audit-hmac-key"));
  EXPECT_NE(check_vault_data_safety(dir + "/audit-hmac-key").error().message.find("data-safety"),
            std::string::npos);
}

// Without a system keyring the handle keeps items in memory for one run. The key must then live
// in the key file, or every run would tag with a key of its own that no later run can verify.
TEST(AuditKeys, AKeyringThatForgetsLeavesTheKeyInTheKeyFile) {
  TempDir tmp;
  const std::string dir = tmp.path().string();
  const std::string key_file = dir + "/audit-hmac-key";
  std::string first_hex;
  {
    core::MemoryKeyring run;
    auto made = load_audit_key(dir, run);
    ASSERT_TRUE(made.has_value()) << made.error().message;
    EXPECT_TRUE(made->kept);
    first_hex = hex_encode(made->key.span());
    Bytes raw = unhex(first_hex);
    EXPECT_EQ(read_file(key_file), std::string(raw.begin(), raw.end()));
    EXPECT_EQ(test::file_mode(key_file), 0600u);
  }
  // The next run, with a keyring as empty as the first one's, finds the same key and leaves the
  // file, which is still the only copy that outlives it.
  core::MemoryKeyring next;
  auto again = create_audit_key(dir, next);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(hex_encode(again->span()), first_hex);
  EXPECT_TRUE(fs::exists(key_file));

  // Rotation in such a run puts the new key in the file too; the old one goes to its archive.
  core::MemoryKeyring rotating;
  auto rotated = rotate_audit_key(dir, rotating);
  ASSERT_TRUE(rotated.has_value()) << rotated.error().message;
  ASSERT_TRUE(rotated->archive_path.has_value());
  EXPECT_EQ(read_file(*rotated->archive_path), first_hex);
  core::MemoryKeyring after;
  EXPECT_EQ(hex_encode(create_audit_key(dir, after)->span()), hex_encode(rotated->key.span()));
}

TEST(AuditKeys, AForgettingKeyringSharesTheFirstKeyFileAndSaysWhenNoneCanBeKept) {
  // Another run wrote its key file between this run's look and its write: that key wins.
  {
    TempDir tmp;
    const std::string dir = tmp.path().string();
    test::FaultFileOps ops;
    ops.fail = [&](std::string_view op, std::string_view) -> std::optional<Errno> {
      if (op == "linkat" && !fs::exists(dir + "/audit-hmac-key")) {
        write_file(dir + "/audit-hmac-key", std::string(32, 'o'));
      }
      return std::nullopt;
    };
    core::MemoryKeyring keyring;
    auto key = load_audit_key(dir, keyring, crypto::system_random(), ops);
    ASSERT_TRUE(key.has_value()) << key.error().message;
    EXPECT_TRUE(key->kept);
    EXPECT_EQ(std::string(as_text(key->key.span())), std::string(32, 'o'));
    EXPECT_EQ(hex_encode(create_audit_key(dir, keyring)->span()), hex_encode(key->key.span()));
    for (const auto& item : fs::directory_iterator(dir)) {
      EXPECT_EQ(item.path().filename(), "audit-hmac-key");
    }
  }
  // The key file cannot be written: the key serves this run and the caller is told.
  {
    TempDir tmp;
    const std::string dir = tmp.path().string();
    test::FaultFileOps ops;
    ops.fail = [](std::string_view op, std::string_view name) -> std::optional<Errno> {
      if (op == "openat" && name.find(".quillbox-tmp-") != std::string_view::npos) {
        return Errno{EACCES};
      }
      return std::nullopt;
    };
    core::MemoryKeyring keyring;
    auto key = load_audit_key(dir, keyring, crypto::system_random(), ops);
    ASSERT_TRUE(key.has_value()) << key.error().message;
    EXPECT_FALSE(key->kept);
    EXPECT_FALSE(fs::exists(dir + "/audit-hmac-key"));
  }
}

TEST(AuditKeys, RotationArchivesEachOldKey) {
  Vault v;
  test::CountingRandom random;
  auto none = rotate_audit_key(v.dir, v.keyring, random);
  ASSERT_TRUE(none.has_value()) << none.error().message;
  EXPECT_FALSE(none->archive_path.has_value());
  std::string first = hex_encode(none->key.span());
  EXPECT_EQ(v.keyring.text(v.item), first);

  auto second = rotate_audit_key(v.dir, v.keyring, random);
  auto third = rotate_audit_key(v.dir, v.keyring, random);
  ASSERT_TRUE(second.has_value() && third.has_value());
  EXPECT_EQ(*second->archive_path,
            v.dir + "/audit-hmac-key.rotated." + audit_key_id(none->key.span()));
  EXPECT_EQ(*third->archive_path,
            v.dir + "/audit-hmac-key.rotated." + audit_key_id(second->key.span()));
  EXPECT_EQ(read_file(*second->archive_path), first);
  EXPECT_EQ(read_file(*third->archive_path), hex_encode(second->key.span()));
  struct stat st {};
  ASSERT_EQ(::stat(third->archive_path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(v.keyring.text(v.item), hex_encode(third->key.span()));
}

TEST(AuditKeys, RotationFailures) {
  Vault unreadable;
  unreadable.keyring.fail_get = true;
  EXPECT_EQ(rotate_audit_key(unreadable.dir, unreadable.keyring).error().message,
            "load existing key for rotation: keyring unavailable: dbus is down");

  // The new key cannot be stored: the archive goes again and the old key stays current.
  Vault unwritable;
  ASSERT_TRUE(unwritable.keyring.set(unwritable.item, as_bytes(kKeyHex)));
  unwritable.keyring.fail_set = true;
  auto refused = rotate_audit_key(unwritable.dir, unwritable.keyring);
  EXPECT_EQ(refused.error().message,
            "store new HMAC key in keyring: keyring unavailable: read-only");
  EXPECT_FALSE(fs::exists(unwritable.dir + "/audit-hmac-key.rotated.630dcd29"));
  EXPECT_EQ(unwritable.keyring.text(unwritable.item), kKeyHex);

  Vault blocked;
  ASSERT_TRUE(blocked.keyring.set(blocked.item, as_bytes(kKeyHex)));
  fs::create_directory(blocked.dir + "/audit-hmac-key.rotated.630dcd29");
  auto archive = rotate_audit_key(blocked.dir, blocked.keyring);
  EXPECT_TRUE(archive.error().message.starts_with("archive old HMAC key: "))
      << archive.error().message;
  EXPECT_EQ(blocked.keyring.text(blocked.item), kKeyHex);
}

}  // namespace
}  // namespace quillbox::store
