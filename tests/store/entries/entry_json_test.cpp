#include "store/entries/entry_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillbox::store {
namespace {

constexpr std::string_view kDefaultText =
    R"({"data":{},"meta":{"created":"0001-01-01T00:00:00Z","updated":"0001-01-01T00:00:00Z",)"
    R"("version":0},"secret_meta":{}})";

std::string written(const Entry& entry) {
  return std::string(as_text(serialize_entry(entry).span()));
}

// The entry read by the store's reader, shown as it is written back, or the error's text.
std::string store_read(std::string_view text) {
  auto entry = parse_entry_json(text, "work/aws");
  if (!entry) return "error: " + entry.error().display();
  return written(*entry);
}

std::string edit_read(std::string_view text) {
  auto entry = deserialize_entry_for_edit(text);
  if (!entry) return "error: " + entry.error().text();
  return written(*entry);
}

// The written text of an entry with this data and default everything else.
std::string with_data(std::string_view data) {
  return R"({"data":)" + std::string(data) +
         R"(,"meta":{"created":"0001-01-01T00:00:00Z","updated":"0001-01-01T00:00:00Z",)"
         R"("version":0},"secret_meta":{}})";
}

TEST(EntryJson, DefaultEntryText) {
  EXPECT_EQ(written(Entry{}), kDefaultText);
  EXPECT_EQ(store_read("{}"), kDefaultText);
  EXPECT_EQ(edit_read("{}"), kDefaultText);
}

TEST(EntryJson, StoreReaderFieldRules) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string expected;
  } cases[] = {
      {"respelled data alone", R"({"Data":{"k":"v"}})", with_data(R"({"k":"v"})")},
      {"upper case sorts first and wins", R"({"data":{"a":1},"DATA":{"b":2}})",
       with_data(R"({"b":2})")},
      {"null path", R"({"path":null})",
       "error: invalid entry work/aws: invalid type: null, expected a string"},
      {"null classification and canary", R"({"classification":null,"canary":null})",
       std::string(kDefaultText)},
      {"null meta and secret_meta", R"({"meta":null,"secret_meta":null})",
       std::string(kDefaultText)},
      {"null data", R"({"data":null})", std::string(kDefaultText)},
      {"null tags", R"({"meta":{"tags":null}})",
       "error: invalid entry work/aws: invalid type: null, expected a sequence"},
      {"fractional version", R"({"meta":{"version":1.5}})",
       "error: invalid entry work/aws: invalid number"},
      {"classification beyond i32", R"({"classification":3000000000})",
       "error: invalid entry work/aws: invalid number"},
      {"string version", R"({"meta":{"version":"1"}})",
       R"(error: invalid entry work/aws: invalid type: string "1", expected i64)"},
      {"null version", R"({"meta":{"version":null}})",
       "error: invalid entry work/aws: invalid type: null, expected i64"},
      {"boolean auto_rotate null", R"({"secret_meta":{"auto_rotate":null}})",
       "error: invalid entry work/aws: invalid type: null, expected a boolean"},
      {"attachments null", R"({"secret_meta":{"attachments":null}})",
       "error: invalid entry work/aws: invalid type: null, expected a map"},
      {"data string", R"({"data":"x"})",
       R"(error: invalid entry work/aws: invalid type: string "x", expected a map)"},
      {"history item null", R"({"meta":{"write_history":[null]}})",
       "error: invalid entry work/aws: invalid type: null, expected struct WriteRecord"},
      {"attachment info kind", R"({"secret_meta":{"attachments":{"f":true}}})",
       "error: invalid entry work/aws: invalid type: boolean `true`, expected struct "
       "AttachmentInfo"},
      {"number entry", "5",
       "error: invalid entry work/aws: invalid type: number, expected struct Entry"},
      {"string entry", R"("s")",
       R"(error: invalid entry work/aws: invalid type: string "s", expected struct Entry)"},
      {"members are checked in name order", R"({"path":null,"classification":"x"})",
       R"(error: invalid entry work/aws: invalid type: string "x", expected i32)"},
      {"positional form", R"(["work/aws",{"k":"v"}])",
       R"({"path":"work/aws","data":{"k":"v"},"meta":{"created":"0001-01-01T00:00:00Z",)"
       R"("updated":"0001-01-01T00:00:00Z","version":0},"secret_meta":{}})"},
      {"seven items", R"(["a",{},null,null,0,false,1])",
       "error: invalid entry work/aws: invalid length 7, expected fewer elements in array"},
      {"positional metadata", R"({"meta":["c","u",3,["t"],[["ts","","set"]]]})",
       R"({"data":{},"meta":{"created":"c","updated":"u","version":3,"tags":["t"],)"
       R"("write_history":[{"timestamp":"ts","action":"set"}]},"secret_meta":{}})"},
      {"last member wins", R"({"path":"a","path":"b"})",
       R"({"path":"b","data":{},"meta":{"created":"0001-01-01T00:00:00Z",)"
       R"("updated":"0001-01-01T00:00:00Z","version":0},"secret_meta":{}})"},
      {"unknown members ignored", R"({"extra":[1,{}],"Path":"x"})", std::string(kDefaultText)},
      {"trailing letter", "{} x",
       "error: invalid entry work/aws: trailing characters at line 1 column 4"},
      {"trailing white space", "{} \t\r\n \n", std::string(kDefaultText)},
      {"syntax error", "{\n\"path\":",
       "error: invalid entry work/aws: EOF while parsing a value at line 2 column 7"},
  };
  for (const Case& c : cases) EXPECT_EQ(store_read(c.text), c.expected) << c.name;
}

