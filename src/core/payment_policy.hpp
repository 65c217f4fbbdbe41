// Payment policies, under "paymentPolicies.<name>" in a vault's "config.yaml": an instrument, the
// merchants it may pay, and limits per payment and per day. Amounts stay texts exactly as
// written; validation checks their form and the payment integration parses them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "core/config_error.hpp"
#include "yaml/value.hpp"

namespace quillbox::core {

// An empty text means no limit.
struct PaymentMaxAmount {
  std::string per_transaction;
  std::string per_day;

  friend bool operator==(const PaymentMaxAmount&, const PaymentMaxAmount&) = default;
};

struct PaymentPolicy {
  std::string instrument;
  std::vector<std::string> allowed_merchants;
  PaymentMaxAmount max_amount;
  std::string currency;

  friend bool operator==(const PaymentPolicy&, const PaymentPolicy&) = default;
};

using PaymentPolicies = std::map<std::string, PaymentPolicy>;

// Reads the normalized value of "paymentPolicies". A value that is not a mapping gives an empty
// map, and so does a policy written without a body for its fields. A value of the wrong form
// fails as Invalid, naming only the key ("currency must be a string").
Result<PaymentPolicies, ConfigError> parse_payment_policies(const yaml::Value& value);

}  // namespace quillbox::core
