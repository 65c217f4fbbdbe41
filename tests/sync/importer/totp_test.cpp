#include "sync/importer/totp.hpp"

#include <gtest/gtest.h>

#include "sync/importer/import_test_util.hpp"

namespace quillbox::sync {
namespace {

constexpr std::string_view kSeed = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";

std::string params_text(const json::JsonValue& value) {
  ImportedEntry entry;
  entry.fields.set("totp", value);
  return test::totp_text(entry);
}

TEST(ImportedTotp, ParsesSeedsAndUris) {
  const std::string seed(kSeed);
  struct Case {
    std::string text;
    std::string params;  // algorithm/digits/period/secret
  };
  const Case cases[] = {
      {"  " + seed + "\n", "SHA1/6/30/" + seed},
      {"JBSW Y3DP EHPK 3PXP JBSW Y3DP EHPK 3PXP",
       "SHA1/6/30/JBSW Y3DP EHPK 3PXP JBSW Y3DP EHPK 3PXP"},
      {"otpauth://totp/Example:alice?secret=" + seed + "&issuer=Example#frag", "SHA1/6/30/" + seed},
      {"OTPAUTH://TOTP/?secret=" + seed, "SHA1/6/30/" + seed},
      {"otpauth://totp/x?algorithm=sha256&digits=8&period=60&secret=" + seed,
       "SHA256/8/60/" + seed},
      {"otpauth://totp/x?secret=" + seed + "&secret=other", "SHA1/6/30/" + seed},
      {"otpauth://totp/x?digits=%2B8&period=-0030&secret=" + seed, ""},  // period -30: refused
      {"otpauth://totp/x?secret=JBSW+Y3DP+EHPK+3PXP+JBSW+Y3DP+EHPK+3PXP",
       "SHA1/6/30/JBSW Y3DP EHPK 3PXP JBSW Y3DP EHPK 3PXP"},
  };
  for (const Case& c : cases) {
    auto params = parse_otpauth_uri(c.text);
    if (c.params.empty()) {
      EXPECT_FALSE(params.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(params.has_value()) << c.text << ": " << params.error();
    EXPECT_EQ(params_text(*params), c.params) << c.text;
  }
}

TEST(ImportedTotp, ErrorTexts) {
  const std::string seed(kSeed);
  const std::string nines(20, '9');
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {" \t", "empty TOTP value"},
      {"otpauth:/totp?secret=" + seed,
       "invalid TOTP secret: TOTP secret must be Base32-encoded (spaces allowed)"},
      {"AAAA",
       "invalid TOTP secret: TOTP secret too short: minimum 16 bytes required (26 base32 "
       "characters)"},
      {"otpauth://", "otpauth URI is missing the type (expected otpauth://totp/...)"},
      {"otpauth://hotp/x?secret=" + seed,
       R"(unsupported otpauth type "hotp": only otpauth://totp/... is supported)"},
      {"otpauth://totp/x?Secret=" + seed, "otpauth URI is missing the secret parameter"},
      {"otpauth://totp/x?secret=", "otpauth URI is missing the secret parameter"},
      {"otpauth://totp/x?digits=7&secret=" + seed,
       "invalid TOTP digits 7 in otpauth URI: must be 6 or 8"},
      {"otpauth://totp/x?digits=abc&secret=" + seed,
       R"(invalid TOTP digits "abc" in otpauth URI: strconv.Atoi: parsing "abc": invalid syntax)"},
      {"otpauth://totp/x?digits=" + nines + "&secret=" + seed,
       "invalid TOTP digits \"" + nines + "\" in otpauth URI: strconv.Atoi: parsing \"" + nines +
           "\": value out of range"},
      {"otpauth://totp/x?period=0&secret=" + seed,
       "invalid TOTP period 0 in otpauth URI: must be 1-3600 seconds"},
      {"otpauth://totp/x?period=3601&secret=" + seed,
       "invalid TOTP period 3601 in otpauth URI: must be 1-3600 seconds"},
      {"otpauth://totp/x?period=-5&secret=" + seed,
       "invalid TOTP period -5 in otpauth URI: must be 1-3600 seconds"},
      {"otpauth://totp/x?algorithm=md5&secret=" + seed,
       R"(invalid TOTP configuration: invalid TOTP algorithm "MD5": must be SHA1, SHA256, or SHA512)"},
      {"otpauth://totp/%zz?secret=" + seed,
       R"(parse otpauth URI: parse "otpauth://totp/%zz?secret=)" + seed +
           R"(": invalid URL escape "%zz")"},
  };
  for (const Case& c : cases) {
    auto params = parse_otpauth_uri(c.text);
    ASSERT_FALSE(params.has_value()) << c.text;
    EXPECT_EQ(params.error(), c.error) << c.text;
  }
}

TEST(ImportedTotp, ValidatesParametersAsGiven) {
  auto lower = validate_totp_params(kSeed, "sha512", 8, 3600);
  ASSERT_TRUE(lower.has_value());
  EXPECT_EQ(params_text(*lower), "sha512/8/3600/" + std::string(kSeed));
  struct Case {
    std::string_view algorithm;
    std::int64_t digits, period;
    std::string_view error;
  };
  const Case cases[] = {
      {"SHA3", 6, 30,
       R"(invalid TOTP configuration: invalid TOTP algorithm "SHA3": must be SHA1, SHA256, or SHA512)"},
      {"SHA1", 7, 30, "invalid TOTP configuration: invalid TOTP digits 7: must be 6 or 8"},
      {"SHA1", 6, 0, "invalid TOTP configuration: invalid TOTP period 0: must be 1-3600 seconds"},
  };
  for (const Case& c : cases) {
    auto params = validate_totp_params(kSeed, c.algorithm, c.digits, c.period);
    ASSERT_FALSE(params.has_value()) << c.algorithm;
    EXPECT_EQ(params.error(), c.error) << c.algorithm;
  }
}

TEST(ImportedTotp, NoticeInsteadOfField) {
  ImportedEntry entry;
  add_imported_totp(entry, kSeed);
  add_imported_totp(entry, "bad");
  EXPECT_EQ(test::totp_text(entry), "SHA1/6/30/" + std::string(kSeed));
  ASSERT_TRUE(entry.notices.has_value());
  EXPECT_EQ(entry.notices->size(), 1u);
  EXPECT_EQ(entry.notices->front().rfind("totp: invalid TOTP secret: ", 0), 0u);
}

}  // namespace
}  // namespace quillbox::sync
