// Secrets keyed by the primary identity (search-index seal, identity-keyed digest) and the
// zero-key authority check and recovery.
#include "crypto/age/identity_secrets.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/hex.hpp"
#include "crypto/aead.hpp"
#include "crypto/age/identity_file.hpp"
#include "crypto/hash.hpp"
#include "testing/age_keys.hpp"
#include "testing/random_sources.hpp"

namespace quillbox::crypto {
namespace {

constexpr Argon2idParams kFast{1, 64, 1};

IdentityList ids(std::string_view text) { return parse_identity(text).value(); }

TEST(SearchIndex, BlobLayout) {
  IdentityList id = ids(test::kAgeIdentity);
  Bytes salt(16, 3);
  auto one = encrypt_search_index(as_bytes("x"), id, salt);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 29u) << "nonce, one byte, tag";
  EXPECT_NE(*one, *encrypt_search_index(as_bytes("x"), id, salt)) << "fresh nonce each time";

  auto empty = encrypt_search_index({}, id, salt);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), CryptoErrorCode::kInvalidIndexInput);
  test::FailingRandom no_random;
  auto no_nonce = encrypt_search_index(as_bytes("x"), id, salt, no_random);
  ASSERT_FALSE(no_nonce);
  EXPECT_EQ(no_nonce.error(), CryptoErrorCode::kCannotGenerateIndexNonce);
}

TEST(SearchIndex, EmptySaltKeysWithTheIdentityDigest) {
  IdentityList id = ids(test::kAgeIdentity);
  test::CountingRandom random_a, random_b;
  Bytes unsalted = encrypt_search_index(as_bytes("index"), id, {}, random_a).value();
  Bytes salted = encrypt_search_index(as_bytes("index"), id, Bytes(16, 3), random_b).value();
  EXPECT_NE(unsalted, salted) << "same nonce, different keys";
  Sha256Digest key = sha256(as_bytes(test::kAgeIdentity));
  Aead aead = Aead::create(AeadAlgorithm::kChaCha20Poly1305, key).value();
  auto opened = aead.open(ByteView(unsalted).first(12), ByteView(unsalted).subspan(12));
  ASSERT_TRUE(opened);
  EXPECT_EQ(as_text(opened->span()), "index");
}

TEST(IdentityHmac, KeyedByThePrimaryOnly) {
  std::string digest = identity_hmac(ids(test::kAgeIdentity), as_bytes("work/aws"));
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(identity_hmac(ids(test::kAgeIdentity), as_bytes("work/aws")), digest);
  std::string with_extra =
      std::string(test::kAgeIdentity) + "\n" + std::string(test::kAgeSecondIdentity);
  EXPECT_EQ(identity_hmac(ids(with_extra), as_bytes("work/aws")), digest);
  EXPECT_NE(identity_hmac(ids(test::kAgeSecondIdentity), as_bytes("work/aws")), digest);
  EXPECT_NE(identity_hmac(ids(test::kAgeIdentity), as_bytes("work/aws2")), digest);
}

ZeroKeyAuthorityRecord by_recipient(std::string_view recipient) {
  return {std::string(recipient), std::nullopt};
}
ZeroKeyAuthorityRecord by_fingerprint(std::string_view fingerprint) {
  return {std::nullopt, std::string(fingerprint)};
}

Bytes zero_key_envelope(std::string_view plaintext, std::size_t length,
                        const Argon2idParams& params = kFast) {
  Bytes zero_key(length, 0x00);
  return encrypt_with_argon2id_passphrase(as_bytes(plaintext), Passphrase(zero_key), params)
      .value();
}

