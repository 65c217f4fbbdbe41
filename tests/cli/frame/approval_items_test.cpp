#include "cli/frame/approval_items.hpp"

#include <gtest/gtest.h>

#include "testing/testing.hpp"
#include "yaml/value_reader.hpp"

namespace quillbox::cli {
namespace {

std::string text_of(const std::optional<Bytes>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "(none)";
}

TEST(FileItemSource, ServesTheFirstItemOfANameAndNothingElse) {
  test::TempDir dir;
  test::write_file(dir / "a", "first");
  test::write_file(dir / "b", "second");
  FileItemSource source({{"token", (dir / "a").string()},
                         {"token", (dir / "b").string()},
                         {"gone", (dir / "missing").string()}});
  EXPECT_EQ(text_of(source.item_bytes("token")), "first");
  EXPECT_EQ(text_of(source.item_bytes("gone")), "(none)");
  EXPECT_EQ(text_of(source.item_bytes("Token")), "(none)");
  EXPECT_EQ(text_of(source.entry_bytes("token")), "(none)");
  EXPECT_EQ(source.entry_names(), (std::vector<std::string>{"token", "token", "gone"}));
}

TEST(AgentProfileFields, KeysMustBeTexts) {
  auto profile = yaml::read_yaml_value("tier: safe\napprovalMode: prompt\n");
  ASSERT_TRUE(profile.has_value());
  auto fields = agent_profile_fields(*profile);
  ASSERT_TRUE(fields.has_value());
  ASSERT_EQ(fields->size(), 2u);
  EXPECT_EQ((*fields)[0].first, "tier");
  EXPECT_EQ((*fields)[1].first, "approvalMode");

  auto numeric = yaml::read_yaml_value("tier: safe\n1: x\n");
  ASSERT_TRUE(numeric.has_value());
  auto refused = agent_profile_fields(*numeric);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "agent profile field name must be a string");
}

}  // namespace
}  // namespace quillbox::cli
