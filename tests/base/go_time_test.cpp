#include "base/go_time.hpp"

#include <gtest/gtest.h>

#include <ctime>

namespace quillbox {
namespace {

TEST(GoTime, StrictParseAcceptsRfc3339) {
  struct Case {
    std::string_view text;
    GoTime expected;
    std::string_view written;
  };
  const Case cases[] = {
      {"2024-02-29T12:00:00Z", {2024, 0, 0, 2, 29, 12, 0, 0}, "2024-02-29T12:00:00Z"},
      {"2000-02-29T00:00:00Z", {2000, 0, 0, 2, 29, 0, 0, 0}, "2000-02-29T00:00:00Z"},
      {"2024-05-01T10:20:30.123456789123+02:00",
       {2024, 123456789, 7200, 5, 1, 10, 20, 30},
       "2024-05-01T10:20:30.123456789+02:00"},
      {"2024-05-01T10:20:30,5Z", {2024, 500000000, 0, 5, 1, 10, 20, 30}, "2024-05-01T10:20:30.5Z"},
      {"2024-05-01T10:20:30-00:00", {2024, 0, 0, 5, 1, 10, 20, 30}, "2024-05-01T10:20:30Z"},
      {"1999-12-31T23:59:59.000001-05:30",
       {1999, 1000, -19800, 12, 31, 23, 59, 59},
       "1999-12-31T23:59:59.000001-05:30"},
      {"0001-01-01T00:00:00Z", GoTime{}, "0001-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    auto t = parse_rfc3339_time(c.text);
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error();
    EXPECT_EQ(*t, c.expected) << c.text;
    EXPECT_EQ(format_rfc3339_nano(*t), c.written) << c.text;
  }
}

TEST(GoTime, StrictParseRefusesWithOneText) {
  for (std::string_view bad :
       {"2023-02-29T12:00:00Z", "1900-02-29T00:00:00Z", "2024-05-01T10:20:30.",
        "2024-05-01T10:20:30", "2024-05-01T10:20:30Z ", "2024-05-01t10:20:30Z",
        "2024-05-01 10:20:30Z", "2024-13-01T00:00:00Z", "2024-01-01T24:00:00Z",
        "2024-01-01T00:60:00Z", "2024-01-01T00:00:60Z", "2024-01-01T00:00:00+0100",
        "2024-01-01T00:00:00+01:0x", "", "2024-01-00T00:00:00Z"}) {
    auto t = parse_rfc3339_time(bad);
    ASSERT_FALSE(t.has_value()) << bad;
    EXPECT_EQ(t.error(), "parsing time \"" + std::string(bad) + "\" as RFC3339") << bad;
  }
  EXPECT_EQ(parse_rfc3339_time("x\ny\"").error(), R"(parsing time "x\ny\"" as RFC3339)");
}

TEST(GoTime, FormatsOffsetsAndFractions) {
  GoTime t{2024, 120000000, 0, 1, 2, 3, 4, 5};
  EXPECT_EQ(format_rfc3339_nano(t), "2024-01-02T03:04:05.12Z");
  t.offset = -19800;
  EXPECT_EQ(format_rfc3339_nano(t), "2024-01-02T03:04:05.12-05:30");
  t.offset = 3661;  // leftover seconds are not written
  EXPECT_EQ(format_rfc3339_nano(t), "2024-01-02T03:04:05.12+01:01");
  t.year = 12;
  EXPECT_EQ(format_rfc3339_nano(t).substr(0, 5), "0012-");
}

TEST(GoTime, GoParseErrorsInGosOrder) {
  const std::string_view kLayout = R"("2006-01-02T15:04:05Z07:00")";
  struct Case {
    std::string_view text;
    std::string message;  // after `parsing time "<text>"`
  };
  const Case cases[] = {
      {"2024-13-01T00:00:00Z", ": month out of range"},
      {"2024-00-01T00:00:00Z", ": month out of range"},
      {"2024-01-01 00:00:00Z",
       std::string(" as ") + std::string(kLayout) + R"(: cannot parse " 00:00:00Z" as "T")"},
      {"2024-01-01T00:00:00Zx", R"(: extra text: "x")"},
      {"2024-04-31T00:00:00Z", ": day out of range"},
      {"2024-01-01T24:00:00Z", ": hour out of range"},
      {"2024-01-01T00:60:00Z", ": minute out of range"},
      {"2024-01-01T00:00:60Z", ": second out of range"},
      {"2024-01-01T00:00:00+25:00", ": time zone offset hour out of range"},
      {"2024-01-01T00:00:00+25:61", ": time zone offset minute out of range"},
      {"2024-01-01T00:00:00*25:00", ": time zone offset hour out of range"},
      {"24-01-01T00:00:00Z", std::string(" as ") + std::string(kLayout) +
                                 R"(: cannot parse "24-01-01T00:00:00Z" as "2006")"},
      {"2024/01/01T00:00:00Z",
       std::string(" as ") + std::string(kLayout) + R"(: cannot parse "/01/01T00:00:00Z" as "-")"},
      {"2024-1-01T00:00:00Z",
       std::string(" as ") + std::string(kLayout) + R"(: cannot parse "1-01T00:00:00Z" as "01")"},
      {"2024-01-01T00:00:00",
       std::string(" as ") + std::string(kLayout) + R"(: cannot parse "" as "Z07:00")"},
      {"2024-01-01T00:00:00*01:00",
       std::string(" as ") + std::string(kLayout) + R"(: cannot parse "*01:00" as "Z07:00")"},
      {"2024-01-01T00:00:00.5",
       std::string(" as ") + std::string(kLayout) + R"(: cannot parse "" as "Z07:00")"},
  };
  for (const Case& c : cases) {
    auto r = parse_go_time_rfc3339(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), "parsing time \"" + std::string(c.text) + "\"" + c.message) << c.text;
  }
  // Extra text comes before the day check, and is quoted byte by byte.
  EXPECT_EQ(parse_go_time_rfc3339("2024-02-30T00:00:00Z\u00e9").error(),
            R"(parsing time "2024-02-30T00:00:00Z\xc3\xa9": extra text: "\xc3\xa9")");
  for (std::string_view good :
       {"2024-01-01T1:00:00Z", "2024-02-29T00:00:00.123+24:60", "2024-01-01T00:00:00,5-01:00"}) {
    auto r = parse_go_time_rfc3339(good);
    EXPECT_TRUE(r.has_value()) << good << ": " << r.error();
  }
}

TEST(GoTime, DaysInMonth) {
  EXPECT_EQ(go_days_in_month(2, 2024), 29);
  EXPECT_EQ(go_days_in_month(2, 1900), 28);
  EXPECT_EQ(go_days_in_month(2, 2000), 29);
  EXPECT_EQ(go_days_in_month(4, 2023), 30);
  EXPECT_EQ(go_days_in_month(0, 2023), 31);
  EXPECT_EQ(go_days_in_month(13, 2023), 31);
}

TEST(GoTime, UnixConversionsAgree) {
  struct Case {
    std::int64_t seconds;
    std::string_view text;
  };
  const Case cases[] = {{0, "1970-01-01T00:00:00Z"},
                        {-1, "1969-12-31T23:59:59Z"},
                        {951782400, "2000-02-29T00:00:00Z"},
                        {-62135596800, "0001-01-01T00:00:00Z"}};
  for (const Case& c : cases) {
    GoTime t = go_time_from_unix(c.seconds, 0);
    EXPECT_EQ(format_rfc3339_nano(t), c.text);
    EXPECT_EQ(unix_seconds(t), c.seconds) << c.text;
  }
  GoTime offset = *parse_rfc3339_time("1970-01-01T01:00:00+01:00");
  EXPECT_EQ(unix_seconds(offset), 0);
}

TEST(GoTime, NowIsUtcAndCurrent) {
  GoTime now = now_utc_timestamp();
  EXPECT_EQ(now.offset, 0);
  EXPECT_LT(now.nanosecond, 1000000000u);
  EXPECT_LE(std::abs(unix_seconds(now) - static_cast<std::int64_t>(std::time(nullptr))), 2);
}

}  // namespace
}  // namespace quillbox
