// Payment amounts, policies, their evaluation and the daily totals on real files.
#include <gtest/gtest.h>

#include <filesystem>

#include "mcp/api/payment_amount.hpp"
#include "mcp/api/payment_rules.hpp"
#include "mcp/api/payment_tracker.hpp"
#include "testing/fixed_environment.hpp"
#include "testing/testing.hpp"

namespace quillbox::mcp {
namespace {

class FixedClock : public SessionClock {
 public:
  explicit FixedClock(std::int64_t seconds) : seconds_(seconds) {}
  WallTime now() const override { return {seconds_, 0}; }
  std::int64_t seconds_;
};

constexpr std::int64_t kDec16 = 1797379200;  // 2026-12-16T00:00:00Z

TEST(PaymentAmount, ParsesAddsComparesAndFormats) {
  struct Parse {
    std::string_view text;
    std::string_view formatted;  // empty: refused
  };
  const Parse parses[] = {
      {"12.50", "25/2"},
      {"12.5", "25/2"},
      {"25/2", "25/2"},
      {"0012.5", "25/2"},
      {"-0", "0"},
      {"-0.0", "0"},
      {"5.", "5"},
      {".5", "1/2"},
      {"-.5", "-1/2"},
      {"010/3", "8/3"},
      {"010.3", "103/10"},
      {"1/010", "1/8"},
      {"0/5", "0"},
      {"", ""},
      {".", ""},
      {"-", ""},
      {"-.", ""},
      {"+5", ""},
      {"1e3", ""},
      {"1,5", ""},
      {" 5", ""},
      {"5-", ""},
      {"1.2.3", ""},
      {"1./2", ""},
      {"5/", ""},
      {"/3", ""},
      {"-/3", ""},
      {"09/2", ""},
      {"08/1", ""},
      {"1/0", ""},
      {"0/0", ""},
      {"1/00", ""},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"1234567890123456789012345678901", ""},
  };
  for (const Parse& p : parses) {
    auto a = parse_payment_amount(p.text);
    if (p.formatted.empty()) {
      ASSERT_FALSE(a) << p.text;
      EXPECT_EQ(a.error(), "invalid amount \"" + std::string(p.text) + "\"");
    } else {
      ASSERT_TRUE(a) << p.text;
      EXPECT_EQ(format_payment_amount(*a), p.formatted) << p.text;
    }
  }
  struct Sum {
    std::string_view a, b, sum;
  };
  const Sum sums[] = {{"10.50", "0", "21/2"},
                      {"0.1", "0.2", "3/10"},
                      {"1/3", "1/6", "1/2"},
                      {"5", "-7", "-2"},
                      {"-2", "2", "0"},
                      {"-5", "7", "2"},
                      {"99999999999999999999", "1", "100000000000000000000"}};
  for (const Sum& s : sums) {
    EXPECT_EQ(format_payment_amount(
                  add_payment_amounts(*parse_payment_amount(s.a), *parse_payment_amount(s.b))),
              s.sum)
        << s.a << " + " << s.b;
  }
  struct Order {
    std::string_view a, b;
    int order;
  };
  const Order orders[] = {{"-1", "0", -1},     {"0", "0.001", -1}, {"-1/2", "-1/3", -1},
                          {"10", "10.000", 0}, {"3", "-4", 1},     {"100.01", "100", 1}};
  for (const Order& o : orders) {
    int got = compare_payment_amounts(*parse_payment_amount(o.a), *parse_payment_amount(o.b));
    EXPECT_EQ((got > 0) - (got < 0), o.order) << o.a << " vs " << o.b;
  }
}

TEST(AgentPaymentPolicy, NarrowViewOfTheConfiguration) {
  const std::string config = R"(agents:
  bot: {paymentPolicy: cards, tier: 2}
  other: {paymentPolicy: Cards}
paymentPolicies:
  cards:
    instrument: card-1
    allowed_merchants: [" Acme Store "]
    currency: EUR
    max_amount: {per_transaction: 12.50, per_day: 100}
  nums:
    max_amount: {per_transaction: "100.00", per_day: true}
unrelated: [1, 2]
)";
  auto found = parse_agent_payment_policy(config, "bot");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "cards");
  EXPECT_EQ(found->policy.instrument, "card-1");
  EXPECT_EQ(found->policy.max_amount.per_transaction, "12.5");
  EXPECT_EQ(found->policy.max_amount.per_day, "100");
  EXPECT_FALSE(parse_agent_payment_policy(config, "other"));
  EXPECT_FALSE(parse_agent_payment_policy(config, "nobody"));
  std::string nums = config;
  nums.replace(nums.find("paymentPolicy: cards"), 20, "paymentPolicy: nums");
  auto numbers = parse_agent_payment_policy(nums, "bot");
  ASSERT_TRUE(numbers);
  EXPECT_EQ(numbers->policy.max_amount.per_transaction, "100.00");
  EXPECT_EQ(numbers->policy.max_amount.per_day, "true");
  for (std::string_view broken :
       {"agents: {bot: {paymentPolicy: cards}}\npaymentPolicies: {cards: {currency: [x]}}\n",
        "agents: {bot: {paymentPolicy: cards, paymentPolicy: x}}\npaymentPolicies: {cards: {}}\n",
        "agents: {bot: {paymentPolicy: cards}}\npaymentPolicies: {cards: {}}\n---\n",
        "agents: {bot: {paymentPolicy: cards}}\n  bad: [\n"}) {
    EXPECT_FALSE(parse_agent_payment_policy(broken, "bot")) << broken;
  }
  EXPECT_TRUE(parse_agent_payment_policy(
      "agents: {bot: {paymentPolicy: c}}\npaymentPolicies: {c: ~}\n", "bot"));
}

