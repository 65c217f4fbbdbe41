// The options of a record's member set: a short array form and refused unknown members.
#include <gtest/gtest.h>

#include "json/record_reader.hpp"

namespace quillbox::json {
namespace {

constexpr RecordFields<3> kShortArray{{"a", "b", "c"}, {false, true, true}, 1};
constexpr RecordFields<2> kClosed{{"a", "b"}, {}, 2, true};
constexpr RecordFields<3> kClosedThree{{"a", "b", "c"}, {true, true, true}, 3, true};

template <std::size_t N>
std::string read(std::string_view text, const RecordFields<N>& fields) {
  JsonReader r(text);
  std::string seen;
  auto done = read_record(r, "struct R", fields, [&](JsonReader& v, std::size_t i) {
    seen += std::to_string(i);
    return v.skip_value();
  });
  if (!done) return "error: " + done.error().text();
  return seen;
}

TEST(RecordFields, ShortArraysAndClosedMemberSets) {
  struct Case {
    const char* name;
    std::string result;
    const char* expected;
  };
  const Case cases[] = {
      {"array down to min_values", read("[1]", kShortArray), "0"},
      {"full array", read("[1,2,3]", kShortArray), "012"},
      {"array below min_values", read("[]", kShortArray),
       "error: invalid length 0, expected struct R with 3 elements at line 1 column 2"},
      {"array too long", read("[1,2,3,4]", kShortArray),
       "error: invalid length 4, expected fewer elements in array at line 1 column 9"},
      {"unknown skipped by default", read(R"({"x":1,"a":2})", kShortArray), "0"},
      {"unknown refused", read(R"({"a":1,"x":2})", kClosed),
       "error: unknown field `x`, expected `a` or `b` at line 1 column 10"},
      {"unknown refused among three", read(R"({"y":1})", kClosedThree),
       "error: unknown field `y`, expected one of `a`, `b`, `c` at line 1 column 4"},
      {"closed set, all given", read(R"({"b":1,"a":2})", kClosed), "10"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
}

}  // namespace
}  // namespace quillbox::json
