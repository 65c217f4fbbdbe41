#include "core/gate/gate_mac.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "crypto/mac.hpp"
#include "testing/testing.hpp"

namespace quillbox::core {
namespace {

TEST(GateMac, HexAndConstantTimeCompare) {
  auto digest = decode_hex32(std::string(64, 'F'));
  ASSERT_TRUE(digest);
  EXPECT_EQ((*digest)[0], 0xff);
  EXPECT_FALSE(decode_hex32(std::string(62, 'f')));
  EXPECT_FALSE(decode_hex32("0g" + std::string(62, '0')));
  Bytes same(digest->begin(), digest->end());
  EXPECT_TRUE(mac_equals(same, *digest));
  same[31] ^= 1;
  EXPECT_FALSE(mac_equals(same, *digest));
  same.pop_back();
  EXPECT_FALSE(mac_equals(same, *digest));
  EXPECT_EQ(hash_sha256_hex(as_bytes("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(GateMac, FieldsAreLengthPrefixed) {
  Bytes key(100, 3);  // longer than a block: hashed first, as HMAC prescribes
  auto ab_c = hmac_sha256_fields(key, {as_bytes("ab"), as_bytes("c")});
  auto a_bc = hmac_sha256_fields(key, {as_bytes("a"), as_bytes("bc")});
  EXPECT_NE(ab_c, a_bc);
  Bytes framed = {0, 0, 0, 0, 0, 0, 0, 2, 'a', 'b', 0, 0, 0, 0, 0, 0, 0, 1, 'c'};
  EXPECT_EQ(ab_c, crypto::hmac_sha256(key, framed));
}

TEST(GateMac, VaultGateIdFollowsTheCanonicalPath) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "vault");
  std::filesystem::create_directory_symlink(dir / "vault", dir / "link");
  std::string real = std::filesystem::canonical(dir / "vault").string();
  std::string id = vault_gate_id((dir / "vault").string());
  EXPECT_EQ(id, hash_sha256_hex(as_bytes(real)).substr(0, 16));
  EXPECT_EQ(vault_gate_id((dir / "link").string()), id);
  EXPECT_EQ(vault_gate_id((dir / "vault" / "." / ".." / "vault").string()), id);

  // Paths that do not resolve are cleaned lexically.
  EXPECT_EQ(vault_gate_id("/nonexistent-q/a/b/../c"), vault_gate_id("/nonexistent-q/a/c"));
  EXPECT_EQ(vault_gate_id("/nonexistent-q/a/c"),
            hash_sha256_hex(as_bytes("/nonexistent-q/a/c")).substr(0, 16));
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(vault_gate_id("nonexistent-q/x"),
            hash_sha256_hex(as_bytes(std::string(cwd) + "/nonexistent-q/x")).substr(0, 16));
}

}  // namespace
}  // namespace quillbox::core
