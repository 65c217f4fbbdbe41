// Hybrid (mlkem768x25519) recipients in age files: files from an outside implementation, the
// text forms, our own files to one and two recipients, the recipient-kind rule and the checks on
// a hybrid stanza.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/bech32.hpp"
#include "crypto/age/age_file.hpp"
#include "crypto/age/mlkem768x25519_stanza.hpp"
#include "crypto/mlkem768x25519.hpp"
#include "testing/json_records.hpp"
#include "testing/random_sources.hpp"
#include "testing/testing.hpp"

namespace quillbox::crypto {
namespace {

using test::read_fixture;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The first line of a fixture file that begins with prefix.
std::string fixture_line(const char* file, std::string_view prefix) {
  std::istringstream in(read_fixture(file));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) return line;
  }
  ADD_FAILURE() << "no line starting with " << prefix << " in " << file;
  return "";
}

Identity hybrid_identity(std::uint8_t seed_byte) {
  return Identity::from_hybrid_seed(Bytes(kMlKem768X25519SeedSize, seed_byte)).value();
}

bool same_bytes(ByteView a, ByteView b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Every hybrid file of cases.json. The empty one is valid age but ends in an empty last chunk,
// which this system refuses.
TEST(AgeHybrid, OutsideImplementationFilesDecrypt) {
  int hybrid_files = 0;
  for (auto& c : test::read_json_records("age/cases.json")) {
    if (c["kind"] != "hybrid") continue;
    ++hybrid_files;
    SCOPED_TRACE(c["file"]);
    Bytes file = bytes_of(read_fixture("age/" + c["file"]));
    std::string plain = read_fixture("age/" + c["plaintext"]);
    auto identities = parse_identity(c["identity"]);
    ASSERT_TRUE(identities);
    auto result = decrypt_age(file, *identities);
    if (plain.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), "decryption failed");
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(as_text(result->span()) == plain) << "plaintext differs";
  }
  EXPECT_EQ(hybrid_files, 4);
}

TEST(AgeHybrid, IdentityTextYieldsItsRecipient) {
  const std::string identity = fixture_line("age/identities.txt", "AGE-SECRET-KEY-PQ-1");
  const std::string recipient = fixture_line("age/recipients.txt", "age1pq1");
  auto identities = parse_identity(identity + "\n");
  ASSERT_TRUE(identities);
  EXPECT_TRUE(identities->primary().is_hybrid());
  EXPECT_EQ(identity_to_recipient(*identities), recipient);
  EXPECT_TRUE(identity_secret_string(*identities).view() == identity) << "identity text differs";

  auto parsed = parse_recipient(recipient);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->kind(), KeyKind::kHybrid);
  EXPECT_EQ(parsed->key().size(), kMlKem768X25519PublicKeySize);
  EXPECT_EQ(format_recipient(*parsed), recipient);
  EXPECT_GT(recipient.size(), 90u);  // past bech32's usual limit, which age does not apply
}

// Changes the character at `at` to another bech32 character of the same case.
std::string damaged(std::string text, std::size_t at) {
  char c = text[at];
  bool is_upper = std::isupper(static_cast<unsigned char>(c)) != 0;
  char other = (c == 'q' || c == 'Q') ? 'p' : 'q';
  text[at] = is_upper ? static_cast<char>(std::toupper(other)) : other;
  return text;
}

// Flips the case of the last letter.
std::string mixed_case(std::string text) {
  for (auto it = text.rbegin(); it != text.rend(); ++it) {
    unsigned char c = static_cast<unsigned char>(*it);
    if (std::isalpha(c)) {
      *it = static_cast<char>(std::isupper(c) ? std::tolower(c) : std::toupper(c));
      break;
    }
  }
  return text;
}

std::string with_case(std::string text, int (*convert)(int)) {
  for (auto& c : text) c = static_cast<char>(convert(static_cast<unsigned char>(c)));
  return text;
}

