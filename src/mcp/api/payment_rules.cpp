#include "mcp/api/payment_rules.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>

#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "base/unicode_case.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "json/shortest_float.hpp"
#include "mcp/api/payment_amount.hpp"
#include "mcp/api/payment_tracker.hpp"
#include "yaml/value_reader.hpp"

namespace quillbox::mcp {
namespace {

using yaml::Value;

constexpr std::uint64_t kMaxConfigBytes = 16 << 20;

// The text the payment module keeps for any scalar; none for a sequence or mapping.
std::optional<std::string> scalar_text(const Value& v) {
  const Value& u = v.untagged();
  switch (u.kind()) {
    case Value::Kind::String:
      return u.text();
    case Value::Kind::Int:
      return std::to_string(u.as_int());
    case Value::Kind::Uint:
      return std::to_string(u.as_uint());
    case Value::Kind::Float: {
      double d = u.as_float();
      if (std::isnan(d)) return ".nan";
      if (std::isinf(d)) return d < 0 ? "-.inf" : ".inf";
      return json::format_shortest_float64(d);
    }
    case Value::Kind::Bool:
      return u.as_bool() ? "true" : "false";
    case Value::Kind::Null:
      return "";
    default:
      return std::nullopt;
  }
}

// A record's members once each; nothing for a duplicate key or a value that is no mapping.
std::optional<std::map<std::string, const Value*>> members(const Value& v) {
  const Value& u = v.untagged();
  std::map<std::string, const Value*> out;
  if (u.is_null()) return out;
  if (!u.is_mapping()) return std::nullopt;
  for (std::size_t i = 0; i < u.entry_count(); ++i) {
    auto key = scalar_text(u.key_at(i));
    if (!key) return std::nullopt;
    if (!out.emplace(*key, &u.value_at(i)).second) return std::nullopt;
  }
  return out;
}

std::optional<core::PaymentPolicy> read_policy(const Value& v) {
  auto fields = members(v);
  if (!fields) return std::nullopt;
  core::PaymentPolicy p;
  for (const auto& [key, value] : *fields) {
    if (key == "instrument" || key == "currency") {
      auto text = scalar_text(*value);
      if (!text) return std::nullopt;
      (key == "instrument" ? p.instrument : p.currency) = *text;
    } else if (key == "allowed_merchants") {
      const Value& list = value->untagged();
      if (list.is_null()) continue;
      if (!list.is_sequence()) return std::nullopt;
      for (const Value& item : list.items()) {
        if (item.untagged().kind() != Value::Kind::String) return std::nullopt;
        p.allowed_merchants.push_back(item.untagged().text());
      }
    } else if (key == "max_amount") {
      auto limits = members(*value);
      if (!limits) return std::nullopt;
      for (const auto& [limit, limit_value] : *limits) {
        if (limit != "per_transaction" && limit != "per_day") continue;
        auto text = scalar_text(*limit_value);
        if (!text) return std::nullopt;
        (limit == "per_day" ? p.max_amount.per_day : p.max_amount.per_transaction) = *text;
      }
    }
  }
  return p;
}

std::string denial(std::string_view code, const std::string& detail) {
  return "payment policy denied: " + std::string(code) + " \xE2\x80\x94 " + detail;
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < text.size()) out.push_back(decode_utf8(text, pos));
  return out;
}

char32_t simple_lower(char32_t c) {
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}
char32_t simple_upper(char32_t c) {
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
}

}  // namespace

std::optional<AgentPaymentPolicy> parse_agent_payment_policy(std::string_view config_text,
                                                             std::string_view agent) {
  if (!is_valid_utf8(config_text)) return std::nullopt;
  auto document = yaml::read_yaml_value(config_text);
  if (!document) return std::nullopt;
  auto top = members(*document);
  if (!top) return std::nullopt;
  // The whole of both sections must read, as the earlier tool decoded them before looking up.
  std::map<std::string, core::PaymentPolicy> policies;
  if (auto it = top->find("paymentPolicies"); it != top->end()) {
    auto entries = members(*it->second);
    if (!entries) return std::nullopt;
    for (const auto& [name, value] : *entries) {
      auto policy = read_policy(*value);
      if (!policy) return std::nullopt;
      policies.emplace(name, std::move(*policy));
    }
  }
  std::optional<std::string> policy_name;
  if (auto it = top->find("agents"); it != top->end()) {
    auto agents = members(*it->second);
    if (!agents) return std::nullopt;
    for (const auto& [name, value] : *agents) {
      auto fields = members(*value);
      if (!fields) return std::nullopt;
      auto chosen = fields->find("paymentPolicy");
      if (chosen == fields->end()) continue;
      auto text = scalar_text(*chosen->second);
      if (!text) return std::nullopt;
      if (name == agent) policy_name = *text;
    }
  }
  if (!policy_name || policy_name->empty()) return std::nullopt;
  auto policy = policies.find(*policy_name);
  if (policy == policies.end()) return std::nullopt;
  return AgentPaymentPolicy{*policy_name, policy->second};
}

