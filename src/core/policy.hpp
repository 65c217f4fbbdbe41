// Access policy files: YAML documents in the vault's "policies" directory, each a list of rules
// that decide what an agent may do. This is the file format and its reader; what the values mean
// for a decision, and which values are valid, is policy_eval.hpp.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/policy_action.hpp"

namespace quillbox::core {

// A clock window "HH:MM" to "HH:MM"; the end is the minute at which it closes.
struct TimeRange {
  std::string start;
  std::string end;

  friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

// Read limits. A rule that carries one never applies (the limits are not counted here).
struct RateLimitCondition {
  std::int32_t max_reads_per_hour = 0;
  std::int32_t max_reads_per_day = 0;

  friend bool operator==(const RateLimitCondition&, const RateLimitCondition&) = default;
};

// Every condition empty or absent means "any".
struct Conditions {
  std::string agent_id;  // "*" for any
  std::string path;      // entry path pattern
  std::vector<std::string> tags;
  std::string working_dir;  // working directory pattern
  std::optional<TimeRange> time_of_day;
  std::map<std::string, std::string> env_vars;  // "*" accepts any value
  std::string action;                           // "read", "write", "list", ... "run"
  std::optional<RateLimitCondition> rate_limit;
  std::vector<std::string> allowed_tools;
  std::int32_t max_secrets = 0;  // 0 or less: no limit

  friend bool operator==(const Conditions&, const Conditions&) = default;
};

struct Rule {
  std::string name;
  std::int32_t priority = 0;  // higher first
  Conditions conditions;
  PolicyAction action;  // a missing key is the unrecognised action ""

  friend bool operator==(const Rule&, const Rule&) = default;
};

struct Policy {
  std::string version;
  std::string description;
  std::vector<Rule> rules;

  friend bool operator==(const Policy&, const Policy&) = default;
};

// Reads one YAML document. Keys a record does not know are skipped; a known key given twice
// fails. The error text names the key path and position of the offending node, as in
// "rules[0].priority: invalid type: string \"5\", expected i32 at line 3 column 15".
Result<Policy, std::string> parse_policy_yaml(std::string_view text);

struct ClockTime {
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;

  friend bool operator==(const ClockTime&, const ClockTime&) = default;
};

struct TimeWindow {
  ClockTime start;
  ClockTime end;

  friend bool operator==(const TimeWindow&, const TimeWindow&) = default;
};

// Go's time.Parse with the layout "15:04", with Go's error texts.
Result<ClockTime, std::string> parse_clock_time(std::string_view text);

// The start is parsed first, so a window with both parts wrong reports the start only:
// "invalid start time {}: {}" or "invalid end time {}: {}".
Result<TimeWindow, std::string> parse_time_window(const TimeRange& range);

}  // namespace quillbox::core
