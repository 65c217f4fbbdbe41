#include "store/entries/entry_limits.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillbox::store {
namespace {

std::string repeat(std::string_view piece, std::size_t times, std::string_view separator = "") {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) {
    if (i != 0) out += separator;
    out += piece;
  }
  return out;
}

std::string zeros_array(std::size_t items) { return "[" + repeat("0", items, ",") + "]"; }

std::string object_with_members(std::size_t members, std::string_view value = "0") {
  std::string out = "{";
  for (std::size_t i = 0; i < members; ++i) {
    if (i != 0) out += ",";
    out += "\"k" + std::to_string(i) + "\":" + std::string(value);
  }
  return out + "}";
}

std::string nested_arrays(std::size_t depth, std::string_view inner) {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// 64 arrays holding `values - 65` zeros in all, so the document has exactly `values` values.
std::string document_with_values(std::size_t values) {
  std::size_t zeros = values - 65;
  std::string out = "[";
  for (int i = 0; i < 64; ++i) {
    std::size_t here = std::min<std::size_t>(zeros, 1024);
    zeros -= here;
    if (i != 0) out += ",";
    out += zeros_array(here);
  }
  return out + "]";
}

std::string outcome(const Result<std::uint64_t, StoreError>& r) {
  return r ? "ok" : r.error().display();
}
std::string outcome(const Result<void, StoreError>& r) { return r ? "ok" : r.error().display(); }

constexpr std::string_view kLimit = "vault resource limit exceeded";

TEST(BoundedJson, CountModeBoundaries) {
  struct Case {
    std::string name;
    std::string text;
    std::string_view expected;
  } cases[] = {
      {"1024 items", zeros_array(1024), "ok"},
      {"1025 items", zeros_array(1025), kLimit},
      {"4096 names", object_with_members(4096), "ok"},
      {"4097 names", object_with_members(4097), kLimit},
      {"4096 names across objects",
       "[" + object_with_members(4000) + "," + object_with_members(96) + "]", "ok"},
      {"4097 names across objects",
       "[" + object_with_members(4000) + "," + object_with_members(97) + "]", kLimit},
      {"65536 values", document_with_values(65536), "ok"},
      {"65537 values", document_with_values(65537), kLimit},
      {"string of 1 MiB", "\"" + std::string(1048576, 'x') + "\"", "ok"},
      {"string of 1 MiB + 1", "\"" + std::string(1048577, 'x') + "\"", kLimit},
      {"escapes count once unescaped", "\"" + repeat("\\n", 1048576) + "\"", "ok"},
      {"name of 1 MiB + 1", "{\"" + std::string(1048577, 'k') + "\":0}", kLimit},
      {"scalar at depth 34", nested_arrays(34, "7"), "ok"},
      {"value at depth 35", nested_arrays(35, "7"), kLimit},
      {"fraction at depth 34", nested_arrays(34, "1.5"), kLimit},
      {"fraction at depth 33", nested_arrays(33, "1.5"), "ok"},
      {"limit beats a later syntax error", zeros_array(1025) + "x", kLimit},
      {"trailing letter", "{} x", "invalid entry label: trailing characters at line 1 column 4"},
      {"trailing white space", "{} \n\t\r\n", "ok"},
      {"syntax error", "[1,]", "invalid entry label: trailing comma at line 1 column 4"},
  };
  for (const Case& c : cases) {
    JsonChargeLimits limits;
    EXPECT_EQ(outcome(parse_bounded_json(c.text, "label", limits)), c.expected) << c.name;
    EXPECT_EQ(limits.exceeded, c.expected == kLimit) << c.name;
  }
}

TEST(BoundedJson, ChargesAndBudgets) {
  struct Case {
    std::string_view text;
    std::uint64_t charge;
  } cases[] = {
      {"null", 256},
      {"12345678901234567890", 256},  // fits u64: an ordinary value
      {"-1", 256},
      {"1.5", 256 + 424 + 256 + 6 * 3},  // as an object holding the text
      {"18446744073709551616", 256 + 424 + 256 + 6 * 20},
      {R"({"ab":"xyz"})", 256 + (256 + 12) + (256 + 18)},
      {R"(["\u00e9"])", 256 + 256 + 12},
  };
  for (const Case& c : cases) {
    JsonChargeLimits count;
    auto charged = parse_bounded_json(c.text, "x", count);
    ASSERT_TRUE(charged) << c.text;
    EXPECT_EQ(*charged, c.charge) << c.text;

    JsonChargeLimits exact{.byte_budget = c.charge};
    EXPECT_EQ(outcome(parse_bounded_json(c.text, "x", exact)), "ok") << c.text << " at its budget";
    JsonChargeLimits short_by_one{.byte_budget = c.charge - 1};
    EXPECT_EQ(outcome(parse_bounded_json(c.text, "x", short_by_one)), kLimit) << c.text;
    EXPECT_TRUE(short_by_one.exceeded);
  }

  JsonChargeLimits budget{.byte_budget = 8388608};
  EXPECT_EQ(outcome(parse_bounded_json(zeros_array(2000), "x", budget)), "ok")
      << "budget mode does not count items";
  JsonChargeLimits deep_budget{.byte_budget = 8388608};
  EXPECT_EQ(outcome(parse_bounded_json(nested_arrays(35, "0"), "x", deep_budget)), kLimit)
      << "the depth limit holds in every mode";
}

std::string entry_text(std::string_view data) { return R"({"data":)" + std::string(data) + "}"; }

constexpr std::string_view kStructure = "entry value exceeds the supported structure limits: ";

TEST(EntryLimits, StructureOfDataOnRead) {
  std::string codes_1024 = repeat("code", 1024, R"(\n \n\t\n)");
  std::string codes_1025 = repeat("code", 1025, R"(\n)");
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"two data members", R"({"data":{},"Data":{}})",
       std::string(kStructure) + "duplicate data fields"},
      {"null data", entry_text("null"), "ok"},
      {"no data", R"({"path":"p"})", "ok"},
      {"string data", entry_text(R"("x")"),
       std::string(kStructure) + "entry data must be an object"},
      {"integer data", entry_text("5"), std::string(kStructure) + "entry data must be an object"},
      {"boolean data", entry_text("true"),
       std::string(kStructure) + "entry data must be an object"},
      {"array data", entry_text("[]"), std::string(kStructure) + "entry data must be an object"},
      {"fraction data is one field", entry_text("1.5"), "ok"},
      {"array entry is not walked", "[\"p\"," + object_with_members(1025) + "]", "ok"},
      {"1024 top-level fields", entry_text(object_with_members(1024)), "ok"},
      {"1025 top-level fields", entry_text(object_with_members(1025)),
       std::string(kStructure) + "too many top-level fields"},
      {"1024 nested fields",
       entry_text(R"({"a":)" + object_with_members(1000) + R"(,"b":)" + object_with_members(24) +
                  "}"),
       "ok"},
      {"1025 nested fields",
       entry_text(R"({"a":)" + object_with_members(1000) + R"(,"b":)" + object_with_members(25) +
                  "}"),
       std::string(kStructure) + "too many fields"},
      {"exact numbers count as fields",
       entry_text(R"({"a":)" + object_with_members(1024) + R"(,"b":[1.5]})"),
       std::string(kStructure) + "too many fields"},
      {"depth 32 in data", entry_text(R"({"a":)" + nested_arrays(31, "7") + "}"), "ok"},
      {"depth 33 in data", entry_text(R"({"a":)" + nested_arrays(32, "7") + "}"),
       std::string(kStructure) + "maximum nesting depth exceeded"},
      {"1024 backup codes", entry_text(R"({"backup_codes":")" + codes_1024 + "\"}"), "ok"},
      {"1025 backup codes", entry_text(R"({"backup_codes":")" + codes_1025 + "\"}"),
       std::string(kStructure) + "legacy backup codes exceed array limit"},
      {"codes under another name", entry_text(R"({"codes":")" + codes_1025 + "\"}"), "ok"},
      {"first violation in document order",
       entry_text(R"({"a":)" + nested_arrays(32, "7") + "," + object_with_members(1025).substr(1)),
       std::string(kStructure) + "maximum nesting depth exceeded"},
      {"first violation, the other way round",
       entry_text(object_with_members(1025).substr(0, object_with_members(1025).size() - 1) +
                  R"(,"z":)" + nested_arrays(32, "7") + "}"),
       std::string(kStructure) + "too many top-level fields"},
      {"syntax error", R"({"data":{} x)",
       "invalid entry e: expected `,` or `}` at line 1 column 12"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(validate_entry_data(c.text, "e", nullptr)), c.expected) << c.name;
  }
}

