#include "store/config_secrets/config_secret_reference.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/entries/entry_write.hpp"
#include "store/vault/unlocked_vault.hpp"
#include "testing/test_vault.hpp"

namespace quillbox::store {
namespace {

using Kind = ConfigReferenceResolution::Kind;

TEST(ConfigSecretReference, ResolvesThroughWhatTheGateApproved) {
  test::TestVault v;
  ASSERT_TRUE(create_entry(
                  *v.store, "_config/a",
                  test::entry_from_json(R"({"data":{"credential":"s3cr3t","port":42,"empty":""}})"),
                  v.identity)
                  .has_value());
  auto ciphertext = read_entry_ciphertext(*v.store, "_config/a", v.identity);
  ASSERT_TRUE(ciphertext.has_value() && ciphertext->has_value());
  std::vector<ApprovedEntry> approved = {
      {"_config/a", false, entry_fingerprint((*ciphertext)->span())}};
  UnlockedVault vault(*v.store, v.identity);
  Result<UnlockedVault*, std::string> opened(&vault);

  struct Case {
    const char* name;
    const char* reference;
    Result<UnlockedVault*, std::string> vault;
    Kind kind;
    const char* text;  // the value, or the message
  } cases[] = {
      {"string field", "quillbox://_config/a#credential", opened, Kind::kValue, "s3cr3t"},
      {"number field", "quillbox://_config/a#port", opened, Kind::kValue, "42"},
      {"missing field", "quillbox://_config/a#password", opened, Kind::kUnresolved,
       "config_reference_unresolved: _config/a has no field password"},
      {"empty field", "quillbox://_config/a#empty", opened, Kind::kUnresolved,
       "config_reference_unresolved: _config/a has no field empty"},
      {"no field", "quillbox://_config/a", opened, Kind::kUnresolved,
       "config_reference_unresolved: config reference has no #field component"},
      {"no prefix", "_config/a#credential", opened, Kind::kUnresolved,
       "config_reference_unresolved: not a quillbox:// reference"},
      {"locked", "quillbox://_config/a#credential", static_cast<UnlockedVault*>(nullptr),
       Kind::kLocked, kConfigVaultLockedText.data()},
      {"open failed", "quillbox://_config/a#credential", unexpected(std::string("boom")),
       Kind::kUnresolved, "config_reference_unresolved: cannot open the vault: boom"},
  };
  for (const Case& c : cases) {
    ConfigReferenceResolution r = resolve_config_secret_reference(c.reference, c.vault, approved);
    EXPECT_EQ(r.kind, c.kind) << c.name;
    if (c.kind == Kind::kValue) {
      EXPECT_EQ(r.value.view(), c.text) << c.name;
    } else {
      EXPECT_EQ(r.message, c.text) << c.name;
      EXPECT_TRUE(r.value.empty()) << c.name;
    }
  }

  // An entry outside the approval is not read.
  ConfigReferenceResolution r =
      resolve_config_secret_reference("quillbox://_config/b#credential", opened, approved);
  EXPECT_EQ(r.kind, Kind::kUnresolved);
  EXPECT_TRUE(r.message.starts_with("config_reference_unresolved: _config/b: ")) << r.message;
}

}  // namespace
}  // namespace quillbox::store