std::optional<AgentPaymentPolicy> read_agent_payment_policy(const std::string& config_path,
                                                            std::string_view agent, FileOps& ops) {
  auto text = read_file_bounded(config_path, kMaxConfigBytes, ops);
  if (!text || !*text) return std::nullopt;
  return parse_agent_payment_policy(**text, agent);
}

Result<void, std::string> validate_entry_path_argument(std::string_view argument) {
  std::string_view t = trim_unicode_space(argument);
  auto refuse = [&](std::string_view reason) {
    return unexpected("entry path " + quote_go_string(t) +
                      ": invalid path: " + std::string(reason));
  };
  if (t.empty()) return refuse("path is empty");
  if (t.find('\0') != std::string_view::npos) return refuse("path contains null byte");
  for (char c : t) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      return refuse(std::string("path contains control character 0x") + kHex[b >> 4] +
                    kHex[b & 15]);
    }
  }
  std::string normalized(t);
  std::replace(normalized.begin(), normalized.end(), '\\', '/');
  if (normalized.starts_with("/")) return refuse("path must be relative");
  std::vector<std::string_view> segments;
  std::string_view rest = normalized;
  while (true) {
    std::size_t slash = rest.find('/');
    segments.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  auto has = [&](std::string_view s) {
    return std::find(segments.begin(), segments.end(), s) != segments.end();
  };
  if (has("..")) return refuse("path contains '..' segment");
  if (segments.size() > 1 && has("")) return refuse("path contains empty segment (double slash)");
  if (has(".")) {
    return unexpected("entry path " + quote_go_string(t) + " contains invalid path segment \".\"");
  }
  auto separators =
      std::count_if(argument.begin(), argument.end(), [](char c) { return c == '/' || c == '\\'; });
  if (separators >= 64) return unexpected(std::string("vault resource limit exceeded"));
  return {};
}

std::string normalize_merchant(std::string_view merchant) {
  return lower_case_text(trim_unicode_space(merchant));
}

bool payment_currency_matches(std::string_view requested, std::string_view policy) {
  std::u32string a = code_points(trim_unicode_space(requested));
  std::u32string b = code_points(trim_unicode_space(policy));
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i] || simple_lower(a[i]) == simple_lower(b[i]) ||
        simple_upper(a[i]) == simple_upper(b[i])) {
      continue;
    }
    return false;
  }
  return true;
}

Result<void, std::string> evaluate_payment_policy(PaymentTracker& tracker,
                                                  const PaymentRequest& request) {
  const core::PaymentPolicy& policy = tracker.policy();
  if (!policy.allowed_merchants.empty()) {
    std::string merchant = normalize_merchant(request.merchant);
    bool allowed =
        std::any_of(policy.allowed_merchants.begin(), policy.allowed_merchants.end(),
                    [&](const std::string& m) { return normalize_merchant(m) == merchant; });
    if (!allowed) {
      return unexpected(
          denial("merchant_not_allowed",
                 "merchant " + quote_go_string(request.merchant) + " not in allowed list"));
    }
  }
  if (!policy.currency.empty() && !payment_currency_matches(request.currency, policy.currency)) {
    return unexpected(denial("currency_mismatch", "requested currency " +
                                                      quote_go_string(request.currency) +
                                                      " does not match policy currency " +
                                                      quote_go_string(policy.currency)));
  }
  auto amount = parse_payment_amount(request.amount);
  if (!amount) return unexpected("invalid amount: " + amount.error());
  const core::PaymentMaxAmount& max = policy.max_amount;
  if (!max.per_transaction.empty()) {
    auto limit = parse_payment_amount(max.per_transaction);
    if (!limit) return unexpected("invalid per_transaction limit: " + limit.error());
    if (compare_payment_amounts(*amount, *limit) > 0) {
      return unexpected(denial(
          "over_per_transaction",
          "amount " + request.amount + " exceeds per-transaction limit " + max.per_transaction));
    }
  }
  if (!max.per_day.empty()) {
    auto limit = parse_payment_amount(max.per_day);
    if (!limit) return unexpected("invalid per_day limit: " + limit.error());
    std::optional<std::string> stored = tracker.today_total();
    if (!stored) return unexpected(std::string("payment tracker unavailable"));
    std::string total_text = stored->empty() ? "0" : *stored;
    auto total = parse_payment_amount(total_text);
    if (!total) return unexpected("invalid today total: " + total.error());
    if (compare_payment_amounts(add_payment_amounts(*total, *amount), *limit) > 0) {
      return unexpected(denial("over_per_day", "amount " + request.amount + " + today's total " +
                                                   *stored + " would exceed per-day limit " +
                                                   max.per_day));
    }
  }
  return {};
}

}  // namespace quillbox::mcp
