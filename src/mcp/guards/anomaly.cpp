#include "mcp/guards/anomaly.hpp"

#include <unistd.h>

#include <ctime>
#include <unordered_set>

#include "base/go_quote.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "mcp/guards/approval_gate.hpp"
#include "mcp/guards/runtime_guards.hpp"
#include "mcp/tools/tool_table.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::int64_t kMaxOffsetSeconds = 26 * 3600;

// The instant a local time stands for, so that times with different offsets compare.
WallTime instant_of(const GoTime& t) { return WallTime{unix_seconds(t), t.nanosecond}; }

WallTime window_start(const GoTime& t, std::int64_t seconds) {
  WallTime start = instant_of(t);
  start.seconds -= seconds;
  return start;
}

class SystemLocalClock final : public LocalClock {
 public:
  GoTime now() const override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    auto nanos = static_cast<std::uint32_t>(ts.tv_nsec);
    std::tm local{};
    time_t seconds = ts.tv_sec;
    if (localtime_r(&seconds, &local) == nullptr || local.tm_gmtoff <= -kMaxOffsetSeconds ||
        local.tm_gmtoff >= kMaxOffsetSeconds) {
      return go_time_from_unix(ts.tv_sec, nanos);
    }
    GoTime t = go_time_from_unix(ts.tv_sec + local.tm_gmtoff, nanos);
    t.offset = static_cast<std::int32_t>(local.tm_gmtoff);
    return t;
  }
};

class StderrWarningSink final : public WarningSink {
 public:
  void write_line(std::string_view line) override {
    while (!line.empty()) {
      ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      line.remove_prefix(static_cast<std::size_t>(n));
    }
  }
};

Anomaly finding(const AccessEvent& event, AnomalyType type, AnomalySeverity severity,
                std::string description) {
  return Anomaly{std::move(description), event.agent,     event.path, event.tool,
                 event.request_id,       event.timestamp, severity,   type};
}

bool is_off_hours(int hour, int start, int end) {
  if (start > end) return hour >= start || hour < end;
  return hour >= start && hour < end;
}

// The tools that run a program with secrets, and those whose answer size the rules weigh.
bool is_command_tool(std::string_view tool) {
  const ToolRow* row = find_tool_row(tool);
  return row && row->command_form != CommandForm::kNone;
}
bool counts_read_bytes(std::string_view tool) {
  const ToolRow* row = find_tool_row(tool);
  return row && row->counts_read_bytes;
}

std::optional<Anomaly> tool_chain(const AnomalyState& state, const AccessEvent& event) {
  if (!is_command_tool(event.tool)) return std::nullopt;
  WallTime start = window_start(event.timestamp, state.tool_chain_window_seconds);
  for (auto it = state.events.rbegin(); it != state.events.rend(); ++it) {
    if (instant_of(it->timestamp) < start) break;
    if (it->agent != event.agent) continue;
    if (!counts_read_bytes(it->tool)) continue;
    if (it->bytes < state.large_read_bytes) continue;
    return build_tool_chain_anomaly(event, "Tool-chain: agent " + event.agent +
                                               " read a large field (" + std::to_string(it->bytes) +
                                               " bytes) then invoked " + event.tool);
  }
  return std::nullopt;
}

bool needs_quoting(std::string_view value) {
  if (value.empty()) return true;
  std::size_t pos = 0;
  while (pos < value.size()) {
    char32_t c = decode_utf8(value, pos);
    if (c == kInvalidUtf8 || c == 0xFFFD) return true;
    if (c == ' ' || c == '=' || c == '"' || c < 0x20 || c == 0x7f) return true;
    if (c >= 0x80 && c <= 0x9f) return true;
    if (is_unicode_space(c)) return true;
  }
  return false;
}