TEST(EntryJson, StoreReaderNormalisesDataNumbers) {
  struct Case {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"-0", "-0.0"},
      {"[-0,1e-0,-0.5,-0e1]", "[-0.0,1e-0,-0.5,-0e1]"},
      {"0.000001", "1e-6"},
      {"-0.0000015", "-1.5e-6"},
      {"0.00001", "0.00001"},
      {"100000000000000000000", "1e20"},
      {"10000000000000000", "10000000000000000"},  // a 64-bit integer stays
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "18446744073709551616"},
      {"1.50", "1.50"},
      {"1.5", "1.5"},
      {"1e3", "1e3"},
      {"5.0", "5.0"},
      {"-0.0", "-0.0"},
      {"1e400", "1e400"},
      {R"({"b":[{"x":0.0000001}],"a":"-0"})", R"({"a":"-0","b":[{"x":1e-7}]})"},
  };
  for (const Case& c : cases) {
    std::string text = R"({"data":{"v":)" + std::string(c.in) + "}}";
    EXPECT_EQ(store_read(text), with_data(R"({"v":)" + std::string(c.out) + "}")) << c.in;
  }
  // A "-0" inside a string with escaped quotes before it is not a number.
  EXPECT_EQ(store_read(R"({"data":{"s":"a\"-0","t":"\\"},"path":"-0"})"),
            R"({"path":"-0","data":{"s":"a\"-0","t":"\\"},"meta":{"created":)"
            R"("0001-01-01T00:00:00Z","updated":"0001-01-01T00:00:00Z","version":0},)"
            R"("secret_meta":{}})");
}

