#include "core/field_kind.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/config_ref_error.hpp"
#include "core/policy_action.hpp"
#include "json/reader.hpp"

namespace quillbox::core {
namespace {

TEST(FieldKind, ClassifiesValues) {
  struct Case {
    std::string_view json;
    bool attachment;
    FieldKind expected;
  } cases[] = {
      {R"("plain")", false, FieldKind::kText},
      {R"("plain")", true, FieldKind::kAttachment},
      {R"({"type":"totp","secret":"JBSW"})", false, FieldKind::kTotp},
      {R"({"type":"hotp","secret":"JBSW"})", false, FieldKind::kOther},
      {R"({"type":"TOTP","secret":"JBSW"})", false, FieldKind::kOther},
      {R"({"secret":"JBSW"})", false, FieldKind::kTotp},
      {R"({"type":7,"secret":"JBSW"})", false, FieldKind::kTotp},
      {R"({"type":"totp","secret":""})", false, FieldKind::kOther},
      {R"({"type":"totp","secret":5})", false, FieldKind::kOther},
      {R"({"type":"totp"})", false, FieldKind::kOther},
      {R"({"type":"totp","secret":"JBSW"})", true, FieldKind::kAttachment},
      {"12", false, FieldKind::kOther},
      {"true", false, FieldKind::kOther},
      {"null", false, FieldKind::kOther},
      {R"(["a"])", false, FieldKind::kOther},
  };
  for (const Case& c : cases) {
    auto value = json::parse_json(c.json);
    ASSERT_TRUE(value) << c.json;
    EXPECT_EQ(classify_field_kind(*value, c.attachment), c.expected)
        << c.json << (c.attachment ? " (attachment)" : "");
  }
}

TEST(PolicyAction, KeepsUnknownWordsAsWritten) {
  struct Case {
    std::string_view text;
    PolicyActionKind kind;
  } cases[] = {
      {"allow", PolicyActionKind::kAllow},
      {"deny", PolicyActionKind::kDeny},
      {"prompt", PolicyActionKind::kPrompt},
      {"require_biometry", PolicyActionKind::kRequireBiometry},
      {"Allow", PolicyActionKind::kUnrecognised},
      {"~", PolicyActionKind::kUnrecognised},
      {"", PolicyActionKind::kUnrecognised},
  };
  for (const Case& c : cases) {
    PolicyAction action = PolicyAction::from_text(c.text);
    EXPECT_EQ(action.kind(), c.kind) << c.text;
    EXPECT_EQ(action.text(), c.text) << "shown exactly as written";
  }
  EXPECT_EQ(PolicyAction(), PolicyAction::from_text(""));
  EXPECT_EQ(PolicyAction::deny().text(), "deny");
}

TEST(ConfigRefError, Texts) {
  EXPECT_EQ(ConfigRefError::not_reference().message(), "not a quillbox:// reference");
  EXPECT_EQ(ConfigRefError::invalid_path("_config/a b").message(),
            "invalid config reference path: _config/a b");
  EXPECT_EQ(ConfigRefError::no_field().message(), "config reference has no #field component");
}

}  // namespace
}  // namespace quillbox::core
