#include "core/secret_ref.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillbox::core {
namespace {

TEST(SecretRef, ParsesConfigReferences) {
  struct Case {
    std::string_view text;
    std::optional<ConfigReference> reference;
    std::optional<ConfigRefError> error;
  } cases[] = {
      {"quillbox://_config/mcp/perplexity#api_key",
       ConfigReference{"_config/mcp/perplexity", "api_key"},
       {}},
      {"quillbox://_config/a#x y\t", ConfigReference{"_config/a", "x y\t"}, {}},
      {"QUILLBOX://_config/a#b", {}, ConfigRefError::not_reference()},
      {"config/a#b", {}, ConfigRefError::not_reference()},
      {"quillbox://_config/a", {}, ConfigRefError::no_field()},
      {"quillbox://_config/a#", {}, ConfigRefError::no_field()},
      {"quillbox://_config/a#x#y", {}, ConfigRefError::no_field()},
      {"quillbox://_config/a#x/y", {}, ConfigRefError::no_field()},
      // The field is checked before the path.
      {"quillbox://nowhere#", {}, ConfigRefError::no_field()},
      {"quillbox://config/a#b", {}, ConfigRefError::invalid_path("config/a")},
      {"quillbox://_config/#b", {}, ConfigRefError::invalid_path("_config/")},
      {"quillbox://_config//a#b", {}, ConfigRefError::invalid_path("_config//a")},
      {"quillbox://_config/a/#b", {}, ConfigRefError::invalid_path("_config/a/")},
      {"quillbox://_config/../a#b", {}, ConfigRefError::invalid_path("_config/../a")},
      {"quillbox://_config/./a#b", {}, ConfigRefError::invalid_path("_config/./a")},
      {"quillbox://_config/a\tb#c", {}, ConfigRefError::invalid_path("_config/a\tb")},
      {"quillbox://#b", {}, ConfigRefError::invalid_path("")},
  };
  for (const Case& c : cases) {
    auto parsed = parse_secret_ref(c.text);
    if (c.reference) {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
      EXPECT_EQ(*parsed, *c.reference) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), *c.error) << c.text << ": " << parsed.error().message();
    }
  }
  EXPECT_EQ(parse_secret_ref("quillbox://#b").error().message(), "invalid config reference path: ");
}

TEST(SecretRef, FormatsWhatItParses) {
  std::string text = format_entry_secret_ref("_config/git/remote", "password");
  EXPECT_EQ(text, "quillbox://_config/git/remote#password");
  auto parsed = parse_secret_ref(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, (ConfigReference{"_config/git/remote", "password"}));
}

TEST(SecretRef, SplitsValueHandles) {
  struct Case {
    std::string_view text;
    std::optional<ValueHandle> handle;
  } cases[] = {
      {"op://work/aws/password", ValueHandle{"work/aws", "password"}},
      {"op://work", ValueHandle{"work", std::nullopt}},
      {"op://work/", ValueHandle{"work/", std::nullopt}},
      {"op://a//b", ValueHandle{"a/", "b"}},
      {"op://", std::nullopt},
      {"op:///work", std::nullopt},
      {"OP://work/x", std::nullopt},
      {"work/x", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_op_secret_ref(c.text), c.handle) << c.text;
  }
}

}  // namespace
}  // namespace quillbox::core
