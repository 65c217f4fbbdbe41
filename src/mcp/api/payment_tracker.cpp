#include "mcp/api/payment_tracker.hpp"

#include <fcntl.h>

#include <chrono>
#include <cstdio>

#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "crypto/hash.hpp"
#include "json/decode_errors.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mcp/api/payment_amount.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::uint64_t kMaxTotalsBytes = 16 << 20;

std::string json_string(std::string_view text) {
  std::string out;
  json::append_json_string(out, text, json::JsonEscaping::kGoHtmlSafe);
  return out;
}

Result<DailyTotalEntries, std::string> read_entries(const json::JsonValue& root) {
  auto type_error = [](const json::JsonValue& v, std::string_view expected) {
    return unexpected(json::invalid_type_message(json::describe_json_value(v), expected));
  };
  if (!root.is_object()) return type_error(root, "struct DailyTotalsFile");
  DailyTotalEntries out;
  const json::JsonValue* entries = root.as_object().find("entries");
  if (entries == nullptr || entries->is_null()) return out;
  if (!entries->is_object()) return type_error(*entries, "a map");
  for (const json::JsonMember& instrument : entries->as_object().members()) {
    std::map<std::string, std::string>& days = out[instrument.key];
    if (instrument.value.is_null()) continue;
    if (!instrument.value.is_object()) return type_error(instrument.value, "a map");
    for (const json::JsonMember& day : instrument.value.as_object().members()) {
      if (!day.value.is_string()) return type_error(day.value, "a string");
      days[day.key] = day.value.as_string();
    }
  }
  return out;
}

// Exclusive owner of the totals while the lock is held: an operation that throws midway leaves
// them unusable instead of half-changed.
class UnusableUntilDone {
 public:
  explicit UnusableUntilDone(bool& usable) : usable_(usable) { usable_ = false; }
  ~UnusableUntilDone() { usable_ = finished_; }
  void done() { finished_ = true; }

 private:
  bool& usable_;
  bool finished_ = false;
};

}  // namespace

std::string today_utc_date(const SessionClock& clock) {
  using namespace std::chrono;
  sys_days day{floor<days>(sys_seconds{seconds{clock.now().seconds}})};
  year_month_day ymd{day};
  int year = static_cast<int>(ymd.year());
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", year, static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return text;
}

std::string payment_data_dir(const Environment& env) {
  auto usable = [](const std::optional<std::string>& v) {
    return v && !v->empty() && is_valid_utf8(*v);
  };
  if (auto xdg = env.get("XDG_DATA_HOME"); usable(xdg)) return *xdg + "/orvanel-vault";
  if (auto home = env.get("HOME"); usable(home)) return *home + "/.local/share/orvanel-vault";
  return "orvanel-vault";
}

std::string daily_totals_path(const Environment& env, std::string_view vault_path,
                              std::string_view policy_name) {
  auto digest = crypto::sha256(as_bytes(vault_path));
  std::string key = hex_encode(ByteView(digest.data(), 6));
  return payment_data_dir(env) + "/payment-state/" + key + "/" + std::string(policy_name) +
         "/daily-totals.json";
}

std::string today_payment_total(const DailyTotals& totals, std::string_view instrument,
                                std::string_view today) {
  auto days = totals.entries.find(std::string(instrument));
  if (days == totals.entries.end()) return "0";
  auto total = days->second.find(std::string(today));
  return total == days->second.end() ? "0" : total->second;
}

void prune_daily_totals(DailyTotals& totals, std::string_view today) {
  for (auto it = totals.entries.begin(); it != totals.entries.end();) {
    std::erase_if(it->second, [&](const auto& day) { return day.first < today; });
    it = it->second.empty() ? totals.entries.erase(it) : std::next(it);
  }
}

std::string daily_totals_text(const DailyTotalEntries& entries) {
  std::string out = "{\n  " + json_string("entries") + ": ";
  if (entries.empty()) return out + "{}\n}";
  out += "{\n";
  for (auto instrument = entries.begin(); instrument != entries.end(); ++instrument) {
    out += "    " + json_string(instrument->first) + ": {\n";
    for (auto day = instrument->second.begin(); day != instrument->second.end(); ++day) {
      out += "      " + json_string(day->first) + ": " + json_string(day->second);
      out += std::next(day) != instrument->second.end() ? ",\n" : "\n";
    }
    out += "    }";
    out += std::next(instrument) != entries.end() ? ",\n" : "\n";
  }
  return out + "  }\n}";
}

