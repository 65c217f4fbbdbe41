#include "mcp/guards/approval.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "base/go_time.hpp"
#include "base/hex.hpp"
#include "json/writer.hpp"

namespace quillbox::mcp {
namespace {

using Entries = std::map<std::string, ApprovalEntry, std::less<>>;

constexpr std::string_view kPoisoned = "approval queue lock poisoned";
constexpr std::string_view kNotFound = "approval request not found";
// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z: the years RFC 3339 can write.
constexpr std::int64_t kFirstWritableSecond = -62167219200;
constexpr std::int64_t kLastWritableSecond = 253402300799;

// How long from now until then, nothing when then is not later; capped at a year, which only
// shortens one wait of the loop that calls it.
std::optional<std::chrono::nanoseconds> time_until(WallTime now, WallTime then) {
  if (then <= now) return std::nullopt;
  constexpr std::int64_t kCapSeconds = 366LL * 86400;
  std::int64_t seconds = then.seconds - now.seconds;
  if (seconds > kCapSeconds) return std::chrono::seconds(kCapSeconds);
  return std::chrono::seconds(seconds) +
         std::chrono::nanoseconds(static_cast<std::int64_t>(then.nanos) - now.nanos);
}

std::optional<WallTime> parse_time(std::string_view text) {
  auto parsed = parse_rfc3339_time(text);
  if (!parsed) return std::nullopt;
  return WallTime{unix_seconds(*parsed), parsed->nanosecond};
}

ApprovalOutcome outcome_of(const ApprovalEntry& entry) {
  return ApprovalOutcome{entry.id, entry.status, entry.decided_at, entry.decided_by};
}

// The first failure wrapped for the tool call that waits.
std::string queue_unavailable(std::string_view tool, std::string_view inner) {
  return std::string(tool) + " approval queue unavailable: " + std::string(inner);
}

void write_entry(json::JsonWriter& w, const ApprovalEntry& e) {
  w.begin_object();
  w.key("agent_name");
  w.string(e.agent_name);
  w.key("path");
  w.string(e.path);
  w.key("write");
  w.boolean(e.write);
  w.key("reason");
  w.string(e.reason);
  w.key("created_at");
  w.string(e.created_at);
  w.key("expires_at");
  w.string(e.expires_at);
  w.key("id");
  w.string(e.id);
  w.key("status");
  w.string(e.status);
  w.key("decided_at");
  w.string(e.decided_at);
  if (e.decided_by && !e.decided_by->empty()) {
    w.key("decided_by");
    w.string(*e.decided_by);
  }
  w.end_object();
}

void write_outcome(json::JsonWriter& w, const ApprovalOutcome& o) {
  w.begin_object();
  w.key("id");
  w.string(o.id);
  w.key("status");
  w.string(o.status);
  w.key("decided_at");
  w.string(o.decided_at);
  if (o.decided_by && !o.decided_by->empty()) {
    w.key("decided_by");
    w.string(*o.decided_by);
  }
  w.end_object();
}

std::string finish(json::JsonWriter& w) {
  std::string out = w.take();
  out.push_back('\n');
  return out;
}

// Parsed times first, earlier first; then by id.
bool list_order(const ApprovalEntry& a, const ApprovalEntry& b) {
  std::optional<WallTime> ta = parse_time(a.created_at);
  std::optional<WallTime> tb = parse_time(b.created_at);
  if (ta && tb && *ta != *tb) return *ta < *tb;
  if (ta.has_value() != tb.has_value()) return ta.has_value();
  return a.id < b.id;
}

}  // namespace

Result<std::string, std::string> format_approval_timestamp(WallTime time) {
  if (time.seconds < kFirstWritableSecond || time.seconds > kLastWritableSecond) {
    return unexpected(std::string("format approval timestamp: year outside 0..9999"));
  }
  return format_rfc3339_nano(go_time_from_unix(time.seconds, time.nanos));
}

void expire_pending_approvals(Entries& entries, WallTime now) {
  for (auto& [id, entry] : entries) {
    if (entry.status != "pending") continue;
    std::optional<WallTime> expires = parse_time(entry.expires_at);
    if (!expires || *expires >= now) continue;
    entry.status = "expired";
    entry.decided_at = entry.expires_at;
  }
}

Result<void, ApprovalWaitError> request_approval_and_wait(ApprovalQueue* queue,
                                                          std::string_view agent_name,
                                                          std::string_view tool,
                                                          std::string_view path,
                                                          std::string_view reason) {
  using Kind = ApprovalWaitError::Kind;
  auto failed = [](std::string message) {
    return unexpected(ApprovalWaitError{Kind::kFailed, std::move(message)});
  };
  if (queue == nullptr) {
    return failed(std::string(tool) + " requires approval but no TTY or GUI dialog available");
  }
  std::array<std::uint8_t, 6> raw{};
  if (auto filled = queue->random_->fill(raw); !filled) {
    return failed(queue_unavailable(
        tool,
        "generate approval id: " + std::string(crypto::primitive_error_text(filled.error()))));
  }
  WallTime now = queue->clock_->now();
  auto created = format_approval_timestamp(now);
  auto expires =
      format_approval_timestamp(WallTime{now.seconds + kApprovalRequestLifetimeSeconds, now.nanos});
  if (!created) return failed(queue_unavailable(tool, created.error()));
  if (!expires) return failed(queue_unavailable(tool, expires.error()));

  ApprovalEntry entry;
  entry.agent_name = std::string(agent_name);
  entry.path = std::string(path);
  entry.write = true;
  entry.reason = std::string(reason);
  entry.created_at = std::move(*created);
  entry.expires_at = std::move(*expires);
  entry.id = "apr-" + hex_encode(raw);
  entry.status = "pending";
  entry.decided_at = std::string(kUndecidedApprovalTime);
  std::string id = entry.id;
  {
    auto guard = queue->mutex_.lock();
    if (guard.poisoned()) return failed(queue_unavailable(tool, kPoisoned));
    queue->entries_.insert_or_assign(id, std::move(entry));
  }

  auto outcome = lookup_approval_request(*queue, id);
  if (!outcome) return failed(queue_unavailable(tool, outcome.error()));
  if (outcome->status == "approved") return {};
  if (outcome->status == "denied") {
    return unexpected(
        ApprovalWaitError{Kind::kDenied, std::string(tool) + " denied by approval device"});
  }
  return unexpected(
      ApprovalWaitError{Kind::kExpired, std::string(tool) + " approval request expired"});
}

Result<ApprovalOutcome, std::string> lookup_approval_request(ApprovalQueue& queue,
                                                             std::string_view id) {
  auto guard = queue.mutex_.lock();
  if (guard.poisoned()) return unexpected(std::string(kPoisoned));
  for (;;) {
    WallTime now = queue.clock_->now();
    expire_pending_approvals(queue.entries_, now);
    auto it = queue.entries_.find(id);
    if (it == queue.entries_.end()) return unexpected(std::string(kNotFound));
    if (it->second.status != "pending") return outcome_of(it->second);
    std::optional<WallTime> expires = parse_time(it->second.expires_at);
    if (!expires) return unexpected(std::string("parse approval request expiry"));
    if (std::optional<std::chrono::nanoseconds> left = time_until(now, *expires)) {
      // Woken by a decision or when the time is up; the loop looks again either way.
      queue.decided_.wait_for(guard.native(), *left);
      if (guard.poisoned()) return unexpected(std::string(kPoisoned));
    }
  }
}

Result<ApprovalOutcome, ApprovalApiFailure> decide_approval_request(ApprovalQueue& queue,
                                                                    std::string_view id,
                                                                    std::string_view status,
                                                                    std::string_view decided_by) {
  auto guard = queue.mutex_.lock();
  if (guard.poisoned()) return unexpected(ApprovalApiFailure{500, std::string(kPoisoned)});
  WallTime now = queue.clock_->now();
  expire_pending_approvals(queue.entries_, now);
  auto it = queue.entries_.find(id);
  if (it == queue.entries_.end()) {
    return unexpected(ApprovalApiFailure{404, std::string(kNotFound)});
  }
  ApprovalEntry& entry = it->second;
  if (entry.status != "pending") {
    return unexpected(ApprovalApiFailure{
        409, "approval request " + std::string(id) + " already " + entry.status});
  }
  auto decided_at = format_approval_timestamp(now);
  if (!decided_at) {
    return unexpected(ApprovalApiFailure{500, "format approval decision time"});
  }
  entry.status = std::string(status);
  entry.decided_at = std::move(*decided_at);
  entry.decided_by = std::string(decided_by);
  queue.decided_.notify_all();
  return outcome_of(entry);
}

Result<std::vector<ApprovalEntry>, std::string> list_approval_requests(ApprovalQueue& queue) {
  auto guard = queue.mutex_.lock();
  if (guard.poisoned()) return unexpected(std::string(kPoisoned));
  expire_pending_approvals(queue.entries_, queue.clock_->now());
  std::vector<ApprovalEntry> pending;
  for (const auto& [id, entry] : queue.entries_) {
    if (entry.status == "pending") pending.push_back(entry);
  }
  std::stable_sort(pending.begin(), pending.end(), list_order);
  return pending;
}

std::string write_approval_list_json(const std::vector<ApprovalEntry>& entries) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.begin_object();
  w.key("requests");
  w.begin_array();
  for (const ApprovalEntry& e : entries) write_entry(w, e);
  w.end_array();
  w.end_object();
  return finish(w);
}

std::string write_approval_decision_json(const ApprovalOutcome& outcome) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.begin_object();
  w.key("outcome");
  write_outcome(w, outcome);
  w.end_object();
  return finish(w);
}

std::string write_api_error_json(std::string_view message) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.begin_object();
  w.key("error");
  w.string(message);
  w.end_object();
  return finish(w);
}

}  // namespace quillbox::mcp