TEST(ZeroKey, AuthorityRecordsAreCheckedFirst) {
  Bytes envelope = zero_key_envelope(test::kAgeIdentity, 8);
  const std::string fingerprint = recipient_fingerprint(test::kAgeRecipient);
  std::string lower_fingerprint = fingerprint;
  for (auto& c : lower_fingerprint) c = static_cast<char>(std::tolower(c));
  struct Case {
    const char* name;
    std::vector<ZeroKeyAuthorityRecord> records;
    std::size_t length;
    std::optional<CryptoErrorCode> expected;
  };
  const auto invalid = CryptoErrorCode::kZeroKeyAuthorityInvalid;
  const Case cases[] = {
      {"no records", {}, 8, invalid},
      {"neither field", {ZeroKeyAuthorityRecord{}}, 8, CryptoErrorCode::kZeroKeyAuthorityMissing},
      {"lower-case fingerprint only", {by_fingerprint(lower_fingerprint)}, 8, invalid},
      {"blank fingerprint only", {by_fingerprint("   ")}, 8, invalid},
      {"blank recipient", {by_recipient("  ")}, 8, invalid},
      {"recipient that does not parse", {by_recipient("age1nope")}, 8, invalid},
      {"recipient with a wrong fingerprint",
       {{std::string(test::kAgeRecipient), recipient_fingerprint(test::kAgeSecondRecipient)}},
       8,
       invalid},
      {"a bad record after a good one",
       {by_recipient(test::kAgeRecipient), ZeroKeyAuthorityRecord{}},
       8,
       CryptoErrorCode::kZeroKeyAuthorityMissing},
      {"length 0 after good records",
       {by_recipient(test::kAgeRecipient)},
       0,
       CryptoErrorCode::kZeroKeyLengthInvalid},
      {"length 1025",
       {by_recipient(test::kAgeRecipient)},
       1025,
       CryptoErrorCode::kZeroKeyLengthInvalid},
      {"recipient with trailing spaces",
       {by_recipient(std::string(test::kAgeRecipient) + "  ")},
       8,
       {}},
      {"recipient and its fingerprint", {{std::string(test::kAgeRecipient), fingerprint}}, 8, {}},
      {"fingerprint only", {by_fingerprint(fingerprint)}, 8, {}},
      {"second record matches",
       {by_recipient(test::kAgeSecondRecipient), by_recipient(test::kAgeRecipient)},
       8,
       {}},
  };
  for (const auto& c : cases) {
    auto result = check_zero_key_authority(envelope, c.length, c.records);
    if (!c.expected) {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
      EXPECT_EQ(identity_to_recipient(*result), test::kAgeRecipient) << c.name;
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), *c.expected) << c.name;
  }
}

TEST(ZeroKey, RecoveryFailures) {
  const std::vector<ZeroKeyAuthorityRecord> authority = {by_recipient(test::kAgeRecipient)};
  Bytes envelope = zero_key_envelope(test::kAgeIdentity, 8);
  std::string long_line(as_text(envelope));
  long_line.insert(long_line.find('\n', 22), " " + std::string(1100, 'x'));
  Argon2idBudget closed({.max_waiters = 0});
  Argon2idPermit held = closed.admit(64, true).value();
  struct Case {
    const char* name;
    Bytes envelope;
    std::size_t length;
    Argon2idBudget* budget;
    CryptoErrorCode expected;
  };
  const Case cases[] = {
      {"other zero-key length", envelope, 9, &process_argon2id_budget(),
       CryptoErrorCode::kZeroKeyDecryptionFailed},
      {"identity not named by the authority", zero_key_envelope(test::kAgeSecondIdentity, 8), 8,
       &process_argon2id_budget(), CryptoErrorCode::kZeroKeyRecoveryFailed},
      {"plaintext is no identity", zero_key_envelope("just text", 8), 8, &process_argon2id_budget(),
       CryptoErrorCode::kZeroKeyRecoveryFailed},
      {"not an envelope", Bytes(100, 'z'), 8, &process_argon2id_budget(),
       CryptoErrorCode::kZeroKeyDecryptionFailed},
      {"over-long argon2id line", Bytes(long_line.begin(), long_line.end()), 8,
       &process_argon2id_budget(), CryptoErrorCode::kMalformedArgon2idStanza},
      {"budget busy", envelope, 8, &closed, CryptoErrorCode::kArgon2idBusy},
  };
  for (const auto& c : cases) {
    auto result = check_zero_key_authority(c.envelope, c.length, authority, *c.budget);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
  }
}

TEST(ZeroKey, MatchingTakesTheFirstRecordThatNamesTheIdentity) {
  std::string text = "  " + std::string(test::kAgeIdentity) + "\n";
  auto by_both = match_zero_key_identity(
      as_bytes(text),
      std::vector{ZeroKeyAuthorityRecord{std::string(test::kAgeRecipient),
                                         recipient_fingerprint(test::kAgeRecipient)}});
  EXPECT_TRUE(by_both);
  auto wrong =
      match_zero_key_identity(as_bytes(text), std::vector{by_recipient(test::kAgeSecondRecipient)});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), CryptoErrorCode::kZeroKeyRecoveryFailed);
  auto not_utf8 =
      match_zero_key_identity(as_bytes("\xff"), std::vector{by_recipient(test::kAgeRecipient)});
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error(), CryptoErrorCode::kZeroKeyRecoveryFailed);
}

}  // namespace
}  // namespace quillbox::crypto