TEST(EntryLimits, TextSizeBoundary) {
  // Sixteen 1 MiB strings less a little, padded with white space to the exact size.
  std::string text = "{\"data\":{";
  for (int i = 0; i < 16; ++i) {
    if (i != 0) text += ",";
    text += "\"f" + std::to_string(i) + "\":\"" + std::string(1048000, 'x') + "\"";
  }
  text += "}}";
  ASSERT_LT(text.size(), kMaxEntryTextBytes);
  text.resize(kMaxEntryTextBytes, ' ');
  EXPECT_EQ(outcome(validate_entry_data(text, "e", nullptr)), "ok");
  text.push_back(' ');
  EXPECT_EQ(outcome(validate_entry_data(text, "e", nullptr)), kLimit);
}

TEST(EntryLimits, SharedBudgetStaysExhausted) {
  SharedReadBudget budget;
  ASSERT_TRUE(budget.reserve_total(kSharedReadBudgetCap - 3000));
  std::string small = entry_text(R"({"a":"b"})");
  EXPECT_EQ(outcome(validate_entry_data(small, "e", &budget)), "ok");
  std::string larger = entry_text(R"({"a":")" + std::string(200, 'x') + "\"}");
  EXPECT_EQ(outcome(validate_entry_data(larger, "e", &budget)), kLimit);
  EXPECT_EQ(outcome(validate_entry_data(small, "e", &budget)), kLimit) << "exhausted for good";

  SharedReadBudget codes_budget;
  ASSERT_TRUE(codes_budget.reserve_total(kSharedReadBudgetCap - 2500));
  std::string codes = entry_text(R"({"backup_codes":")" + repeat("c", 3, R"(\n)") + "\"}");
  // The text's charge (1406) fits; the codes' extra charge (6*5 + 256*3 + 1024) then does not.
  EXPECT_EQ(outcome(validate_entry_data(codes, "e", &codes_budget)), kLimit);
}

