#include "store/manifest/manifest_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/secret.hpp"

namespace quillbox::store {
namespace {

std::string text_of(const SecretBytes& bytes) { return std::string(as_text(bytes.span())); }

// A manifest text with count entries written positionally, their names padded to name_size.
std::string synthetic_manifest(std::size_t count, std::size_t name_size = 7) {
  std::string text = R"({"version":1,"generation":1,"created":"c","updated":"u","entries":{)";
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = std::to_string(i);
    name.insert(0, name_size > name.size() ? name_size - name.size() : 0, '0');
    if (i != 0) text += ',';
    text += '"' + name + R"(":["h",1,"m"])";
  }
  return text + "}}";
}

TEST(ManifestJson, WritesCompactMembersInOrder) {
  Manifest m;
  m.version = 7;
  m.generation = 3;
  m.created = "2024-05-01T10:00:00Z";
  m.updated = "2024-05-02T10:00:00.5Z";
  m.entries["work/aws"] = {"ab12", 412, "2024-05-02T10:00:00.5Z"};
  m.entries["a\"b\x01"] = {"cd34", 0, "t"};
  const std::string text = text_of(serialize_manifest_json(m));
  EXPECT_EQ(text, R"({"version":7,"generation":3,"created":"2024-05-01T10:00:00Z",)"
                  R"("updated":"2024-05-02T10:00:00.5Z","entries":{"a\"b\u0001":{"sha256":"cd34",)"
                  R"("size":0,"mtime":"t"},"work/aws":{"sha256":"ab12","size":412,)"
                  R"("mtime":"2024-05-02T10:00:00.5Z"}}})");
  auto back = parse_manifest_json(text);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, m);
}

TEST(ManifestJson, ReadsTheLenientForms) {
  struct Case {
    std::string label;
    std::string text;
    Manifest expected;
  };
  Manifest positional{0, 2, "c", "u", {{"a", {"h", 3, "m"}}}};
  Manifest later_wins{1, 1, "c", "u", {{"a", {"second", 2, "m"}}}};
  const Case cases[] = {
      {"arrays", R"([0,2,"c","u",{"a":["h",3,"m"]}])", positional},
      {"unknown members skipped",
       R"({"kind":{"x":[1]},"version":0,"generation":2,"created":"c","updated":"u",)"
       R"("entries":{"a":{"mtime":"m","size":3,"extra":null,"sha256":"h"}}} )",
       positional},
      {"name given twice",
       R"({"version":1,"generation":1,"created":"c","updated":"u",)"
       R"("entries":{"a":["first",1,"m"],"a":["second",2,"m"]}})",
       later_wins},
  };
  for (const Case& c : cases) {
    auto parsed = parse_manifest_json(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.label << ": " << parsed.error().text();
    EXPECT_EQ(*parsed, c.expected) << c.label;
  }
}

TEST(ManifestJson, RefusesWithTheReadersMessages) {
  const std::string head = R"({"version":1,"generation":1,"created":"c","updated":"u",)";
  struct Case {
    std::string label;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"duplicate member", R"({"version":1,"version":1})",
       "duplicate field `version` at line 1 column 22"},
      {"missing member", R"({"version":1})", "missing field `generation` at line 1 column 13"},
      {"not a record", R"("manifest")",
       "invalid type: string \"manifest\", expected struct Manifest at line 1 column 10"},
      {"entry map of the wrong kind", head + R"("entries":[]})",
       "invalid type: sequence, expected a bounded manifest entry map at line 1 column 66"},
      {"entry of the wrong kind", head + R"("entries":{"a":true}})",
       "invalid type: boolean `true`, expected struct ManifestEntry at line 1 column 75"},
      {"negative number", R"({"version":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 13"},
      {"fraction", R"({"version":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 14"},
      {"short array", R"([1,1,"c"])",
       "invalid length 3, expected struct Manifest with 5 elements at line 1 column 9"},
      {"trailing text", head + R"("entries":{}} x)", "trailing characters at line 1 column 71"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_manifest_json(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.label;
    EXPECT_EQ(parsed.error().text(), c.message) << c.label;
  }
}

TEST(ManifestJson, BoundsTheEntryCountAndNameBytes) {
  auto full = parse_manifest_json(synthetic_manifest(kManifestEntryLimit));
  ASSERT_TRUE(full.has_value()) << full.error().text();
  EXPECT_EQ(full->entries.size(), kManifestEntryLimit);

  auto over = parse_manifest_json(synthetic_manifest(kManifestEntryLimit + 1));
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(
      over.error().text().starts_with("manifest entry count exceeds limit at line 1 column "))
      << over.error().text();

  // Nine names of 1 MiB: past 8 MiB of names with the ninth.
  auto long_names = parse_manifest_json(synthetic_manifest(9, 1 << 20));
  ASSERT_FALSE(long_names.has_value());
  EXPECT_TRUE(long_names.error().text().starts_with("vault resource limit exceeded at line 1"))
      << long_names.error().text();
}

}  // namespace
}  // namespace quillbox::store
