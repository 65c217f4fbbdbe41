#include "store/identity/recipients.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/age/identities.hpp"
#include "testing/age_keys.hpp"
#include "testing/test_vault.hpp"

namespace quillbox::store {
namespace {

using test::kAgeRecipient;
using test::kAgeSecondRecipient;

std::vector<std::string> texts_of(const std::vector<crypto::Recipient>& recipients) {
  std::vector<std::string> out;
  for (const crypto::Recipient& r : recipients) out.push_back(crypto::format_recipient(r));
  return out;
}

TEST(RecipientsText, KeepsRecipientsInFileOrder) {
  const std::string second(kAgeSecondRecipient);
  const std::string own(kAgeRecipient);
  struct Case {
    std::string label;
    std::string text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"blank and comment lines",
       "\n   \n# a comment\n  # indented comment\n" + second + "\n",
       {second}},
      {"blanks around, CRLF, no final newline", "  " + second + " \r\n\t" + own, {second, own}},
      {"duplicates kept", second + "\n" + second + "\n", {second, second}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_recipients_text(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.label << ": " << parsed.error().display();
    EXPECT_EQ(*parsed, c.expected) << c.label;
  }
}

TEST(RecipientsText, RefusesBadLinesAndBytes) {
  struct Case {
    std::string label;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"not a recipient", std::string(kAgeRecipient) + "\nage1nope\n",
       "invalid vault config: invalid recipient"},
      {"two on one line", std::string(kAgeRecipient) + " " + std::string(kAgeSecondRecipient),
       "invalid vault config: invalid recipient"},
      {"not UTF-8", "\xff\n", "invalid vault config: recipients.txt is not UTF-8"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_recipients_text(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.label;
    EXPECT_EQ(parsed.error().kind, StoreErrorKind::kInvalidConfig) << c.label;
    EXPECT_EQ(parsed.error().display(), c.message) << c.label;
  }
}

TEST(CollectVaultRecipients, OwnRecipientFirstEachOnce) {
  test::TestVault v;
  // No recipients.txt: exactly the identity's own recipient.
  auto alone = collect_vault_recipients(*v.store, v.identity);
  ASSERT_TRUE(alone.has_value()) << alone.error().display();
  EXPECT_EQ(texts_of(*alone), std::vector<std::string>{std::string(kAgeRecipient)});

  test::write_file(v.at("recipients.txt"), "# team\n" + std::string(kAgeSecondRecipient) + "\n" +
                                               std::string(kAgeRecipient) + "\n" +
                                               std::string(kAgeSecondRecipient) + "\n");
  auto listed = read_recipients(*v.store);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 3u);
  auto all = collect_vault_recipients(*v.store, v.identity);
  ASSERT_TRUE(all.has_value()) << all.error().display();
  EXPECT_EQ(texts_of(*all), (std::vector<std::string>{std::string(kAgeRecipient),
                                                      std::string(kAgeSecondRecipient)}));

  test::write_file(v.at("recipients.txt"), "age1broken\n");
  auto broken = collect_vault_recipients(*v.store, v.identity);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().display(), "invalid vault config: invalid recipient");
}

}  // namespace
}  // namespace quillbox::store
