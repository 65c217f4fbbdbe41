// Running payment totals per instrument and UTC day, so that a per-day limit holds across
// payments and across restarts of the MCP server. One tracker per agent with a payment policy,
// in memory behind a lock and in "payment-state/<vault key>/<policy>/daily-totals.json" under
// the user's data directory (format: docs/formats/payment-totals.md).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/environment.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "core/payment_policy.hpp"
#include "mcp/api/payment_rules.hpp"

namespace quillbox::mcp {

// instrument -> day ("2026-12-16") -> total ("21/2"), both in byte order.
using DailyTotalEntries = std::map<std::string, std::map<std::string, std::string>>;

struct DailyTotals {
  std::string path;
  DailyTotalEntries entries;
};

class PaymentTracker {
 public:
  PaymentTracker(core::PaymentPolicy policy, DailyTotals totals, bool usable,
                 const SessionClock& clock, FileOps& ops)
      : policy_(std::move(policy)),
        totals_(std::move(totals)),
        usable_(usable),
        clock_(&clock),
        ops_(&ops) {}

  const core::PaymentPolicy& policy() const { return policy_; }
  // Today's total for the policy's instrument ("0" when none); none when the totals are unusable.
  std::optional<std::string> today_total();
  // Adds an approved request's amount to today's total and rewrites the file.
  Result<void, std::string> record(const PaymentRequest& request);
  DailyTotals snapshot();

 private:
  core::PaymentPolicy policy_;
  std::mutex mutex_;
  DailyTotals totals_;
  bool usable_;
  const SessionClock* clock_;
  FileOps* ops_;
};

// The agent's tracker: none when it has no payment policy. Totals that cannot be read leave the
// tracker unusable: payments that need them are refused rather than let through unlimited.
std::shared_ptr<PaymentTracker> load_payment_tracker(const std::string& config_path,
                                                     std::string_view agent,
                                                     std::string_view vault_path,
                                                     const Environment& env = process_environment(),
                                                     const SessionClock& clock = system_clock(),
                                                     FileOps& ops = real_file_ops());

// The same from the text of "config.yaml" the server's open already read.
std::shared_ptr<PaymentTracker> payment_tracker_from_config_text(
    std::string_view config_text, std::string_view agent, std::string_view vault_path,
    const Environment& env = process_environment(), const SessionClock& clock = system_clock(),
    FileOps& ops = real_file_ops());

// Records an approved payment: "payment tracker unavailable", "add amounts: ...",
// "create payment state dir: ...", "write daily totals: ...".
Result<void, std::string> lock_payment_tracker(PaymentTracker& tracker,
                                               const PaymentRequest& request);

std::string today_utc_date(const SessionClock& clock = system_clock());
std::string payment_data_dir(const Environment& env);
std::string daily_totals_path(const Environment& env, std::string_view vault_path,
                              std::string_view policy_name);

std::string today_payment_total(const DailyTotals& totals, std::string_view instrument,
                                std::string_view today);
Result<void, std::string> record_payment_total(DailyTotals& totals, std::string_view instrument,
                                               std::string_view amount, std::string_view today,
                                               FileOps& ops = real_file_ops());
Result<DailyTotals, std::string> load_daily_totals(const std::string& path, std::string_view today,
                                                   FileOps& ops = real_file_ops());
void prune_daily_totals(DailyTotals& totals, std::string_view today);
// The file's text, byte for byte.
std::string daily_totals_text(const DailyTotalEntries& entries);

}  // namespace quillbox::mcp
