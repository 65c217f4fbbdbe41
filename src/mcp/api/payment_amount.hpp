// Payment amounts as exact signed fractions over unbounded integers, so that "10.50", "10.5" and
// "21/2" are the same amount and no sum or comparison of limits and daily totals rounds. Texts
// of at most 30 bytes are read; sums are written back as "-7", "25" or "21/2".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quillbox::mcp {

// Limbs of 32 bits, least significant first, no zero limb at the top; zero has no limbs.
struct BigUnsigned {
  std::vector<std::uint32_t> limbs;

  bool is_zero() const { return limbs.empty(); }
  friend bool operator==(const BigUnsigned&, const BigUnsigned&) = default;
};

// Always in lowest terms, the denominator never zero, zero never negative: equal amounts have
// equal fields.
struct PaymentAmount {
  BigUnsigned numerator;
  BigUnsigned denominator;
  bool negative = false;

  friend bool operator==(const PaymentAmount&, const PaymentAmount&) = default;
};

// "invalid amount {quoted}" for anything but an optionally signed decimal ("5", "-.5", "5.")
// or fraction ("1/3"; a part with a leading zero is octal, as the earlier tool read it).
Result<PaymentAmount, std::string> parse_payment_amount(std::string_view text);
PaymentAmount reduce_payment_amount(bool negative, BigUnsigned numerator, BigUnsigned denominator);
PaymentAmount add_payment_amounts(const PaymentAmount& a, const PaymentAmount& b);
// Negative, zero or positive as a is less than, equal to or greater than b.
int compare_payment_amounts(const PaymentAmount& a, const PaymentAmount& b);
std::string format_payment_amount(const PaymentAmount& amount);

}  // namespace quillbox::mcp
