#include "store/hk/state_record.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/testing.hpp"

namespace quillbox::store::hk {
namespace {

StateRecord with_schema(std::uint32_t version) {
  StateRecord r;
  r.schema_version = version;
  return r;
}

TEST(HkStateRecord, ReadsTheRecordWithItsDefaults) {
  StateRecord full;
  full.schema_version = 3;
  full.vault_kind = VaultKind::kAgent;
  full.state = HardeningState::kComplete;
  full.origin = "migrate";
  full.passphrase_presence = PassphrasePresence::kMigrated;
  full.presence_slots = 2;
  full.generation = 18446744073709551615u;
  full.active_slot = 1;
  full.rotation = {RotationState::kPostcheckFailed, "verify", "2025-01-01T00:00:00Z"};
  full.last_rotated = "2025-01-01T00:00:00Z";
  full.legacy_pending = {"a", "b"};
  full.error_codes = {"p8_complete"};
  full.migration_prompts = 4;
  full.mac = "00";

  StateRecord v2_incomplete = with_schema(3);
  v2_incomplete.rotation.state = RotationState::kIncomplete;
  StateRecord null_slot = with_schema(3);
  StateRecord enum_object = with_schema(3);
  enum_object.state = HardeningState::kNeedsAttention;

  struct Case {
    const char* name;
    std::string text;
    StateRecord expected;
  };
  const Case cases[] = {
      {"schema 3 only", R"({"schema_version":3})", with_schema(3)},
      {"schema 2 is upgraded", R"({"schema_version":2})", with_schema(3)},
      {"schema 2 keeps its rotation", R"({"schema_version":2,"rotation":{"state":"incomplete"}})",
       v2_incomplete},
      {"other versions are left alone", R"({"schema_version":7})", with_schema(7)},
      {"every field",
       R"({"schema_version":3,"vault_kind":"agent","state":"complete","origin":"migrate",)"
       R"("passphrase_presence":"migrated","presence_slots":2,"generation":18446744073709551615,)"
       R"("active_slot":1,"rotation":["postcheck_failed","verify","2025-01-01T00:00:00Z"],)"
       R"("last_rotated":"2025-01-01T00:00:00Z","legacy_pending":["a","b"],"legacy_ignored":[],)"
       R"("legacy_conflict":[],"canary":"","identity_source":"","passphrase_source":"",)"
       R"("error_codes":["p8_complete"],"migration_prompts":4,"written_targets":[],"mac":"00",)"
       R"("created_at":null,"updated_at":null,"unknown":{"deep":[1,2,{}]}})",
       full},
      {"null active slot", R"({"schema_version":3,"active_slot":null})", null_slot},
      {"enumeration as an object", R"({"schema_version":3,"state":{"needs_attention":null}})",
       enum_object},
      {"array form", R"([3])", with_schema(3)},
      {"array form is not upgraded", R"([2])", with_schema(2)},
  };
  for (const Case& c : cases) {
    auto r = parse_hk_state(c.text);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r, c.expected) << c.name;
  }
}

TEST(HkStateRecord, EveryFaultIsIo) {
  const std::string cases[] = {
      R"({"state":"complete"})",                        // no schema_version
      R"({"schema_version":3,"presence_slots":null})",  // null where not optional
      R"({"schema_version":3,"presence_slots":256})",   // out of range
      R"({"schema_version":3,"state":"done"})",         // unknown enumeration name
      R"({"schema_version":3,"state":{"none":1}})",     // enumeration object with a value
      R"({"schema_version":3,"state":{"none":null,"x":null}})",
      R"({"schema_version":3,"schema_version":3})",     // repeated member
      R"({"schema_version":3,"legacy_pending":null})",  // a list may not be null
      R"({"schema_version":3,"legacy_pending":[1]})",
      R"({"schema_version":"3"})",  // a string holding a number
      R"({"schema_version":3.0})",
      R"({"schema_version":-3})",
      R"({"schema_version":3,"rotation":["none","",null,1]})",  // surplus marker values
      "[3" + std::string(22, ',') + "]",                        // malformed array
      R"([])",
      R"({"schema_version":3} {})",
      R"(3)",
  };
  for (const std::string& text : cases) {
    auto r = parse_hk_state(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), HkErrorCode::kIo) << text;
  }
  const std::string all_22 =
      R"([3,"main","none","","absent",0,0,null,[],null,[],[],[],"","","",[],0,[],null,null,null)";
  EXPECT_TRUE(parse_hk_state(all_22 + "]")) << "22 values";
  EXPECT_FALSE(parse_hk_state(all_22 + ",null]")) << "23 values";
}

TEST(HkStateRecord, ReadsFromTheVaultDirectory) {
  test::TempDir vault;
  auto none = read_hk_state(vault.path().string());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  test::write_file(vault / ".hk-migration.json", R"({"schema_version":3,"state":"written"})");
  auto read = read_hk_state(vault.path().string());
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->state, HardeningState::kWritten);

  test::TempDir other;
  std::filesystem::create_directory(other / ".hk-migration.json");
  auto dir = read_hk_state(other.path().string());
  ASSERT_FALSE(dir);
  EXPECT_EQ(hk_error_code_name(dir.error()), "io");
}

}  // namespace
}  // namespace quillbox::store::hk
