#include "store/registries/go_registry.hpp"

#include <gtest/gtest.h>

#include "base/secret.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "testing/testing.hpp"

namespace quillbox::store {
namespace {

std::string parsed_text(std::string_view bytes) {
  auto r = parse_go_token_registry(as_bytes(bytes));
  if (!r) return "error: " + r.error().text();
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.value(json::JsonValue(std::move(*r)), json::MemberOrder::kAsStored);
  return w.take();
}

TEST(GoTokenRegistry, ReadsWhatTheEarlierToolAccepted) {
  auto expected = json::parse_json(test::read_fixture("token-registry/lenient.expected.json"));
  ASSERT_TRUE(expected);
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.value(*expected, json::MemberOrder::kAsStored);
  EXPECT_EQ(parsed_text(test::read_fixture("token-registry/lenient.json")), w.take());
}

TEST(GoTokenRegistry, CasesAndErrors) {
  std::string deep_ok = R"({"x":)" + std::string(9999, '[') + std::string(9999, ']') + "}";
  std::string too_deep = R"({"x":)" + std::string(10000, '[') + std::string(10000, ']') + "}";
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"top-level null", "null", "{}"},
      {"empty object", " {} ", "{}"},
      {"10000 levels", deep_ok, "{}"},
      {"10001 levels", too_deep, "error: exceeded max depth"},
      {"brackets inside strings do not count", R"({"x":")" + std::string(20000, '[') + R"("})",
       "{}"},
      {"version", R"({"version":7,"VERSION":-2})", R"({"version":-2})"},
      {"version 1.0", R"({"version":1.0})", "error: token registry version must be an integer"},
      {"version as text", R"({"version":"1"})", "error: token registry version must be an integer"},
      {"version past 64 bits", R"({"version":9223372036854775808})",
       "error: token registry version must be an integer"},
      {"tokens as text", R"({"tokens":"x"})", "error: token registry tokens must be an object"},
      {"tokens null, then an object", R"({"tokens":null,"tokens":{"a":null}})",
       R"({"tokens":{"a":null}})"},
      {"tokens object, then null", R"({"tokens":{"a":null},"tokens":null})", R"({"tokens":null})"},
      {"top-level true", "true",
       "error: invalid type: boolean `true`, expected a JSON object at line 1 column 4"},
      {"top-level list", " []",
       "error: invalid type: sequence, expected a JSON object at line 1 column 1"},
      {"token as text", R"({"tokens":{"a":"x"}})",
       "error: invalid type: string \"x\", expected a JSON object at line 1 column 3"},
      {"trailing characters", "{} x", "error: trailing characters at line 1 column 4"},
      {"syntax error", R"({"tokens":{"a":{"id":}}})", "error: expected value at line 1 column 22"},
      {"label of the wrong type", R"({"tokens":{"a":{"label":5}}})",
       "error: token registry entry field has the wrong type"},
      {"allowed_tools with a number", R"({"tokens":{"a":{"allowed_tools":["x",1]}}})",
       "error: token registry entry field has the wrong type"},
      {"revoked as text", R"({"tokens":{"a":{"revoked":"yes"}}})",
       "error: token registry entry field has the wrong type"},
      {"null allowed_tools clears the earlier list",
       R"({"tokens":{"a":{"allowed_tools":["x"],"allowed_tools":null,"allowed_tools":[null]}}})",
       R"({"tokens":{"a":{"allowed_tools":[""]}}})"},
      {"ids are not folded", R"({"tokens":{"A":null,"a":null}})",
       R"({"tokens":{"A":null,"a":null}})"},
      {"exact name wins over a folded one", R"({"Tokens":{"a":null},"tokens":{"b":null}})",
       R"({"tokens":{"a":null,"b":null}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed_text(c.text), c.expected) << c.name;
}

TEST(GoTokenRegistry, TimeMembers) {
  struct Case {
    const char* time;
    bool accepted;
  };
  const Case cases[] = {
      {"2024-02-29T9:05:00,5+24:00", true},  {"2024-01-01T00:00:00.123456789123Z", true},
      {"2024-01-01T00:00:00\\u005a", false},  // an escape, even of a valid character
      {"2024-01-01t00:00:00Z", false},       {"2024-01-01T00:00:00z", false},
      {"2024-01-01T10:5:00Z", false},        {"2024-01-01T10:05:60Z", false},
      {"2023-02-29T10:00:00Z", false},       {"2024-01-01T24:00:00Z", false},
      {"2024-01-01T00:00:00+25:00", false},  {"2024-01-01T00:00:00", false},
  };
  for (const Case& c : cases) {
    std::string text = std::string(R"({"tokens":{"a":{"expires_at":")") + c.time + R"("}}})";
    std::string expected =
        c.accepted ? std::string(R"({"tokens":{"a":{"expires_at":")") + c.time + R"("}}})"
                   : "error: token registry entry field has the wrong type";
    EXPECT_EQ(parsed_text(text), expected) << c.time;
  }
}

TEST(GoRfc3339, FieldsAsWrittenAndTheShortForm) {
  auto t = parse_go_rfc3339("2024-02-29T9:05:00,5+24:00");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->year, 2024);
  EXPECT_EQ(t->month, 2);
  EXPECT_EQ(t->day, 29);
  EXPECT_EQ(t->hour, 9);
  EXPECT_EQ(t->minute, 5);
  EXPECT_EQ(t->nanosecond, 500000000u);
  EXPECT_EQ(t->offset, 24 * 3600);
  auto nanos = parse_go_rfc3339("2024-01-01T00:00:00.1234567899-01:30");
  ASSERT_TRUE(nanos);
  EXPECT_EQ(nanos->nanosecond, 123456789u);
  EXPECT_EQ(nanos->offset, -(3600 + 1800));

  EXPECT_EQ(format_registry_time("2024-03-01T10:05:00+02:00"), "2024-03-01 10:05");
  EXPECT_EQ(format_registry_time("2024-03-01T1:05:00Z"), "2024-03-01 01:05");
  EXPECT_EQ(format_registry_time("2024-03-01 10:05"), std::nullopt);
}

}  // namespace
}  // namespace quillbox::store
