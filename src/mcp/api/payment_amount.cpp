#include "mcp/api/payment_amount.hpp"

#include <algorithm>
#include <optional>

#include "base/go_quote.hpp"

namespace quillbox::mcp {
namespace {

void trim(BigUnsigned& n) {
  while (!n.limbs.empty() && n.limbs.back() == 0) n.limbs.pop_back();
}

BigUnsigned from_u64(std::uint64_t v) {
  BigUnsigned n;
  while (v != 0) {
    n.limbs.push_back(static_cast<std::uint32_t>(v));
    v >>= 32;
  }
  return n;
}

int compare(const BigUnsigned& a, const BigUnsigned& b) {
  if (a.limbs.size() != b.limbs.size()) return a.limbs.size() < b.limbs.size() ? -1 : 1;
  for (std::size_t i = a.limbs.size(); i-- > 0;) {
    if (a.limbs[i] != b.limbs[i]) return a.limbs[i] < b.limbs[i] ? -1 : 1;
  }
  return 0;
}

BigUnsigned multiply(const BigUnsigned& a, const BigUnsigned& b) {
  BigUnsigned out;
  if (a.is_zero() || b.is_zero()) return out;
  out.limbs.assign(a.limbs.size() + b.limbs.size(), 0);
  for (std::size_t i = 0; i < a.limbs.size(); ++i) {
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < b.limbs.size(); ++j) {
      std::uint64_t cur = std::uint64_t{a.limbs[i]} * b.limbs[j] + out.limbs[i + j] + carry;
      out.limbs[i + j] = static_cast<std::uint32_t>(cur);
      carry = cur >> 32;
    }
    for (std::size_t k = i + b.limbs.size(); carry != 0; ++k) {
      std::uint64_t cur = std::uint64_t{out.limbs[k]} + carry;
      out.limbs[k] = static_cast<std::uint32_t>(cur);
      carry = cur >> 32;
    }
  }
  trim(out);
  return out;
}

BigUnsigned add(const BigUnsigned& a, const BigUnsigned& b) {
  BigUnsigned out;
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < std::max(a.limbs.size(), b.limbs.size()) || carry != 0; ++i) {
    std::uint64_t cur = carry;
    if (i < a.limbs.size()) cur += a.limbs[i];
    if (i < b.limbs.size()) cur += b.limbs[i];
    out.limbs.push_back(static_cast<std::uint32_t>(cur));
    carry = cur >> 32;
  }
  trim(out);
  return out;
}

// a - b for a >= b.
BigUnsigned subtract(const BigUnsigned& a, const BigUnsigned& b) {
  BigUnsigned out = a;
  std::int64_t borrow = 0;
  for (std::size_t i = 0; i < out.limbs.size(); ++i) {
    std::int64_t cur = std::int64_t{out.limbs[i]} - borrow - (i < b.limbs.size() ? b.limbs[i] : 0);
    borrow = cur < 0 ? 1 : 0;
    out.limbs[i] = static_cast<std::uint32_t>(cur + (borrow << 32));
  }
  trim(out);
  return out;
}

std::size_t bit_length(const BigUnsigned& n) {
  if (n.is_zero()) return 0;
  std::size_t bits = 32 * (n.limbs.size() - 1);
  for (std::uint32_t top = n.limbs.back(); top != 0; top >>= 1) ++bits;
  return bits;
}

void shift_left_one(BigUnsigned& n, bool bit) {
  std::uint32_t carry = bit ? 1 : 0;
  for (std::uint32_t& limb : n.limbs) {
    std::uint32_t next = limb >> 31;
    limb = (limb << 1) | carry;
    carry = next;
  }
  if (carry != 0) n.limbs.push_back(carry);
}

// Long division one bit at a time; divisor not zero.
std::pair<BigUnsigned, BigUnsigned> divide(const BigUnsigned& a, const BigUnsigned& b) {
  BigUnsigned quotient;
  quotient.limbs.assign(a.limbs.size(), 0);
  BigUnsigned remainder;
  for (std::size_t i = bit_length(a); i-- > 0;) {
    shift_left_one(remainder, (a.limbs[i / 32] >> (i % 32)) & 1);
    if (compare(remainder, b) >= 0) {
      remainder = subtract(remainder, b);
      quotient.limbs[i / 32] |= std::uint32_t{1} << (i % 32);
    }
  }
  trim(quotient);
  return {quotient, remainder};
}

BigUnsigned gcd(BigUnsigned a, BigUnsigned b) {
  while (!b.is_zero()) {
    BigUnsigned r = divide(a, b).second;
    a = std::move(b);
    b = std::move(r);
  }
  return a;
}

std::optional<BigUnsigned> read_digits(std::string_view digits, unsigned base) {
  if (digits.empty()) return std::nullopt;
  BigUnsigned n;
  BigUnsigned radix = from_u64(base);
  for (char c : digits) {
    if (c < '0' || c >= static_cast<char>('0' + base)) return std::nullopt;
    n = add(multiply(n, radix), from_u64(static_cast<unsigned>(c - '0')));
  }
  return n;
}

