#include "core/payment_policy.hpp"

#include "core/config_values.hpp"

namespace quillbox::core {
namespace {

// An absent key keeps the empty text.
Result<std::string, ConfigError> text_field(const yaml::Value& mapping, std::string_view key) {
  const yaml::Value* value = yaml_get(mapping, key);
  if (value == nullptr) return std::string();
  return read_config_string(*value, key);
}

Result<PaymentPolicy, ConfigError> parse_policy(const yaml::Value& body) {
  static const yaml::Value kEmpty = yaml::Value::mapping();
  const yaml::Value& policy = body.untagged().is_mapping() ? body.untagged() : kEmpty;
  const yaml::Value* limits = yaml_get(policy, "max_amount");
  if (limits == nullptr || !limits->untagged().is_mapping()) limits = &kEmpty;

  PaymentPolicy out;
  out.instrument = TRY(text_field(policy, "instrument"));
  if (const yaml::Value* merchants = yaml_get(policy, "allowed_merchants")) {
    out.allowed_merchants = TRY(read_config_string_list(*merchants, "allowed_merchants"));
  }
  out.max_amount.per_transaction = TRY(text_field(*limits, "per_transaction"));
  out.max_amount.per_day = TRY(text_field(*limits, "per_day"));
  out.currency = TRY(text_field(policy, "currency"));
  return out;
}

}  // namespace

Result<PaymentPolicies, ConfigError> parse_payment_policies(const yaml::Value& value) {
  PaymentPolicies policies;
  const yaml::Value& map = value.untagged();
  if (!map.is_mapping()) return policies;
  for (std::size_t i = 0; i < map.entry_count(); ++i) {
    const yaml::Value& key = map.key_at(i).untagged();
    if (!key.is_string()) continue;  // the key record under the null key
    policies[key.text()] = TRY(parse_policy(map.value_at(i)));
  }
  return policies;
}

}  // namespace quillbox::core
