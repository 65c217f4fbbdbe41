#include "store/hk/hk_protocol.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "store/hk/state_record.hpp"
#include "testing/testing.hpp"

namespace quillbox::store::hk {
namespace {

TEST(HkErrorCodes, NamesAndExitStatuses) {
  struct Case {
    HkErrorCode code;
    const char* name;
    int exit_status;
  };
  const Case cases[] = {
      {HkErrorCode::kHelperUnsupported, "helper_unsupported", 5},
      {HkErrorCode::kRotationIncomplete, "rotation_incomplete", 1},
      {HkErrorCode::kLocked, "locked", 4},
      {HkErrorCode::kUnknownOperation, "unknown_operation", 9},
      {HkErrorCode::kGateMacUnavailable, "gate_mac_unavailable", 9},
      {HkErrorCode::kLegacyItemsPending, "legacy_items_pending", 1},
      {HkErrorCode::kApprovalDenied, "approval_denied", 5},
      {HkErrorCode::kIo, "io", 1},
      {HkErrorCode::kInvalidIdentity, "invalid_identity", 9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hk_error_code_name(c.code), c.name);
    EXPECT_EQ(hk_error_code_exit_status(c.code), c.exit_status) << c.name;
  }
}

StateRecord record(HardeningState state, RotationState rotation = RotationState::kNone,
                   std::vector<std::string> pending = {}, std::vector<std::string> codes = {}) {
  StateRecord r;
  r.schema_version = 3;
  r.state = state;
  r.rotation.state = rotation;
  r.legacy_pending = std::move(pending);
  r.error_codes = std::move(codes);
  return r;
}

TEST(HkAdmissionRule, WhichCommandsAStateAdmits) {
  using A = HkAdmission;
  using H = HardeningState;
  const StateRecord complete = record(H::kComplete);
  const StateRecord complete_pending = record(H::kComplete, RotationState::kNone, {"item"});
  const StateRecord written = record(H::kWritten);
  const StateRecord cutover_done = record(H::kCutover, RotationState::kNone, {}, {"p8_complete"});
  const StateRecord cutover = record(H::kCutover);
  const StateRecord rotating = record(H::kComplete, RotationState::kInProgress);
  const StateRecord incomplete = record(H::kComplete, RotationState::kIncomplete);
  const StateRecord prepared = record(H::kPrepared);
  struct Case {
    const char* name;
    const StateRecord* record;
    const char* command;
    A expected;
  };
  const Case cases[] = {
      {"no record, run", nullptr, "run", A::kMigrationPending},
      {"no record, doctor", nullptr, "doctor", A::kAllowed},
      {"complete admits all", &complete, "get", A::kAllowed},
      {"complete with pending items", &complete_pending, "get", A::kAttentionNeeded},
      {"complete with pending items, migrate", &complete_pending, "hardening migrate", A::kAllowed},
      {"written refuses doctor", &written, "doctor", A::kMigrationPending},
      {"written admits lock", &written, "lock", A::kAllowed},
      {"written admits status", &written, "status", A::kAllowed},
      {"written admits --help", &written, "--help", A::kAllowed},
      {"cutover with p8_complete", &cutover_done, "run", A::kAllowed},
      {"cutover without", &cutover, "run", A::kAttentionNeeded},
      {"rotation in progress", &rotating, "get", A::kRotationInProgress},
      {"rotation incomplete", &incomplete, "get", A::kRotationIncomplete},
      {"rotation incomplete, status command", &incomplete, "hardening status", A::kAllowed},
      {"prepared", &prepared, "run", A::kMigrationPending},
      {"whole paths only", &prepared, "hardening", A::kMigrationPending},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hk_command_admission(c.record, c.command), c.expected) << c.name;
  }
}

TEST(HkDoctor, LineForARecord) {
  const std::vector<std::string> none;
  const std::vector<std::string> two = {"a", "b"};
  StateRecord postcheck = record(HardeningState::kComplete, RotationState::kPostcheckFailed);
  postcheck.rotation.phase = "verify";
  const StateRecord attention = record(HardeningState::kNeedsAttention);
  const StateRecord incomplete = record(HardeningState::kComplete, RotationState::kIncomplete);
  const StateRecord complete = record(HardeningState::kComplete);
  const StateRecord pending = record(HardeningState::kComplete, RotationState::kNone, {"x", "y"});
  struct Case {
    const StateRecord* record;
    const std::vector<std::string>* pending;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {nullptr, &two, std::nullopt},
      {&complete, &two, "keychain_hardening: FAIL (legacy items pending: a, b)"},
      {&postcheck, &none, "rotation: postcheck_failed (verify)"},
      {&incomplete, &none, "hardening_state: rotation incomplete"},
      {&attention, &none, "keychain_hardening: FAIL (legacy items pending: )"},
      {&pending, &none, "keychain_hardening: FAIL (legacy items pending: x, y)"},
      {&complete, &none, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(hk_doctor_lines(c.record, *c.pending), c.line);
}

TEST(HkVaultFiles, DirectoryFreeOfVaultFiles) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool free;
  };
  const Case cases[] = {
      {"empty", [](const fs::path&) {}, true},
      {"unrelated file", [](const fs::path& d) { test::write_file(d / "notes.txt", ""); }, true},
      {"config.yaml", [](const fs::path& d) { test::write_file(d / "config.yaml", ""); }, false},
      {"marker as a directory",
       [](const fs::path& d) { fs::create_directory(d / ".quillbox-zell"); }, false},
      {"dangling identity link",
       [](const fs::path& d) { fs::create_symlink(d / "missing", d / "identity.age"); }, false},
      {"empty entries", [](const fs::path& d) { fs::create_directory(d / "entries"); }, true},
      {"entries with a member",
       [](const fs::path& d) {
         fs::create_directory(d / "entries");
         test::write_file(d / "entries" / "x.age", "");
       },
       false},
      {"entries as a link",
       [](const fs::path& d) {
         fs::create_directory(d / "real");
         fs::create_directory_symlink(d / "real", d / "entries");
       },
       false},
      {"entries as a file", [](const fs::path& d) { test::write_file(d / "entries", ""); }, true},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    c.make(dir.path());
    EXPECT_EQ(dir_is_free_of_vault_files(dir.path().string()), c.free) << c.name;
  }
}

}  // namespace
}  // namespace quillbox::store::hk
