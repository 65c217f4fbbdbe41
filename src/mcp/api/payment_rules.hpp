// What an agent may pay through "prepare_payment": its payment policy read from the vault's
// "config.yaml" with the payment module's own narrow view, the checks of a request's entry path,
// and the policy evaluation (merchants, currency, per-payment and per-day limits). The daily
// totals live in payment_tracker.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "core/payment_policy.hpp"

namespace quillbox::mcp {

class PaymentTracker;

struct AgentPaymentPolicy {
  std::string name;  // the agent's "paymentPolicy"
  core::PaymentPolicy policy;
};

// The agent's policy, or nothing for every failure (unreadable file, YAML error, duplicate key,
// missing agent, name or policy): such an agent has no payment policy.
std::optional<AgentPaymentPolicy> read_agent_payment_policy(const std::string& config_path,
                                                            std::string_view agent,
                                                            FileOps& ops = real_file_ops());
// The same from the text of "config.yaml".
std::optional<AgentPaymentPolicy> parse_agent_payment_policy(std::string_view config_text,
                                                             std::string_view agent);

// The four texts of a request exactly as the agent sent them.
struct PaymentRequest {
  std::string entry_path;
  std::string merchant;
  std::string amount;
  std::string currency;
};

// Refuses a path that cannot name an entry: empty, control characters, absolute, "." or ".."
// segments, empty segments, 64 or more separators.
Result<void, std::string> validate_entry_path_argument(std::string_view entry_path);

// Trimmed and lower-cased by the simple case mapping.
std::string normalize_merchant(std::string_view merchant);
bool payment_currency_matches(std::string_view requested, std::string_view policy);

// The policy applied to a request; reads today's total under the tracker's lock and changes
// nothing. Denials read "payment policy denied: {code} — {detail}".
Result<void, std::string> evaluate_payment_policy(PaymentTracker& tracker,
                                                  const PaymentRequest& request);

}  // namespace quillbox::mcp
