#include "store/manifest/manifest_splice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/secret.hpp"

namespace quillbox::store {
namespace {

constexpr std::string_view kUpdated = "2024-06-01T08:00:00Z";

std::string text_of(const SecretBytes& bytes) { return std::string(as_text(bytes.span())); }

Manifest stored_manifest() {
  Manifest m;
  m.version = 1;
  m.generation = 41;
  m.created = "2024-05-01T10:00:00Z";
  m.updated = "2024-05-02T10:00:00Z";
  m.entries["b/mail"] = {std::string(64, 'b'), 300, "2024-05-01T11:00:00Z"};
  m.entries["d/db"] = {std::string(64, 'd'), 0, "2024-05-01T12:00:00Z"};
  m.entries["f\xc3\xa9/caf\xc3\xa9"] = {std::string(64, 'f'), 5, "2024-05-01T13:00:00Z"};
  // The scan reads a string eight or sixteen bytes at a time: text past those widths.
  m.entries["g/long-service-na\xc3\xafve-name"] = {std::string(64, 'a'), 7, "2024-05-01T14:00:00Z"};
  m.entries["h/a-name-past-sixteen-bytes-caf\xc3\xa9"] = {std::string(64, 'c'), 9,
                                                          "2024-05-01T15:00:00Z"};
  return m;
}

// What reading the text whole, applying the edits and writing it back gives.
std::string written_whole(const Manifest& stored, const ManifestEdits& edits) {
  Manifest m = stored;
  for (const auto& [name, entry] : edits) {
    if (entry) {
      m.entries.insert_or_assign(name, *entry);
    } else {
      m.entries.erase(name);
    }
  }
  ++m.generation;
  m.updated = std::string(kUpdated);
  return text_of(serialize_manifest_json(m));
}

ManifestEntry record(char digit, std::uint64_t size) {
  return {std::string(64, digit), size, "2024-06-01T08:00:00Z"};
}

TEST(ManifestSplice, GivesWhatAWholeRewriteGives) {
  Manifest empty = stored_manifest();
  empty.entries.clear();
  struct Case {
    const char* label;
    const Manifest* stored;
    ManifestEdits edits;
  };
  const Manifest full = stored_manifest();
  const std::vector<Case> cases = {
      {"replace the middle", &full, {{"d/db", record('1', 9)}}},
      {"add before all", &full, {{"a", record('2', 1)}}},
      {"add between", &full, {{"c/x", record('3', 2)}}},
      {"add after all, a name to escape", &full, {{"z\"q\x01", record('4', 3)}}},
      {"remove one", &full, {{"b/mail", std::nullopt}}},
      {"remove a name not there", &full, {{"c", std::nullopt}}},
      {"remove all",
       &full,
       {{"b/mail", std::nullopt},
        {"d/db", std::nullopt},
        {"f\xc3\xa9/caf\xc3\xa9", std::nullopt},
        {"g/long-service-na\xc3\xafve-name", std::nullopt}}},
      {"several at once",
       &full,
       {{"a", record('5', 1)},
        {"b/mail", std::nullopt},
        {"d/db", record('6', 2)},
        {"e", record('7', 3)},
        {"zz", record('8', 4)}}},
      {"no edits", &full, {}},
      {"into an empty map", &empty, {{"m", record('9', 7)}, {"n", std::nullopt}}},
  };
  for (const Case& c : cases) {
    std::string text = text_of(serialize_manifest_json(*c.stored));
    auto spliced = splice_manifest_json(text, c.edits, kUpdated);
    ASSERT_TRUE(spliced.has_value()) << c.label;
    std::string expected = written_whole(*c.stored, c.edits);
    EXPECT_EQ(text_of(spliced->text), expected) << c.label;
    auto back = parse_manifest_json(text_of(spliced->text));
    ASSERT_TRUE(back.has_value()) << c.label;
    EXPECT_EQ(spliced->entries, back->entries.size()) << c.label;
  }
}

// Anything but the writer's own form is left to the full reader, which keeps its own messages
// and its reading of duplicates, arrays and unknown members.
TEST(ManifestSplice, TakesOnlyTheWritersOwnForm) {
  const std::string head = R"({"version":1,"generation":2,"created":"c","updated":"u","entries":)";
  const std::string rec = R"({"sha256":"aa","size":1,"mtime":"m"})";
  struct Case {
    const char* label;
    std::string text;
  };
  const Case cases[] = {
      {"white space", R"({ "version":1,"generation":2,"created":"c","updated":"u","entries":{}})"},
      {"members out of order",
       R"({"generation":2,"version":1,"created":"c","updated":"u","entries":{}})"},
      {"version 0", R"({"version":0,"generation":2,"created":"c","updated":"u","entries":{}})"},
      {"a leading zero",
       R"({"version":01,"generation":2,"created":"c","updated":"u","entries":{}})"},
      {"a number past 64 bits",
       R"({"version":1,"generation":18446744073709551616,"created":"c","updated":"u","entries":{}})"},
      {"an escaped name", head + R"({"a\u0026b":)" + rec + "}}"},
      {"an escape in a record", head + R"({"a":{"sha256":"a\/a","size":1,"mtime":"m"}}})"},
      {"a record as an array", head + R"({"a":["aa",1,"m"]}})"},
      {"an unknown member", head + R"({"a":{"sha256":"aa","size":1,"mtime":"m","x":1}}})"},
      {"a name twice", head + R"({"a":)" + rec + R"(,"a":)" + rec + "}}"},
      {"names out of order", head + R"({"b":)" + rec + R"(,"a":)" + rec + "}}"},
      {"invalid UTF-8", head + "{\"a\xff\":" + rec + "}}"},
      {"a control byte", head + "{\"a\x01\":" + rec + "}}"},
      {"an escape past eight bytes", head + R"({"abcdefghij\"k":)" + rec + "}}"},
      {"a control byte past eight bytes", head + "{\"abcdefghij\x1fk\":" + rec + "}}"},
      {"invalid UTF-8 past eight bytes", head + "{\"abcdefghij\xc3k\":" + rec + "}}"},
      {"an escape past sixteen bytes", head + R"({"abcdefghijklmnopqrs\"t":)" + rec + "}}"},
      {"a control byte past sixteen bytes", head + "{\"abcdefghijklmnopqrs\x1ft\":" + rec + "}}"},
      {"invalid UTF-8 past sixteen bytes", head + "{\"abcdefghijklmnopqrs\xc3t\":" + rec + "}}"},
      {"a string running to the end", head + "{\"abcdefghijklmnopqrstuvwxyz"},
      {"entries null", head + "null}"},
      {"text after the end", head + "{}}\n"},
      {"cut short", head + R"({"a":)" + rec},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(splice_manifest_json(c.text, {{"a", record('1', 1)}}, kUpdated).has_value())
        << c.label;
  }
}

}  // namespace
}  // namespace quillbox::store
