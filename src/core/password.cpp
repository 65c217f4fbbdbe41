#include "core/password.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/utf8.hpp"

namespace quillbox::core {
namespace {

constexpr std::size_t kMinStrengthLength = 10;
constexpr double kMinEntropyBits = 60.0;

struct CodeRange {
  char32_t low;
  char32_t high;
};

bool in_ranges(char32_t c, std::span<const CodeRange> ranges) {
  for (const CodeRange& r : ranges) {
    if (c >= r.low && c <= r.high) return true;
  }
  return false;
}

// Unicode 15.0's Other_Lowercase and Other_Uppercase (PropList.txt): with the Ll and Lu
// categories they make the Lowercase and Uppercase properties, which the categories alone miss
// (ordinal indicators, modifier letters, Roman numerals, circled letters).
constexpr CodeRange kOtherLowercase[] = {
    {0x00AA, 0x00AA},   {0x00BA, 0x00BA},   {0x02B0, 0x02B8},   {0x02C0, 0x02C1},
    {0x02E0, 0x02E4},   {0x0345, 0x0345},   {0x037A, 0x037A},   {0x10FC, 0x10FC},
    {0x1D2C, 0x1D6A},   {0x1D78, 0x1D78},   {0x1D9B, 0x1DBF},   {0x2071, 0x2071},
    {0x207F, 0x207F},   {0x2090, 0x209C},   {0x2170, 0x217F},   {0x24D0, 0x24E9},
    {0x2C7C, 0x2C7D},   {0xA69C, 0xA69D},   {0xA770, 0xA770},   {0xA7F2, 0xA7F4},
    {0xA7F8, 0xA7F9},   {0xAB5C, 0xAB5F},   {0xAB69, 0xAB69},   {0x10780, 0x10780},
    {0x10783, 0x10785}, {0x10787, 0x107B0}, {0x107B2, 0x107BA}, {0x1E030, 0x1E06D},
};
constexpr CodeRange kOtherUppercase[] = {
    {0x2160, 0x216F}, {0x24B6, 0x24CF}, {0x1F130, 0x1F149}, {0x1F150, 0x1F169}, {0x1F170, 0x1F189},
};

enum class CharClass { kLower, kUpper, kDigit, kSymbol, kOther };

bool is_ascii_punctuation(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

CharClass classify(char32_t c) {
  if (c > 0x10FFFF) return CharClass::kOther;  // a byte that is not UTF-8
  utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  if (category == UTF8PROC_CATEGORY_LL || in_ranges(c, kOtherLowercase)) return CharClass::kLower;
  if (category == UTF8PROC_CATEGORY_LU || in_ranges(c, kOtherUppercase)) return CharClass::kUpper;
  if (category == UTF8PROC_CATEGORY_ND) return CharClass::kDigit;
  if (is_ascii_punctuation(c)) return CharClass::kSymbol;
  switch (category) {
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SO:
      return CharClass::kSymbol;
    default:
      return CharClass::kOther;
  }
}

// 2^b - 1 for the bits b of (size - 1): 63 for 54 characters, 127 for 82.
std::uint8_t sampling_mask(std::size_t size) {
  std::size_t mask = 0;
  while (mask < size - 1) mask = (mask << 1) | 1;
  return static_cast<std::uint8_t>(mask);
}

}  // namespace

std::string PasswordGenError::text() const {
  if (kind == Kind::kTooLong) return "password length must be at most " + std::to_string(max);
  return "generate password: " + message;
}

Result<SecretString, PasswordGenError> generate_random_password(std::int64_t length, bool symbols,
                                                                crypto::RandomSource& random) {
  if (length < 1) length = kDefaultPasswordLength;
  if (static_cast<std::uint64_t>(length) > kMaxPasswordLength) {
    return unexpected(PasswordGenError{PasswordGenError::Kind::kTooLong,
                                       static_cast<std::uint64_t>(length),
                                       kMaxPasswordLength,
                                       {}});
  }
  std::string alphabet(kPasswordAlphabet);
  if (symbols) alphabet += kPasswordSymbols;
  const std::uint8_t mask = sampling_mask(alphabet.size());

  SecretString password;
  password.reserve(static_cast<std::size_t>(length));
  while (password.size() < static_cast<std::size_t>(length)) {
    std::uint8_t byte = 0;
    if (auto filled = random.fill({&byte, 1}); !filled) {
      return unexpected(PasswordGenError{PasswordGenError::Kind::kRandom, 0, kMaxPasswordLength,
                                         crypto::primitive_error_text(filled.error())});
    }
    std::uint8_t index = byte & mask;
    byte = 0;
    if (index < alphabet.size()) password.push_back(alphabet[index]);
  }
  return password;
}

PasswordStrength check_password_strength(std::string_view password) {
  PasswordStrength out;
  std::size_t count = 0;
  bool lower = false;
  bool upper = false;
  bool digit = false;
  bool symbol = false;
  std::vector<char32_t> others;  // characters of the password: wiped before returning
  std::size_t pos = 0;
  while (pos < password.size()) {
    std::size_t at = pos;
    char32_t c = decode_utf8(password, pos);
    // A byte that is not UTF-8 is a character of its own, in no class.
    if (c == kInvalidUtf8) c = 0x110000 + static_cast<unsigned char>(password[at]);
    ++count;
    switch (classify(c)) {
      case CharClass::kLower:
        lower = true;
        break;
      case CharClass::kUpper:
        upper = true;
        break;
      case CharClass::kDigit:
        digit = true;
        break;
      case CharClass::kSymbol:
        symbol = true;
        break;
      case CharClass::kOther:
        others.push_back(c);
        break;
    }
  }
  std::sort(others.begin(), others.end());
  std::size_t distinct_others = std::unique(others.begin(), others.end()) - others.begin();
  secure_wipe(others.data(), others.size() * sizeof(char32_t));
  if (count < kMinStrengthLength) {
    out.message = "password too short: must be at least 10 characters";
    out.weak = true;
    return out;
  }
  std::size_t pool =
      distinct_others + (lower ? 26 : 0) + (upper ? 26 : 0) + (digit ? 10 : 0) + (symbol ? 32 : 0);
  out.entropy = pool > 1 ? std::log2(static_cast<double>(pool)) * static_cast<double>(count) : 0;
  if (!lower) out.missing.emplace_back("lowercase");
  if (!upper) out.missing.emplace_back("uppercase");
  if (!digit) out.missing.emplace_back("digits");
  if (!symbol) out.missing.emplace_back("symbols");
  out.weak = out.entropy < kMinEntropyBits;
  if (out.weak) {
    char bits[64];
    std::snprintf(bits, sizeof bits, "%.1f", out.entropy);
    out.message = std::string("password too weak: estimated entropy ") + bits +
                  " bits, need at least 60 bits";
  }
  return out;
}

std::optional<std::string> weak_password_warning(std::string_view password) {
  PasswordStrength strength = check_password_strength(password);
  if (!strength.weak) return std::nullopt;
  return std::move(strength.message);
}

}  // namespace quillbox::core