TEST(EntryLimits, EntryAboutToBeWritten) {
  auto data_with = [](std::string name, json::JsonValue value) {
    Entry e;
    e.data.set(std::move(name), std::move(value));
    return e;
  };
  auto nested = [](std::size_t depth) {
    json::JsonValue v(json::JsonNumber::from_int(7));
    for (std::size_t i = 0; i < depth; ++i) v = json::JsonValue(json::JsonArray{std::move(v)});
    return v;
  };
  auto members = [](std::size_t count) {
    json::JsonObject object;
    for (std::size_t i = 0; i < count; ++i) {
      object.append_unchecked("k" + std::to_string(i), json::JsonValue(nullptr));
    }
    return json::JsonValue(std::move(object));
  };
  Entry too_many_fields;
  for (int i = 0; i < 1025; ++i)
    too_many_fields.data.set("f" + std::to_string(i), json::JsonValue());
  Entry nested_fields;
  nested_fields.data.set("a", members(1000));
  nested_fields.data.set("b", members(25));

  struct Case {
    std::string name;
    Entry entry;
    std::string expected;
  } cases[] = {
      {"empty", Entry{}, "ok"},
      {"1025 top-level fields", too_many_fields,
       std::string(kStructure) + "too many top-level fields"},
      {"depth 32", data_with("a", nested(31)), "ok"},
      {"depth 33", data_with("a", nested(32)),
       std::string(kStructure) + "maximum nesting depth exceeded"},
      {"string of 1 MiB", data_with("a", json::JsonValue(std::string(1048576, 'x'))), "ok"},
      {"string of 1 MiB + 1", data_with("a", json::JsonValue(std::string(1048577, 'x'))),
       std::string(kStructure) + "string value too large"},
      {"1025 items", data_with("a", json::JsonValue(json::JsonArray(1025))),
       std::string(kStructure) + "array has too many items"},
      {"1025 nested members", nested_fields, std::string(kStructure) + "too many fields"},
      {"name of 1 MiB + 1", data_with(std::string(1048577, 'n'), json::JsonValue()),
       std::string(kStructure) + "field name too large"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(check_entry_data_limits(c.entry)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quillbox::store
