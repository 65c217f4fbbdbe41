#include "core/gate/limiter.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quillbox::core {
namespace {

constexpr std::int64_t kT = 1767225600;

WallTime at(std::int64_t seconds) { return WallTime{seconds, 500}; }

LimiterState cooldown_at(std::int64_t t) {
  LimiterState s;
  s.cooldown_until = static_cast<std::uint64_t>(t + 30);
  s.last_seen = static_cast<std::uint64_t>(t);
  return s;
}

std::string prompts_json(int count, std::int64_t first) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string(first + i);
  return out + "]";
}

TEST(LimiterState, ReadsUsableTextsAndCoolsDownOnTheRest) {
  LimiterState two_prompts;
  two_prompts.prompts = {kT - 30, kT - 18};
  two_prompts.consecutive_non_approvals = 1;
  two_prompts.last_seen = kT;
  LimiterState sixty_four;
  for (int i = 0; i < 64; ++i) sixty_four.prompts.push_back(kT - 63 + i);
  const std::string t = std::to_string(kT);
  struct Case {
    const char* name;
    std::string text;
    LimiterState expected;
  };
  const Case cases[] = {
      {"no file", "", LimiterState{}},
      {"the written form",
       R"({"schema_version":1,"prompts":[1767225570,1767225582],"consecutive_non_approvals":1,"cooldown_until":null,"last_seen":1767225600})",
       two_prompts},
      {"any order, spaces, unknown keys",
       " {\"last_seen\":" + t +
           ",\"x\":[[{}]],\"consecutive_non_approvals\":1,\"prompts\":[1767225570,1767225582],"
           "\"schema_version\":1}\n",
       two_prompts},
      {"array form", "[1,[1767225570,1767225582],1,null," + t + "]", two_prompts},
      {"short array", "[1]", LimiterState{}},
      {"64 prompts", R"({"schema_version":1,"prompts":)" + prompts_json(64, kT - 63) + "}",
       sixty_four},
      {"white space only", " \n", cooldown_at(kT)},
      {"schema 2", R"({"schema_version":2})", cooldown_at(kT)},
      {"schema missing", R"({"prompts":[]})", cooldown_at(kT)},
      {"65 prompts", R"({"schema_version":1,"prompts":)" + prompts_json(65, kT - 64) + "}",
       cooldown_at(kT)},
      {"duplicate key", R"({"schema_version":1,"schema_version":1})", cooldown_at(kT)},
      {"null schema", R"({"schema_version":null})", cooldown_at(kT)},
      {"null prompts", R"({"schema_version":1,"prompts":null})", cooldown_at(kT)},
      {"fraction", R"({"schema_version":1.0})", cooldown_at(kT)},
      {"negative", R"({"schema_version":1,"last_seen":-1})", cooldown_at(kT)},
      {"counter past 32 bits", R"({"schema_version":1,"consecutive_non_approvals":4294967296})",
       cooldown_at(kT)},
      {"six values", "[1,[],0,null,null,null]", cooldown_at(kT)},
      {"trailing text", R"({"schema_version":1} x)", cooldown_at(kT)},
      {"not JSON", "garbage", cooldown_at(kT)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_limiter_state(c.text, at(kT)), c.expected) << c.name;
  }
}

TEST(LimiterState, CooldownsAndClockAnomaliesOnReading) {
  // A running cooldown keeps the whole state, even times ahead of the clock.
  std::string running =
      R"({"schema_version":1,"prompts":[1767225700],"consecutive_non_approvals":2,"cooldown_until":1767225610,"last_seen":1767225700})";
  LimiterState kept = read_limiter_state(running, at(kT));
  EXPECT_EQ(kept.prompts, (std::vector<std::uint64_t>{1767225700}));
  EXPECT_EQ(kept.cooldown_until, std::optional<std::uint64_t>(1767225610));
  EXPECT_EQ(kept.consecutive_non_approvals, 2u);

  // An expired cooldown is dropped.
  LimiterState expired = read_limiter_state(
      R"({"schema_version":1,"prompts":[],"consecutive_non_approvals":2,"cooldown_until":1767225600,"last_seen":1767225590})",
      at(kT));
  EXPECT_EQ(expired.cooldown_until, std::nullopt);
  EXPECT_EQ(expired.consecutive_non_approvals, 2u);

  // A prompt or last_seen ahead of the clock: the clock went back.
  for (
      std::string text :
      {std::string(R"({"schema_version":1,"prompts":[1767225601],"consecutive_non_approvals":2})"),
       std::string(
           R"({"schema_version":1,"prompts":[5],"consecutive_non_approvals":2,"last_seen":1767225601})")}) {
    LimiterState s = read_limiter_state(text, at(kT));
    EXPECT_EQ(s.cooldown_until, std::optional<std::uint64_t>(kT + 30)) << text;
    EXPECT_EQ(s.last_seen, std::optional<std::uint64_t>(kT)) << text;
    EXPECT_EQ(s.consecutive_non_approvals, 0u) << text;
    EXPECT_EQ(s.prompts.size(), 1u) << "prompts kept: " << text;
  }

  // A clock before 1970 reads as 0; one at the end of its range cannot add 30 seconds.
  LimiterState before_epoch = read_limiter_state(" ", WallTime{-100, 0});
  EXPECT_EQ(before_epoch.cooldown_until, std::optional<std::uint64_t>(0));
  EXPECT_EQ(before_epoch.last_seen, std::optional<std::uint64_t>(0));
  std::int64_t end = std::numeric_limits<std::int64_t>::max() - 10;
  EXPECT_EQ(read_limiter_state(" ", at(end)).cooldown_until,
            std::optional<std::uint64_t>(static_cast<std::uint64_t>(end)));
}

