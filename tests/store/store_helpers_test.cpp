#include "store/store_helpers.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace quillbox::store {
namespace {

TEST(StoreHelpers, CharacterTests) {
  struct Case {
    std::string text;
    bool outside_digits_upper;
    bool non_base32;
    bool outside_base64url;
  } cases[] = {
      {"", false, false, false},      {"ABCXYZ234567", false, false, false},
      {"ABC8", false, true, false},   {"0ABC", false, true, false},
      {"ABc", true, false, false},    {"ÄBC", true, false, true},
      {"a-b_c7", true, false, false}, {std::string(32, 'a') + ".", true, false, true},
      {"a+b/c=", true, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(any_outside_digits_upper(c.text), c.outside_digits_upper) << c.text;
    EXPECT_EQ(any_non_base32_digit(c.text), c.non_base32) << c.text;
    EXPECT_EQ(any_outside_base64url(c.text), c.outside_base64url) << c.text;
  }
}

TEST(StoreHelpers, Base64UrlSegments) {
  struct Case {
    std::vector<std::string_view> segments;
    bool expected;
  } cases[] = {
      {{}, true},
      {{"eyJ", "abc", "x-_9"}, true},
      {{"eyJ", "", "x"}, false},
      {{"eyJ", "a+b", "x"}, false},
      {{"a/b"}, false},
      {{"a=", "b"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(all_base64url_segments(c.segments), c.expected) << c.segments.size();
  }
}

TEST(StoreHelpers, RootOrParentComponent) {
  struct Case {
    std::string_view path;
    bool expected;
  } cases[] = {
      {"..", true},        {"/etc", true},   {"a/../b", true}, {"a/..", true},
      {"./a", false},      {"a/./b", false}, {"a//b", false},  {"..a/b", false},
      {"a\\..\\b", false}, {"", false},      {"a/b..", false}, {"...", false},
  };
  for (const Case& c : cases) EXPECT_EQ(any_root_or_parent_component(c.path), c.expected) << c.path;
}

TEST(StoreHelpers, MemberWriters) {
  json::JsonWriter first;
  first.begin_object();
  serialize_entry_classification(first, -1);
  first.end_object();
  EXPECT_EQ(first.take(), R"({"classification":-1})");

  json::JsonWriter later;
  later.begin_object();
  later.key("v");
  later.integer(1);
  serialize_entry_classification(later, INT32_MIN);
  Bytes salt(16, 0xff);
  serialize_search_index_salt(later, salt);
  later.end_object();
  EXPECT_EQ(later.take(), R"({"v":1,"classification":-2147483648,"s":"/////////////////////w=="})");
}

}  // namespace
}  // namespace quillbox::store
