#include "store/identity/identity_loading.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "crypto/age/argon2id_admission.hpp"
#include "crypto/age/identity_file.hpp"
#include "testing/age_keys.hpp"
#include "testing/testing.hpp"

namespace quillbox::store {
namespace {

crypto::Passphrase passphrase(std::string_view text) {
  return crypto::Passphrase(quillbox::as_bytes(text));
}

TEST(IdentityLoading, ScryptFilesOpenOrSayWhyAsGoDid) {
  auto identity = crypto::parse_identity(test::kAgeIdentity);
  ASSERT_TRUE(identity.has_value());
  auto file = crypto::encrypt_identity_with_passphrase(*identity, passphrase("right"), 2);
  ASSERT_TRUE(file.has_value());

  auto wrong = parse_age_identity_file("/nonexistent", *file, passphrase("wrong"));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(),
            "load identity: decryption failed: identity did not match any of the recipients: "
            "incorrect identity for recipient block: incorrect passphrase");

  EXPECT_EQ(parse_age_identity_file("/v", *file, passphrase("")).error(), "passphrase is empty");

  int legacy_calls = 0;
  IdentityLoading loading;
  loading.legacy = [&](std::string_view dir, crypto::IdentityList ids,
                       const crypto::Passphrase& p) -> Result<crypto::IdentityList, std::string> {
    ++legacy_calls;
    EXPECT_EQ(dir, "/v");
    EXPECT_EQ(p.size(), 5u);
    return ids;
  };
  auto right = parse_age_identity_file("/v", *file, passphrase("right"), loading);
  ASSERT_TRUE(right.has_value()) << right.error();
  EXPECT_EQ(crypto::identity_to_recipient(*right), crypto::identity_to_recipient(*identity));
  EXPECT_EQ(legacy_calls, 1);
}

TEST(IdentityLoading, OtherFilesReportTheirFirstBrokenRule) {
  auto empty = parse_age_identity_file("/v", {}, passphrase("pw"));
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(),
            "load identity: decryption failed: failed to read header: parsing age header: file is "
            "empty");

  // An Argon2id opening anywhere makes it an Argon2id envelope: its own failure is reported.
  std::string argon = "age-encryption.org/v1\n-> X25519 a\nxx -> argon2id\n";
  test::TempDir vault;
  auto result =
      parse_age_identity_file(vault.path().string(), quillbox::as_bytes(argon), passphrase("pw"));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("load identity: ")) << result.error();
  EXPECT_EQ(result.error().find("decryption failed: failed to"), std::string::npos)
      << result.error();
}

// A mistyped passphrase is called that, whatever "recipients.txt" holds; the zero-key
// recovery's own refusals are kept for files the zero key of that length really opens.
TEST(IdentityLoading, AWrongPassphraseIsNotAZeroKeyCase) {
  const std::string wrong = "load identity: incorrect passphrase";
  struct Case {
    const char* name;
    std::string sealed_with;  // "\0" x n: the zero key of the typed passphrase's length
    bool recipients;
    std::string error;
  } const cases[] = {
      {"wrong, no recipients.txt", "right passphrase", false, wrong},
      {"wrong, recipients.txt lists the key", "right passphrase", true, wrong},
      {"zero key, no recipients.txt", std::string(5, '\0'), false,
       "load identity: zero-key recovery requires a trusted recipients.txt"},
  };
  for (const Case& c : cases) {
    test::TempDir vault;
    if (c.recipients) {
      test::write_file(vault / "recipients.txt", std::string(test::kAgeRecipient) + "\n");
    }
    auto file = crypto::encrypt_with_argon2id_passphrase(quillbox::as_bytes(test::kAgeIdentity),
                                                         passphrase(c.sealed_with),
                                                         crypto::kDefaultArgon2idParams);
    ASSERT_TRUE(file.has_value()) << c.name;
    auto opened = parse_age_identity_file(vault.path().string(), *file, passphrase("typed"));
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error(), c.error) << c.name;
    EXPECT_EQ(test::names_in(vault.path()).count("identity.age.bak"), 0u) << c.name;
  }
}

TEST(IdentityLoading, CanonicalPathsOrThePathAsGiven) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  auto canonical = std::filesystem::canonical(dir / "real").string();
  EXPECT_EQ(canonicalize_or_keep((dir / "link").string()), canonical);
  EXPECT_EQ(canonicalize_or_keep((dir / "link/../real").string()), canonical);
  EXPECT_EQ(canonicalize_or_keep("/no/such/path/\xff"), "/no/such/path/\uFFFD");
}

}  // namespace
}  // namespace quillbox::store
