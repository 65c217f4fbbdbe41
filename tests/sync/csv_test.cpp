#include "sync/csv.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillbox::sync {
namespace {

using Records = std::vector<std::vector<std::string>>;

Result<Records, std::string> read_all(std::string_view input) {
  GoCsvReader reader(input);
  CsvRecord record;
  Records records;
  while (true) {
    auto read = reader.read(record);
    if (!read) return unexpected(read.error().text());
    if (!*read) return records;
    std::vector<std::string> cells;
    for (std::size_t i = 0; i < record.size(); ++i) cells.emplace_back(record[i]);
    records.push_back(std::move(cells));
  }
}

TEST(GoCsvReader, ReadsRecordsAsGoDoes) {
  struct Case {
    std::string_view name;
    std::string_view input;
    Records records;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"blank lines", "\n\r\n\n", {}},
      {"simple", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"no final line feed", "a,b", {{"a", "b"}}},
      {"final CR dropped", "a,b\r", {{"a", "b"}}},
      {"CR LF", "a,b\r\nc\r\n", {{"a", "b"}, {"c"}}},
      {"lone CR is data", "a\rb,c\n", {{"a\rb", "c"}}},
      {"empty fields", ",,\n", {{"", "", ""}}},
      {"quoted", "\"a,b\",\"c\"\"d\"\n", {{"a,b", "c\"d"}}},
      {"quoted multi-line", "\"a\r\nb\",c\nd\n", {{"a\nb", "c"}, {"d"}}},
      {"quoted empty", "\"\"\n", {{""}}},
      {"ragged", "a\nb,c,d\n", {{"a"}, {"b", "c", "d"}}},
  };
  for (const Case& c : cases) {
    auto records = read_all(c.input);
    ASSERT_TRUE(records.has_value()) << c.name << ": " << records.error();
    EXPECT_EQ(*records, c.records) << c.name;
  }
}

TEST(GoCsvReader, ErrorTexts) {
  struct Case {
    std::string_view input;
    std::string_view error;
  };
  const Case cases[] = {
      {"a,b\"c", R"(parse error on line 1, column 4: bare " in non-quoted-field)"},
      {"x\n\"ab", R"(parse error on line 2, column 4: extraneous or missing " in quoted-field)"},
      {"\"a\nb\"x",
       R"(record on line 1; parse error on line 2, column 2: extraneous or missing " in quoted-field)"},
      {" a, \"b\"\n", R"(parse error on line 1, column 5: bare " in non-quoted-field)"},
      {"ok\n\n\"a\"b\n",
       R"(parse error on line 3, column 3: extraneous or missing " in quoted-field)"},
      {"\"a\n\n",
       R"(record on line 1; parse error on line 2, column 2: extraneous or missing " in quoted-field)"},
  };
  for (const Case& c : cases) {
    auto records = read_all(c.input);
    ASSERT_FALSE(records.has_value()) << c.input;
    EXPECT_EQ(records.error(), c.error) << c.input;
  }
}

TEST(GoCsvWriter, QuotesAsGoDoes) {
  struct Case {
    std::vector<std::string_view> cells;
    std::string_view line;
  };
  const Case cases[] = {
      {{"a", "b"}, "a,b\n"},
      {{"", ""}, ",\n"},
      {{"a,b", "say \"hi\""}, "\"a,b\",\"say \"\"hi\"\"\"\n"},
      {{"two\nlines", "cr\r"}, "\"two\nlines\",\"cr\r\"\n"},
      // A value's own CRLF (a stored secret may hold one) survives the reader's line-end rule.
      {{"crlf\r\nin", "a\r\r\nb"}, "\"crlf\r\r\nin\",\"a\r\r\r\nb\"\n"},
      {{" lead", "\u00a0nbsp", "trail "}, "\" lead\",\"\u00a0nbsp\",trail \n"},
      {{"\\.", "\\.x"}, "\"\\.\",\\.x\n"},
  };
  for (const Case& c : cases) {
    SecretString out;
    write_go_csv_record(out, c.cells);
    EXPECT_EQ(out.view(), c.line) << c.line;
    auto back = read_all(out.view());
    ASSERT_TRUE(back.has_value()) << c.line;
    ASSERT_EQ(back->size(), 1u) << c.line;
    EXPECT_EQ(back->front(), std::vector<std::string>(c.cells.begin(), c.cells.end())) << c.line;
  }
}

}  // namespace
}  // namespace quillbox::sync
