#include "core/totp.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "json/reader.hpp"

namespace quillbox::core {
namespace {

// RFC 6238 appendix B: the keys "1234567890" repeated to 20, 32 and 64 bytes, as base32.
constexpr std::string_view kSha1Seed = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
constexpr std::string_view kSha256Seed = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA====";
constexpr std::string_view kSha512Seed =
    "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3T"
    "QOJQGEZDGNA=";

TEST(TotpCode, Rfc6238Vectors) {
  struct Case {
    std::int64_t time;
    std::string_view sha1, sha256, sha512;
  } cases[] = {
      {59, "94287082", "46119246", "90693936"},
      {1111111109, "07081804", "68084774", "25091201"},
      {1111111111, "14050471", "67062674", "99943326"},
      {1234567890, "89005924", "91819424", "93441116"},
      {2000000000, "69279037", "90698825", "38618901"},
      {20000000000, "65353130", "77737706", "47863826"},
  };
  for (const Case& c : cases) {
    struct Variant {
      std::string_view seed, algorithm, code;
    } variants[] = {{kSha1Seed, "SHA1", c.sha1},
                    {kSha256Seed, "sha256", c.sha256},
                    {kSha512Seed, "Sha512", c.sha512}};
    for (const Variant& v : variants) {
      auto eight = totp_code(v.seed, v.algorithm, 8, 30, c.time);
      ASSERT_TRUE(eight) << v.algorithm << " at " << c.time << ": " << eight.error();
      EXPECT_EQ(eight->code, v.code) << v.algorithm << " at " << c.time;
      EXPECT_EQ(eight->period, 30);
      EXPECT_EQ(eight->step_end, (c.time / 30 + 1) * 30);
      auto six = totp_code(v.seed, v.algorithm, 6, 30, c.time);
      ASSERT_TRUE(six) << v.algorithm << " at " << c.time;
      EXPECT_EQ(six->code, v.code.substr(2)) << v.algorithm << " at " << c.time << ", 6 digits";
    }
  }
}

TEST(TotpCode, DefaultsAndSeedForms) {
  auto reference = totp_code(kSha1Seed, "SHA1", 6, 30, 1111111109);
  ASSERT_TRUE(reference);
  struct Case {
    std::string_view name;
    std::string_view seed;
    std::string_view algorithm;
    std::int32_t digits, period;
  } cases[] = {
      {"zero digits, zero period, empty algorithm", kSha1Seed, "", 0, 0},
      {"lower case with spaces", "gezd gnbv gy3t qojq gezd gnbv gy3t qojq", "SHA1", 6, 30},
      {"line breaks", "GEZDGNBVGY3TQOJQ\r\nGEZDGNBVGY3TQOJQ\n", "sha1", 6, 30},
  };
  for (const Case& c : cases) {
    auto code = totp_code(c.seed, c.algorithm, c.digits, c.period, 1111111109);
    ASSERT_TRUE(code) << c.name << ": " << code.error();
    EXPECT_EQ(code->code, reference->code) << c.name;
    EXPECT_EQ(code->period, 30) << c.name;
  }
  // A 16-character seed is 10 bytes: too short to store, still usable for codes.
  EXPECT_TRUE(totp_code("GEZDGNBVGY3TQOJQ", "SHA1", 6, 30, 0));
}

TEST(TotpCode, RefusesBadParametersInOrder) {
  struct Case {
    std::string_view seed;
    std::string_view algorithm;
    std::int32_t digits, period;
    std::int64_t time;
    std::string_view error;
  } cases[] = {
      {"!!", "md5", 7, 0, -1, R"(invalid TOTP algorithm "md5": must be SHA1, SHA256, or SHA512)"},
      {kSha1Seed, "SHA-1", 6, 30, 0,
       R"(invalid TOTP algorithm "SHA-1": must be SHA1, SHA256, or SHA512)"},
      {kSha1Seed, "\x80", 6, 30, 0,
       R"(invalid TOTP algorithm "\x80": must be SHA1, SHA256, or SHA512)"},
      {"!!", "SHA1", 7, 3601, -1, "invalid TOTP digits 7: must be 6 or 8"},
      {kSha1Seed, "SHA1", -6, 30, 0, "invalid TOTP digits -6: must be 6 or 8"},
      {"!!", "SHA1", 8, 3601, -1, "invalid TOTP period 3601: must be 1-3600 seconds"},
      {kSha1Seed, "SHA1", 8, -30, 0, "invalid TOTP period -30: must be 1-3600 seconds"},
      {"!!", "SHA1", 8, 3600, -1, "invalid TOTP secret"},
      {"", "SHA1", 8, 1, 0, "invalid TOTP secret"},
      {"A", "SHA1", 8, 1, 0, "invalid TOTP secret"},  // one character gives no byte
      {kSha1Seed, "SHA1", 8, 1, -1, "system time is before Unix epoch"},
  };
  for (const Case& c : cases) {
    auto code = totp_code(c.seed, c.algorithm, c.digits, c.period, c.time);
    ASSERT_FALSE(code) << c.error;
    EXPECT_EQ(code.error(), c.error);
  }
}

TEST(TotpCode, StepEndAtTheEndOfTime) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  auto code = totp_code(kSha1Seed, "SHA1", 6, 3600, kMax);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->code.size(), 6u);
  EXPECT_EQ(code->step_end, kMax) << "the step's end does not fit and is capped";
  auto one = totp_code(kSha1Seed, "SHA1", 6, 1, kMax - 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->step_end, kMax);
}

