#include "core/gate/limiter.hpp"

#include <algorithm>
#include <limits>

#include "json/go_number.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace quillbox::core {
namespace {

using json::JsonKind;
using json::JsonReader;

std::uint64_t unix_time(WallTime time) {
  return time.seconds < 0 ? 0 : static_cast<std::uint64_t>(time.seconds);
}

// now + 30 s, or now itself when that would leave the clock's range.
std::uint64_t cooldown_end(WallTime now) {
  if (now.seconds > std::numeric_limits<std::int64_t>::max() - kCooldownSeconds) {
    return unix_time(now);
  }
  return unix_time(WallTime{now.seconds + kCooldownSeconds, now.nanos});
}

LimiterState cooldown_state(WallTime now) {
  LimiterState state;
  state.cooldown_until = cooldown_end(now);
  state.last_seen = unix_time(now);
  return state;
}

void raise_last_seen(LimiterState& state, std::uint64_t t) {
  state.last_seen = state.last_seen ? std::max(*state.last_seen, t) : t;
}

// The parse only has to tell a usable text from an unusable one, so it answers yes or no.
class StateParser {
 public:
  explicit StateParser(std::string_view text) : reader_(text) {}

  std::optional<LimiterState> parse() {
    LimiterState state;
    state.schema_version = 0;  // a missing key is not version 1
    auto kind = reader_.peek_kind();
    if (!kind) return std::nullopt;
    bool ok = *kind == JsonKind::kObject  ? object(state)
              : *kind == JsonKind::kArray ? array(state)
                                          : false;
    if (!ok || !reader_.finish()) return std::nullopt;
    return state;
  }

 private:
  static constexpr std::string_view kKeys[] = {
      "schema_version", "prompts", "consecutive_non_approvals", "cooldown_until", "last_seen"};

  bool object(LimiterState& state) {
    if (!reader_.begin_object()) return false;
    bool seen[std::size(kKeys)] = {};
    for (bool first = true;;) {
      auto more = reader_.has_next_key(first);
      if (!more) return false;
      if (!*more) break;
      auto key = reader_.read_key();
      if (!key || !reader_.read_colon()) return false;
      auto it = std::find(std::begin(kKeys), std::end(kKeys), *key);
      if (it == std::end(kKeys)) {
        if (!reader_.skip_value()) return false;
        continue;
      }
      auto index = static_cast<std::size_t>(it - std::begin(kKeys));
      if (seen[index]) return false;
      seen[index] = true;
      if (!field(index, state)) return false;
    }
    return reader_.end_object().has_value();
  }

  bool array(LimiterState& state) {
    if (!reader_.begin_array()) return false;
    std::size_t index = 0;
    for (bool first = true;; ++index) {
      auto more = reader_.has_next_element(first);
      if (!more) return false;
      if (!*more) break;
      if (index >= std::size(kKeys) || !field(index, state)) return false;
    }
    return reader_.end_array().has_value();
  }

  bool field(std::size_t index, LimiterState& state) {
    switch (index) {
      case 0:
        return unsigned_number(state.schema_version);
      case 1:
        return prompts(state.prompts);
      case 2:
        return unsigned_number(state.consecutive_non_approvals);
      case 3:
        return optional_number(state.cooldown_until);
      default:
        return optional_number(state.last_seen);
    }
  }

