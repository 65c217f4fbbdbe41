// The strict header profile that every file passes before parsing, the stanza-kind walk, and
// the canonical header parser.
#include <gtest/gtest.h>

#include <string>

#include "crypto/age/age_file.hpp"
#include "crypto/age/format.hpp"
#include "crypto/age/header_profile.hpp"
#include "crypto/age/identities.hpp"
#include "testing/age_keys.hpp"

namespace quillbox::crypto {
namespace {

const std::string kVersion = "age-encryption.org/v1\n";
const std::string kMac = "--- " + std::string(43, 'M') + "\n";
const std::string kPayload(32, 'p');

std::string line(std::string_view text) { return std::string(text) + "\n"; }
std::string chars(std::size_t n, char c = 'A') { return std::string(n, c); }

// A stanza: its line, then body lines.
std::string stanza(std::string_view type_and_args, std::vector<std::size_t> body = {43}) {
  std::string out = "-> " + line(type_and_args);
  for (std::size_t n : body) out += line(chars(n));
  return out;
}

std::string file(std::string_view stanzas, std::string_view mac = kMac) {
  return kVersion + std::string(stanzas) + std::string(mac) + kPayload;
}

std::optional<std::size_t> probe(const std::string& data) {
  return probe_age_header(as_bytes(data));
}

TEST(HeaderProfile, RulesTable) {
  const std::string x25519 = stanza("X25519 " + chars(43));
  struct Case {
    const char* name;
    std::string data;
    bool passes;
  };
  const Case cases[] = {
      {"one X25519 stanza", file(x25519), true},
      {"no stanza", file(""), false},
      {"wrong version line", "age-encryption.org/v2\n" + x25519 + kMac + kPayload, false},
      {"shorter than 25 bytes", kVersion + "---", false},
      {"X25519 argument of 42", file(stanza("X25519 " + chars(42))), false},
      {"X25519 with two arguments", file(stanza("X25519 " + chars(43) + " x")), false},
      {"X25519 body line of 64", file(stanza("X25519 " + chars(43), {64, 0})), false},
      {"X25519 body line of 65", file(stanza("X25519 " + chars(43), {65})), false},
      {"scrypt with two arguments", file(stanza("scrypt " + chars(22) + " 18")), true},
      {"scrypt with one argument", file(stanza("scrypt " + chars(22))), false},
      {"scrypt argument of 65", file(stanza("scrypt " + chars(65) + " 18")), false},
      {"argon2id with four arguments", file(stanza("argon2id a b c d", {59})), true},
      {"argon2id with five arguments", file(stanza("argon2id a b c d e", {59})), false},
      {"mlkem768x25519 of 1494", file(stanza("mlkem768x25519 " + chars(1494))), true},
      {"mlkem768x25519 of 1493", file(stanza("mlkem768x25519 " + chars(1493))), false},
      {"three-letter unknown type", file(stanza("abc")), false},
      {"seven-character grease type", file(stanza("-grease", {0})), true},
      {"grease type of 64", file(stanza(chars(57, 'g') + "-grease", {0})), true},
      {"grease type of 65", file(stanza(chars(58, 'g') + "-grease", {0})), false},
      {"grease with eight arguments", file(stanza("x-grease 1 2 3 4 5 6 7 8", {0})), true},
      {"grease with nine arguments", file(stanza("x-grease 1 2 3 4 5 6 7 8 9", {0})), false},
      {"grease argument of 65", file(stanza("x-grease " + chars(65), {0})), false},
      {"grease body 64, 64, 10", file(stanza("x-grease", {64, 64, 10})), true},
      {"grease body 64, 64, 64", file(stanza("x-grease", {64, 64, 64, 0})), false},
      {"grease body line of 2047", file(stanza("x-grease", {2047})), true},
      {"grease body line of 2048", file(stanza("x-grease", {2048})), false},
      {"double space between arguments", file(stanza("x-grease a  b", {0})), false},
      {"trailing space", file(stanza("x-grease a ", {0})), false},
      {"non-printable argument byte", file(stanza("x-grease a\x7f", {0})), false},
      {"stanza line without the arrow space", file("->X25519\n" + chars(43) + "\n"), false},
      {"MAC of 42 characters", file(x25519, "--- " + chars(42) + "\n"), false},
      {"MAC of 44 characters", file(x25519, "--- " + chars(44) + "\n"), false},
      {"MAC line without space", file(x25519, "---" + chars(44) + "\n"), false},
      {"MAC line without newline", kVersion + x25519 + "--- " + chars(43), false},
      {"fewer than 3 bytes after a stanza", kVersion + x25519 + "--", false},
  };
  for (const auto& c : cases) {
    auto result = probe(c.data);
    EXPECT_EQ(result.has_value(), c.passes) << c.name;
    if (result && c.passes) {
      EXPECT_EQ(*result, c.data.size() - kPayload.size()) << c.name;
    }
  }
}

TEST(HeaderProfile, StanzaCountLimit) {
  std::string x25519 = stanza("X25519 " + chars(43));
  std::string grease = stanza("x-grease", {0});
  std::string stanzas_1024 = x25519;
  for (int i = 1; i < 1024; ++i) stanzas_1024 += grease;
  EXPECT_TRUE(probe(file(stanzas_1024))) << "1024 stanzas";
  EXPECT_FALSE(probe(file(stanzas_1024 + grease))) << "1025 stanzas";
}

TEST(HeaderProfile, OnlyTheFirstTwoMebibytesAreLookedAt) {
  // Grease stanzas with one long body line each: 1000 of them end the header below 2 MiB,
  // 1024 of the longest put the MAC line past it.
  auto big = [](int count, std::size_t body) {
    std::string stanzas;
    for (int i = 0; i < count; ++i) stanzas += stanza("x-grease", {body});
    return file(stanzas);
  };
  EXPECT_TRUE(probe(big(1000, 2000)));
  std::string past = big(1024, 2047);
  ASSERT_GT(past.size() - kPayload.size(), kHeaderWindow);
  EXPECT_FALSE(probe(past));
}

// A recipient object that only adds grease stanzas, to build real files with many stanzas.
class GreaseRecipient final : public age::StanzaRecipient {
 public:
  explicit GreaseRecipient(int count) : count_(count) {}
  age::RecipientClass recipient_class() const override { return age::RecipientClass::kClassical; }
  Result<std::vector<age::Stanza>, PrimitiveError> wrap(ByteView, RandomSource&) override {
    return std::vector<age::Stanza>(count_, age::Stanza{"x-grease", {"arg"}, Bytes(50, 1)});
  }