Result<DailyTotals, std::string> load_daily_totals(const std::string& path, std::string_view today,
                                                   FileOps& ops) {
  DailyTotals totals{path, {}};
  auto read = read_file_bounded(path, kMaxTotalsBytes, ops);
  if (!read) return unexpected("read daily totals: " + read.error().text());
  if (!*read) return totals;
  if (!is_valid_utf8(**read)) {
    return unexpected(std::string("read daily totals: stream did not contain valid UTF-8"));
  }
  auto value = json::parse_json(**read, {.duplicates = json::DuplicateKeys::kReject});
  if (!value) return unexpected("parse daily totals: " + value.error().text());
  auto entries = read_entries(*value);
  if (!entries) return unexpected("parse daily totals: " + entries.error());
  totals.entries = std::move(*entries);
  prune_daily_totals(totals, today);
  return totals;
}

Result<void, std::string> record_payment_total(DailyTotals& totals, std::string_view instrument,
                                               std::string_view amount, std::string_view today,
                                               FileOps& ops) {
  std::string current = today_payment_total(totals, instrument, today);
  if (current.empty()) current = "0";
  auto add_error = [](std::string_view text, const std::string& cause) {
    return unexpected("add amounts: parse " + quote_go_string(text) + " as decimal: " + cause);
  };
  auto sum_so_far = parse_payment_amount(current);
  if (!sum_so_far) return add_error(current, sum_so_far.error());
  auto added = parse_payment_amount(amount);
  if (!added) return add_error(amount, added.error());
  totals.entries[std::string(instrument)][std::string(today)] =
      format_payment_amount(add_payment_amounts(*sum_so_far, *added));
  prune_daily_totals(totals, today);
  std::string text = daily_totals_text(totals.entries);
  if (auto dir = ensure_private_dir(parent_directory(totals.path), ops); !dir) {
    return unexpected("create payment state dir: " + dir.error().text());
  }
  // Replaced through a synced temporary file, so a crash never leaves a torn file behind; one
  // left by such a crash is cleared first.
  std::string temp = totals.path + ".tmp";
  (void)ops.unlinkat(AT_FDCWD, temp, 0);
  if (auto written = replace_file_through(temp, totals.path, text, ops); !written) {
    return unexpected("write daily totals: " + written.error().text());
  }
  return {};
}

std::optional<std::string> PaymentTracker::today_total() {
  std::lock_guard lock(mutex_);
  if (!usable_) return std::nullopt;
  return today_payment_total(totals_, policy_.instrument, today_utc_date(*clock_));
}

Result<void, std::string> PaymentTracker::record(const PaymentRequest& request) {
  std::lock_guard lock(mutex_);
  if (!usable_) return unexpected(std::string("payment tracker unavailable"));
  UnusableUntilDone guard(usable_);
  auto result = record_payment_total(totals_, policy_.instrument, request.amount,
                                     today_utc_date(*clock_), *ops_);
  guard.done();
  return result;
}

DailyTotals PaymentTracker::snapshot() {
  std::lock_guard lock(mutex_);
  return totals_;
}

namespace {

std::shared_ptr<PaymentTracker> tracker_for(std::optional<AgentPaymentPolicy> found,
                                            std::string_view vault_path, const Environment& env,
                                            const SessionClock& clock, FileOps& ops) {
  if (!found) return nullptr;
  std::string path = daily_totals_path(env, vault_path, found->name);
  auto totals = load_daily_totals(path, today_utc_date(clock), ops);
  bool usable = totals.has_value();
  DailyTotals loaded = usable ? std::move(*totals) : DailyTotals{path, {}};
  return std::make_shared<PaymentTracker>(std::move(found->policy), std::move(loaded), usable,
                                          clock, ops);
}

}  // namespace

std::shared_ptr<PaymentTracker> load_payment_tracker(const std::string& config_path,
                                                     std::string_view agent,
                                                     std::string_view vault_path,
                                                     const Environment& env,
                                                     const SessionClock& clock, FileOps& ops) {
  return tracker_for(read_agent_payment_policy(config_path, agent, ops), vault_path, env, clock,
                     ops);
}

std::shared_ptr<PaymentTracker> payment_tracker_from_config_text(
    std::string_view config_text, std::string_view agent, std::string_view vault_path,
    const Environment& env, const SessionClock& clock, FileOps& ops) {
  return tracker_for(parse_agent_payment_policy(config_text, agent), vault_path, env, clock, ops);
}

Result<void, std::string> lock_payment_tracker(PaymentTracker& tracker,
                                               const PaymentRequest& request) {
  return tracker.record(request);
}

}  // namespace quillbox::mcp