TEST(AgeHybrid, TextFormRules) {
  const std::string identity = fixture_line("age/identities.txt", "AGE-SECRET-KEY-PQ-1");
  const std::string recipient = fixture_line("age/recipients.txt", "age1pq1");
  const Recipient parsed = parse_recipient(recipient).value();
  const Bytes key(parsed.key().begin(), parsed.key().end());
  Bytes short_key(key.begin(), key.end() - 1);
  Bytes out_of_range = key;  // the first 12-bit coefficient of the ML-KEM key set to q = 0xd01
  out_of_range[0] = 0x01;
  out_of_range[1] = static_cast<std::uint8_t>((out_of_range[1] & 0xf0) | 0x0d);

  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  const Case identities[] = {
      {"as written", identity, true},
      {"lower case", with_case(identity, std::tolower), false},
      {"one letter in lower case", mixed_case(identity), false},
      {"damaged", damaged(identity, identity.size() - 8), false},
      {"seed of 31 bytes",
       bech32_encode("AGE-SECRET-KEY-PQ-", Bytes(kMlKem768X25519SeedSize - 1, 1)).value(), false},
  };
  for (const auto& c : identities) {
    auto parsed = parse_identity(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.name;
    if (!c.valid && !parsed) {
      EXPECT_EQ(parsed.error().message(), "invalid identity") << c.name;
    }
  }

  const Case recipients[] = {
      {"as written", recipient, true},
      {"upper case", with_case(recipient, std::toupper), false},
      {"one letter in upper case", mixed_case(recipient), false},
      {"damaged", damaged(recipient, recipient.size() - 8), false},
      {"leading space", " " + recipient, false},
      {"key of 1215 bytes", bech32_encode("age1pq", short_key).value(), false},
      {"ML-KEM coefficient of q", bech32_encode("age1pq", out_of_range).value(), false},
  };
  for (const auto& c : recipients) {
    auto parsed = parse_recipient(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.name;
    if (!c.valid && !parsed) {
      EXPECT_EQ(parsed.error().message(), "invalid recipient") << c.name;
    }
  }
}

TEST(AgeHybrid, FilesToOneAndTwoRecipientsOpenWithEachIdentity) {
  const Bytes plain = bytes_of("a secret for post-quantum recipients");
  const Identity alice = hybrid_identity(1);
  const Identity bob = hybrid_identity(2);
  const Identity carol = hybrid_identity(3);
  struct Case {
    const char* name;
    std::vector<const Identity*> recipients;
  };
  const Case cases[] = {{"one recipient", {&alice}}, {"two recipients", {&alice, &bob}}};
  for (const auto& c : cases) {
    std::vector<Recipient> recipients;
    for (const Identity* identity : c.recipients) recipients.push_back(identity->recipient());
    auto file = encrypt_to_recipients(plain, recipients);
    ASSERT_TRUE(file) << c.name << ": " << file.error();
    EXPECT_EQ(list_age_stanza_kinds(*file), std::vector<bool>(c.recipients.size(), true)) << c.name;

    for (const Identity* identity : c.recipients) {
      auto opened = decrypt_age(*file, IdentityList(identity->clone()));
      ASSERT_TRUE(opened) << c.name << ": " << opened.error();
      EXPECT_TRUE(same_bytes(opened->span(), plain)) << c.name;
    }
    auto stranger = decrypt_age(*file, IdentityList(carol.clone()));
    ASSERT_FALSE(stranger) << c.name;
    EXPECT_EQ(stranger.error().message(), "decryption failed") << c.name;

    std::vector<Identity> extras;
    extras.push_back(c.recipients.back()->clone());
    auto by_extra = decrypt_age(*file, IdentityList(carol.clone(), std::move(extras)));
    EXPECT_TRUE(by_extra) << c.name << ": the extra identity opens it";
  }
}

TEST(AgeHybrid, MixedKindsAreRefused) {
  // The first recipient of the fixture is an X25519 key.
  const Recipient classical = parse_recipient(fixture_line("age/recipients.txt", "age1")).value();
  ASSERT_EQ(classical.kind(), KeyKind::kX25519);
  const Recipient hybrid = hybrid_identity(4).recipient();
  for (auto recipients :
       {std::vector<Recipient>{classical, hybrid}, std::vector<Recipient>{hybrid, classical}}) {
    auto file = encrypt_to_recipients(bytes_of("x"), recipients);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message(),
              "cannot encrypt to both X25519 and mlkem768x25519 recipients");
  }
}

TEST(AgeHybrid, LowOrderX25519KeysAreRefused) {
  const Recipient good = hybrid_identity(5).recipient();
  Bytes key(good.key().begin(), good.key().end());
  std::fill(key.end() - 32, key.end(), 0);
  Recipient low_order = parse_recipient(bech32_encode("age1pq", key).value()).value();
  auto file = encrypt_to_recipients(bytes_of("x"), std::span(&low_order, 1));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "invalid recipients");
}

