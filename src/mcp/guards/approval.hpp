// The running server's approval queue: a tool call that needs an outside decision parks a
// request here and blocks until somebody decides it through the local or device approval API
// (approval_api.hpp), or until it expires after five minutes.
//
//   auto ok = request_approval_and_wait(queue.get(), "builder", "delete_entry", "work/aws",
//                                       "agent write requires approval");
//   // elsewhere, on an HTTP thread:
//   auto outcome = decide_approval_request(*queue, "apr-0123456789ab", "approved", "local-cli");
//
// Requests are never removed: decided and expired ones keep their final fields for the life of
// the server and only the list leaves them out. Times are kept as RFC 3339 texts in UTC, the
// form the wire records carry.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "crypto/random.hpp"
#include "platform/poisoning_mutex.hpp"

namespace quillbox::mcp {

inline constexpr std::int64_t kApprovalRequestLifetimeSeconds = 300;
// decided_at of a request still pending: Go's zero time.
inline constexpr std::string_view kUndecidedApprovalTime = "0001-01-01T00:00:00Z";
inline constexpr std::string_view kLocalCliDecider = "local-cli";

// One request, fields in the order they are written.
struct ApprovalEntry {
  std::string agent_name;
  std::string path;  // empty for an API request
  bool write = true;
  std::string reason;
  std::string created_at;
  std::string expires_at;
  std::string id;      // "apr-" and 12 lower-case hexadecimal digits
  std::string status;  // "pending", "approved", "denied" or "expired"
  std::string decided_at;
  std::optional<std::string> decided_by;  // "local-cli" or an approval device's id

  friend bool operator==(const ApprovalEntry&, const ApprovalEntry&) = default;
};

struct ApprovalOutcome {
  std::string id;
  std::string status;
  std::string decided_at;
  std::optional<std::string> decided_by;

  friend bool operator==(const ApprovalOutcome&, const ApprovalOutcome&) = default;
};

// Why a parked request did not end approved: denied or expired by the decision, or the wait
// failed (no queue, the queue unavailable).
struct ApprovalWaitError {
  enum class Kind : std::uint8_t { kFailed, kDenied, kExpired };
  Kind kind = Kind::kFailed;
  std::string message;

  // Denied or expired: a decision the audit records as a denial.
  bool refused() const { return kind != Kind::kFailed; }
};

// A refused decision: the HTTP status the APIs answer with and the message.
struct ApprovalApiFailure {
  std::uint16_t status = 500;
  std::string message;
};

class ApprovalQueue {
 public:
  // The clock gives every time the queue writes or compares; the random source the ids.
  explicit ApprovalQueue(const SessionClock& clock = system_clock(),
                         crypto::RandomSource& random = crypto::system_random())
      : clock_(&clock), random_(&random) {}
  ApprovalQueue(const ApprovalQueue&) = delete;
  ApprovalQueue& operator=(const ApprovalQueue&) = delete;

  // Wakes every waiter so that it looks at its request again (a decision does this too). For a
  // clock that tests move.
  void wake_waiters() { decided_.notify_all(); }

 private:
  friend Result<void, ApprovalWaitError> request_approval_and_wait(ApprovalQueue*, std::string_view,
                                                                   std::string_view,
                                                                   std::string_view,
                                                                   std::string_view);
  friend Result<ApprovalOutcome, std::string> lookup_approval_request(ApprovalQueue&,
                                                                      std::string_view);
  friend Result<ApprovalOutcome, ApprovalApiFailure> decide_approval_request(ApprovalQueue&,
                                                                             std::string_view,
                                                                             std::string_view,
                                                                             std::string_view);
  friend Result<std::vector<ApprovalEntry>, std::string> list_approval_requests(ApprovalQueue&);

  const SessionClock* clock_;
  crypto::RandomSource* random_;
  platform::PoisoningMutex mutex_;
  std::condition_variable decided_;
  std::map<std::string, ApprovalEntry, std::less<>> entries_;
};

// Parks a request of agent_name for the tool and blocks until it is decided or expired.
// Failures: "{tool} denied by approval device" (kDenied), "{tool} approval request expired"
// (kExpired); kFailed: "{tool} requires approval but no TTY or GUI dialog available" without a
// queue, and "{tool} approval queue unavailable: {}" around "generate approval id: {}", "format
// approval timestamp: {}", "approval queue lock poisoned", "approval request not found" or "parse
// approval request expiry". The wait does not look at the tool call's cancel flag.
Result<void, ApprovalWaitError> request_approval_and_wait(ApprovalQueue* queue,
                                                          std::string_view agent_name,
                                                          std::string_view tool,
                                                          std::string_view path,
                                                          std::string_view reason);

// Waits until the request is no longer pending and returns its outcome. Failures: "approval
// queue lock poisoned", "approval request not found", "parse approval request expiry".
Result<ApprovalOutcome, std::string> lookup_approval_request(ApprovalQueue& queue,
                                                             std::string_view id);

// Decides a pending request and wakes the waiters. Failures: 404 "approval request not found",
// 409 "approval request {id} already {status}", 500 "approval queue lock poisoned" or "format
// approval decision time".
Result<ApprovalOutcome, ApprovalApiFailure> decide_approval_request(ApprovalQueue& queue,
                                                                    std::string_view id,
                                                                    std::string_view status,
                                                                    std::string_view decided_by);

// The pending requests, oldest first (by created_at, then id). Failure: "approval queue lock
// poisoned".
Result<std::vector<ApprovalEntry>, std::string> list_approval_requests(ApprovalQueue& queue);

// Marks expired every pending request whose expires_at lies strictly before now; decided_at
// becomes a copy of expires_at. A request whose expires_at does not parse is left alone.
void expire_pending_approvals(std::map<std::string, ApprovalEntry, std::less<>>& entries,
                              WallTime now);

// RFC 3339 in UTC with the fraction's trailing zeros removed; a year outside 0 to 9999 fails
// with "format approval timestamp: year outside 0..9999".
Result<std::string, std::string> format_approval_timestamp(WallTime time);

// The compact JSON answers with standard escapes and a final line feed:
// {"requests":[...]}, {"outcome":{...}} and {"error":"..."}. decided_by is left out when it is
// absent or empty.
std::string write_approval_list_json(const std::vector<ApprovalEntry>& entries);
std::string write_approval_decision_json(const ApprovalOutcome& outcome);
std::string write_api_error_json(std::string_view message);

}  // namespace quillbox::mcp
