#include "json/go_field_match.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string_view>

namespace quillbox::json {
namespace {

TEST(GoFieldMatch, ExactNameFirstThenGoFolding) {
  constexpr std::array<std::string_view, 3> kFields{"token", "public_key", "Token"};
  struct Case {
    const char* key;
    std::optional<std::size_t> index;
  };
  const Case cases[] = {
      {"token", 0},
      {"Token", 2},  // an exact match wins over an earlier folded one
      {"TOKEN", 0},
      {"to\u212Aen", 0},  // Kelvin sign
      {"PUBLIC_KEY", 1},
      {"public_\u212Aey", 1},
      {"tok\u00E9n", std::nullopt},  // any other non-ASCII letter
      {"toke", std::nullopt},
      {"tokens", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(go_json_field_index(c.key, kFields), c.index) << c.key;
  }
  EXPECT_TRUE(go_json_key_folds_to("\u017Fecret", "secret")) << "long s";
  EXPECT_FALSE(go_json_key_folds_to("\xff", "x")) << "broken UTF-8";
}

}  // namespace
}  // namespace quillbox::json
