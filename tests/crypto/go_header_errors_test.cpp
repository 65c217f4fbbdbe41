#include "crypto/age/go_header_errors.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/secret.hpp"

namespace quillbox::crypto::age {
namespace {

const std::string kIntro = "age-encryption.org/v1\n";
// 43 characters: 32 bytes.
const std::string kMac = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
// 22 characters: the 16-byte salt; 43: the wrapped file key.
const std::string kSalt = "AAAAAAAAAAAAAAAAAAAAAA";
const std::string kKey = kMac;

std::string scrypt_file(const std::string& salt, const std::string& factor,
                        const std::string& body) {
  return kIntro + "-> scrypt " + salt + " " + factor + "\n" + body + "\n--- " + kMac + "\nxx";
}

std::string describe(const std::string& file) {
  return describe_identity_header_failure(quillbox::as_bytes(file));
}

TEST(GoHeaderErrors, FirstLines) {
  struct Case {
    std::string file;
    std::string expected;
  };
  const Case cases[] = {
      {"", "failed to read header: parsing age header: file is empty"},
      {"AGE-SECRET-KEY-1QQQ\n",
       R"(failed to read header: parsing age header: unexpected intro, expected "age-encryption.org/v1\n")"},
      {"hello\tworld, this is longer than the intro\n",
       R"(failed to read header: parsing age header: unexpected intro: "hello\tworld, this is l")"},
      {"age-encryption.org/v1",
       R"(failed to read header: parsing age header: unexpected EOF reading intro: "age-encryption.org/v1")"},
      {"AGE-PLUGIN-X",
       R"(failed to read header: parsing age header: unexpected EOF reading intro, expected "age-encryption.org/v1\n")"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.file), c.expected) << c.file;
}

TEST(GoHeaderErrors, StanzasAndTheClosingLine) {
  const std::string note =
      "note: this might be a file encrypted with an old beta version of age or rage; use age "
      "v1.0.0-beta6 or rage to decrypt";
  const std::string full(64, 'A');
  struct Case {
    const char* name;
    std::string file;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing after the intro", kIntro + "-",
       "failed to read header: parsing age header: failed to read header: EOF"},
      {"no stanzas", kIntro + "--- " + kMac + "\n",
       "failed to read header: parsing age header: no recipient stanzas"},
      {"opening line", kIntro + "xx stanza\n",
       R"(failed to read header: failed to parse header: malformed stanza opening line: "xx stanza\n")"},
      {"double blank", kIntro + "-> X25519  a\n\n",
       R"(failed to read header: failed to parse header: malformed stanza: "-> X25519  a\n")"},
      {"no line feed", kIntro + "-> X25519 a",
       "failed to read header: failed to parse header: failed to read line: EOF"},
      {"full last body line", kIntro + "-> X25519 a\n" + full + "\n--- " + kMac + "\n",
       "failed to read header: failed to parse header: malformed body line \"--- " + kMac +
           "\\n\": stanza ended without a short line\n" + note},
      {"padded body", kIntro + "-> X25519 a\nAA==\n",
       R"(failed to read header: failed to parse header: parsing age header: malformed body line "AA==\n": illegal base64 data at input byte 2)"},
      {"padded MAC", kIntro + "-> X25519 a\n\n--- " + kMac.substr(0, 42) + "=\n",
       "failed to read header: parsing age header: malformed closing line \"--- " +
           kMac.substr(0, 42) + "=\\n\": illegal base64 data at input byte 42"},
      {"short MAC", kIntro + "-> X25519 a\n\n--- AAAA\n",
       R"(failed to read header: parsing age header: malformed closing line "--- AAAA\n": <nil>)"},
      {"closing line without line feed", kIntro + "-> X25519 a\n\n--- " + kMac,
       "failed to read header: failed to read header: EOF"},
      {"not passphrase-encrypted", kIntro + "-> X25519 a\n\n--- " + kMac + "\n",
       "identity did not match any of the recipients: incorrect identity for recipient block: "
       "file is not passphrase-encrypted"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.file), c.expected) << c.name;
}

TEST(GoHeaderErrors, ScryptStanzas) {
  struct Case {
    std::string file;
    std::string expected;
  };
  const Case cases[] = {
      {scrypt_file(kSalt, "18", kKey),
       "identity did not match any of the recipients: incorrect identity for recipient block: "
       "incorrect passphrase"},
      {scrypt_file(kSalt, "22", "AAAA"), "invalid scrypt recipient block: incorrect file key size"},
      {scrypt_file(kSalt, "23", kKey), "scrypt work factor too large: 23"},
      {scrypt_file(kSalt, "08", kKey), R"(scrypt work factor encoding invalid: "08")"},
      {scrypt_file(kSalt, "0", kKey), R"(scrypt work factor encoding invalid: "0")"},
      {scrypt_file(kSalt, "99999999999999999999", kKey),
       R"(failed to parse scrypt work factor: strconv.Atoi: parsing "99999999999999999999": value out of range)"},
      {scrypt_file("AAAA", "18", kKey), "invalid scrypt recipient block"},
      {scrypt_file("A", "18", kKey),
       "failed to parse scrypt salt: illegal base64 data at input byte 0"},
      {kIntro + "-> scrypt " + kSalt + " 18\n" + kKey + "\n-> X25519 a\n\n--- " + kMac + "\n",
       "an scrypt recipient must be the only one"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.file), c.expected) << c.file;
}

TEST(GoHeaderErrors, LimitsOfStanzasAndBytes) {
  std::string stanzas;
  for (int i = 0; i < 1024; ++i) stanzas += "-> X25519 a\n\n";
  EXPECT_EQ(describe(kIntro + stanzas + "--- " + kMac + "\n"),
            "identity did not match any of the recipients: incorrect identity for recipient "
            "block: file is not passphrase-encrypted");
  EXPECT_EQ(describe(kIntro + stanzas + "-> X25519 a\n\n--- " + kMac + "\n"),
            "failed to read header: parsing age header: header contains more than 1024 recipient "
            "stanzas");

  // A line that brings the count to exactly 2 MiB is read; one byte more is refused.
  std::string exact(kGoHeaderLimit - 1, 'a');
  exact += '\n';
  std::string input = exact + "tail";
  std::size_t position = 0;
  std::size_t consumed = 0;
  EXPECT_TRUE(read_age_header_line(quillbox::as_bytes(input), position, consumed).has_value());
  position = 0;
  consumed = 1;
  auto over = read_age_header_line(quillbox::as_bytes(input), position, consumed);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "failed to read line: parsing age header: header exceeds 2 MiB");
  EXPECT_EQ(position, 0u);