TEST(TotpSecret, Base32Modes) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> padded;  // hex of the bytes
    std::optional<std::string_view> unpadded;
  } cases[] = {
      {"", "", ""},
      {"GEZDGNBVGY3TQOJQ", "31323334353637383930", "31323334353637383930"},
      {"AE======", "01", std::nullopt},
      {"AEBAG===", "010203", std::nullopt},
      {"AEBAGBA=", "01020304", std::nullopt},
      {"AEBA====", "0102", std::nullopt},
      {"AEB=====", std::nullopt, std::nullopt},  // three characters fill no whole byte
      {"AEBAGB==", std::nullopt, std::nullopt},
      {"A=======", std::nullopt, std::nullopt},
      {"AE=====", std::nullopt, std::nullopt},  // padding cut short
      {"AE======AAAAAAAA", std::nullopt, std::nullopt},
      {"AE======XY", "01", std::nullopt},  // nothing after a padded group is read
      {"AEB", std::nullopt, ""},
      {"AEBAG", std::nullopt, "010203"},
      {"AEBAGBAF", "0102030405", "0102030405"},
      {"AEBAGBAFA", std::nullopt, "0102030405"},
      {"AEBAGBAFAE", std::nullopt, "010203040501"},
      {"AEBAGBAFAEBAGB", std::nullopt, "0102030405"},
      {"ae======", std::nullopt, std::nullopt},
      {"AE1=====", std::nullopt, std::nullopt},
  };
  auto hex = [](const std::optional<SecretBytes>& bytes) -> std::optional<std::string> {
    if (!bytes) return std::nullopt;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : *bytes) {
      out += kDigits[b >> 4];
      out += kDigits[b & 15];
    }
    return out;
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(decode_base32(c.text, true)), c.padded) << "padded " << c.text;
    EXPECT_EQ(hex(decode_base32(c.text, false)), c.unpadded) << "unpadded " << c.text;
  }
}

TEST(TotpSecret, DecodedLengths) {
  struct Case {
    std::size_t characters;
    std::size_t bytes;
  } cases[] = {{16, 10}, {26, 16}, {27, 15}, {32, 20}};
  for (const Case& c : cases) {
    auto bytes = decode_totp_secret(std::string(c.characters, 'C'));
    ASSERT_TRUE(bytes) << c.characters;
    EXPECT_EQ(bytes->size(), c.bytes) << c.characters << " characters";
  }
}

TEST(TotpSecret, Normalises) {
  EXPECT_EQ(
      normalize_totp_secret("ab c\xC2\xB5\xC3\xBF\xC4\xB1\xC5\xBF\xC3\x9F\xE1\xBE\xB3").view(),
      "ABC\xCE\x9C\xC5\xB8IS\xC3\x9F\xE1\xBE\xB3")
      << "µ ÿ ı ſ upper-cased, ß and ᾳ (several characters in upper case) kept";
  EXPECT_EQ(normalize_totp_secret("a\xFF"
                                  "b")
                .view(),
            "A\xFF"
            "B");
}

TEST(TotpSecret, Validation) {
  struct Case {
    std::string seed;
    std::string_view error;
  } cases[] = {
      {std::string(kSha1Seed), ""},
      {"gezd gnbv gy3t qojq gezd gnbv gy3t qojq", ""},
      {std::string(kSha256Seed), ""},
      {std::string(257, 'G'), "TOTP secret too long: maximum 256 base32 characters"},
      {std::string(256, 'G') + std::string(40, ' '), ""},
      {"GEZDGNBVGY3TQOJQ1", "TOTP secret must be Base32-encoded (spaces allowed)"},
      {"   ", "TOTP secret must be Base32-encoded (spaces allowed)"},
      {"GEZDGNBVGY3TQOJQ",
       "TOTP secret too short: minimum 16 bytes required (26 base32 characters)"},
      {std::string(27, 'G'),
       "TOTP secret too short: minimum 16 bytes required (26 base32 characters)"},
      {std::string(32, 'A'), "TOTP secret is trivially weak: all bytes identical"},
      {"AAAQEAYEAUDAOCAJBIFQYDIOB4======", "TOTP secret is trivially weak: bytes are sequential"},
  };
  for (const Case& c : cases) {
    auto result = validate_totp_secret(c.seed);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.seed.size() << " characters: " << result.error();
    } else {
      ASSERT_FALSE(result) << c.error;
      EXPECT_EQ(result.error(), c.error) << c.seed.size() << " characters";
    }
  }
}

TEST(TotpParams, FromAndToJson) {
  struct Case {
    std::string_view json;
    std::optional<TotpParams> params;
  } cases[] = {
      {R"({"type":"totp","secret":"X","algorithm":"SHA256","digits":8,"period":60})",
       TotpParams{"SHA256", 8, 60}},
      {R"({"secret":"X"})", TotpParams{}},
      {R"({"type":5,"secret":"X","digits":8.0,"period":1e1})", TotpParams{}},
      {R"({"secret":"X","digits":-6,"period":"60","algorithm":""})", TotpParams{"SHA1", -6, 30}},
      {R"({"secret":"X","digits":99999999999999999999,"algorithm":7})", TotpParams{}},
      {R"({"secret":"X","algorithm":"md5"})", TotpParams{"md5", 6, 30}},
      {R"({"type":"hotp","secret":"X"})", std::nullopt},
      {R"({"type":"totp","secret":""})", std::nullopt},
      {R"("JBSWY3DP")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    auto value = json::parse_json(c.json);
    ASSERT_TRUE(value) << c.json;
    EXPECT_EQ(totp_params_from_json(*value), c.params) << c.json;
  }
  auto written = json::parse_json(R"({"algorithm":"SHA512","digits":8,"period":15})");
  ASSERT_TRUE(written);
  EXPECT_EQ(totp_params_to_json(TotpParams{"SHA512", 8, 15}), *written);
}

}  // namespace
}  // namespace quillbox::core
