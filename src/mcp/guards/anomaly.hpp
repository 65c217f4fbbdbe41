// The anomaly rules: after every tool call of the vault runtime the agent's recent calls are
// checked for five patterns of misuse (a canary entry touched, entries read at night, many
// different entries in a minute, many calls in a minute, a large secret read followed by a
// command). A finding is written to the audit log and as warning lines on standard error, and
// makes the runtime forget the clipboard approvals it was asked to remember. The rules never
// refuse or change a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/go_time.hpp"
#include "json/value.hpp"
#include "mcp/runtime/call.hpp"
#include "platform/poisoning_mutex.hpp"

namespace quillbox::mcp {

struct RuntimeGuards;

// The local date, time and UTC offset.
class LocalClock {
 public:
  virtual ~LocalClock() = default;
  virtual GoTime now() const = 0;
};

// The system's: the UTC time in the operating system's offset for that moment, or UTC when the
// offset cannot be read or is not under 26 hours.
const LocalClock& system_local_clock();

// Where warning lines go.
class WarningSink {
 public:
  virtual ~WarningSink() = default;
  // One whole line, line feed included; failures are ignored.
  virtual void write_line(std::string_view line) = 0;
};

// Standard error.
WarningSink& stderr_warning_sink();

enum class AnomalyType : std::uint8_t {
  kSweep = 0,
  kStaleAccess = 1,  // no rule produces it
  kRateAnomaly = 2,
  kOffHours = 3,
  kCanaryAccess = 4,
  kToolChain = 5,
};
enum class AnomalySeverity : std::uint8_t { kLow = 0, kMedium = 1, kHigh = 2, kCritical = 3 };

// "sweep", "stale_access", "rate_anomaly", "off_hours", "canary_access", "tool_chain".
std::string_view anomaly_type_name(AnomalyType type);
// "low", "medium", "high", "critical".
std::string_view anomaly_severity_name(AnomalySeverity severity);

// One tool call as the rules see it.
struct AccessEvent {
  std::string agent;
  std::string tool;
  std::string path;  // the "path" argument when it is a string
  std::string request_id;
  GoTime timestamp;       // local time
  std::size_t bytes = 0;  // result length of a successful get_entry_value or get_entry
  bool canary = false;    // a honeytoken entry, with a path
};

struct Anomaly {
  std::string description;
  std::string agent;
  std::string path;
  std::string tool;
  std::string request_id;
  GoTime timestamp;
  AnomalySeverity severity = AnomalySeverity::kLow;
  AnomalyType type = AnomalyType::kSweep;
};

struct AnomalyState {
  std::deque<AccessEvent> events;  // oldest first
  std::size_t max_events = 1000;
  std::int64_t sweep_window_seconds = 60;
  std::int64_t rate_window_seconds = 60;
  std::int64_t tool_chain_window_seconds = 30;
  std::size_t sweep_threshold = 10;  // distinct paths
  std::size_t rate_threshold = 30;   // calls; more than this is an anomaly
  std::size_t large_read_bytes = 500;
  int off_hours_start = 22;
  int off_hours_end = 6;
};

// The runtime's anomaly state with its lock and hooks.
struct AnomalyGuard {
  platform::PoisoningMutex mutex;
  AnomalyState state;  // guarded by mutex
  const LocalClock* clock = &system_local_clock();
  WarningSink* warnings = &stderr_warning_sink();
};

// Keeps the event (dropping the oldest beyond the maximum) and returns the findings in rule
// order: canary, off-hours, sweep, rate, tool chain.
std::vector<Anomaly> detect_access_anomaly(AnomalyState& state, AccessEvent event);

Anomaly build_tool_chain_anomaly(const AccessEvent& event, std::string description);

// Whether the entry at the call's "path" is a canary, as the caller found out.
enum class CanaryAnswer : std::uint8_t { kYes, kNo, kUnknown };

// Runs the rules over one finished call (nothing for a runtime without an agent name); on a
// finding writes "anomaly_{type}" for the first one (with an empty identity, ok false), forgets
// the remembered approvals and writes the warning lines.
void append_anomaly_audit_record(RuntimeGuards& guards, std::string_view tool,
                                 const json::JsonValue& arguments, CanaryAnswer canary,
                                 const ToolCallOutcome* result);

// The text of one warning line: "2025/01/31 23:05:00 WARN anomaly detected key=value ...\n",
// a value in Go quotes when it is empty or holds a space, "=", a quotation mark, a control
// character, Unicode white space or U+FFFD.
std::string format_anomaly_warning(const GoTime& local_time,
                                   const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace quillbox::mcp