TEST(ValidateEntryPathArgument, Refusals) {
  struct Case {
    std::string path;
    std::string_view error;  // empty: accepted
  };
  const Case cases[] = {
      {"cards/visa", ""},
      {"a\\b", ""},
      {"a/../b", "entry path \"a/../b\": invalid path: path contains '..' segment"},
      {"a//b", "entry path \"a//b\": invalid path: path contains empty segment (double slash)"},
      {"a/", "entry path \"a/\": invalid path: path contains empty segment (double slash)"},
      {"/a", "entry path \"/a\": invalid path: path must be relative"},
      {"a/./b", "entry path \"a/./b\" contains invalid path segment \".\""},
      {"", "entry path \"\": invalid path: path is empty"},
      {"   ", "entry path \"\": invalid path: path is empty"},
      {"a\tb", "entry path \"a\\tb\": invalid path: path contains control character 0x09"},
      {std::string("a\0b", 3), "entry path \"a\\x00b\": invalid path: path contains null byte"},
      {[] {
         std::string s = "a";
         for (int i = 0; i < 63; ++i) s += "/a";
         return s;
       }(),
       ""},
      {[] {
         std::string s = "a";
         for (int i = 0; i < 64; ++i) s += "/a";
         return s;
       }(),
       "vault resource limit exceeded"},
  };
  for (const Case& c : cases) {
    auto r = validate_entry_path_argument(c.path);
    EXPECT_EQ(r ? "" : r.error(), c.error) << c.path.size();
  }
}

class PaymentTrackerTest : public ::testing::Test {
 protected:
  std::shared_ptr<PaymentTracker> tracker(const std::string& policy_yaml) {
    std::string config = "agents: {bot: {paymentPolicy: p}}\npaymentPolicies:\n  p: " + policy_yaml;
    test::write_file(dir_ / "config.yaml", config);
    return load_payment_tracker((dir_ / "config.yaml").string(), "bot", "/vault", env_, clock_);
  }
  std::string totals_path() { return daily_totals_path(env_, "/vault", "p"); }

  test::TempDir dir_;
  test::FixedEnvironment env_{{{"XDG_DATA_HOME", (dir_ / "data").string()}}};
  FixedClock clock_{kDec16 + 3600};
};

TEST_F(PaymentTrackerTest, EvaluationTexts) {
  struct Case {
    std::string_view policy;
    PaymentRequest request;
    std::string_view error;  // empty: allowed
  };
  const Case cases[] = {
      {"{}", {"e", "m", "abc", ""}, "invalid amount: invalid amount \"abc\""},
      {"{}", {"e", "anyone", "-3", ""}, ""},
      {"{allowed_merchants: [' Acme Store ']}", {"e", "ACME STORE", "1", ""}, ""},
      {"{allowed_merchants: [' Acme Store ']}",
       {"e", "Acme  Store", "1", ""},
       "payment policy denied: merchant_not_allowed \xE2\x80\x94 merchant \"Acme  Store\" not in "
       "allowed list"},
      {"{currency: EUR}", {"e", "m", "1", " eur "}, ""},
      {"{currency: EUR}",
       {"e", "m", "1", ""},
       "payment policy denied: currency_mismatch \xE2\x80\x94 requested currency \"\" does not "
       "match policy currency \"EUR\""},
      {"{max_amount: {per_transaction: 100}}", {"e", "m", "100.00", ""}, ""},
      {"{max_amount: {per_transaction: 100}}",
       {"e", "m", "100.01", ""},
       "payment policy denied: over_per_transaction \xE2\x80\x94 amount 100.01 exceeds "
       "per-transaction limit 100"},
      {"{max_amount: {per_transaction: 0}}", {"e", "m", "-20", ""}, ""},
      {"{max_amount: {per_transaction: 1, per_day: x}}",
       {"e", "m", "2", ""},
       "payment policy denied: over_per_transaction \xE2\x80\x94 amount 2 exceeds per-transaction "
       "limit 1"},
      {"{max_amount: {per_day: x}}",
       {"e", "m", "2", ""},
       "invalid per_day limit: invalid amount \"x\""},
  };
  for (const Case& c : cases) {
    auto t = tracker(std::string(c.policy));
    ASSERT_TRUE(t) << c.policy;
    auto r = evaluate_payment_policy(*t, c.request);
    EXPECT_EQ(r ? "" : r.error(), c.error) << c.policy << " " << c.request.amount;
  }
}

