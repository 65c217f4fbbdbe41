#include "core/password.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testing/random_sources.hpp"

namespace quillbox::core {
namespace {

// Hands out the given bytes in order, then fails.
class ScriptedRandom final : public crypto::RandomSource {
 public:
  explicit ScriptedRandom(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  Result<void, crypto::PrimitiveError> fill(std::span<std::uint8_t> out) override {
    ++calls_;
    for (auto& b : out) {
      if (next_ == bytes_.size()) return unexpected(crypto::PrimitiveError::kRandomUnavailable);
      b = bytes_[next_++];
    }
    return {};
  }
  int calls() const { return calls_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t next_ = 0;
  int calls_ = 0;
};

TEST(PasswordGeneration, Lengths) {
  struct Case {
    std::int64_t length;
    std::size_t generated;
  } cases[] = {{0, 16}, {-5, 16}, {1, 1}, {40, 40}, {1024, 1024}};
  for (const Case& c : cases) {
    auto password = generate_random_password(c.length, true);
    ASSERT_TRUE(password) << c.length;
    EXPECT_EQ(password->size(), c.generated) << c.length;
  }
  auto too_long = generate_random_password(1025, false);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind, PasswordGenError::Kind::kTooLong);
  EXPECT_EQ(too_long.error().requested, 1025u);
  EXPECT_EQ(too_long.error().text(), "password length must be at most 1024");
}

TEST(PasswordGeneration, RejectionSampling) {
  // Bytes are masked with 63 (54 characters) or 127 (82); masked values past the alphabet are
  // drawn again, one byte per request.
  struct Case {
    std::string_view name;
    bool symbols;
    std::vector<std::uint8_t> bytes;
    std::string_view expected;
  } cases[] = {
      {"base alphabet", false, {0, 53, 64 + 1, 54, 63, 255, 22}, "a9bz"},
      {"with symbols", true, {53, 54, 81, 82, 127, 128 + 55}, "9!~@"},
  };
  for (const Case& c : cases) {
    ScriptedRandom random(c.bytes);
    auto password =
        generate_random_password(static_cast<std::int64_t>(c.expected.size()), c.symbols, random);
    ASSERT_TRUE(password) << c.name;
    EXPECT_EQ(password->view(), c.expected) << c.name;
    EXPECT_EQ(random.calls(), static_cast<int>(c.bytes.size())) << c.name;
  }
}

TEST(PasswordGeneration, Alphabets) {
  test::CountingRandom random;
  auto plain = generate_random_password(1024, false, random);
  ASSERT_TRUE(plain);
  for (char ch : plain->view()) {
    ASSERT_NE(kPasswordAlphabet.find(ch), std::string_view::npos) << "character " << int(ch);
  }
  auto with_symbols = generate_random_password(1024, true, random);
  ASSERT_TRUE(with_symbols);
  bool symbol_seen = false;
  for (char ch : with_symbols->view()) {
    bool symbol = kPasswordSymbols.find(ch) != std::string_view::npos;
    symbol_seen = symbol_seen || symbol;
    ASSERT_TRUE(symbol || kPasswordAlphabet.find(ch) != std::string_view::npos)
        << "character " << int(ch);
  }
  EXPECT_TRUE(symbol_seen);
  EXPECT_EQ(kPasswordAlphabet.size(), 54u);
  EXPECT_EQ(kPasswordSymbols.size(), 28u);
  EXPECT_EQ(kPasswordAlphabet.find_first_of("ilo01ILO"), std::string_view::npos);
}

TEST(PasswordGeneration, RandomFailure) {
  test::FailingRandom random(3);
  auto password = generate_random_password(16, false, random);
  ASSERT_FALSE(password);
  EXPECT_EQ(password.error().kind, PasswordGenError::Kind::kRandom);
  EXPECT_EQ(password.error().text(), "generate password: random source unavailable");
}

TEST(PasswordStrength, Verdicts) {
  struct Case {
    std::string_view name;
    std::string password;
    double entropy;
    bool weak;
    std::vector<std::string> missing;
    std::string_view message;
  } cases[] = {
      {"nine letters",
       "abcdefghi",
       0,
       true,
       {},
       "password too short: must be at least 10 characters"},
      {"nine characters of two bytes",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "\xC3\xA9\xC3\xA9",
       0,
       true,
       {},
       "password too short: must be at least 10 characters"},
      {"ten lower case",
       "abcdefghij",
       10 * std::log2(26.0),
       true,
       {"uppercase", "digits", "symbols"},
       "password too weak: estimated entropy 47.0 bits, need at least 60 bits"},
      {"thirteen lower case",
       "abcdefghijklm",
       13 * std::log2(26.0),
       false,
       {"uppercase", "digits", "symbols"},
       ""},
      {"all four classes", "aB3$efghij", 10 * std::log2(94.0), false, {}, ""},
      {"no symbols",
       "aB3defghij",
       10 * std::log2(62.0),
       true,
       {"symbols"},
       "password too weak: estimated entropy 59.5 bits, need at least 60 bits"},
      {"space and ideograph: exactly 60", "aB3d efgh\xE4\xB8\xAD", 60.0, false, {"symbols"}, ""},
      {"thirty spaces",
       std::string(30, ' '),
       0,
       true,
       {"lowercase", "uppercase", "digits", "symbols"},
       "password too weak: estimated entropy 0.0 bits, need at least 60 bits"},
      // é is lower case, € a symbol, Arabic-Indic ٣ a digit, ª (Other_Lowercase) lower case,
      // Ⅻ (Other_Uppercase) upper case; a repeated other character counts once.
      {"unicode classes",
       "\xC3\xA9\xE2\x82\xAC\xD9\xA3\xC2\xAA\xE2\x85\xAB\t\t\t\t\t",
       10 * std::log2(95.0),
       false,
       {},
       ""},
  };
  for (const Case& c : cases) {
    PasswordStrength strength = check_password_strength(c.password);
    EXPECT_NEAR(strength.entropy, c.entropy, 1e-9) << c.name;
    EXPECT_EQ(strength.weak, c.weak) << c.name;
    EXPECT_EQ(strength.missing, c.missing) << c.name;
    EXPECT_EQ(strength.message, c.message) << c.name;
    auto warning = weak_password_warning(c.password);
    EXPECT_EQ(warning.has_value(), c.weak) << c.name;
    if (warning) {
      EXPECT_EQ(*warning, c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace quillbox::core
