#include "core/policy.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>

#include "base/go_quote.hpp"
#include "json/decode_errors.hpp"
#include "yaml/value_reader.hpp"

namespace quillbox::core {
namespace {

using yaml::Value;

// Policy records nest a few levels; anything deeper is hostile or broken.
constexpr yaml::ReadOptions kReadOptions{.max_depth = 128, .max_alias_nodes = 100000};

bool is_scalar(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Sequence:
    case Value::Kind::Mapping:
    case Value::Kind::Tagged:
      return false;
    default:
      return true;
  }
}

// Nothing after a key's colon, or an empty list item.
bool is_empty_plain(const Value& v) {
  return v.is_null() && v.style == yaml::ScalarStyle::Plain && v.text().empty();
}

// "", "~", "null", "Null" and "NULL", unquoted.
bool is_null_scalar(const Value& v) { return v.is_null() && v.style == yaml::ScalarStyle::Plain; }

// A plain integer: optional sign, then decimal digits or the "0x", "0o" and "0b" forms. Its
// magnitude, or nothing when the text is no integer; `overflow` when it exceeds 64 bits.
struct ParsedInteger {
  bool negative = false;
  std::uint64_t magnitude = 0;
  bool overflow = false;
};

std::optional<ParsedInteger> parse_plain_integer(std::string_view text) {
  ParsedInteger out;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    out.negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o' || text[1] == 'b')) {
    base = text[1] == 'x' ? 16 : text[1] == 'o' ? 8 : 2;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : 99;
    if (digit >= base) return std::nullopt;
    if (out.magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / base) {
      out.overflow = true;
    }
    out.magnitude = out.magnitude * base + digit;
  }
  return out;
}

std::string integer_text(const ParsedInteger& n, std::string_view written) {
  if (n.overflow) return std::string(written.starts_with('+') ? written.substr(1) : written);
  return (n.negative && n.magnitude != 0 ? "-" : "") + std::to_string(n.magnitude);
}

// How the earlier reader named a value it did not expect.
std::string describe(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return "unit value";
    case Value::Kind::Bool:
      return json::describe_bool(v.as_bool());
    case Value::Kind::Int:
    case Value::Kind::Uint:
      if (v.style == yaml::ScalarStyle::Plain) {
        if (auto n = parse_plain_integer(v.text())) {
          return json::describe_integer(integer_text(*n, v.text()));
        }
      }
      return json::describe_string(v.text());
    case Value::Kind::Float:
      return json::describe_float(v.as_float());
    case Value::Kind::String:
      return json::describe_string(v.text());
    case Value::Kind::Sequence:
      return std::string(json::kFoundSequence);
    case Value::Kind::Mapping:
      return std::string(json::kFoundMap);
    case Value::Kind::Tagged:
      return describe(v.untagged());
  }
  return "value";
}

