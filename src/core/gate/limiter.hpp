// The runtime access limiter: keeps the value gate from turning the user's approval prompt into
// a stream of prompts. No prompt starts while a cooldown runs or when six prompts started within
// the last 60 seconds; the third prompt in a row that ended without approval starts a 30-second
// cooldown, and so does a state that cannot be relied on (unreadable, another format version, a
// clock that went back).
//
// The state lives per vault in ".runtime-access.json" and is read, changed and written only by a
// RuntimeAccessLedger while it holds ".runtime-access.lock" (runtime_access_file.hpp), so a check,
// its prompt record and the outcome form one unit across processes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/gate_refusal.hpp"
#include "base/result.hpp"

namespace quillbox::core {

inline constexpr std::uint32_t kLimiterSchemaVersion = 1;
inline constexpr std::size_t kMaxRecordedPrompts = 64;
inline constexpr std::size_t kMaxPromptsPerWindow = 6;
inline constexpr std::uint64_t kPromptWindowSeconds = 60;
inline constexpr std::int64_t kCooldownSeconds = 30;
inline constexpr std::uint32_t kNonApprovalsBeforeCooldown = 3;

// The content of ".runtime-access.json", fields in the file's order. Times are Unix seconds.
struct LimiterState {
  std::uint32_t schema_version = kLimiterSchemaVersion;
  std::vector<std::uint64_t> prompts;  // when recent prompts started, in the order recorded
  std::uint32_t consecutive_non_approvals = 0;  // approval_unavailable does not count
  std::optional<std::uint64_t> cooldown_until;  // no prompt starts before it
  std::optional<std::uint64_t> last_seen;       // a clock reading earlier than it went back

  friend bool operator==(const LimiterState&, const LimiterState&) = default;
};

enum class LimiterDecision : std::uint8_t { kAllowed, kCooldown, kRate };

// The state of the file's text at now. Never fails: an empty text is the fresh state, a text that
// cannot be used (not the JSON form, another schema version, more than 64 prompts) is a 30-second
// cooldown. An expired cooldown is dropped; a recorded time ahead of the clock, with no cooldown
// running, starts a new one.
LimiterState read_limiter_state(std::string_view text, WallTime now);

// The file's text: one compact JSON object, absent values as null, no newline. schema_version is
// always written as 1.
std::string write_limiter_state(const LimiterState& state);

// Whether a prompt may start at now. Changes nothing.
LimiterDecision limiter_check(const LimiterState& state, WallTime now);

// Records a prompt started at now, forgetting prompts outside the window.
void limiter_record_prompt(LimiterState& state, WallTime now);

// Records how a prompt ended: an approval resets the run of non-approvals, the third
// non-approval in a row starts a cooldown.
void limiter_record_outcome(LimiterState& state, WallTime now, bool non_approval);

// Runs a step on the vault's limiter state under the ledger's lock and writes the state back,
// whatever the step answered. The answer is the step's, or approval_busy when the state could
// not be locked, read or written.
class RuntimeAccessLedger {
 public:
  using Step = std::function<Result<void, GateRefusal>(LimiterState&)>;

  virtual ~RuntimeAccessLedger() = default;
  virtual Result<void, GateRefusal> update_limiter_state(WallTime now, const Step& step) = 0;
};

}  // namespace quillbox::core
