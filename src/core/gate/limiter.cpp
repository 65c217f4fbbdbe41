#include "core/gate/limiter.hpp"

#include <algorithm>
#include <limits>

#include "json/reader.hpp"
#include "json/record_reader.hpp"
#include "json/writer.hpp"

namespace quillbox::core {
namespace {

using json::JsonError;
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

constexpr json::RecordFields<5> kStateFields{
    {"schema_version", "prompts", "consecutive_non_approvals", "cooldown_until", "last_seen"},
    {true, true, true, true, true},
    0};

Result<std::uint64_t, JsonError> read_u64(JsonReader& r) {
  return json::read_typed_unsigned(r, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::optional<std::uint64_t>, JsonError> read_optional_u64(JsonReader& r) {
  if (TRY(r.peek_kind()) == JsonKind::kNull) {
    TRY(r.read_null());
    return std::optional<std::uint64_t>();
  }
  return std::optional<std::uint64_t>(TRY(read_u64(r)));
}

// More than 64 prompts make the state unusable; reading stops there.
Result<std::vector<std::uint64_t>, JsonError> read_prompts(JsonReader& r) {
  if (TRY(r.peek_kind()) != JsonKind::kArray) {
    return unexpected(json::type_error_at_next(r, "a sequence"));
  }
  std::vector<std::uint64_t> prompts;
  TRY(r.begin_array());
  for (bool first = true; TRY(r.has_next_element(first));) {
    if (prompts.size() == kMaxRecordedPrompts) {
      return unexpected(r.error_at_position("more than 64 prompts"));
    }
    prompts.push_back(TRY(read_u64(r)));
  }
  TRY(r.end_array());
  return prompts;
}

// The state as written, or why it cannot be used. A missing schema_version reads as 0.
Result<LimiterState, JsonError> parse_state(std::string_view text) {
  JsonReader r(text);
  LimiterState state;
  state.schema_version = 0;
  TRY(json::read_record(
      r, "struct LimiterState", kStateFields,
      [&state](JsonReader& v, std::size_t index) -> Result<void, JsonError> {
        switch (index) {
          case 0:
            state.schema_version = static_cast<std::uint32_t>(TRY(
                json::read_typed_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32")));
            break;
          case 1:
            state.prompts = TRY(read_prompts(v));
            break;
          case 2:
            state.consecutive_non_approvals = static_cast<std::uint32_t>(TRY(
                json::read_typed_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32")));
            break;
          case 3:
            state.cooldown_until = TRY(read_optional_u64(v));
            break;
          default:
            state.last_seen = TRY(read_optional_u64(v));
            break;
        }
        return {};
      }));
  TRY(r.finish());
  return state;
}

}  // namespace

LimiterState read_limiter_state(std::string_view text, WallTime now) {
  if (text.empty()) return LimiterState{};
  auto parsed = parse_state(text);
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