TEST(EntryJson, EditReaderDiffersWhereTheEditorNeedsIt) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string expected;
  } cases[] = {
      {"duplicate record member", R"({"path":"a","path":"b"})",
       "error: duplicate field `path` at line 1 column 18"},
      {"duplicate nested member", R"({"meta":{"created":"a","created":"b"}})",
       "error: duplicate field `created` at line 1 column 32"},
      {"repeated names in data pass", R"({"data":{"x":1,"x":2}})", with_data(R"({"x":2})")},
      {"repeated unknown members pass", R"({"zz":1,"zz":2})", std::string(kDefaultText)},
      {"numbers stay as written", R"({"data":{"a":-0,"b":0.000001}})",
       with_data(R"({"a":-0,"b":0.000001})")},
      {"no respelled data", R"({"Data":{"k":"v"}})", std::string(kDefaultText)},
      {"fractional version", R"({"meta":{"version":1.5}})",
       "error: invalid type: floating point `1.5`, expected i64 at line 1 column 22"},
      {"exponent version", R"({"meta":{"version":1e3}})",
       "error: invalid type: floating point `1000.0`, expected i64 at line 1 column 22"},
      {"21-digit version", R"({"meta":{"version":100000000000000000000}})",
       "error: invalid type: floating point `1e20`, expected i64 at line 1 column 40"},
      {"u64 version", R"({"meta":{"version":18446744073709551615}})",
       "error: invalid value: integer `18446744073709551615`, expected i64 at line 1 column 39"},
      {"version beyond doubles", R"({"meta":{"version":1e400}})",
       "error: number out of range at line 1 column 24"},
      {"classification beyond i32", R"({"classification":3000000000})",
       "error: invalid value: integer `3000000000`, expected i32 at line 1 column 28"},
      {"negative classification beyond i32", R"({"classification":-3000000000})",
       "error: invalid value: integer `-3000000000`, expected i32 at line 1 column 29"},
      {"null path", R"({"path":null})",
       "error: invalid type: null, expected a string at line 1 column 12"},
      {"integer path", R"({"path":-0})",
       "error: invalid type: integer `0`, expected a string at line 1 column 10"},
      {"fraction path", R"({"path":1.5})",
       "error: invalid type: number, expected a string at line 1 column 11"},
      {"sequence path", R"({"path": [1]})",
       "error: invalid type: sequence, expected a string at line 1 column 9"},
      {"type error before a later syntax error", R"({"path":true,)",
       "error: invalid type: boolean `true`, expected a string at line 1 column 12"},
      {"seven items", R"(["a",{},null,null,0,false,1])",
       "error: invalid length 7, expected fewer elements in array at line 1 column 28"},
      {"trailing letter", "{} x", "error: trailing characters at line 1 column 4"},
      {"empty text", "", "error: EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(edit_read(c.text), c.expected) << c.name;
}

TEST(EntryJson, WriterOrderOmissionsAndEscapes) {
  Entry e;
  e.path = "work/<aws>";
  e.data.set("z", json::JsonValue("a<b>&c\u2028\x01\x7f\b\f\n\r\t\"\\é"));
  json::JsonObject object;
  object.set("b", json::JsonValue(json::JsonNumber::from_text("1.50")));
  object.set("y", json::JsonValue(true));
  e.data.set("a", json::JsonValue(std::move(object)));
  e.meta.created = "c";
  e.meta.updated = "u";
  e.meta.version = -2;
  e.meta.tags = {"t1", "t2"};
  e.meta.write_history = {{"ts", "", "set"}, {"ts2", "f", "rm"}};
  e.secret_meta.usage_hint = "h";
  e.secret_meta.auto_rotate = true;
  e.secret_meta.expires_at = "";
  e.secret_meta.attachments["file"] = AttachmentInfo{"", 12, "ab"};
  e.classification = -1;
  e.canary = true;
  std::string expected =
      R"({"path":"work/<aws>","data":{"a":{"b":1.50,"y":true},)"
      "\"z\":\"a<b>&c\u2028\\u0001\x7f\\b\\f\\n\\r\\t\\\"\\\\é\"},"
      R"("meta":{"created":"c","updated":"u","version":-2,"tags":["t1","t2"],)"
      R"("write_history":[{"timestamp":"ts","action":"set"},)"
      R"({"timestamp":"ts2","field":"f","action":"rm"}]},)"
      R"("secret_meta":{"usage_hint":"h","auto_rotate":true,"expires_at":"",)"
      R"("attachments":{"file":{"size":12,"sha256":"ab"}}},"classification":-1,"canary":true})";
  EXPECT_EQ(written(e), expected);

  auto back = parse_entry_json(written(e), "n");
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, e) << "write then read gives the entry back";
  auto edited = deserialize_entry_for_edit(written(e));
  ASSERT_TRUE(edited) << edited.error().text();
  EXPECT_EQ(*edited, e);
}

}  // namespace
}  // namespace quillbox::store
