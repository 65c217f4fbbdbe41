// Outputs of this system's own choices, frozen in tests/fixtures/age/golden: they must keep
// opening and reproducing in every future version.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "base/hex.hpp"
#include "crypto/age/identity_file.hpp"
#include "crypto/age/identity_secrets.hpp"
#include "testing/age_keys.hpp"
#include "testing/random_sources.hpp"
#include "testing/testing.hpp"

namespace quillbox::crypto {
namespace {

Bytes golden_file(std::string_view name) {
  std::string text = test::read_fixture("age/golden/" + std::string(name));
  return Bytes(text.begin(), text.end());
}

std::map<std::string, std::string> golden_values() {
  std::istringstream in(test::read_fixture("age/golden/values.txt"));
  std::map<std::string, std::string> values;
  std::string name, hex;
  while (in >> name >> hex) values[name] = hex;
  return values;
}

Passphrase golden_passphrase() { return new_passphrase(as_bytes("golden passphrase")); }

Bytes counting_salt() {
  Bytes salt(16);
  for (int i = 0; i < 16; ++i) salt[i] = static_cast<std::uint8_t>(i);
  return salt;
}

TEST(Golden, IdentityFilesStillOpen) {
  auto current = unlock_identity(golden_file("identity-argon2id.age"), golden_passphrase());
  ASSERT_TRUE(current) << current.error();
  EXPECT_EQ(identity_secret_string(*current).view(), test::kAgeIdentity);

  Bytes historical = golden_file("identity-argon2id-historical.age");
  auto refused = unlock_identity(historical, golden_passphrase());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CryptoErrorCode::kArgon2idResourcePolicy);
  auto legacy = unlock_legacy_identity(historical, golden_passphrase());
  ASSERT_TRUE(legacy) << legacy.error();
  EXPECT_EQ(identity_secret_string(*legacy).view(), test::kAgeIdentity);

  std::vector<ZeroKeyAuthorityRecord> authority = {
      {std::string(test::kAgeRecipient), std::nullopt}};
  auto zero = check_zero_key_authority(golden_file("identity-zero-key.age"), 12, authority);
  ASSERT_TRUE(zero) << zero.error();
  EXPECT_EQ(identity_secret_string(*zero).view(), test::kAgeIdentity);
}

TEST(Golden, DerivedValuesAreReproduced) {
  auto values = golden_values();
  IdentityList ids = parse_identity(test::kAgeIdentity).value();
  Bytes salt = counting_salt();
  auto key = derive_argon2id_key(golden_passphrase().bytes(), salt, {1, 64, 1}, false);
  ASSERT_TRUE(key);
  EXPECT_EQ(hex_encode(key->span()), values["argon2id-key"]);
  EXPECT_EQ(identity_hmac(ids, as_bytes("work/aws")), values["identity-hmac"]);
  test::CountingRandom nonce_a, nonce_b;
  EXPECT_EQ(hex_encode(encrypt_search_index(as_bytes("golden index"), ids, salt, nonce_a).value()),
            values["search-index"]);
  EXPECT_EQ(hex_encode(encrypt_search_index(as_bytes("golden index"), ids, {}, nonce_b).value()),
            values["search-index-unsalted"]);
}

}  // namespace
}  // namespace quillbox::crypto