  std::string no_newline = "abc";
  position = 1;
  consumed = 0;
  auto eof = read_age_header_line(quillbox::as_bytes(no_newline), position, consumed);
  ASSERT_FALSE(eof.has_value());
  EXPECT_EQ(eof.error(), "failed to read line: EOF");
  EXPECT_EQ(position, 3u);
}

TEST(GoHeaderErrors, StrictBase64AndArguments) {
  struct Case {
    std::string text;
    std::string expected;  // hex of the bytes, or the error
  };
  const Case cases[] = {
      {"", ""},
      {"AAAA", "000000"},
      {"AB", "illegal base64 data at input byte 0"},  // leftover bits in a group of two
      {"AAB", "illegal base64 data at input byte 2"},
      {"AAAAA", "illegal base64 data at input byte 4"},
      {"AA=A", "illegal base64 data at input byte 2"},
      {"AA\nA", "unexpected newline character"},
      {"AQ", "01"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_stanza_base64(c.text);
    std::string got;
    if (decoded) {
      for (auto b : *decoded) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", b);
        got += buf;
      }
    } else {
      got = decoded.error();
    }
    EXPECT_EQ(got, c.expected) << c.text;
  }
  auto [prefix, args] = parse_age_stanza_args("-> X25519 abc\n");
  EXPECT_EQ(prefix, "->");
  EXPECT_EQ(args, (std::vector<std::string>{"X25519", "abc"}));
  std::string many = "->";
  for (int i = 0; i < 130; ++i) many += " a";
  EXPECT_TRUE(parse_age_stanza_args(many).second.empty());
  EXPECT_TRUE(parse_age_stanza_args("-> a ").second.empty());
  EXPECT_TRUE(parse_age_stanza_args("-> \x7f").second.empty());
}

}  // namespace
}  // namespace quillbox::crypto::age
