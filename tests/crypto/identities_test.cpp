// Identities and recipients: text forms against the fixture key pairs, parsing rules, the
// fingerprint display form.
#include "crypto/age/identities.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/age_keys.hpp"
#include "testing/random_sources.hpp"

namespace quillbox::crypto {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

TEST(Identities, FixtureKeyPairs) {
  struct Case {
    std::string_view identity;
    std::string_view recipient;
  };
  const Case cases[] = {{test::kAgeIdentity, test::kAgeRecipient},
                        {test::kAgeSecondIdentity, test::kAgeSecondRecipient}};
  for (const auto& c : cases) {
    auto ids = parse_identity(c.identity);
    ASSERT_TRUE(ids) << c.recipient;
    EXPECT_EQ(identity_to_recipient(*ids), c.recipient);
    EXPECT_EQ(identity_secret_string(*ids).view(), c.identity) << c.recipient;
    EXPECT_FALSE(ids->primary().is_hybrid());
  }
}

TEST(Identities, ListsPrimaryFirstThenExtras) {
  std::string text =
      std::string(test::kAgeIdentity) + " \t\n" + std::string(test::kAgeSecondIdentity) + "\n";
  auto ids = parse_identity(text);
  ASSERT_TRUE(ids);
  EXPECT_EQ(identity_to_recipient(*ids), test::kAgeRecipient);
  ASSERT_EQ(ids->extras().size(), 1u);
  EXPECT_EQ(format_recipient(ids->extras()[0].recipient()), test::kAgeSecondRecipient);
  // Any Unicode white space separates, here an em space (U+2003) and a no-break space.
  std::string unicode =
      "\u00a0" + std::string(test::kAgeIdentity) + "\u2003" + std::string(test::kAgeSecondIdentity);
  auto spaced = parse_identity(unicode);
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->extras().size(), 1u);
  EXPECT_EQ(identity_kinds(spaced->extras()), std::vector<bool>{false});
}

TEST(Identities, ParseRefusals) {
  std::string damaged_pq =
      "AGE-SECRET-KEY-PQ-1L7N55FQ5W5YJKCQUEK2N66TTYRMGQ7WD5GK50YECJ0THPJUWL28QK3YHQQ";
  std::string bad_checksum(test::kAgeIdentity);
  bad_checksum.back() = bad_checksum.back() == 'C' ? 'D' : 'C';
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"only white space", " \n\t"},
      {"lower case", lower(test::kAgeIdentity)},
      {"damaged hybrid key", damaged_pq},
      {"bad checksum", bad_checksum},
      {"recipient given as identity", std::string(test::kAgeRecipient)},
      {"bad extra spoils the list", std::string(test::kAgeIdentity) + " AGE-SECRET-KEY-1"},
      {"short prefix", "AGE-SECRET-KEY-"},
  };
  for (const auto& c : cases) {
    auto result = parse_identity(c.text);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), CryptoErrorCode::kInvalidIdentity) << c.name;
  }
}

TEST(Recipients, ParseAndCanonicalForm) {
  auto r = parse_recipient(test::kAgeRecipient);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind(), KeyKind::kX25519);
  EXPECT_EQ(format_recipient(*r), test::kAgeRecipient);

  std::string hybrid = "age1pq1" + std::string(1946, 'q');  // not a real key: the checksum fails
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"leading space", " " + std::string(test::kAgeRecipient)},
      {"trailing space", std::string(test::kAgeRecipient) + " "},
      {"upper case", upper(test::kAgeRecipient)},
      {"identity given as recipient", std::string(test::kAgeIdentity)},
      {"other human-readable part",
       "agf1neyawpqn5q6tqf5ufvmda7hzw9q4wjc36clf7ag9z28744xs0amszwz9ag"},
      {"bad hybrid key", hybrid},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    auto result = parse_recipient(c.text);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), CryptoErrorCode::kInvalidRecipient) << c.name;
  }
}

TEST(Recipients, HybridTextForm) {
  Recipient r = Recipient::hybrid(Bytes(1216, 0x42));
  std::string text = format_recipient(r);
  EXPECT_EQ(text.substr(0, 7), "age1pq1");
  auto back = parse_recipient(text);
  ASSERT_TRUE(back) << "1216-byte keys exceed bech32's usual 90 characters";
  EXPECT_EQ(back->kind(), KeyKind::kHybrid);
  EXPECT_TRUE(*back == r);
  // A hybrid key of the wrong size is refused.
  Recipient short_key = Recipient::hybrid(Bytes(1215, 0x42));
  EXPECT_FALSE(parse_recipient(format_recipient(short_key)));
}

TEST(Recipients, Fingerprints) {
  EXPECT_EQ(recipient_fingerprint(test::kAgeRecipient), "FAA3 0CA6 775D 7E62 6FB9 F3C9 D474 7DFE");
  EXPECT_EQ(recipient_fingerprint("  " + std::string(test::kAgeRecipient) + "\n"),
            recipient_fingerprint(test::kAgeRecipient));
  EXPECT_EQ(recipient_fingerprint(""), "");
  EXPECT_EQ(recipient_fingerprint(" \t"), "");
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {recipient_fingerprint(test::kAgeRecipient), true},
      {recipient_fingerprint(test::kAgeSecondRecipient), true},
      {lower(recipient_fingerprint(test::kAgeRecipient)), false},
      {"FAA3 0CA6 775D 7E62 6FB9 F3C9 D474 7DF", false},
      {"FAA3 0CA6 775D 7E62 6FB9 F3C9 D474 7DFE ", false},
      {"FAA30 CA6 775D 7E62 6FB9 F3C9 D474 7DFE", false},
      {"FAA3  CA6 775D 7E62 6FB9 F3C9 D474 7DFE", false},
      {"GAA3 0CA6 775D 7E62 6FB9 F3C9 D474 7DFE", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_fingerprint_text(c.text), c.valid) << c.text;
}

TEST(Identities, GeneratedKeysRoundTrip) {
  test::CountingRandom random(7);
  Identity identity = generate_x25519_identity(random).value();
  IdentityList ids(std::move(identity));
  auto again = parse_identity(identity_secret_string(ids).view());
  ASSERT_TRUE(again);
  EXPECT_EQ(identity_to_recipient(*again), identity_to_recipient(ids));
  EXPECT_TRUE(parse_recipient(identity_to_recipient(ids)));
}

}  // namespace
}  // namespace quillbox::crypto