std::string child_path(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

class Decoder {
 public:
  Result<Policy, std::string> policy(const Value& root) {
    Policy out;
    TRY(record(root, "", "struct Policy",
               [&](std::string_view key, const Value& v, const std::string& path) -> Status {
                 if (key == "version") return text(v, path, out.version);
                 if (key == "description") return text(v, path, out.description);
                 if (key == "rules") return rules(v, path, out.rules);
                 return skip();
               }));
    return out;
  }

 private:
  // true: the key was a field of the record; false: unknown, skipped.
  using Status = Result<bool, std::string>;

  static Status skip() { return false; }

  static std::string fail(const Value& at, const std::string& path, const std::string& message) {
    std::string out = path.empty() ? message : path + ": " + message;
    return out + " at line " + std::to_string(at.mark.line + 1) + " column " +
           std::to_string(at.mark.column + 1);
  }

  static std::string invalid_type(const Value& at, const std::string& path,
                                  std::string_view expected) {
    return fail(at, path, json::invalid_type_message(describe(at), expected));
  }

  // A mapping read field by field; an empty plain scalar is the record with every field absent.
  template <class Field>
  Result<void, std::string> record(const Value& node, const std::string& path,
                                   std::string_view expected, Field field) {
    const Value& v = node.untagged();
    if (is_empty_plain(v)) return {};
    if (!v.is_mapping()) return unexpected(invalid_type(v, path, expected));
    std::set<std::string, std::less<>> seen;
    for (std::size_t i = 0; i < v.entry_count(); ++i) {
      const Value& key = v.key_at(i).untagged();
      if (!is_scalar(key)) return unexpected(invalid_type(key, path, "field identifier"));
      const std::string& name = key.text();
      std::string at = child_path(path, name);
      if (seen.contains(name)) {
        return unexpected(fail(key, path, json::duplicate_field_message(name)));
      }
      if (TRY(field(name, v.value_at(i), at))) seen.insert(name);
    }
    return {};
  }

  static Status text(const Value& node, const std::string& path, std::string& out) {
    const Value& v = node.untagged();
    if (!is_scalar(v)) return unexpected(invalid_type(v, path, "a string"));
    out = v.text();
    return true;
  }

  static Status i32(const Value& node, const std::string& path, std::int32_t& out) {
    const Value& v = node.untagged();
    std::optional<ParsedInteger> n;
    if (is_scalar(v) && v.style == yaml::ScalarStyle::Plain) n = parse_plain_integer(v.text());
    if (!n) return unexpected(invalid_type(v, path, "i32"));
    constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int32_t>::max();
    std::uint64_t limit = n->negative ? kMaxPositive + 1 : kMaxPositive;
    if (n->overflow || n->magnitude > limit) {
      return unexpected(fail(
          v, path,
          json::invalid_value_message(json::describe_integer(integer_text(*n, v.text())), "i32")));
    }
    out = n->negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(n->magnitude))
                      : static_cast<std::int32_t>(n->magnitude);
    return true;
  }

  static Status text_list(const Value& node, const std::string& path,
                          std::vector<std::string>& out) {
    const Value& v = node.untagged();
    out.clear();
    if (is_empty_plain(v)) return true;
    if (!v.is_sequence()) return unexpected(invalid_type(v, path, "a sequence"));
    for (std::size_t i = 0; i < v.items().size(); ++i) {
      std::string item;
      TRY(text(v.items()[i], path + "[" + std::to_string(i) + "]", item));
      out.push_back(std::move(item));
    }
    return true;
  }

  static Status text_map(const Value& node, const std::string& path,
                         std::map<std::string, std::string>& out) {
    const Value& v = node.untagged();
    out.clear();
    if (is_empty_plain(v)) return true;
    if (!v.is_mapping()) return unexpected(invalid_type(v, path, "a map"));
    for (std::size_t i = 0; i < v.entry_count(); ++i) {
      std::string key;
      std::string value;
      TRY(text(v.key_at(i), path, key));
      TRY(text(v.value_at(i), child_path(path, key), value));
      out[std::move(key)] = std::move(value);  // a repeated key keeps the later value
    }
    return true;
  }

  static Status action(const Value& node, const std::string& path, PolicyAction& out) {
    const Value& v = node.untagged();
    if (!is_scalar(v)) return unexpected(invalid_type(v, path, "a policy action string"));
    out = PolicyAction::from_text(v.text());
    return true;
  }

  Status rules(const Value& node, const std::string& path, std::vector<Rule>& out) {
    const Value& v = node.untagged();
    out.clear();
    if (is_empty_plain(v)) return true;
    if (!v.is_sequence()) return unexpected(invalid_type(v, path, "a sequence"));
    for (std::size_t i = 0; i < v.items().size(); ++i) {
      out.push_back(TRY(rule(v.items()[i], path + "[" + std::to_string(i) + "]")));
    }
    return true;
  }

  Result<Rule, std::string> rule(const Value& node, const std::string& path) {
    Rule out;
    TRY(record(node, path, "struct Rule",
               [&](std::string_view key, const Value& v, const std::string& at) -> Status {
                 if (key == "name") return text(v, at, out.name);
                 if (key == "priority") return i32(v, at, out.priority);
                 if (key == "conditions") return conditions(v, at, out.conditions);
                 if (key == "action") return action(v, at, out.action);
                 return skip();
               }));
    return out;
  }

  Status conditions(const Value& node, const std::string& path, Conditions& out) {
    TRY(record(node, path, "struct Conditions",
               [&](std::string_view key, const Value& v, const std::string& at) -> Status {
                 if (key == "agent_id") return text(v, at, out.agent_id);
                 if (key == "path") return text(v, at, out.path);
                 if (key == "tags") return text_list(v, at, out.tags);
                 if (key == "working_dir") return text(v, at, out.working_dir);
                 if (key == "time_of_day") return time_range(v, at, out.time_of_day);
                 if (key == "env_vars") return text_map(v, at, out.env_vars);
                 if (key == "action") return text(v, at, out.action);
                 if (key == "rate_limit") return rate_limit(v, at, out.rate_limit);
                 if (key == "allowed_tools") return text_list(v, at, out.allowed_tools);
                 if (key == "max_secrets") return i32(v, at, out.max_secrets);
                 return skip();
               }));
    return true;
  }

  Status time_range(const Value& node, const std::string& path, std::optional<TimeRange>& out) {
    const Value& v = node.untagged();
    out.reset();
    if (is_null_scalar(v)) return true;
    TimeRange range;
    bool has_start = false;
    bool has_end = false;
    TRY(record(v, path, "struct TimeRange",
               [&](std::string_view key, const Value& field, const std::string& at) -> Status {
                 if (key == "start") {
                   has_start = true;
                   return text(field, at, range.start);
                 }
                 if (key == "end") {
                   has_end = true;
                   return text(field, at, range.end);
                 }
                 return skip();
               }));
    if (!has_start) return unexpected(fail(v, path, json::missing_field_message("start")));
    if (!has_end) return unexpected(fail(v, path, json::missing_field_message("end")));
    out = std::move(range);
    return true;
  }

  Status rate_limit(const Value& node, const std::string& path,
                    std::optional<RateLimitCondition>& out) {
    const Value& v = node.untagged();
    out.reset();
    if (is_null_scalar(v)) return true;
    RateLimitCondition limits;
    TRY(record(v, path, "struct RateLimitCondition",
               [&](std::string_view key, const Value& field, const std::string& at) -> Status {
                 if (key == "max_reads_per_hour") return i32(field, at, limits.max_reads_per_hour);
                 if (key == "max_reads_per_day") return i32(field, at, limits.max_reads_per_day);
                 return skip();
               }));
    out = limits;
    return true;
  }
};

