// Password rules: the generator behind `generate`, the add and set value paths and the agent
// server's generator tool, and the strength check run before a password is stored. The callers
// decide whether a weak verdict refuses, asks or is forced through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/random.hpp"

namespace quillbox::core {

// Letters and digits without the look-alikes i, l, o, I, L, O, 0 and 1.
inline constexpr std::string_view kPasswordAlphabet =
    "abcdefghjkmnpqrstuvwxyzABCDEFGHJKMNPQRSTUVWXYZ23456789";
// Appended to the alphabet when symbols are asked for.
inline constexpr std::string_view kPasswordSymbols = "!@#$%^&*()-_=+[]{}|;:,.<>?/~";
inline constexpr std::int64_t kDefaultPasswordLength = 16;
inline constexpr std::uint64_t kMaxPasswordLength = 1024;

struct PasswordGenError {
  enum class Kind : std::uint8_t { kTooLong, kRandom };
  Kind kind = Kind::kTooLong;
  std::uint64_t requested = 0;  // kTooLong
  std::uint64_t max = kMaxPasswordLength;
  std::string message;  // kRandom: the random source's failure

  // "password length must be at most 1024" or "generate password: {message}".
  std::string text() const;
};

// Each character drawn uniformly from the alphabet by rejection sampling, one random byte per
// try; no character class is guaranteed. A length below 1 means 16.
Result<SecretString, PasswordGenError> generate_random_password(
    std::int64_t length, bool symbols, crypto::RandomSource& random = crypto::system_random());

struct PasswordStrength {
  std::string message;               // empty when the password passes
  std::vector<std::string> missing;  // of "lowercase", "uppercase", "digits", "symbols"
  double entropy = 0;                // bits
  bool weak = false;
};

// Fewer than 10 characters are too short; otherwise the estimate is log2(pool) x length, where
// the pool adds 26 for lower case, 26 for upper case, 10 for digits, 32 for symbols and 1 for
// each distinct other character, and below 60 bits is weak.
PasswordStrength check_password_strength(std::string_view password);

// The strength check's message when the password is weak.
std::optional<std::string> weak_password_warning(std::string_view password);

}  // namespace quillbox::core
