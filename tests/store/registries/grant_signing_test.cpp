#include "store/registries/grant_signing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/hex.hpp"
#include "core/keyring.hpp"
#include "testing/random_sources.hpp"
#include "testing/testing.hpp"

namespace quillbox::store {
namespace {

using test::TempDir;

constexpr GrantNonce kNonce = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr std::string_view kNonceText = "000102030405060708090a0b0c0d0e0f";

ShareGrant example_grant() {
  ShareGrant g;
  g.from_agent = "builder";
  g.to_agent = "reviewer";
  g.secret_path = "work/aws";
  g.secret_field = "password";
  g.status = "pending";
  g.created_at = "2025-01-01T00:00:00Z";
  return g;
}

std::string keyring_text(core::KeyringBackend& keyring, const std::string& name) {
  auto item = keyring.get(name);
  return item ? std::string(as_text(item->span())) : "(" + item.error().message() + ")";
}

// A keyring that reads nothing and refuses every write.
class RefusingKeyring final : public core::KeyringBackend {
 public:
  Result<SecretBytes, core::SessionError> get(std::string_view) override {
    return unexpected(core::SessionError::keyring_unavailable("no session bus"));
  }
  Result<void, core::SessionError> set(std::string_view, ByteView) override {
    return unexpected(core::SessionError::keyring_unavailable("no session bus"));
  }
  Result<void, core::SessionError> remove(std::string_view) override { return {}; }
};

TEST(GrantSigning, PayloadCoversTheEssentialFieldsWithGoEscapes) {
  struct Case {
    std::string label;
    std::function<void(ShareGrant&)> change;
    std::string expected;
  };
  const Case cases[] = {
      {"the example", [](ShareGrant&) {},
       R"({"from_agent":"builder","to_agent":"reviewer","secret_path":"work/aws",)"
       R"("secret_field":"password","created_at":"2025-01-01T00:00:00Z",)"
       R"("nonce":"000102030405060708090a0b0c0d0e0f"})"},
      {"no field, HTML-safe and control escapes",
       [](ShareGrant& g) {
         g.secret_field.clear();
         g.from_agent = "a<b&c>";
         g.secret_path = "line\nbreak\u2028";
       },
       R"({"from_agent":"a\u003cb\u0026c\u003e","to_agent":"reviewer",)"
       R"("secret_path":"line\nbreak\u2028","created_at":"2025-01-01T00:00:00Z",)"
       R"("nonce":"000102030405060708090a0b0c0d0e0f"})"},
      {"creation time in canonical form, status and times not covered",
       [](ShareGrant& g) {
         g.created_at = "2025-01-01T00:00:00.500+00:00";
         g.status = "approved";
         g.ttl = 5;
         g.approved_by = "me";
       },
       R"({"from_agent":"builder","to_agent":"reviewer","secret_path":"work/aws",)"
       R"("secret_field":"password","created_at":"2025-01-01T00:00:00.5Z",)"
       R"("nonce":"000102030405060708090a0b0c0d0e0f"})"},
  };
  for (const Case& c : cases) {
    ShareGrant g = example_grant();
    c.change(g);
    EXPECT_EQ(build_grant_signing_payload(g, kNonceText), c.expected) << c.label;
  }
  EXPECT_EQ(build_grant_signing_payload(example_grant(), kNonceText).size(), 176u);
}

TEST(GrantSigning, IdCarriesTheSignatureOnlyWithAKey) {
  ShareGrant unsigned_grant = example_grant();
  sign_share_grant(unsigned_grant, kNonce, nullptr);
  EXPECT_EQ(unsigned_grant.id, kNonceText);
  EXPECT_EQ(unsigned_grant.nonce, "");
  SecretBytes empty;
  ShareGrant empty_key = example_grant();
  sign_share_grant(empty_key, kNonce, &empty);
  EXPECT_EQ(empty_key.id, kNonceText);

  // HMAC-SHA-256 under the key 00 01 .. 1f of the 176-character example payload, computed apart.
  SecretBytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  ShareGrant signed_grant = example_grant();
  sign_share_grant(signed_grant, kNonce, &key);
  EXPECT_EQ(signed_grant.nonce, kNonceText);
  EXPECT_EQ(signed_grant.id,
            std::string(kNonceText) +
                ":e0e886548dd941bdf5e8076c777a2b833aa84612e792b0b0e6158f3abfed5820");
  EXPECT_EQ(signed_grant.id.size(), 97u);
}

TEST(GrantSigning, KeyringItemNameNamesTheVault) {
  struct Case {
    std::string root;
    std::string expected;
  } cases[] = {
      {"/home/u/vault", "orvanel|grant-signing-key:/home/u/vault"},
      {"/home/u/a|b", "error: grant key path contains a reserved separator"},
      {"/home/u/\xff", "error: grant key path is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    auto name = grant_signing_key_name(c.root);
    EXPECT_EQ(name ? *name : "error: " + name.error().display(), c.expected) << c.root;
  }
}

TEST(GrantSigning, LoadsTheKeyOrMakesANewOne) {
  TempDir dir;
  const std::string root = dir.path().string();
  const std::string name = "orvanel|grant-signing-key:" + root;
  struct Case {
    std::string label;
    std::optional<std::string> stored;  // the item before
    std::string key_hex;                // the key answered; "new" for a fresh one
    bool rewritten;
  };
  const Case cases[] = {
      {"no item", std::nullopt, "new", true},
      {"upper-case hex used as it is", "ABCDEF", "abcdef", false},
      {"any length", "00", "00", false},
      {"empty text: no key", "", "", false},
      {"odd length", "abc", "new", true},
      {"not hex", "gg", "new", true},
  };
  for (const Case& c : cases) {
    core::MemoryKeyring keyring;
    if (c.stored) {
      ASSERT_TRUE(keyring.set(name, as_bytes(*c.stored)));
    }
    auto key = load_grant_signing_key(root, keyring);
    ASSERT_TRUE(key.has_value()) << c.label << ": " << key.error().display();
    std::string after = keyring_text(keyring, name);
    if (c.key_hex == "new") {
      EXPECT_EQ(key->size(), 32u) << c.label;
      EXPECT_EQ(after, hex_encode(key->span())) << c.label << ": stored as lower-case hex";
    } else {
      EXPECT_EQ(hex_encode(key->span()), c.key_hex) << c.label;
    }
    EXPECT_EQ(after != c.stored.value_or(""), c.rewritten) << c.label;
  }
}

TEST(GrantSigning, KeyLoadFailures) {
  TempDir dir;
  test::write_file(dir / "file", "");
  std::filesystem::create_directory(dir / "a|b");
  std::filesystem::create_directory(dir / "\xfe");
  const std::string root = dir.path().string();
  struct Case {
    std::string label;
    std::string root;
    bool failing_random;
    bool refusing_keyring;
    std::string expected;
  };
  const Case cases[] = {
      {"missing", root + "/gone", false, false, "grant key directory does not exist"},
      {"a file", root + "/file", false, false, "grant key directory does not exist"},
      {"separator", root + "/a|b", false, false, "grant key path contains a reserved separator"},
      {"not UTF-8", root + "/\xfe", false, false, "grant key path is not valid UTF-8"},
      {"random fails", root, true, false, "generate grant signing key: random source unavailable"},
      {"keyring refuses", root, false, true,
       "store grant signing key: keyring unavailable: no session bus"},
  };
  for (const Case& c : cases) {
    core::MemoryKeyring memory;
    RefusingKeyring refusing;
    test::FailingRandom failing;
    core::KeyringBackend& keyring =
        c.refusing_keyring ? static_cast<core::KeyringBackend&>(refusing) : memory;
    crypto::RandomSource& random =
        c.failing_random ? static_cast<crypto::RandomSource&>(failing) : crypto::system_random();
    auto key = load_grant_signing_key(c.root, keyring, random);
    EXPECT_EQ(key ? "loaded" : key.error().display(), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace quillbox::store