// The stanza hooks on their own, so that each check is seen apart from the header MAC.
TEST(AgeHybrid, StanzaChecks) {
  const Bytes seed(kMlKem768X25519SeedSize, 9);
  const Identity identity = Identity::from_hybrid_seed(seed).value();
  const Recipient recipient = identity.recipient();
  const ByteView public_key = recipient.key();
  const Bytes file_key(age::kFileKeySize, 0x33);
  test::CountingRandom random;
  auto wrapped = age::make_hybrid_recipient(public_key)->wrap(file_key, random);
  ASSERT_TRUE(wrapped);
  ASSERT_EQ(wrapped->size(), 1u);
  const age::Stanza good = (*wrapped)[0];
  EXPECT_EQ(good.type, "mlkem768x25519");
  ASSERT_EQ(good.args.size(), 1u);
  EXPECT_EQ(good.args[0].size(), 1494u);
  EXPECT_EQ(good.body.size(), 32u);

  auto unwrap = [&](const age::Stanza& stanza) {
    return identity.stanza_identity()->unwrap(std::span(&stanza, 1));
  };
  auto opened = unwrap(good);
  ASSERT_TRUE(opened && *opened);
  EXPECT_TRUE(same_bytes((*opened)->span(), file_key));
  auto other = Identity::from_hybrid_seed(Bytes(kMlKem768X25519SeedSize, 10))
                   .value()
                   .stanza_identity()
                   ->unwrap(std::span(&good, 1));
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other) << "a stanza for another key is passed over";

  const Bytes encapsulation = base64_decode(good.args[0], kBase64RawStd).value();
  auto with_arg = [&](std::string arg) {
    age::Stanza s = good;
    s.args = {std::move(arg)};
    return s;
  };
  auto with_encapsulation = [&](Bytes bytes) {
    return with_arg(base64_encode(bytes, kBase64RawStd));
  };
  auto with_body = [&](std::size_t size) {
    age::Stanza s = good;
    s.body.resize(size);
    return s;
  };
  // 1120 bytes end in a group of one byte: the last of its two characters has four unused bits.
  std::string unused_bits = good.args[0];
  unused_bits.back() = static_cast<char>(unused_bits.back() + 1);  // A, Q, g or w before
  Bytes low_order_share = encapsulation;
  std::fill(low_order_share.end() - 32, low_order_share.end(), 0);
  Bytes flipped = encapsulation;
  flipped[5] ^= 1;

  struct Case {
    const char* name;
    age::Stanza stanza;
  };
  const Case cases[] = {
      {"unused bits set in the encapsulation", with_arg(unused_bits)},
      {"padded encapsulation", with_arg(good.args[0] + "==")},
      {"encapsulation not base64", with_arg(std::string(1494, '*'))},
      {"encapsulation of 1119 bytes",
       with_encapsulation(Bytes(encapsulation.begin(), encapsulation.end() - 1))},
      {"encapsulation of 1121 bytes", with_encapsulation([&] {
         Bytes b = encapsulation;
         b.push_back(0);
         return b;
       }())},
      {"low-order X25519 share", with_encapsulation(low_order_share)},
      {"body of 31 bytes", with_body(31)},
      {"body of 33 bytes", with_body(33)},
      {"extra argument",
       [&] {
         age::Stanza s = good;
         s.args.push_back("x");
         return s;
       }()},
      {"no argument",
       [&] {
         age::Stanza s = good;
         s.args.clear();
         return s;
       }()},
  };
  for (const auto& c : cases) {
    auto result = unwrap(c.stanza);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message(), "decryption failed") << c.name;
  }
  // A damaged ML-KEM ciphertext decapsulates to another secret: the stanza is not this key's.
  auto damaged_result = unwrap(with_encapsulation(flipped));
  ASSERT_TRUE(damaged_result);
  EXPECT_FALSE(*damaged_result);
}

// In a whole file, a stanza line that breaks the header profile never reaches the hooks.
TEST(AgeHybrid, ExtraArgumentInAFileIsMalformed) {
  Identity identity = hybrid_identity(6);
  Recipient recipient = identity.recipient();
  Bytes file = encrypt_to_recipients(bytes_of("x"), std::span(&recipient, 1)).value();
  std::string text(file.begin(), file.end());
  std::size_t line_end = text.find('\n', text.find("-> mlkem768x25519 "));
  ASSERT_NE(line_end, std::string::npos);
  text.insert(line_end, " x");
  auto result = decrypt_age(bytes_of(text), IdentityList(identity.clone()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "malformed age envelope");
}

}  // namespace
}  // namespace quillbox::crypto
