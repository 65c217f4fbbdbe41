#include "store/entries/field_descriptors.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace quillbox::store {
namespace {

json::JsonValue parsed(std::string_view text) {
  auto value = json::parse_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(json::JsonValue());
}

TEST(DescribeEntryField, KindAndRevealabilityByValue) {
  Entry entry;
  entry.data.set("password", parsed(R"("hunter2")"));
  entry.data.set("otp", parsed(R"({"type":"totp","secret":"JBSWY3DPEHPK3PXP","digits":8})"));
  entry.data.set("key.pem", parsed(R"("-----BEGIN...")"));
  entry.data.set("port", parsed("5432"));
  entry.data.set("hosts", parsed(R"(["a","b"])"));
  entry.data.set("other", parsed(R"({"type":"hotp","secret":"x"})"));
  entry.secret_meta.attachments["key.pem"] = AttachmentInfo{"key.pem", 14, "00"};

  EntryView view = entry_view(entry);
  ASSERT_EQ(view.fields.size(), 6u);
  EXPECT_EQ(view.fields[3].totp, (core::TotpParams{"SHA1", 8, 30}));  // "otp"
  EXPECT_FALSE(view.fields[5].totp.has_value());                      // "port"

  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.value(describe_entry_fields(view), json::MemberOrder::kAsStored);
  EXPECT_EQ(w.take(), R"([{"kind":"object","name":"hosts","revealable":false},)"
                      R"({"kind":"attachment","name":"key.pem","revealable":false},)"
                      R"({"kind":"object","name":"other","revealable":false},)"
                      R"({"kind":"totp","name":"otp","revealable":true},)"
                      R"({"kind":"string","name":"password","revealable":true},)"
                      R"({"kind":"object","name":"port","revealable":false}])");
}

}  // namespace
}  // namespace quillbox::store