 private:
  int count_;
};

TEST(HeaderProfile, RealFilesWithManyStanzas) {
  IdentityList ids = parse_identity(test::kAgeIdentity).value();
  for (int grease : {1023, 1024}) {
    std::vector<std::unique_ptr<age::StanzaRecipient>> recipients;
    recipients.push_back(ids.primary().recipient().stanza_recipient());
    recipients.push_back(std::make_unique<GreaseRecipient>(grease));
    Bytes data = age_encrypt_stream(as_bytes("grease is ignored"), recipients).value();
    auto opened = decrypt_age(data, ids);
    if (grease == 1023) {
      ASSERT_TRUE(opened) << opened.error();
      EXPECT_EQ(as_text(opened->span()), "grease is ignored");
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), CryptoErrorCode::kMalformedEnvelope) << "1025 stanzas";
    }
  }
}

TEST(HeaderParser, AcceptsOnlyCanonicalHeaders) {
  const std::string x25519 = stanza("X25519 " + chars(43));
  const std::string mac = "--- " + chars(42) + "A\n";
  struct Case {
    const char* name;
    std::string data;
    bool parses;
  };
  const Case cases[] = {
      {"well formed", file(x25519, mac), true},
      {"body of 48 bytes ends with an empty line", file(stanza("x-grease", {64, 0}), mac), true},
      {"full body line without the empty line after", file(stanza("x-grease", {64}), mac), false},
      {"body line of 65", file(stanza("x-grease", {65}), mac), false},
      {"body with non-zero unused bits", kVersion + "-> x-grease\nAB\n" + mac + kPayload, false},
      {"padded body", kVersion + "-> x-grease\nAA==\n" + mac + kPayload, false},
      {"MAC with non-zero unused bits", file(x25519, "--- " + chars(43, 'B') + "\n"), false},
      {"payload nonce cut short", kVersion + x25519 + mac + "short", false},
  };
  for (const auto& c : cases) {
    auto data = as_bytes(c.data);
    std::size_t header = c.data.find("\n---") + 1;
    header = c.data.find('\n', header) + 1;
    auto parsed = age::parse_file(data, header);
    EXPECT_EQ(parsed.has_value(), c.parses) << c.name;
  }
}

TEST(HeaderParser, WriteThenParseGivesTheStanzasBack) {
  std::vector<age::Stanza> stanzas = {
      {"X25519", {chars(43)}, Bytes(32, 5)},
      {"x-grease", {"a", "b"}, Bytes(48, 6)},
      {"x-grease", {}, {}},
  };
  Bytes key(16, 3);
  Bytes data;
  age::write_header(stanzas, key, data);
  std::size_t header = data.size();
  data.insert(data.end(), 16, 0);
  ASSERT_EQ(probe_age_header(data), header);
  auto parsed = age::parse_file(data, header);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->header.stanzas.size(), stanzas.size());
  for (std::size_t i = 0; i < stanzas.size(); ++i) {
    EXPECT_EQ(parsed->header.stanzas[i].type, stanzas[i].type) << i;
    EXPECT_EQ(parsed->header.stanzas[i].args, stanzas[i].args) << i;
    EXPECT_EQ(parsed->header.stanzas[i].body, stanzas[i].body) << i;
  }
  EXPECT_EQ(parsed->header.mac, age::header_mac(key, parsed->mac_input));
  EXPECT_EQ(as_text(parsed->mac_input).substr(parsed->mac_input.size() - 4), "\n---");
}

TEST(StanzaKinds, ListsX25519AndHybridInOrder) {
  std::string data = file(stanza("X25519 " + chars(43)) + stanza("x-grease", {0}) +
                          stanza("mlkem768x25519 " + chars(1494)));
  EXPECT_EQ(list_age_stanza_kinds(as_bytes(data)), (std::vector<bool>{false, true}));
  EXPECT_TRUE(list_age_stanza_kinds(as_bytes("not age at all")).empty());
  // Lines past the first 64 KiB are not looked at.
  std::string late = kVersion;
  for (int i = 0; i < 5100; ++i) late += stanza("x-grease", {0});
  late += stanza("X25519 " + chars(43));
  ASSERT_GT(late.size(), 65536u);
  EXPECT_TRUE(list_age_stanza_kinds(as_bytes(late)).empty());
  // Not UTF-8: skipped, and the walk goes on.
  std::string mixed = kVersion + "-> \xff X25519\n" + stanza("X25519 " + chars(43)) + kMac;
  EXPECT_EQ(list_age_stanza_kinds(as_bytes(mixed)), (std::vector<bool>{false}));
}

}  // namespace
}  // namespace quillbox::crypto