  template <class T>
  bool unsigned_number(T& out) {
    auto kind = reader_.peek_kind();
    if (!kind || *kind != JsonKind::kNumber) return false;
    auto text = reader_.read_number();
    if (!text) return false;
    auto value = json::parse_uint64_text(*text);
    if (!value || *value > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(*value);
    return true;
  }

  bool optional_number(std::optional<std::uint64_t>& out) {
    auto kind = reader_.peek_kind();
    if (!kind) return false;
    if (*kind == JsonKind::kNull) {
      out.reset();
      return reader_.read_null().has_value();
    }
    std::uint64_t value = 0;
    if (!unsigned_number(value)) return false;
    out = value;
    return true;
  }

  // More than 64 prompts make the state unusable; reading stops there.
  bool prompts(std::vector<std::uint64_t>& out) {
    auto kind = reader_.peek_kind();
    if (!kind || *kind != JsonKind::kArray || !reader_.begin_array()) return false;
    out.clear();
    for (bool first = true;;) {
      auto more = reader_.has_next_element(first);
      if (!more) return false;
      if (!*more) break;
      std::uint64_t value = 0;
      if (out.size() == kMaxRecordedPrompts || !unsigned_number(value)) return false;
      out.push_back(value);
    }
    return reader_.end_array().has_value();
  }

  JsonReader reader_;
};

}  // namespace

LimiterState read_limiter_state(std::string_view text, WallTime now) {
  if (text.empty()) return LimiterState{};
  std::optional<LimiterState> parsed = StateParser(text).parse();
  if (!parsed || parsed->schema_version != kLimiterSchemaVersion) return cooldown_state(now);
  LimiterState state = std::move(*parsed);
  std::uint64_t t = unix_time(now);
  if (state.cooldown_until && t < *state.cooldown_until) return state;
  bool ahead = std::any_of(state.prompts.begin(), state.prompts.end(),
                           [t](std::uint64_t p) { return p > t; }) ||
               (state.last_seen && *state.last_seen > t);
  if (ahead) {
    // The clock went back: nothing recorded can be trusted to bound the rate.
    state.cooldown_until = cooldown_end(now);
    state.last_seen = t;
    state.consecutive_non_approvals = 0;
    return state;
  }
  state.cooldown_until.reset();
  return state;
}

std::string write_limiter_state(const LimiterState& state) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  auto optional = [&w](const std::optional<std::uint64_t>& value) {
    if (value) {
      w.unsigned_integer(*value);
    } else {
      w.null();
    }
  };
  w.begin_object();
  w.key("schema_version");
  w.unsigned_integer(kLimiterSchemaVersion);
  w.key("prompts");
  w.begin_array();
  for (std::uint64_t p : state.prompts) w.unsigned_integer(p);
  w.end_array();
  w.key("consecutive_non_approvals");
  w.unsigned_integer(state.consecutive_non_approvals);
  w.key("cooldown_until");
  optional(state.cooldown_until);
  w.key("last_seen");
  optional(state.last_seen);
  w.end_object();
  return w.take();
}

LimiterDecision limiter_check(const LimiterState& state, WallTime now) {
  if (state.cooldown_until) {
    std::uint64_t stored = *state.cooldown_until;
    std::int64_t until =
        stored > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
            ? 0
            : static_cast<std::int64_t>(stored);
    if (until > now.seconds) return LimiterDecision::kCooldown;
  }
  if (state.prompts.empty()) return LimiterDecision::kAllowed;
  std::uint64_t reference = unix_time(now);
  if (state.last_seen) reference = std::max(reference, *state.last_seen);
  reference = std::max(reference, *std::max_element(state.prompts.begin(), state.prompts.end()));
  if (state.cooldown_until) reference = std::max(reference, *state.cooldown_until);
  std::uint64_t floor = reference < kPromptWindowSeconds ? 0 : reference - kPromptWindowSeconds;
  auto in_window = std::count_if(state.prompts.begin(), state.prompts.end(),
                                 [&](std::uint64_t p) { return p > floor && p <= reference; });
  return static_cast<std::size_t>(in_window) >= kMaxPromptsPerWindow ? LimiterDecision::kRate
                                                                     : LimiterDecision::kAllowed;
}

void limiter_record_prompt(LimiterState& state, WallTime now) {
  std::uint64_t t = unix_time(now);
  std::uint64_t cutoff = t < kPromptWindowSeconds ? 0 : t - kPromptWindowSeconds;
  std::erase_if(state.prompts, [&](std::uint64_t p) { return p <= cutoff || p > t; });
  if (state.prompts.size() >= kMaxRecordedPrompts) {
    state.prompts.erase(state.prompts.begin(),
                        state.prompts.end() - static_cast<std::ptrdiff_t>(kMaxRecordedPrompts - 1));
  }
  state.prompts.push_back(t);
  raise_last_seen(state, t);
}

void limiter_record_outcome(LimiterState& state, WallTime now, bool non_approval) {
  std::uint64_t t = unix_time(now);
  raise_last_seen(state, t);
  if (!non_approval) {
    state.consecutive_non_approvals = 0;
    return;
  }
  if (state.consecutive_non_approvals < std::numeric_limits<std::uint32_t>::max()) {
    ++state.consecutive_non_approvals;
  }
  if (state.consecutive_non_approvals >= kNonApprovalsBeforeCooldown) {
    state.cooldown_until = cooldown_end(now);
    state.last_seen = t;
    state.consecutive_non_approvals = 0;
  }
}

}  // namespace quillbox::core
