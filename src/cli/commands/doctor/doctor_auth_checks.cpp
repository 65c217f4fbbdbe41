// The checks of unlocking, sessions, passwords, the audit log and updates.
#include <algorithm>
#include <cstdio>

#include "base/go_time.hpp"
#include "base/utf8.hpp"
#include "cli/commands/doctor/doctor_checks.hpp"
#include "cli/commands/doctor/doctor_io.hpp"
#include "cli/commands/update/release_check.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/shared_routines.hpp"
#include "core/config_read.hpp"
#include "platform/native_keyring.hpp"
#include "store/audit/audit_keys.hpp"

namespace quillbox::cli::doctor {
namespace {

constexpr std::string_view kProbeValue = "eppvkayr-fpwdxa-yiboy-ofzlr";

std::string session_cache_backend(const Environment& env) {
  // The process's keyring handle starts in memory exactly in a test or CI environment.
  return keyring_test_environment(env) ? "memory" : "os-keyring";
}

core::KeyringBackend& native_keyring(const DoctorContext& ctx) {
  if (!ctx.services->native_keyring) {
    ctx.services->native_keyring = std::make_shared<platform::NativeKeyring>();
  }
  return *ctx.services->native_keyring;
}

Result<void, std::string> probe_os_keyring(const DoctorContext& ctx) {
  if (keyring_test_environment(ctx.env())) {
    return unexpected(std::string("session: OS keyring unavailable (locked or non-interactive)"));
  }
  WallTime now = ctx.now();
  std::int64_t nanos = now.seconds < 0 ? 0 : now.seconds * 1000000000 + now.nanos;
  std::string name = "quillbox-doctor|probe-" + std::to_string(nanos);
  core::KeyringBackend& keyring = native_keyring(ctx);
  if (auto set = keyring.set(name, as_bytes(kProbeValue)); !set) {
    return unexpected("keyring write failed: " + set.error().message());
  }
  auto read = keyring.get(name);
  if (auto removed = keyring.remove(name); !removed) {
    write_stderr("doctor keyring probe cleanup failed for \"quillbox-doctor:probe\": " +
                 removed.error().message() + "\n");
  }
  if (!read) return unexpected("keyring read-back failed: " + read.error().message());
  std::string_view got(reinterpret_cast<const char*>(read->data()), read->size());
  if (got != kProbeValue) {
    return unexpected(std::string("keyring read-back returned unexpected data"));
  }
  return {};
}

// Why a password analysis could not run; a pass would claim something nobody looked at.
CheckResult passwords_not_checked(std::string_view id, std::string_view name,
                                  std::string_view analysis, const VaultUnavailable& why) {
  switch (why.kind) {
    case VaultUnavailable::Kind::kLocked:
      return with_hint(
          new_check_result(id, name, CheckStatus::kWarn,
                           "no active session — run `quillbox unlock` first", false),
          "run `quillbox unlock` to decrypt entries for " + std::string(analysis) + " analysis");
    case VaultUnavailable::Kind::kGated:
      return with_hint(new_check_result(id, name, CheckStatus::kWarn,
                                        "not checked: security.value_approval requires an "
                                        "approval to read values, which doctor does not ask for",
                                        false),
                       "run `quillbox doctor --quick` to skip the password checks");
    case VaultUnavailable::Kind::kPending:
      return with_hint(new_check_result(id, name, CheckStatus::kWarn,
                                        "not checked: an interrupted change is waiting to be "
                                        "settled",
                                        false),
                       std::string(kSettleHint));
    case VaultUnavailable::Kind::kFailed:
      break;
  }
  return new_check_result_with_note(id, name, CheckStatus::kWarn, "not checked: " + why.reason);
}

std::string checked_count(const PasswordSurvey& survey) {
  return std::to_string(survey.checked) + " password(s) checked";
}

// Entries the survey could not read, after what it found in the others.
std::string with_unreadable(std::string note, const PasswordSurvey& survey) {
  if (survey.unreadable.empty()) return note;
  return note + "; " + std::to_string(survey.unreadable.size()) +
         " entries could not be read: " + name_list(survey.unreadable);
}

// "a and b", "a, b and c".
std::string group_text(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

// Where the audit key lives: the key file kept beside the logs when no system keyring keeps it,
// or the vault's item in the system keyring (a test environment's keyring is memory: empty).
bool audit_key_found(const std::string& vault_dir, const DoctorContext& ctx) {
  if (is_regular_file(join_path(vault_dir, std::string(store::kAuditKeyFileName)))) return true;
  if (keyring_test_environment(ctx.env())) return false;
  auto item = store::audit_key_item_name(vault_dir);
  return item && native_keyring(ctx).get(*item).has_value();
}

}  // namespace

bool keyring_test_environment(const Environment& env) {
  for (std::string_view name : {"CI", "GITHUB_ACTIONS", "HEADLESS"}) {
    auto value = env.get(name);
    if (value && !value->empty() && is_valid_utf8(*value)) return true;
  }
  auto keyring = env.get("QUILLBOX_TEST_KEYRING");
  return keyring && *keyring == "memory";
}

CheckResult doctor_check_auth_method(CheckArgs vault_dir, const DoctorContext&) {
  constexpr std::string_view id = "auth.method", name = "Auth method";
  auto config = load_vault_config(join_path(vault_dir, "config.yaml"));
  if (!config) {
    return new_check_result(id, name, CheckStatus::kWarn,
                            "cannot load config to determine auth method", false);
  }
  if (config->auth_method == core::AuthMethod::kTouchId || config->use_touch_id.value_or(false)) {
    return with_hint(new_check_result(id, name, CheckStatus::kWarn,
                                      "configured as Touch ID but biometric not available on this "
                                      "system",
                                      false),
                     "run `quillbox auth set passphrase` to switch to passphrase-only");
  }
  return new_check_result(id, name, CheckStatus::kOk, "auth method: passphrase", false);
}

CheckResult doctor_check_session_cache(CheckArgs, const DoctorContext& ctx) {
  constexpr std::string_view id = "session.cache", name = "Session cache";
  std::string backend = session_cache_backend(ctx.env());
  if (backend.empty() || backend == "memory") {
    return with_hint(
        new_check_result(id, name, CheckStatus::kWarn,
                         "session cache uses in-memory backend (not persistent)", false),
        "install and unlock a Secret Service keyring (GNOME Keyring or KWallet) for persistent "
        "sessions");
  }
  auto probe = probe_os_keyring(ctx);
  if (probe) {
    return new_check_result(id, name, CheckStatus::kOk,
                            "backend: os-keyring, persistent: true (verified)", false);
  }
  return with_hint(
      new_check_result_with_note(
          id, name, CheckStatus::kFail,
          "backend: os-keyring (configured), persistent: false — persistence check failed: " +
              probe.error()),
      "the OS keyring accepts writes but cannot be read back; check that the Secret Service "
      "(GNOME Keyring or KWallet) is running and its default collection is unlocked");
}

CheckResult doctor_check_session_keyring(CheckArgs, const DoctorContext& ctx) {
  constexpr std::string_view id = "session.keyring", name = "Session keyring roundtrip";
  std::string backend = session_cache_backend(ctx.env());
  if (backend.empty() || backend == "memory") {
    if (keyring_test_environment(ctx.env())) {
      return new_check_result(
          id, name, CheckStatus::kWarn,
          "OS keyring persistence not verified in test/CI environment (in-memory backend active)",
          false);
    }
    return with_hint(new_check_result(id, name, CheckStatus::kFail,
                                      "OS keyring persistence unavailable — session cache has "
                                      "fallen back to in-memory storage; sessions will not "
                                      "survive process exit",
                                      false),
                     "check that a Secret Service keyring (GNOME Keyring or KWallet) runs in this "
                     "D-Bus session with its default collection unlocked, then re-run `quillbox "
                     "doctor`");
  }
  auto probe = probe_os_keyring(ctx);
  if (probe) {
    return new_check_result(id, name, CheckStatus::kOk,
                            "OS keyring write/read roundtrip OK (persistence verified)", false);
  }
  return with_hint(
      new_check_result_with_note(id, name, CheckStatus::kFail,
                                 "OS keyring persistence check failed: " + probe.error()),
      "writes may land in one collection while lookups search another — check that the Secret "
      "Service's default collection is the login collection and that it is unlocked");
}

CheckResult doctor_check_session_idle_lock(CheckArgs, const DoctorContext&) {
  return new_check_result("session.idle_lock", "idle_lock", CheckStatus::kOk,
                          "none (session maximum 8 h)", false);
}

CheckResult doctor_check_auth_passphrase_rotation(CheckArgs vault_dir, const DoctorContext& ctx) {
  constexpr std::string_view id = "auth.passphrase.rotation", name = "Passphrase rotation";
  auto config = load_vault_config(join_path(vault_dir, "config.yaml"));
  if (!config) {
    return new_check_result_with_note(id, name, CheckStatus::kWarn,
                                      "cannot load config: " + config.error());
  }
  std::optional<GoTime> rotated;
  if (config->vault && config->vault->last_rotated && !config->vault->last_rotated->empty()) {
    if (auto t = parse_rfc3339_time(*config->vault->last_rotated)) rotated = *t;
  }
  if (!rotated) {
    return with_hint(new_check_result(id, name, CheckStatus::kWarn,
                                      "passphrase never rotated — rotation is recommended for "
                                      "security hygiene",
                                      false),
                     "run `quillbox auth rotate-passphrase` to rotate");
  }
  std::int64_t s = ctx.now().seconds - unix_seconds(*rotated);
  std::string age = rounded_age_text(s, 86400, 24);
  if (s > 31536000) {
    return with_hint(
        new_check_result_with_note(id, name, CheckStatus::kWarn,
                                   "last rotated " + age + " ago (recommended: every 365 days)"),
        "run `quillbox auth rotate-passphrase` to rotate");
  }
  return new_check_result_with_note(id, name, CheckStatus::kOk, "last rotated " + age + " ago");
}

CheckResult doctor_check_password_strength(CheckArgs vault_dir, const DoctorContext& ctx) {
  constexpr std::string_view id = "password.strength", name = "Weak password detection";
  auto survey = doctor_vault(vault_dir, ctx).survey_passwords();
  if (!survey) return passwords_not_checked(id, name, "password strength", survey.error());
  if (!survey->weak.empty()) {
    return with_hint(
        new_check_result_with_note(
            id, name, CheckStatus::kWarn,
            with_unreadable(std::to_string(survey->weak.size()) +
                                " weak password(s): " + name_list(survey->weak),
                            *survey)),
        "replace each with a strong one: `quillbox set NAME.password` (`quillbox generate` makes "
        "one)");
  }
  if (!survey->unreadable.empty()) {
    return new_check_result_with_note(
        id, name, CheckStatus::kWarn,
        with_unreadable("no weak password among " + checked_count(*survey), *survey));
  }
  return new_check_result_with_note(
      id, name, CheckStatus::kOk,
      "all entries meet password strength requirements (" + checked_count(*survey) + ")");
}

CheckResult doctor_check_password_reuse(CheckArgs vault_dir, const DoctorContext& ctx) {
  constexpr std::string_view id = "password.reuse", name = "Password reuse detection";
  auto survey = doctor_vault(vault_dir, ctx).survey_passwords();
  if (!survey) return passwords_not_checked(id, name, "password reuse", survey.error());
  if (!survey->reused.empty()) {
    std::string groups;
    for (std::size_t i = 0; i < survey->reused.size() && i < 5; ++i) {
      if (i > 0) groups += "; ";
      groups += group_text(survey->reused[i]);
    }
    if (survey->reused.size() > 5) {
      groups += " and " + std::to_string(survey->reused.size() - 5) + " more";
    }
    return with_hint(new_check_result_with_note(
                         id, name, CheckStatus::kWarn,
                         with_unreadable(std::to_string(survey->reused.size()) +
                                             " password(s) used by more than one entry: " + groups,
                                         *survey)),
                     "give each entry a password of its own: `quillbox set NAME.password` "
                     "(`quillbox generate` makes one)");
  }
  if (!survey->unreadable.empty()) {
    return new_check_result_with_note(
        id, name, CheckStatus::kWarn,
        with_unreadable("no reused password among " + checked_count(*survey), *survey));
  }
  return new_check_result_with_note(
      id, name, CheckStatus::kOk, "no reused passwords detected (" + checked_count(*survey) + ")");
}

CheckResult doctor_check_audit_log(CheckArgs vault_dir, const DoctorContext& ctx) {
  constexpr std::string_view id = "audit.log", name = "Audit log";
  constexpr std::string_view none = "no audit logs (MCP not used yet)";
  auto listing = list_directory(vault_dir);
  if (!listing) return new_check_result(id, name, CheckStatus::kOk, none, false);
  std::vector<std::string> logs;
  for (const DirEntry& e : *listing) {
    std::string n = utf8_lossy(e.name);
    if (n.size() > 5 && n.starts_with("audit-") && n.ends_with(".log")) {
      logs.push_back(join_path(vault_dir, e.name));
    }
  }
  if (logs.empty()) return new_check_result(id, name, CheckStatus::kOk, none, false);
  if (!audit_key_found(vault_dir, ctx)) {
    return with_hint(
        new_check_result(id, name, CheckStatus::kWarn,
                         "no HMAC key found — audit log entries cannot be verified", false),
        "run `quillbox audit rotate-key` to create an HMAC key");
  }
  std::uint64_t total = 0;
  for (const std::string& log : logs) {
    if (auto st = stat_follow(log)) total += static_cast<std::uint64_t>(st->st_size);
  }
  char mb[64];
  std::snprintf(mb, sizeof mb, "%.1f", static_cast<double>(total) / 1048576.0);
  // The records are not read here; verifying them takes the key and every chain.
  return with_hint(new_check_result_with_note(id, name, CheckStatus::kOk,
                                              std::to_string(logs.size()) + " log file(s), total " +
                                                  mb + " MB, integrity not checked"),
                   "run `quillbox audit export --verify-hmac` to verify the records");
}

CheckResult doctor_check_audit_keyring_orphans(CheckArgs, const DoctorContext&) {
  return new_check_result("audit.keyring.orphans", "Orphaned audit HMAC keys in OS keychain",
                          CheckStatus::kOk, "not applicable on linux", false);
}

// The doctor stays off the network: it reports what the last `update check` cached.
CheckResult doctor_check_update_available(CheckArgs, const DoctorContext&) {
  constexpr std::string_view kId = "update.available";
  constexpr std::string_view kName = "Update check";
  std::optional<StableVersion> current = parse_stable_version(kToolVersion);
  if (!current) {
    return new_check_result(kId, kName, CheckStatus::kOk,
                            "update checks are only available for stable release builds", false);
  }
  std::optional<UpdateCheckResult> cached =
      load_cached_release(*current, false, now_utc_timestamp());
  if (!cached) {
    return with_hint(
        new_check_result(kId, kName, CheckStatus::kOk, "no recent update check", false),
        "run `quillbox update check`");
  }
  if (cached->update_available) {
    return with_hint(new_check_result_with_note(kId, kName, CheckStatus::kWarn,
                                                "update available: " + cached->current_version +
                                                    " -> " + cached->latest_version),
                     "run `quillbox update apply`");
  }
  return new_check_result_with_note(kId, kName, CheckStatus::kOk,
                                    "up to date (" + cached->current_version + ")");
}

}  // namespace quillbox::cli::doctor