void append_two(std::string& out, unsigned value) {
  out.push_back(static_cast<char>('0' + value / 10 % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

std::string json_path_argument(const json::JsonValue& arguments) {
  if (!arguments.is_object()) return {};
  const json::JsonValue* path = arguments.as_object().find("path");
  return path != nullptr && path->is_string() ? path->as_string() : std::string();
}

std::size_t result_bytes(std::string_view tool, const ToolCallOutcome* result) {
  if (!counts_read_bytes(tool)) return 0;
  if (result == nullptr || !result->has_value() || (*result)->is_error) return 0;
  return (*result)->text.size();
}

}  // namespace

const LocalClock& system_local_clock() {
  static const SystemLocalClock clock;
  return clock;
}

WarningSink& stderr_warning_sink() {
  static StderrWarningSink sink;
  return sink;
}

std::string_view anomaly_type_name(AnomalyType type) {
  switch (type) {
    case AnomalyType::kSweep:
      return "sweep";
    case AnomalyType::kStaleAccess:
      return "stale_access";
    case AnomalyType::kRateAnomaly:
      return "rate_anomaly";
    case AnomalyType::kOffHours:
      return "off_hours";
    case AnomalyType::kCanaryAccess:
      return "canary_access";
    case AnomalyType::kToolChain:
      return "tool_chain";
  }
  return "sweep";
}

std::string_view anomaly_severity_name(AnomalySeverity severity) {
  switch (severity) {
    case AnomalySeverity::kLow:
      return "low";
    case AnomalySeverity::kMedium:
      return "medium";
    case AnomalySeverity::kHigh:
      return "high";
    case AnomalySeverity::kCritical:
      return "critical";
  }
  return "low";
}

Anomaly build_tool_chain_anomaly(const AccessEvent& event, std::string description) {
  return finding(event, AnomalyType::kToolChain, AnomalySeverity::kHigh, std::move(description));
}

std::vector<Anomaly> detect_access_anomaly(AnomalyState& state, AccessEvent event) {
  if (state.events.size() >= state.max_events && !state.events.empty()) state.events.pop_front();
  state.events.push_back(std::move(event));
  const AccessEvent& e = state.events.back();
  std::vector<Anomaly> found;

  if (e.canary) {
    found.push_back(finding(e, AnomalyType::kCanaryAccess, AnomalySeverity::kCritical,
                            "Honeytoken/canary entry accessed by agent " + e.agent));
  }
  if (!e.path.empty() &&
      is_off_hours(e.timestamp.hour, state.off_hours_start, state.off_hours_end)) {
    found.push_back(finding(e, AnomalyType::kOffHours, AnomalySeverity::kLow,
                            "Entry access during off-hours by agent " + e.agent));
  }
  if (!e.path.empty()) {
    WallTime start = window_start(e.timestamp, state.sweep_window_seconds);
    std::unordered_set<std::string_view> paths;
    for (const AccessEvent& kept : state.events) {
      if (!kept.path.empty() && instant_of(kept.timestamp) >= start) paths.insert(kept.path);
    }
    if (paths.size() >= state.sweep_threshold) {
      found.push_back(finding(e, AnomalyType::kSweep, AnomalySeverity::kMedium,
                              "Sweep access detected: " + e.agent + " accessed " +
                                  std::to_string(paths.size()) + " unique paths"));
    }
  }
  {
    WallTime start = window_start(e.timestamp, state.rate_window_seconds);
    std::size_t count = 0;
    for (const AccessEvent& kept : state.events) {
      if (kept.agent == e.agent && instant_of(kept.timestamp) >= start) ++count;
    }
    if (count > state.rate_threshold) {
      found.push_back(
          finding(e, AnomalyType::kRateAnomaly, AnomalySeverity::kMedium,
                  "Rate anomaly: " + e.agent + " made " + std::to_string(count) + " requests"));
    }
  }
  if (std::optional<Anomaly> chain = tool_chain(state, e)) found.push_back(std::move(*chain));
  return found;
}

std::string format_anomaly_warning(const GoTime& t,
                                   const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string line;
  std::int64_t year = t.year;
  if (year < 0) {
    line.push_back('-');
    year = -year;
  }
  std::string digits = std::to_string(year);
  if (digits.size() < 4) line.append(4 - digits.size(), '0');
  line += digits;
  line.push_back('/');
  append_two(line, t.month);
  line.push_back('/');
  append_two(line, t.day);
  line.push_back(' ');
  append_two(line, t.hour);
  line.push_back(':');
  append_two(line, t.minute);
  line.push_back(':');
  append_two(line, t.second);
  line += " WARN anomaly detected";
  for (const auto& [key, value] : fields) {
    line.push_back(' ');
    line += key;
    line.push_back('=');
    line += needs_quoting(value) ? quote_go_string(value) : value;
  }
  line.push_back('\n');
  return line;
}

void append_anomaly_audit_record(RuntimeGuards& guards, std::string_view tool,
                                 const json::JsonValue& arguments, CanaryAnswer canary,
                                 const ToolCallOutcome* result) {
  const ToolAuditContext& audit = guards.audit;
  if (audit.agent_name.empty()) return;
  AnomalyGuard& anomaly = guards.anomaly;

  AccessEvent event;
  event.agent = audit.agent_name;
  event.tool = std::string(tool);
  event.path = json_path_argument(arguments);
  event.request_id = current_audit_identity().req_id;
  event.timestamp = anomaly.clock->now();
  event.bytes = result_bytes(tool, result);
  event.canary = canary == CanaryAnswer::kYes && !event.path.empty();

  std::vector<Anomaly> found;
  {
    // A poisoned state is still used: the rules only read and append.
    auto guard = anomaly.mutex.lock();
    found = detect_access_anomaly(anomaly.state, std::move(event));
  }
  if (found.empty()) return;

  const Anomaly& first = found.front();
  AuditIdentity saved = set_audit_identity(AuditIdentity{});
  append_tool_audit_record(audit, "anomaly_" + std::string(anomaly_type_name(first.type)),
                           first.path, false);
  restore_audit_identity(std::move(saved));

  forget_remembered_approvals(guards);

  for (const Anomaly& a : found) {
    anomaly.warnings->write_line(format_anomaly_warning(
        anomaly.clock->now(), {{"type", std::string(anomaly_type_name(a.type))},
                               {"severity", std::string(anomaly_severity_name(a.severity))},
                               {"agent", a.agent},
                               {"description", a.description}}));
  }
  anomaly.warnings->write_line(format_anomaly_warning(
      anomaly.clock->now(), {{"type", std::string(anomaly_type_name(first.type))},
                             {"severity", std::string(anomaly_severity_name(first.severity))},
                             {"agent", first.agent},
                             {"path", first.path},
                             {"request_id", first.request_id},
                             {"description", first.description}}));
}

}  // namespace quillbox::mcp