TEST(LimiterState, WritesTheCompactForm) {
  EXPECT_EQ(
      write_limiter_state(LimiterState{}),
      R"({"schema_version":1,"prompts":[],"consecutive_non_approvals":0,"cooldown_until":null,"last_seen":null})");
  LimiterState s;
  s.schema_version = 9;  // always written as 1
  s.prompts = {1767225600, 1767225612};
  s.consecutive_non_approvals = 1;
  s.last_seen = 1767225630;
  std::string text = write_limiter_state(s);
  EXPECT_EQ(
      text,
      R"({"schema_version":1,"prompts":[1767225600,1767225612],"consecutive_non_approvals":1,"cooldown_until":null,"last_seen":1767225630})");
  s.schema_version = 1;
  EXPECT_EQ(read_limiter_state(text, at(1767225630)), s);
}

TEST(Limiter, AtMostSixPromptsInSixtySeconds) {
  LimiterState s;
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(limiter_check(s, at(kT - 59 + i * 10)), LimiterDecision::kAllowed) << i;
    limiter_record_prompt(s, at(kT - 59 + i * 10));
  }
  EXPECT_EQ(limiter_check(s, at(kT - 9)), LimiterDecision::kRate) << "the seventh";
  // The reference is the latest time seen: the window ends at kT - 9 even at an earlier clock.
  EXPECT_EQ(limiter_check(s, at(kT - 40)), LimiterDecision::kRate);
  // At kT + 1 the first prompt (kT - 59) is exactly 60 seconds old and no longer counts.
  EXPECT_EQ(limiter_check(s, at(kT + 1)), LimiterDecision::kAllowed);
  limiter_record_prompt(s, at(kT + 1));
  EXPECT_EQ(s.prompts.front(), static_cast<std::uint64_t>(kT - 49)) << "old prompts forgotten";
  EXPECT_EQ(s.last_seen, std::optional<std::uint64_t>(kT + 1));
}

TEST(Limiter, CooldownRefusesUntilItEnds) {
  LimiterState s;
  s.cooldown_until = kT + 30;
  EXPECT_EQ(limiter_check(s, at(kT + 29)), LimiterDecision::kCooldown);
  EXPECT_EQ(limiter_check(s, at(kT + 30)), LimiterDecision::kAllowed);
  s.cooldown_until = std::uint64_t{1} << 63;  // beyond the signed range: counts as 0
  EXPECT_EQ(limiter_check(s, at(kT)), LimiterDecision::kAllowed);
}

TEST(Limiter, ThirdNonApprovalInARowStartsACooldown) {
  LimiterState s;
  limiter_record_outcome(s, at(kT), true);
  limiter_record_outcome(s, at(kT + 1), true);
  limiter_record_outcome(s, at(kT + 2), false);
  EXPECT_EQ(s.consecutive_non_approvals, 0u) << "an approval in between resets";
  EXPECT_EQ(s.cooldown_until, std::nullopt);
  for (int i = 0; i < 3; ++i) limiter_record_outcome(s, at(kT + 3 + i), true);
  EXPECT_EQ(s.consecutive_non_approvals, 0u);
  EXPECT_EQ(s.cooldown_until, std::optional<std::uint64_t>(kT + 5 + 30));
  EXPECT_EQ(s.last_seen, std::optional<std::uint64_t>(kT + 5));
  EXPECT_EQ(limiter_check(s, at(kT + 6)), LimiterDecision::kCooldown);

  LimiterState saturated;
  saturated.consecutive_non_approvals = 4294967295u;
  saturated.last_seen = kT + 100;
  limiter_record_outcome(saturated, at(kT), true);
  EXPECT_EQ(saturated.consecutive_non_approvals, 0u);
  EXPECT_EQ(saturated.last_seen, std::optional<std::uint64_t>(kT)) << "set by the cooldown";
}

TEST(Limiter, KeepsAtMostSixtyFourPrompts) {
  LimiterState s;
  for (int i = 0; i < 64; ++i) s.prompts.push_back(kT - 10);
  limiter_record_prompt(s, at(kT));
  ASSERT_EQ(s.prompts.size(), 64u);
  EXPECT_EQ(s.prompts.back(), static_cast<std::uint64_t>(kT));
}

}  // namespace
}  // namespace quillbox::core