TEST_F(PaymentTrackerTest, DailyTotalsAcrossRecordsAndRestarts) {
  EXPECT_FALSE(
      load_payment_tracker((dir_ / "missing.yaml").string(), "bot", "/vault", env_, clock_));
  auto t = tracker("{instrument: card-1, max_amount: {per_day: 50}}");
  ASSERT_TRUE(t);
  std::string path = totals_path();
  EXPECT_TRUE(path.starts_with((dir_ / "data" / "orvanel-vault" / "payment-state").string()));
  EXPECT_TRUE(path.ends_with("/p/daily-totals.json"));
  ASSERT_TRUE(lock_payment_tracker(*t, {"e", "m", "40", ""}));
  ASSERT_TRUE(lock_payment_tracker(*t, {"e", "m", "5", ""}));
  EXPECT_TRUE(evaluate_payment_policy(*t, {"e", "m", "5", ""}));
  EXPECT_EQ(evaluate_payment_policy(*t, {"e", "m", "5.01", ""}).error(),
            "payment policy denied: over_per_day \xE2\x80\x94 amount 5.01 + today's total 45 would "
            "exceed per-day limit 50");
  EXPECT_EQ(test::read_file(path),
            "{\n  \"entries\": {\n    \"card-1\": {\n      \"2026-12-16\": \"45\"\n    }\n  }\n}");
  EXPECT_EQ(test::file_mode(path) & 0777, 0600u);
  EXPECT_EQ(test::file_mode(std::filesystem::path(path).parent_path()) & 0777, 0700u);

  // A restart reads the totals back; a new day starts from zero and drops the old one.
  EXPECT_EQ(tracker("{instrument: card-1, max_amount: {per_day: 50}}")->today_total(), "45");
  clock_.seconds_ += 86400;
  auto next_day = tracker("{instrument: card-1, max_amount: {per_day: 50}}");
  EXPECT_EQ(next_day->today_total(), "0");
  ASSERT_TRUE(lock_payment_tracker(*next_day, {"e", "m", "10.50", ""}));
  EXPECT_EQ(
      test::read_file(path),
      "{\n  \"entries\": {\n    \"card-1\": {\n      \"2026-12-17\": \"21/2\"\n    }\n  }\n}");
  EXPECT_EQ(lock_payment_tracker(*next_day, {"e", "m", "x", ""}).error(),
            "add amounts: parse \"x\" as decimal: invalid amount \"x\"");
}

TEST_F(PaymentTrackerTest, UnreadableTotalsRefuseInsteadOfLettingPaymentsThrough) {
  std::filesystem::create_directories(std::filesystem::path(totals_path()).parent_path());
  test::write_file(totals_path(), "{\"entries\": {\"card-1\": {\"2026-12-16\": 5}}}");
  auto t = tracker("{instrument: card-1, max_amount: {per_day: 50}}");
  ASSERT_TRUE(t);
  EXPECT_EQ(evaluate_payment_policy(*t, {"e", "m", "1", ""}).error(),
            "payment tracker unavailable");
  EXPECT_EQ(lock_payment_tracker(*t, {"e", "m", "1", ""}).error(), "payment tracker unavailable");
  auto load = load_daily_totals(totals_path(), "2026-12-16");
  EXPECT_EQ(load.error(), "parse daily totals: invalid type: number, expected a string");
  test::write_file(
      totals_path(),
      "{\"entries\": {\"a\": null, \"b\": {\"2026-12-15\": \"1\", \"2026-12-17\": \"2\"}}}");
  load = load_daily_totals(totals_path(), "2026-12-16");
  ASSERT_TRUE(load) << load.error();
  EXPECT_EQ(daily_totals_text(load->entries),
            "{\n  \"entries\": {\n    \"b\": {\n      \"2026-12-17\": \"2\"\n    }\n  }\n}");
  EXPECT_EQ(daily_totals_text({}), "{\n  \"entries\": {}\n}");
  EXPECT_EQ(
      daily_totals_text({{"<&>", {{"d", "1"}}}}).find("\\u003c\\u0026\\u003e") != std::string::npos,
      true);
}

TEST(PaymentDataDir, EnvironmentOrder) {
  EXPECT_EQ(payment_data_dir(test::FixedEnvironment({{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}})),
            "/x/orvanel-vault");
  EXPECT_EQ(payment_data_dir(test::FixedEnvironment({{"XDG_DATA_HOME", ""}, {"HOME", "/h"}})),
            "/h/.local/share/orvanel-vault");
  EXPECT_EQ(payment_data_dir(test::FixedEnvironment()), "orvanel-vault");
  EXPECT_EQ(today_utc_date(FixedClock(kDec16 - 1)), "2026-12-15");
}

}  // namespace
}  // namespace quillbox::mcp
