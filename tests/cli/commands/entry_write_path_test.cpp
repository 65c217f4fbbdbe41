// The rules of the entry write path that need no vault: reserved paths, sensitive names, the
// length bound, the merge and the "entry.field" split. The writes themselves are tested end to
// end through `set` and `generate --store`.
#include "cli/commands/entry_write_path.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.hpp"
#include "store/entries/entry_names.hpp"
#include "json/writer.hpp"

namespace quillbox::cli {
namespace {

json::JsonValue parse(std::string_view text) {
  auto value = json::parse_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::JsonValue();
}

std::string compact(const json::JsonValue& value) {
  json::JsonWriter writer(json::JsonEscaping::kStandard);
  writer.value(value, json::MemberOrder::kAsStored);
  return writer.take();
}

TEST(ReservedConfigPath, SeparatorsAreNormalisedAndCaseMatters) {
  struct Case {
    const char* path;
    bool reserved;
  } const cases[] = {
      {"_config", true},     {"_config/x", true},  {"/_config/x", true},   {"//_config/x", true},
      {"_config//x", true},  {"_config\\x", true}, {"_config/", true},     {"\\_config", true},
      {"_configs/x", false}, {"_configx", false},  {"x/_config/y", false}, {"_Config/x", false},
      {"work/aws", false},   {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store::names_config_area(c.path), c.reserved) << c.path;
  }
}

TEST(SensitiveField, AnyFragmentAnywhereInTheLowerCasedName) {
  struct Case {
    const char* name;
    bool sensitive;
  } const cases[] = {
      {"password", true},   {"api_key", true},        {"card_pin", true},
      {"OTP", true},        {"spinner", true},        {"author", true},
      {"Passphrase", true}, {"SESSION_COOKIE", true}, {"mnemonic", true},
      {"cvc", true},        {"username", false},      {"url", false},
      {"cert_pem", false},  {"card_number", false},   {"connection_string", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detect_sensitive_field(c.name), c.sensitive) << c.name;
  }
}

TEST(FieldLengths, StringsAreBoundedByBytesOrTheOverride) {
  const std::string two_byte = "\u00e9";
  auto repeat = [](const std::string& unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  struct Case {
    const char* name;
    json::JsonValue value;
    std::optional<std::uint64_t> override_length;
    const char* error;  // empty when it passes
  } const cases[] = {
      {"exactly 4096 bytes", json::JsonValue(std::string(4096, 'a')), {}, ""},
      {"4097 bytes",
       json::JsonValue(std::string(4097, 'a')),
       {},
       "field \"note\" exceeds maximum length of 4096 characters"},
      {"2000 two-byte characters", json::JsonValue(repeat(two_byte, 2000)), {}, ""},
      {"2100 two-byte characters",
       json::JsonValue(repeat(two_byte, 2100)),
       {},
       "field \"note\" exceeds maximum length of 4096 characters"},
      {"override below the bound", json::JsonValue(repeat(two_byte, 2100)), 2100, ""},
      {"override above the bound", json::JsonValue(std::string("short")), 5000,
       "field \"note\" exceeds maximum length of 4096 characters"},
      {"nested member under its own key",
       parse("{\"issuer\":\"x\",\"secret\":\"" + std::string(5000, 'A') + "\"}"),
       {},
       "field \"secret\" exceeds maximum length of 4096 characters"},
      {"strings inside arrays are not bounded",
       parse("[\"" + std::string(5000, 'A') + "\"]"),
       {},
       ""},
      {"numbers pass", parse("12345"), 99999, ""},
  };
  for (const Case& c : cases) {
    auto checked = check_field_value_length("note", c.value, c.override_length);
    if (*c.error == '\0') {
      EXPECT_TRUE(checked.has_value()) << c.name << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value()) << c.name;
      EXPECT_EQ(checked.error(), c.error) << c.name;
    }
  }

  // The whole map: names in byte order, the override by name, the first failure.
  store::EntryData fields;
  fields.set("b", json::JsonValue(std::string(5000, 'b')));
  fields.set("a", json::JsonValue(std::string(5000, 'a')));
  FieldLengthOverrides overrides = {{"a", 10}};
  auto checked = check_field_lengths(fields, &overrides);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), "field \"b\" exceeds maximum length of 4096 characters");
  EXPECT_FALSE(check_field_lengths(fields).has_value());
}

TEST(MergeJsonValue, ObjectsMergeDeeplyEverythingElseReplaces) {
  struct Case {
    const char* name;
    const char* target;
    const char* incoming;
    const char* merged;
  } const cases[] = {
      {"totp secret keeps issuer and account",
       R"({"account_name":"me","issuer":"Example","secret":"OLD"})", R"({"secret":"NEW"})",
       R"({"account_name":"me","issuer":"Example","secret":"NEW"})"},
      {"nested objects", R"({"a":{"b":1,"c":2}})", R"({"a":{"c":3,"d":4}})",
       R"({"a":{"b":1,"c":3,"d":4}})"},
      {"arrays replace", R"([1,2,3])", R"([4])", R"([4])"},
      {"a string replaces an object", R"({"a":1})", R"("text")", R"("text")"},
      {"an object replaces a string", R"("text")", R"({"a":1})", R"({"a":1})"},
      {"null target", R"(null)", R"({"a":1})", R"({"a":1})"},
  };
  for (const Case& c : cases) {
    json::JsonValue target = parse(c.target);
    merge_json_value(target, parse(c.incoming));
    EXPECT_EQ(compact(target), c.merged) << c.name;
  }
}

TEST(EntryFieldPathSplit, LastDotDecides) {
  struct Case {
    const char* path;
    const char* entry;
    const char* field;
    bool field_mode;
  } const cases[] = {
      {"github", "github", "password", false},
      {"github.password", "github", "password", true},
      {"work/aws.prod.key", "work/aws.prod", "key", true},
      {"github.", "github", "password", false},
      {".env", ".env", "password", false},
      {"a.b.", "a.b", "password", false},
      {"site.url", "site", "url", true},
  };
  for (const Case& c : cases) {
    EntryFieldPath split = split_entry_field_path(c.path);
    EXPECT_EQ(split.entry, c.entry) << c.path;
    EXPECT_EQ(split.field, c.field) << c.path;
    EXPECT_EQ(split.field_mode, c.field_mode) << c.path;
  }
}

}  // namespace
}  // namespace quillbox::cli