// Base 10, or base 8 after a leading "0" when two or more digits stand there.
std::optional<BigUnsigned> read_fraction_part(std::string_view digits) {
  if (digits.size() >= 2 && digits.front() == '0') return read_digits(digits.substr(1), 8);
  return read_digits(digits, 10);
}

std::string to_decimal(BigUnsigned n) {
  if (n.is_zero()) return "0";
  std::vector<std::uint32_t> groups;
  BigUnsigned billion = from_u64(1000000000);
  while (!n.is_zero()) {
    auto [q, r] = divide(n, billion);
    groups.push_back(r.is_zero() ? 0 : r.limbs[0]);
    n = std::move(q);
  }
  std::string out = std::to_string(groups.back());
  for (std::size_t i = groups.size() - 1; i-- > 0;) {
    std::string group = std::to_string(groups[i]);
    out += std::string(9 - group.size(), '0') + group;
  }
  return out;
}

bool valid_shape(std::string_view s) {
  if (s.empty() || s.size() > 30) return false;
  if (s.find_first_not_of("0123456789-./") != std::string_view::npos) return false;
  std::string_view body = s;
  if (body.front() == '-') body.remove_prefix(1);
  if (body.find('-') != std::string_view::npos) return false;
  std::size_t separators = static_cast<std::size_t>(
      std::count_if(body.begin(), body.end(), [](char c) { return c == '.' || c == '/'; }));
  if (separators > 1) return false;
  std::size_t sep = body.find_first_of("./");
  std::string_view before = body.substr(0, sep);
  std::string_view after = sep == std::string_view::npos ? "" : body.substr(sep + 1);
  return !before.empty() || !after.empty();
}

}  // namespace

PaymentAmount reduce_payment_amount(bool negative, BigUnsigned numerator, BigUnsigned denominator) {
  if (numerator.is_zero()) return PaymentAmount{{}, from_u64(1), false};
  BigUnsigned divisor = gcd(numerator, denominator);
  if (divisor != from_u64(1)) {
    numerator = divide(numerator, divisor).first;
    denominator = divide(denominator, divisor).first;
  }
  return PaymentAmount{std::move(numerator), std::move(denominator), negative};
}

Result<PaymentAmount, std::string> parse_payment_amount(std::string_view s) {
  auto refuse = [&] { return unexpected("invalid amount " + quote_go_string(s)); };
  if (!valid_shape(s)) return refuse();
  bool negative = s.front() == '-';
  std::string_view body = negative ? s.substr(1) : s;
  if (std::size_t slash = body.find('/'); slash != std::string_view::npos) {
    auto numerator = read_fraction_part(body.substr(0, slash));
    auto denominator = read_fraction_part(body.substr(slash + 1));
    if (!numerator || !denominator || denominator->is_zero()) return refuse();
    return reduce_payment_amount(negative, std::move(*numerator), std::move(*denominator));
  }
  std::size_t dot = body.find('.');
  std::string digits(body.substr(0, dot));
  std::size_t fraction_digits = 0;
  if (dot != std::string_view::npos) {
    digits += body.substr(dot + 1);
    fraction_digits = body.size() - dot - 1;
  }
  auto numerator = read_digits(digits, 10);
  if (!numerator) return refuse();
  BigUnsigned denominator = from_u64(1);
  for (std::size_t i = 0; i < fraction_digits; ++i)
    denominator = multiply(denominator, from_u64(10));
  return reduce_payment_amount(negative, std::move(*numerator), std::move(denominator));
}

PaymentAmount add_payment_amounts(const PaymentAmount& a, const PaymentAmount& b) {
  BigUnsigned p = multiply(a.numerator, b.denominator);
  BigUnsigned r = multiply(b.numerator, a.denominator);
  BigUnsigned denominator = multiply(a.denominator, b.denominator);
  if (a.negative == b.negative) {
    return reduce_payment_amount(a.negative, add(p, r), std::move(denominator));
  }
  int order = compare(p, r);
  if (order == 0) return reduce_payment_amount(false, {}, std::move(denominator));
  if (order > 0) return reduce_payment_amount(a.negative, subtract(p, r), std::move(denominator));
  return reduce_payment_amount(b.negative, subtract(r, p), std::move(denominator));
}

int compare_payment_amounts(const PaymentAmount& a, const PaymentAmount& b) {
  bool a_zero = a.numerator.is_zero();
  bool b_zero = b.numerator.is_zero();
  if (a_zero && b_zero) return 0;
  if (a_zero) return b.negative ? 1 : -1;
  if (b_zero) return a.negative ? -1 : 1;
  if (a.negative != b.negative) return a.negative ? -1 : 1;
  int order = compare(multiply(a.numerator, b.denominator), multiply(b.numerator, a.denominator));
  return a.negative ? -order : order;
}

std::string format_payment_amount(const PaymentAmount& amount) {
  std::string out = amount.negative ? "-" : "";
  out += to_decimal(amount.numerator);
  if (amount.denominator != from_u64(1)) out += "/" + to_decimal(amount.denominator);
  return out;
}

}  // namespace quillbox::mcp
