#include "store/entries/entry_names.hpp"

#include <gtest/gtest.h>

#include <string>

#include "store/vault/vault_files.hpp"
#include "testing/age_keys.hpp"
#include "testing/test_vault.hpp"

namespace quillbox::store {
namespace {

std::string repeat_path(std::size_t separators) {
  std::string name = "a";
  for (std::size_t i = 0; i < separators; ++i) name += "/a";
  return name;
}

TEST(ValidateEntryName, AcceptsAndRefusesByTheNameRules) {
  enum class Outcome { kValid, kInvalid, kLimit };
  struct Case {
    std::string label;
    std::string name;
    Outcome expected;
  };
  const Case cases[] = {
      {"plain", "work/aws", Outcome::kValid},
      {"leading blank kept", " work", Outcome::kValid},
      {"backslash inside", "work\\aws", Outcome::kValid},
      {"unicode", "k\xc3\xa4se/\xe2\x82\xac", Outcome::kValid},
      {"63 separators", repeat_path(63), Outcome::kValid},
      {"empty", "", Outcome::kInvalid},
      {"blanks only", " \t ", Outcome::kInvalid},
      {"unicode blanks only", "\xe2\x80\x83", Outcome::kInvalid},
      {"leading slash", "/work", Outcome::kInvalid},
      {"trailing slash", "work/", Outcome::kInvalid},
      {"double slash", "work//aws", Outcome::kInvalid},
      {"dot component", "work/./aws", Outcome::kInvalid},
      {"dot-dot component", "work/../aws", Outcome::kInvalid},
      {"dot-dot with backslashes", "work\\..\\aws", Outcome::kInvalid},
      {"dot with backslash", ".\\aws", Outcome::kInvalid},
      {"leading backslash", "\\aws", Outcome::kInvalid},
      {"tab", "work\taws", Outcome::kInvalid},
      {"nul", std::string("work\0aws", 8), Outcome::kInvalid},
      {"dot-dot alone", "..", Outcome::kInvalid},
      {"64 separators", repeat_path(64), Outcome::kLimit},
      {"64 separators, some backslashes", "a\\" + repeat_path(63), Outcome::kLimit},
      // A name past the limit that is also malformed is refused as malformed.
      {"64 separators and a control byte", repeat_path(64) + "\x01", Outcome::kInvalid},
      {"64 separators and a dot-dot", repeat_path(64) + "/..", Outcome::kInvalid},
  };
  for (const Case& c : cases) {
    auto result = validate_entry_name(c.name);
    switch (c.expected) {
      case Outcome::kValid:
        EXPECT_TRUE(result.has_value()) << c.label << ": " << result.error().display();
        break;
      case Outcome::kInvalid:
        ASSERT_FALSE(result.has_value()) << c.label;
        EXPECT_EQ(result.error().kind, StoreErrorKind::kInvalidEntryPath) << c.label;
        EXPECT_EQ(result.error().text, c.name) << c.label;
        break;
      case Outcome::kLimit:
        ASSERT_FALSE(result.has_value()) << c.label;
        EXPECT_EQ(result.error().display(), "vault resource limit exceeded") << c.label;
        break;
    }
  }
  EXPECT_EQ(validate_entry_name("a/").error().display(), "entry path \"a/\" is not valid");
}

TEST(EntryStoragePath, PlainLayoutRepeatsTheName) {
  test::TestVault v;
  auto path = compute_entry_storage_path(*v.store, "work/aws", v.identity);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, v.store->root() + "/entries/work/aws.age");
  // A backslash stays inside one file name.
  EXPECT_EQ(entry_storage_relative("work\\aws", false, v.identity).value(),
            "entries/work\\aws.age");
  auto bad = compute_entry_storage_path(*v.store, "../x", v.identity);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, StoreErrorKind::kInvalidEntryPath);
}

TEST(EntryStoragePath, PseudonymizedLayoutHidesTheName) {
  test::TestVault v(/*pseudonymize=*/true);
  auto path = compute_entry_storage_path(*v.store, "work/aws", v.identity);
  ASSERT_TRUE(path.has_value());
  std::string relative = path->substr(v.store->root().size() + 1);
  EXPECT_TRUE(is_pseudonymized_entry_path(relative)) << relative;
  std::string pseudonym = entry_pseudonym("work/aws", v.identity);
  EXPECT_EQ(relative, "entries/" + pseudonym.substr(0, 2) + "/" + pseudonym + ".age");
  EXPECT_EQ(compute_entry_storage_path(*v.store, "work/aws", v.identity).value(), *path);

  // The key decides: another identity, another pseudonym; "\" is not "/".
  crypto::IdentityList other = test::fixture_identity(test::kAgeSecondIdentity);
  EXPECT_NE(entry_pseudonym("work/aws", other), pseudonym);
  EXPECT_NE(entry_pseudonym("work\\aws", v.identity), pseudonym);
}

TEST(LegacyLocation, NotForTheVaultsOwnNames) {
  EXPECT_TRUE(legacy_location_allowed("work/aws"));
  EXPECT_TRUE(legacy_location_allowed("entriesx"));
  EXPECT_FALSE(legacy_location_allowed("entries"));
  EXPECT_FALSE(legacy_location_allowed("identity"));
  EXPECT_FALSE(legacy_location_allowed("entries/aws"));
}

}  // namespace
}  // namespace quillbox::store
