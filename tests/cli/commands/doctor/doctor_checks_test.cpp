#include "cli/commands/doctor/doctor_checks.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "cli/commands/update/release_check.hpp"
#include "testing/fixed_clock.hpp"
#include "testing/fixed_environment.hpp"
#include "testing/testing.hpp"

namespace quillbox::cli::doctor {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

constexpr std::int64_t kNow = 1735787045;  // 2025-01-02T03:04:05Z

class DoctorChecks : public ::testing::Test {
 protected:
  DoctorChecks() {
    services.env = &env;
    services.clock = &clock;
    services.working_dir = dir.path().string();
    ctx.services = &services;
    fs::create_directories(vault_path());
  }
  std::string vault() const { return vault_path().string(); }
  fs::path vault_path() const { return dir / "vault"; }
  void set_mtime(const fs::path& path, std::int64_t seconds) {
    struct timeval times[2] = {{static_cast<time_t>(seconds), 0},
                               {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::lutimes(path.c_str(), times), 0) << path;
  }

  TempDir dir;
  test::FixedEnvironment env;
  test::FixedClock clock{kNow};
  DoctorServices services;
  DoctorContext ctx;
};

TEST_F(DoctorChecks, MissingVaultDirectory) {
  fs::remove(vault_path());
  EXPECT_EQ(doctor_check_vault_initialized(vault(), ctx).note,
            "vault not initialized at " + vault());
  EXPECT_EQ(doctor_check_vault_config_parses(vault(), ctx).note,
            "config.yaml parse error: open " + vault() + "/config.yaml: no such file or directory");
  EXPECT_EQ(doctor_check_vault_identity_encrypted(vault(), ctx).note, "identity.age not found");
  EXPECT_EQ(doctor_check_vault_permissions(vault(), ctx).status, CheckStatus::kOk);
  EXPECT_EQ(doctor_check_vault_size(vault(), ctx).note, "0 entries, 0.00 MB");
  CheckResult stale = doctor_check_vault_stale_temp_files(vault(), ctx);
  EXPECT_EQ(stale.status, CheckStatus::kWarn);
  EXPECT_EQ(stale.note, "cannot inspect atomic-write temp files: open " + vault() +
                            ": no such file or directory");
}

TEST_F(DoctorChecks, IdentityEncryptedByVersionLineOrArmour) {
  struct Case {
    std::string content;
    CheckStatus status;
  };
  for (const Case& c : {Case{"age-encryption.org/v1", CheckStatus::kOk},
                        Case{"age-encryption.org/v", CheckStatus::kFail},
                        Case{"x\n-----BEGIN AGE ENCRYPTED FILE-----\n", CheckStatus::kOk},
                        Case{"AGE-SECRET-KEY-1ABC", CheckStatus::kFail}}) {
    write_file(vault_path() / "identity.age", c.content);
    EXPECT_EQ(doctor_check_vault_identity_encrypted(vault(), ctx).status, c.status) << c.content;
  }
}

TEST_F(DoctorChecks, PermissionsNameTheModesInOctal) {
  fs::create_directories(vault_path() / "entries");
  write_file(vault_path() / "identity.age", "x");
  struct Case {
    mode_t entries, identity;
    CheckStatus status;
    const char* note;
  };
  for (Case c : {Case{0710, 0600, CheckStatus::kWarn, "entries/ has mode 710 (expected 0700)"},
                 Case{0500, 0400, CheckStatus::kOk, "entries/=0700, identity.age=0600"},
                 Case{0700, 0700, CheckStatus::kWarn, "identity.age has mode 700 (expected 0600)"},
                 Case{0755, 0640, CheckStatus::kWarn,
                      "entries/ has mode 755 (expected 0700); identity.age has mode 640 "
                      "(expected 0600)"}}) {
    ::chmod((vault_path() / "entries").c_str(), c.entries);
    ::chmod((vault_path() / "identity.age").c_str(), c.identity);
    CheckResult r = doctor_check_vault_permissions(vault(), ctx);
    EXPECT_EQ(r.status, c.status) << c.note;
    EXPECT_EQ(r.note, c.note);
    EXPECT_TRUE(r.fixable && r.fix) << c.note;
  }
  ::chmod((vault_path() / "entries").c_str(), 0700);
}

TEST_F(DoctorChecks, StaleTempFilesByAgeAndTheirRepair) {
  struct File {
    const char* name;
    std::int64_t age;
  };
  for (File f : {File{"b.tmp-2", 86401}, File{"a.tmp-1", 90000}, File{"c.tmp-3", 86400},
                 File{"d.tmp-4", -100}, File{"plain", 99999}}) {
    write_file(vault_path() / f.name, "x");
    set_mtime(vault_path() / f.name, kNow - f.age);
  }
  fs::create_directories(vault_path() / "dir.tmp-5");
  set_mtime(vault_path() / "dir.tmp-5", kNow - 99999);

  CheckResult r = doctor_check_vault_stale_temp_files(vault(), ctx);
  EXPECT_EQ(r.status, CheckStatus::kWarn);
  EXPECT_EQ(r.note, "2 stale atomic-write temp file(s): a.tmp-1, b.tmp-2");
  ASSERT_TRUE(r.fix);
  ASSERT_TRUE(r.fix());
  EXPECT_EQ(test::names_in(vault_path()),
            (std::set<std::string>{"c.tmp-3", "d.tmp-4", "dir.tmp-5", "plain"}));
  EXPECT_EQ(doctor_check_vault_stale_temp_files(vault(), ctx).note,
            "no stale atomic-write temp files");
}

TEST_F(DoctorChecks, ConfigValidationWarnsAndTheRepairCorrectsTheSetting) {
  write_file(vault_path() / "config.yaml", "audit:\n  maxSizeMb: 0\n");
  CheckResult r = doctor_check_vault_config_validates(vault(), ctx);
  EXPECT_EQ(r.status, CheckStatus::kWarn);
  EXPECT_EQ(r.note,
            "config validation error: audit.maxFileSize: must be greater than 0 (configure "
            "audit.maxFileSize in config.yaml)");
  ASSERT_TRUE(r.fixable && r.fix);
  ASSERT_TRUE(r.fix());
  EXPECT_NE(test::read_file(vault_path() / "config.yaml").find("maxSizeMb: 100"),
            std::string::npos);
  CheckResult after = doctor_check_vault_config_validates(vault(), ctx);
  EXPECT_EQ(after.status, CheckStatus::kOk) << after.note;
  // Nothing left to correct: the repair writes nothing.
  auto before = fs::last_write_time(vault_path() / "config.yaml");
  ASSERT_TRUE(r.fix());
  EXPECT_EQ(fs::last_write_time(vault_path() / "config.yaml"), before);
  write_file(vault_path() / "config.yaml", "a: [\n");
  EXPECT_TRUE(r.fix().error().starts_with("reload config: "));
}

TEST_F(DoctorChecks, LayoutMarkerAgainstTheSetting) {
  write_file(vault_path() / ".quillbox-layout", "pseudonymize_paths: true\n");
  CheckResult r = doctor_check_vault_layout_metadata(vault(), ctx);
  EXPECT_EQ(r.status, CheckStatus::kFail);
  EXPECT_EQ(r.note,
            "pseudonymized layout without vault.pseudonymize_paths: logical names are unavailable");
  write_file(vault_path() / "config.yaml", "vault:\n  pseudonymize_paths: true\n");
  EXPECT_EQ(doctor_check_vault_layout_metadata(vault(), ctx).note,
            "layout flag matches the marker");
  fs::remove(vault_path() / ".quillbox-layout");
  EXPECT_EQ(doctor_check_vault_layout_metadata(vault(), ctx).status, CheckStatus::kWarn);
}

TEST_F(DoctorChecks, PassphraseRotationAgeRoundsToDays) {
  struct Case {
    std::int64_t age;
    CheckStatus status;
    std::string note;
  };
  for (const Case& c : {Case{30 * 86400, CheckStatus::kOk, "last rotated 720h0m0s ago"},
                        Case{366 * 86400, CheckStatus::kWarn,
                             "last rotated 8784h0m0s ago (recommended: every 365 days)"},
                        Case{-3600, CheckStatus::kOk, "last rotated 0s ago"}}) {
    clock.set(kNow + c.age);
    write_file(vault_path() / "config.yaml", "vault:\n  last_rotated: \"2025-01-02T03:04:05Z\"\n");
    CheckResult r = doctor_check_auth_passphrase_rotation(vault(), ctx);
    EXPECT_EQ(r.status, c.status) << c.note;
    EXPECT_EQ(r.note, c.note);
  }
  write_file(vault_path() / "config.yaml", "vault:\n  scrypt_work_factor: 18\n");
  EXPECT_EQ(doctor_check_auth_passphrase_rotation(vault(), ctx).note,
            "passphrase never rotated — rotation is recommended for security hygiene");
}

// A vault that answers what the test says, counting the questions.
class CannedVault final : public DoctorVault {
 public:
  Result<store::VerifyReport, VaultUnavailable> verify_manifest() override {
    ++asked;
    return manifest;
  }
  Result<PasswordSurvey, VaultUnavailable> survey_passwords() override {
    ++asked;
    return survey;
  }
  Result<store::VerifyReport, VaultUnavailable> manifest = store::VerifyReport{};
  Result<PasswordSurvey, VaultUnavailable> survey = PasswordSurvey{};
  int asked = 0;
};

// A check that could not look at the entries says why and never passes.
TEST_F(DoctorChecks, EntryChecksThatCouldNotReadTheVaultSayWhy) {
  write_file(vault_path() / "manifest.age", "sealed");
  using Kind = VaultUnavailable::Kind;
  struct Case {
    Kind kind;
    const char* reason;
    const char* manifest_note;
    const char* strength_note;
    const char* strength_hint;  // none: null
  } const cases[] = {
      {Kind::kLocked, "vault locked: no session", "no active session — run `quillbox unlock` first",
       "no active session — run `quillbox unlock` first",
       "run `quillbox unlock` to decrypt entries for password strength analysis"},
      {Kind::kGated, "", "cannot verify the manifest: ",
       "not checked: security.value_approval requires an approval to read values, which doctor "
       "does not ask for",
       "run `quillbox doctor --quick` to skip the password checks"},
      {Kind::kPending, "", "not verified: an interrupted change is waiting to be settled",
       "not checked: an interrupted change is waiting to be settled",
       "run any vault command (such as `quillbox list`) to settle it, then re-run `quillbox "
       "doctor`"},
      {Kind::kFailed, "open vault: read identity file: gone",
       "cannot verify the manifest: open vault: read identity file: gone",
       "not checked: open vault: read identity file: gone", nullptr},
  };
  for (const Case& c : cases) {
    auto canned = std::make_shared<CannedVault>();
    VaultUnavailable why{c.kind, c.reason};
    canned->manifest = unexpected(why);
    canned->survey = unexpected(why);
    services.vault = canned;
    CheckResult manifest = doctor_check_vault_manifest_intact(vault(), ctx);
    CheckResult strength = doctor_check_password_strength(vault(), ctx);
    CheckResult reuse = doctor_check_password_reuse(vault(), ctx);
    EXPECT_EQ(manifest.status, CheckStatus::kWarn) << c.manifest_note;
    EXPECT_EQ(manifest.note, c.manifest_note);
    EXPECT_EQ(strength.status, CheckStatus::kWarn) << c.strength_note;
    EXPECT_EQ(reuse.status, CheckStatus::kWarn) << c.strength_note;
    EXPECT_EQ(strength.note, c.strength_note);
    EXPECT_EQ(strength.hint,
              c.strength_hint ? std::optional<std::string>(c.strength_hint) : std::nullopt)
        << c.strength_note;
  }
  // Without "manifest.age" there is nothing to verify, and the vault is not asked.
  fs::remove(vault_path() / "manifest.age");
  auto canned = std::make_shared<CannedVault>();
  services.vault = canned;
  EXPECT_EQ(doctor_check_vault_manifest_intact(vault(), ctx).note,
            "no manifest.age — entry integrity not tracked");
  EXPECT_EQ(canned->asked, 0);
}

// What the entries showed, as each check reports it.
TEST_F(DoctorChecks, EntryChecksReportWhatTheyFound) {
  write_file(vault_path() / "manifest.age", "sealed");
  struct Case {
    const char* name;
    store::VerifyReport manifest;
    PasswordSurvey survey;
    CheckStatus manifest_status;
    std::string manifest_note;
    CheckStatus strength_status;
    std::string strength_note;
    CheckStatus reuse_status;
    std::string reuse_note;
  };
  const std::vector<std::string> seven = {"a", "b", "c", "d", "e", "f", "g"};
  const Case cases[] = {
      {"all well",
       {.matched = 3},
       {.checked = 2},
       CheckStatus::kOk,
       "3 entries match the manifest",
       CheckStatus::kOk,
       "all entries meet password strength requirements (2 password(s) checked)",
       CheckStatus::kOk,
       "no reused passwords detected (2 password(s) checked)"},
      {"findings",
       {.missing = {"gone"}, .unknown = {"stray.age"}, .matched = 1},
       {.checked = 4, .weak = {"mail"}, .reused = {{"github", "gitlab", "work/git"}, {"x", "y"}}},
       CheckStatus::kWarn,
       "1 entries match the manifest; missing: gone; not in the manifest: stray.age",
       CheckStatus::kWarn,
       "1 weak password(s): mail",
       CheckStatus::kWarn,
       "2 password(s) used by more than one entry: github, gitlab and work/git; x and y"},
      {"tampered, long lists, unreadable entries",
       {.tampered = seven, .matched = 0},
       {.checked = 7, .weak = seven, .unreadable = {"broken"}},
       CheckStatus::kFail,
       "7 tampered entries (hash mismatch): a, b, c, d, e and 2 more",
       CheckStatus::kWarn,
       "7 weak password(s): a, b, c, d, e and 2 more; 1 entries could not be read: broken",
       CheckStatus::kWarn,
       "no reused password among 7 password(s) checked; 1 entries could not be read: broken"},
  };
  for (const Case& c : cases) {
    auto canned = std::make_shared<CannedVault>();
    canned->manifest = c.manifest;
    canned->survey = c.survey;
    services.vault = canned;
    CheckResult manifest = doctor_check_vault_manifest_intact(vault(), ctx);
    CheckResult strength = doctor_check_password_strength(vault(), ctx);
    CheckResult reuse = doctor_check_password_reuse(vault(), ctx);
    EXPECT_EQ(manifest.status, c.manifest_status) << c.name;
    EXPECT_EQ(manifest.note, c.manifest_note) << c.name;
    EXPECT_EQ(strength.status, c.strength_status) << c.name;
    EXPECT_EQ(strength.note, c.strength_note) << c.name;
    EXPECT_EQ(reuse.status, c.reuse_status) << c.name;
    EXPECT_EQ(reuse.note, c.reuse_note) << c.name;
    EXPECT_EQ(canned->asked, 3) << c.name;
  }
}

TEST(PasswordSurveyor, JudgesEachPasswordFieldAndGroupsEqualOnes) {
  const std::string strong = "Xq7#mL2!xR9$wT4kZZ";
  struct Item {
    const char* name;
    std::optional<json::JsonValue> password;  // none: no "password" field
  };
  const Item items[] = {
      {"work/git", json::JsonValue(strong)},
      {"github", json::JsonValue(strong)},
      {"mail", json::JsonValue(std::string("hunter2"))},
      {"bank", json::JsonValue(std::string("Hh8@kP3&vN6%qW1zYY"))},
      {"pin", json::JsonValue(json::JsonNumber::from_uint(1234))},  // not a text: not a password
      {"empty", json::JsonValue(std::string())},
      {"note", std::nullopt},
      {"also-short", json::JsonValue(std::string("hunter2"))},
  };
  PasswordSurveyor surveyor;
  for (const Item& item : items) {
    store::Entry entry;
    if (item.password) entry.data.set("password", *item.password);
    entry.data.set("username", json::JsonValue(strong));  // other fields are not looked at
    surveyor.add(item.name, entry);
  }
  surveyor.add_unreadable("zz-broken");
  surveyor.add_unreadable("aa-broken");
  PasswordSurvey survey = surveyor.finish();
  EXPECT_EQ(survey.checked, 5U);
  EXPECT_EQ(survey.weak, (std::vector<std::string>{"also-short", "mail"}));
  EXPECT_EQ(survey.reused, (std::vector<std::vector<std::string>>{{"also-short", "mail"},
                                                                  {"github", "work/git"}}));
  EXPECT_EQ(survey.unreadable, (std::vector<std::string>{"aa-broken", "zz-broken"}));
}

TEST_F(DoctorChecks, AuditLogSizesAndKeyWithoutClaimingIntegrity) {
  env.set("CI", "true");
  write_file(vault_path() / "audit-1.log", std::string(1048576, 'x'));
  write_file(vault_path() / "audit-2.log", std::string(1048576, 'x'));
  CheckResult keyless = doctor_check_audit_log(vault(), ctx);
  EXPECT_EQ(keyless.status, CheckStatus::kWarn);
  EXPECT_EQ(keyless.note, "no HMAC key found — audit log entries cannot be verified");
  write_file(vault_path() / "audit-hmac-key", "k");
  CheckResult keyed = doctor_check_audit_log(vault(), ctx);
  EXPECT_EQ(keyed.status, CheckStatus::kOk);
  // The records were not read, so nothing is said about their integrity but how to check it.
  EXPECT_EQ(keyed.note, "2 log file(s), total 2.0 MB, integrity not checked");
  EXPECT_EQ(keyed.hint, "run `quillbox audit export --verify-hmac` to verify the records");
}

TEST_F(DoctorChecks, KeyringChecksInATestEnvironmentWriteNothing) {
  env.set("CI", "true");
  CheckResult cache = doctor_check_session_cache(vault(), ctx);
  EXPECT_EQ(cache.note, "session cache uses in-memory backend (not persistent)");
  CheckResult keyring = doctor_check_session_keyring(vault(), ctx);
  EXPECT_EQ(keyring.status, CheckStatus::kWarn);
  EXPECT_EQ(keyring.note,
            "OS keyring persistence not verified in test/CI environment (in-memory backend "
            "active)");
  EXPECT_FALSE(services.native_keyring);
  env.set("CI", "");
  EXPECT_FALSE(keyring_test_environment(env));
}

// A keyring that changes the value it gives back.
class CorruptingKeyring final : public core::KeyringBackend {
 public:
  Result<SecretBytes, core::SessionError> get(std::string_view name) override {
    auto value = memory.get(name);
    if (value && value->size() > 0) (*value)[0] ^= 1;
    return value;
  }
  Result<void, core::SessionError> set(std::string_view name, ByteView value) override {
    return memory.set(name, value);
  }
  Result<void, core::SessionError> remove(std::string_view name) override {
    removed = true;
    return memory.remove(name);
  }
  core::MemoryKeyring memory;
  bool removed = false;
};

TEST_F(DoctorChecks, KeyringProbeComparesWhatItReadsBack) {
  auto keyring = std::make_shared<CorruptingKeyring>();
  services.native_keyring = keyring;
  CheckResult r = doctor_check_session_keyring(vault(), ctx);
  EXPECT_EQ(r.status, CheckStatus::kFail);
  EXPECT_EQ(r.note,
            "OS keyring persistence check failed: keyring read-back returned unexpected data");
  EXPECT_TRUE(keyring->removed);
  services.native_keyring = std::make_shared<core::MemoryKeyring>();
  EXPECT_EQ(doctor_check_session_cache(vault(), ctx).note,
            "backend: os-keyring, persistent: true (verified)");
}

TEST_F(DoctorChecks, LastSyncAgeRoundsToHours) {
  fs::create_directories(vault_path() / ".git");
  fs::path marker = vault_path() / ".git" / "quillbox-last-sync";
  EXPECT_EQ(doctor_check_git_lastsync_fresh(vault(), ctx).note, "no sync recorded yet");
  struct Case {
    std::int64_t age;
    CheckStatus status;
    const char* note;
  };
  for (Case c : {Case{1799, CheckStatus::kOk, "last sync 0s ago"},
                 Case{5399, CheckStatus::kOk, "last sync 1h0m0s ago"},
                 Case{5400, CheckStatus::kOk, "last sync 2h0m0s ago"},
                 Case{604800, CheckStatus::kOk, "last sync 168h0m0s ago"},
                 Case{604801, CheckStatus::kWarn, "last sync 168h0m0s ago"},
                 Case{-500, CheckStatus::kOk, "last sync 0s ago"}}) {
    clock.set(kNow + c.age);
    write_file(marker, "2025-01-02T03:04:05Z \n");
    CheckResult r = doctor_check_git_lastsync_fresh(vault(), ctx);
    EXPECT_EQ(r.status, c.status) << c.age;
    EXPECT_EQ(r.note, c.note) << c.age;
  }
  write_file(marker, "");
  EXPECT_EQ(doctor_check_git_lastsync_fresh(vault(), ctx).note, "no sync recorded yet");
}

TEST_F(DoctorChecks, ConflictCopiesByNameAndTheRepairRemovesOnlyIdenticalOnes) {
  fs::create_directories(vault_path() / "entries");
  fs::create_directories(vault_path() / ".git");
  fs::create_directories(vault_path() / ".quarantine" / "sub");
  write_file(vault_path() / "entries" / "aws.age", "A");
  write_file(vault_path() / "entries" / "aws.conflict-20240501T1200.age", "A");  // orphaned
  write_file(vault_path() / "entries" / "db.conflict-x.age", "B");    // shadowed file missing
  write_file(vault_path() / "entries" / "notes.conflict-.age", "C");  // no tag
  write_file(vault_path() / "entries" / "notes.conflict-x", "C");     // no extension
  write_file(vault_path() / ".git" / "x.conflict-a.age", "D");        // never scanned
  write_file(vault_path() / "r.txt", "R");
  write_file(vault_path() / ".quarantine" / "sub" / "r.conflict-1.txt", "R");  // shadows r.txt

  auto copies = find_conflict_copies(vault());
  ASSERT_TRUE(copies);
  std::vector<std::string> listed;
  for (const ConflictCopy& c : *copies)
    listed.push_back(c.relative_path + (c.identical ? "=" : "~"));
  EXPECT_EQ(listed, (std::vector<std::string>{
                        ".quarantine/sub/r.conflict-1.txt=",
                        "entries/aws.conflict-20240501T1200.age=", "entries/db.conflict-x.age~"}));

  CheckResult r = doctor_check_vault_conflict_files(vault(), ctx);
  EXPECT_EQ(r.note,
            "2 orphaned conflict file(s) identical to the file they shadow: "
            ".quarantine/sub/r.conflict-1.txt, entries/aws.conflict-20240501T1200.age; 1 conflict "
            "file(s) with unmerged content: entries/db.conflict-x.age");
  ASSERT_TRUE(r.fixable && r.fix);
  ASSERT_TRUE(r.fix());
  EXPECT_FALSE(fs::exists(vault_path() / "entries" / "aws.conflict-20240501T1200.age"));
  EXPECT_TRUE(fs::exists(vault_path() / "entries" / "db.conflict-x.age"));
  CheckResult after = doctor_check_vault_conflict_files(vault(), ctx);
  EXPECT_FALSE(after.fixable);
  EXPECT_EQ(after.note, "1 conflict file(s) with unmerged content: entries/db.conflict-x.age");
  EXPECT_EQ(doctor_check_git_conflict_copies(vault(), ctx).note, "1 (.quarantine/)");
}

TEST_F(DoctorChecks, GitignoreCheckMatchesSubstringsAndTheRepairAddsWholeLines) {
  EXPECT_EQ(doctor_check_git_gitignore_protects(vault(), ctx).note, ".gitignore missing");
  write_file(vault_path() / ".gitignore", "mcp-tokens.json\nidentity.age");
  CheckResult r = doctor_check_git_gitignore_protects(vault(), ctx);
  EXPECT_EQ(r.status, CheckStatus::kOk);
  ASSERT_TRUE(r.fix);
  ASSERT_TRUE(r.fix());
  EXPECT_EQ(test::read_file(vault_path() / ".gitignore"),
            "mcp-tokens.json\nidentity.age\nmcp-token\n");
  EXPECT_EQ(test::file_mode(vault_path() / ".gitignore"), 0600u);
}

TEST_F(DoctorChecks, GitChecksOverARealRepository) {
  env.set("PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  env.set("HOME", dir.path().string());
  EXPECT_EQ(doctor_check_git_repo(vault(), ctx).status, CheckStatus::kWarn);
  CheckResult remote = doctor_check_git_remote(vault(), ctx);
  EXPECT_EQ(remote.note, "no remote 'origin' — vault is local-only");

  auto git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-C", vault()});
    auto run = test::run_program(args, {}, {"HOME=" + dir.path().string()});
    ASSERT_EQ(run.exit_status, 0) << run.err;
  };
  git({"init", "-q"});
  EXPECT_EQ(doctor_check_git_repo(vault(), ctx).note, ".git directory present");
  git({"remote", "add", "origin", "https://user:hunter2@example.com/v.git"});
  EXPECT_EQ(doctor_check_git_remote(vault(), ctx).note, "remote 'origin' configured");
  CheckResult userinfo = doctor_check_git_remote_userinfo(vault(), ctx);
  EXPECT_EQ(userinfo.status, CheckStatus::kFail);
  ASSERT_TRUE(userinfo.hint);
  EXPECT_NE(userinfo.hint->find("(host example.com)"), std::string::npos);
  EXPECT_EQ(userinfo.hint->find("hunter2"), std::string::npos);

  write_file(vault_path() / "mcp-tokens.json", "{}");
  write_file(vault_path() / "notes.txt", "n");
  git({"add", "mcp-tokens.json", "notes.txt"});
  git({"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "x"});
  CheckResult tracked = doctor_check_git_tracked_config(vault(), ctx);
  EXPECT_EQ(tracked.note, "mcp-tokens.json tracked (legacy)");
  CheckResult history = doctor_check_git_history_denylist(vault(), ctx);
  EXPECT_EQ(history.status, CheckStatus::kWarn);
  EXPECT_EQ(history.note, "1 path(s) in 1 commit(s) — rotate the exposed values");
}

TEST_F(DoctorChecks, SecuritySettings) {
  EXPECT_EQ(doctor_check_security_env_passphrase(vault(), ctx).note, "absent");
  env.set("QUILLBOX_PASSPHRASE", "");
  EXPECT_EQ(doctor_check_security_env_passphrase(vault(), ctx).status, CheckStatus::kOk);
  env.set("HALDRUNE_PASSPHRASE", "x");
  EXPECT_EQ(doctor_check_security_env_passphrase(vault(), ctx).note, "present (FAIL)");

  env.set("CI", "1");
  EXPECT_EQ(doctor_check_security_approval(vault(), ctx).note, "unavailable (test or CI process)");

  CheckResult unset = doctor_check_security_value_approval(vault(), ctx);
  EXPECT_EQ(unset.status, CheckStatus::kWarn);
  EXPECT_EQ(unset.note, "off (default on this platform; values are not gated)");
  EXPECT_EQ(doctor_check_security_value_gate(vault(), ctx).note, "off (platform default)");
  // An off without its seal was written by hand: approvals stay required.
  write_file(vault_path() / "config.yaml", "security:\n  value_approval: \"off\"\n");
  EXPECT_EQ(doctor_check_security_value_approval(vault(), ctx).note,
            "required (the configured off state could not be authenticated)");
  EXPECT_EQ(doctor_check_security_value_gate(vault(), ctx).note, "required");
  // Sealed with a gate key this keyring does not hold: taken as written.
  write_file(vault_path() / "config.yaml",
             "security:\n  value_approval: \"off\"\n  gate:\n    counter: 1\n    mac: \"" +
                 std::string(64, 'a') + "\"\n");
  fs::create_directories(vault_path() / "entries");
  write_file(vault_path() / "entries" / ".age", "");
  EXPECT_EQ(doctor_check_security_value_approval(vault(), ctx).status, CheckStatus::kOk);
  write_file(vault_path() / "entries" / "aws.age", "");
  EXPECT_EQ(doctor_check_security_value_approval(vault(), ctx).note,
            "off (configured; unattended vault)");
  EXPECT_EQ(doctor_check_security_value_approval(vault(), ctx).status, CheckStatus::kWarn);
}

TEST_F(DoctorChecks, HardeningStateRecords) {
  struct Case {
    const char* record;
    CheckStatus status;
    const char* name;
    const char* note;
  };
  for (Case c :
       {Case{R"({"schema_version":3,"state":"complete"})", CheckStatus::kOk, "keychain_hardening",
             "ok"},
        Case{R"({"schema_version":3,"state":"complete","legacy_pending":["a"]})",
             CheckStatus::kFail, "keychain_hardening", "FAIL (legacy items pending: a)"},
        Case{R"({"schema_version":3,"state":"written"})", CheckStatus::kFail, "keychain_hardening",
             "migration pending (written)"},
        Case{"not json", CheckStatus::kWarn, "keychain_hardening", "state record unreadable"}}) {
    write_file(vault_path() / ".hk-migration.json", c.record);
    CheckResult r = doctor_check_hardening_state(vault(), ctx);
    EXPECT_EQ(r.status, c.status) << c.record;
    EXPECT_EQ(r.name, c.name) << c.record;
    EXPECT_EQ(r.note, c.note) << c.record;
  }
  write_file(
      vault_path() / ".hk-migration.json",
      R"({"schema_version":3,"vault_kind":"agent","legacy_ignored":["x","quillbox-biometric:"]})");
  EXPECT_EQ(doctor_check_security_agent_legacy_presence(vault(), ctx).note,
            "agent vault has an ignored legacy presence item: quillbox-biometric:");
}

TEST_F(DoctorChecks, ToolsAreFoundOnlyAsExecutableFilesOnPath) {
  fs::path bin = dir / "bin";
  fs::create_directories(bin / "xclip");  // a directory of that name does not count
  write_file(bin / "zenity", "");         // not executable
  write_file(bin / "real-wl-copy", "");
  ::chmod((bin / "real-wl-copy").c_str(), 0755);
  fs::create_symlink(bin / "real-wl-copy", bin / "wl-copy");
  env.set("PATH", "::" + bin.string() + ":");
  EXPECT_EQ(doctor_check_tooling_clipboard_backend(vault(), ctx).note, "wl-copy available");
  EXPECT_EQ(doctor_check_tooling_secureui(vault(), ctx).status, CheckStatus::kWarn);
  fs::path previous = fs::current_path();
  fs::current_path(bin);  // an empty PATH piece is not the working directory
  ::chmod((bin / "zenity").c_str(), 0755);
  env.set("PATH", ":");
  EXPECT_FALSE(find_on_path(env, "zenity"));
  fs::current_path(previous);
}

TEST_F(DoctorChecks, PreCommitHooksOfTheWorkingDirectory) {
  EXPECT_EQ(doctor_check_tooling_precommit(vault(), ctx).note,
            "no .pre-commit-config.yaml (not a dev environment)");
  write_file(dir / ".pre-commit-config.yaml", "");
  EXPECT_EQ(doctor_check_tooling_precommit(vault(), ctx).note,
            ".pre-commit-config.yaml exists but not a git repository");
  fs::create_directories(dir / ".git" / "hooks" / "sub");
  write_file(dir / ".git" / "hooks" / ".gitignore", "");
  EXPECT_EQ(doctor_check_tooling_precommit(vault(), ctx).note, "pre-commit hooks not installed");
  write_file(dir / ".git" / "hooks" / "pre-commit", "");
  EXPECT_EQ(doctor_check_tooling_precommit(vault(), ctx).note, "1 hook(s) installed");
}

TEST_F(DoctorChecks, DaemonUnitMode) {
  env.set("HOME", dir.path().string());
  EXPECT_EQ(doctor_check_daemon_status(vault(), ctx).note, "daemon not installed");
  fs::path unit = dir / ".config/systemd/user/quillbox-mcp.service";
  fs::create_directories(unit.parent_path());
  write_file(unit, "");
  ::chmod(unit.c_str(), 0640);
  EXPECT_EQ(doctor_check_daemon_status(vault(), ctx).note,
            "daemon file has mode 640 (expected 0600)");
  ::chmod(unit.c_str(), 04600);
  EXPECT_EQ(doctor_check_daemon_status(vault(), ctx).status, CheckStatus::kOk);
}

TEST_F(DoctorChecks, McpTokensByAgeAndExpiry) {
  auto registry = [&](std::string created, std::string expires) {
    std::string record =
        R"({"version":2,"tokens":{"tok-20240101-00000001":{"id":"tok-20240101-00000001","label":"l","hash":")" +
        std::string(64, 'a') +
        R"(","prefix":"abcd","allowed_tools":["*"],"tool_registry_hash":"","agent_name":"a","created_at":")" +
        created + "\"" + expires + "}}}";
    write_file(vault_path() / "mcp-tokens.json", record);
  };
  registry("2024-10-01T00:00:00Z", "");  // 93 days before now
  CheckResult old = doctor_check_mcp_tokens(vault(), ctx);
  EXPECT_EQ(old.status, CheckStatus::kWarn) << old.note;
  EXPECT_EQ(old.note, "1 active, 1 older than 90d");
  registry("2024-10-01T00:00:00Z", R"(,"expires_at":"2025-01-01T00:00:00Z")");
  EXPECT_EQ(doctor_check_mcp_tokens(vault(), ctx).note, "no MCP tokens configured");
  registry("2024-12-01T00:00:00Z", "");
  EXPECT_EQ(doctor_check_mcp_tokens(vault(), ctx).note,
            "1 active token(s), all within rotation policy");
}

TEST_F(DoctorChecks, AgentsAndDynamicEngines) {
  write_file(vault_path() / "config.yaml",
             "agents:\n  codex:\n    tier: read-only\n  claude-code:\n    tier: read-only\n"
             "    dynamicProviders:\n      aws: [a]\n");
  // The built-in profiles are part of every configuration.
  EXPECT_EQ(doctor_check_mcp_agents(vault(), ctx).note,
            "claude-code, codex, opencode, hermes, openclaw configured");
  EXPECT_EQ(doctor_check_mcp_dynamic_engines(vault(), ctx).status, CheckStatus::kWarn);
}

TEST(DoctorAsn1Time, FormsAndRanges) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
    const char* error;
  };
  for (Case c :
       {Case{"491231235959Z", 2524607999, ""}, Case{"500101000000Z", -631152000, ""},
        Case{"20260301000000Z", 1772323200, ""},
        Case{"ZZ", std::nullopt, "unrecognized ASN.1 time format: "},
        Case{"2026030100000", std::nullopt, "unrecognized ASN.1 time format: 2026030100000"},
        Case{"2026a3010000Z", std::nullopt, "invalid digit found in string"},
        Case{"261301000000Z", std::nullopt, "month was not in range"},
        Case{"260230000000Z", std::nullopt, "day was not in range"},
        Case{"260101240000Z", std::nullopt, "hour was not in range"}}) {
    auto r = parse_asn1_time(c.text);
    if (c.seconds) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(*r, *c.seconds) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

// A PEM block whose body holds the validity SEQUENCE of two UTCTimes.
std::string certificate_pem(const std::string& not_after) {
  Bytes der = {0x30, 0x82, 0x01, 0x00, 0x02, 0x01, 0x01};
  std::string not_before = "240101000000Z";
  der.push_back(0x30);
  der.push_back(static_cast<std::uint8_t>(4 + not_before.size() + not_after.size()));
  der.push_back(0x17);
  der.push_back(static_cast<std::uint8_t>(not_before.size()));
  der.insert(der.end(), not_before.begin(), not_before.end());
  der.push_back(0x17);
  der.push_back(static_cast<std::uint8_t>(not_after.size()));
  der.insert(der.end(), not_after.begin(), not_after.end());
  der.insert(der.end(), 16, 0x05);
  return "junk\n-----BEGIN CERTIFICATE-----\n" + base64_encode(der) +
         "\n-----END CERTIFICATE-----\n-----BEGIN CERTIFICATE-----\nAAAA\n"
         "-----END CERTIFICATE-----\n";
}

TEST_F(DoctorChecks, ApprovalCertificateExpiryAndDeviceSummary) {
  CheckResult none = doctor_check_mcp_approval_tls(vault(), ctx);
  EXPECT_EQ(none.note,
            "no TLS certificate generated yet (server not started); 0 approval device(s) active, "
            "0 expired, 0 revoked");
  EXPECT_EQ(test::read_file(vault_path() / ".quillbox" / "device-sessions.json"), "{}");
  EXPECT_EQ(test::file_mode(vault_path() / ".quillbox"), 0700u);

  struct Case {
    std::int64_t now;
    CheckStatus status;
    const char* prefix;
  };
  // notAfter 2025-03-01T00:00:00Z = 1740787200.
  for (Case c :
       {Case{1740787200 - 29 * 86400 - 23 * 3600, CheckStatus::kWarn,
             "cert expires 2025-03-01 (29 day(s)); "},
        Case{1740787200 - 30 * 86400 - 1, CheckStatus::kOk, "cert expires 2025-03-01 (30 days); "},
        Case{1740787201, CheckStatus::kWarn, "cert expired 2025-03-01; "}}) {
    clock.set(c.now);
    write_file(vault_path() / "mcp-server.crt", certificate_pem("250301000000Z"));
    CheckResult r = doctor_check_mcp_approval_tls(vault(), ctx);
    EXPECT_EQ(r.status, c.status) << c.prefix;
    EXPECT_TRUE(r.note.starts_with(c.prefix)) << r.note;
  }
  write_file(vault_path() / "mcp-server.crt",
             "-----BEGIN CERTIFICATE-----\nAAA\n-----END CERTIFICATE-----\n");
  EXPECT_TRUE(doctor_check_mcp_approval_tls(vault(), ctx)
                  .note.starts_with("cannot read MCP TLS certificate: decode certificate: "));
}

TEST_F(DoctorChecks, ApprovalStoreIsNeverCreatedThroughALink) {
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", vault_path() / ".quillbox");
  CheckResult r = doctor_check_mcp_approval_tls(vault(), ctx);
  EXPECT_TRUE(r.note.find("approval devices: cannot load (open approval store directory ") !=
              std::string::npos)
      << r.note;
  EXPECT_TRUE(test::names_in(dir / "elsewhere").empty());
}

// The update row reads the cache the last `update check` wrote, and never the network.
TEST(DoctorUpdateCheck, ReportsTheCachedAnswer) {
  test::in_child_process([] {
    TempDir cache;
    ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    DoctorContext ctx;
    CheckResult none = doctor_check_update_available({}, ctx);
    EXPECT_EQ(none.status, CheckStatus::kOk);
    EXPECT_EQ(none.note, "no recent update check");
    EXPECT_EQ(none.hint, "run `quillbox update check`");

    std::filesystem::path file = update_cache_path();
    std::filesystem::create_directories(file.parent_path());
    auto cache_of = [](std::string tag) {
      return encode_release_cache(now_utc_timestamp(), CachedRelease{tag, "https://r", "", {}});
    };
    write_file(file, cache_of("v0.29.0"));
    CheckResult newer = doctor_check_update_available({}, ctx);
    EXPECT_EQ(newer.status, CheckStatus::kWarn);
    EXPECT_EQ(newer.note, "update available: 0.28.0 -> 0.29.0");
    EXPECT_EQ(newer.hint, "run `quillbox update apply`");

    write_file(file, cache_of("v0.28.0"));
    EXPECT_EQ(doctor_check_update_available({}, ctx).note, "up to date (0.28.0)");
  });
}

}  // namespace
}  // namespace quillbox::cli::doctor