// One clock field of "15:04": two decimal digits, or "+" and one digit.
std::optional<std::uint8_t> clock_number(std::string_view two) {
  if (two[0] == '+') two.remove_prefix(1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(two.data(), two.data() + two.size(), value);
  if (ec != std::errc() || end != two.data() + two.size()) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

std::string cannot_parse(std::string_view text, std::string_view part, std::string_view layout) {
  return "parsing time " + quote_debug_string(text) + " as \"15:04\": cannot parse " +
         quote_debug_string(part) + " as \"" + std::string(layout) + "\"";
}

}  // namespace

Result<Policy, std::string> parse_policy_yaml(std::string_view text) {
  Result<Value, yaml::ReadError> root = yaml::read_yaml_value(text, kReadOptions);
  if (!root) return unexpected(root.error().to_string());
  return Decoder().policy(*root);
}

Result<ClockTime, std::string> parse_clock_time(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon != 2 || text.size() != 5) return unexpected(cannot_parse(text, text, "15"));
  std::optional<std::uint8_t> hour = clock_number(text.substr(0, 2));
  if (!hour) return unexpected(cannot_parse(text, text.substr(0, 2), "15"));
  std::optional<std::uint8_t> minute = clock_number(text.substr(3, 2));
  if (!minute) return unexpected(cannot_parse(text, text.substr(3, 2), "04"));
  if (*hour >= 24)
    return unexpected("parsing time " + quote_debug_string(text) + ": hour out of range");
  if (*minute >= 60) {
    return unexpected("parsing time " + quote_debug_string(text) + ": minute out of range");
  }
  return ClockTime{*hour, *minute};
}

Result<TimeWindow, std::string> parse_time_window(const TimeRange& range) {
  Result<ClockTime, std::string> start = parse_clock_time(range.start);
  if (!start) {
    return unexpected("invalid start time " + quote_debug_string(range.start) + ": " +
                      start.error());
  }
  Result<ClockTime, std::string> end = parse_clock_time(range.end);
  if (!end) {
    return unexpected("invalid end time " + quote_debug_string(range.end) + ": " + end.error());
  }
  return TimeWindow{*start, *end};
}

}  // namespace quillbox::core
