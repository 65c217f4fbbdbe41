#include "core/payment_policy.hpp"

#include <gtest/gtest.h>

#include "core/config_read.hpp"

namespace quillbox::core {
namespace {

PaymentPolicies read_policies(std::string_view text) {
  std::vector<std::string> warnings;
  std::atomic<bool> once{false};
  auto config = parse_config_yaml(text, warnings, once);
  EXPECT_TRUE(config) << text << "\n-> " << config.error().message();
  return config ? config->payment_policies : PaymentPolicies{};
}

TEST(PaymentPolicies, ReadsPoliciesAsWritten) {
  struct Case {
    const char* name;
    const char* text;
    PaymentPolicies expected;
  } cases[] = {
      {"null section", "paymentPolicies:\n", {}},
      {"policy without a body", "paymentPolicies:\n  empty:\n", {{"empty", {}}}},
      {"texts keep spaces and case, numbers their text",
       "paymentPolicies:\n  Trip:\n    instrument: ' Cards/Visa '\n    max_amount:\n"
       "      per_transaction: 50\n      per_day: 1e3\n    currency: eur\n",
       {{"Trip", {" Cards/Visa ", {}, {"50", "1e3"}, "eur"}}}},
      {"merchants without limits",
       "paymentPolicies:\n  m:\n    allowed_merchants: [a, '']\n",
       {{"m", {"", {"a", ""}, {}, ""}}}},
      {"limits that are no mapping read as none",
       "paymentPolicies:\n  p:\n    instrument: x\n    max_amount:\n",
       {{"p", {"x", {}, {}, ""}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_policies(c.text), c.expected) << c.name;
}

TEST(PaymentPolicies, ValuesOfTheWrongForm) {
  // Values the typed decoding lets through but this reader does not take; the message names
  // only the key.
  auto policy_with = [](const char* key, yaml::Value value, bool in_limits) {
    yaml::Value body = yaml::Value::mapping();
    if (in_limits) {
      yaml::Value limits = yaml::Value::mapping();
      limits.insert(yaml::Value::string(key), std::move(value));
      body.insert(yaml::Value::string("max_amount"), std::move(limits));
    } else {
      body.insert(yaml::Value::string(key), std::move(value));
    }
    yaml::Value section = yaml::Value::mapping();
    section.insert(yaml::Value::string("p"), std::move(body));
    return section;
  };
  struct Case {
    yaml::Value section;
    const char* message;
  } cases[] = {
      {policy_with("instrument", yaml::Value::sequence(), false), "instrument must be a string"},
      {policy_with("allowed_merchants", yaml::Value::string("a"), false),
       "allowed_merchants must be a sequence"},
      {policy_with("allowed_merchants", yaml::Value::sequence({yaml::Value::integer(5)}), false),
       "allowed_merchants must be a string"},
      {policy_with("per_day", yaml::Value::boolean(true), true), "per_day must be a string"},
      {policy_with("currency", yaml::Value::integer(978), false), "currency must be a string"},
  };
  for (const Case& c : cases) {
    auto read = parse_payment_policies(c.section);
    ASSERT_FALSE(read) << c.message;
    EXPECT_EQ(read.error().kind, ConfigErrorKind::kInvalid);
    EXPECT_EQ(read.error().message(), c.message);
  }
}

}  // namespace
}  // namespace quillbox::core
