// The read-only account of the configuration-secret migration: what a vault command would do
// next with config.yaml's plaintext secrets, without opening the vault or writing anything.
#include <memory>

#include "cli/commands/doctor/doctor_checks.hpp"
#include "cli/commands/doctor/doctor_io.hpp"
#include "core/config_secret_journal.hpp"
#include "core/config_secrets.hpp"
#include "store/config_secrets/config_secret_migration.hpp"
#include "store/config_secrets/config_secret_status.hpp"
#include "store/config_secrets/config_secret_steps.hpp"
#include "sync/git/config_secret_repo.hpp"
#include "sync/git/git_runner.hpp"

namespace quillbox::cli::doctor {
namespace {

using store::ConfigSecretStatus;
using Kind = ConfigSecretStatus::Kind;

ConfigSecretStatus conflict(std::string text) {
  ConfigSecretStatus s;
  s.kind = Kind::kConflict;
  s.text = std::move(text);
  return s;
}

ConfigSecretStatus of_kind(Kind kind) {
  ConfigSecretStatus s;
  s.kind = kind;
  return s;
}

bool is_resume(core::SecretMigrationState state) {
  using S = core::SecretMigrationState;
  return state == S::kResumeJournaled || state == S::kResumeEntriesCreated ||
         state == S::kResumeConfigRewrittenWithCopy ||
         state == S::kResumeConfigRewrittenWithoutCopy || state == S::kResumeVerified;
}

ConfigSecretStatus compute_status(const std::string& vault_dir, const DoctorContext& ctx) {
  store::ConfigSecretContext sctx;
  sctx.vault_dir = vault_dir;
  sctx.environment = &ctx.env();

  auto journal = store::load_secrets_journal(sctx);
  if (!journal) return conflict(journal.error().message);
  const core::SecretsJournal* j = *journal ? &**journal : nullptr;

  auto text = read_whole_file(join_path(vault_dir, "config.yaml"));
  if (!text && text.error().os_code != ENOENT) {
    return conflict("cannot read config.yaml: " + text.error().text());
  }
  if (!text) {
    if (!j) return of_kind(Kind::kNone);
    return conflict("config_migration_conflict: .config-secret-migration.json records phase " +
                    std::string(core::secrets_journal_phase_name(j->phase)) +
                    " but config.yaml is missing");
  }
  std::string digest = core::hash_config_text(*text);
  auto plaintext = core::list_plaintext_secret_keys(*text);
  if (!plaintext) {
    ConfigSecretStatus s = of_kind(Kind::kUnclassifiable);
    s.text = plaintext.error();
    return s;
  }
  std::string backup = join_path(vault_dir, core::kPreMigrationFileName);
  auto target = store::inspect_migration_target(sctx, backup, core::kPreMigrationFileName);
  if (!target) return conflict(target.error().message);
  bool backup_present = *target == store::TargetState::kPresent;

  core::SecretMigrationState state = core::classify_secret_migration_state(
      digest, j, !plaintext->empty(), backup_present, /*references_resolve=*/true);
  ConfigSecretStatus status;
  if (core::is_conflict(state)) {
    status = conflict("config_migration_conflict: " + store::describe_journal_conflict(state, j));
  } else if (state == core::SecretMigrationState::kNoJournalPlaintext) {
    status = of_kind(Kind::kPending);
    status.count = plaintext->size();
  } else if (is_resume(state) && j) {
    status = of_kind(Kind::kJournalPhase);
    status.phase = j->phase;
  } else {
    status = of_kind(backup_present ? Kind::kBackupPresent : Kind::kNone);
  }
  if (j && !core::is_conflict(state)) {
    if (auto agrees = core::check_journal_against_config(*j, *text); !agrees) {
      return conflict("config_migration_conflict: " + agrees.error());
    }
  }
  if (j && backup_present && j->phase == core::SecretsJournalPhase::kConfigRewritten) {
    auto source = read_whole_file(backup);
    if (!source) {
      return conflict("cannot read config.yaml.pre-migration: " + source.error().text());
    }
    if (auto checked = store::check_plaintext_source(*source, *j); !checked) {
      return conflict("config_migration_conflict: " + checked.error());
    }
  }
  if (status.kind == Kind::kConflict) return status;

  if (state == core::SecretMigrationState::kNoJournalPlaintext ||
      state == core::SecretMigrationState::kResumeJournaled) {
    // The doctor never unlocks the vault, so the collision check runs without an identity.
    auto collisions = store::classify_config_secret_candidates(vault_dir, nullptr, *text, j);
    if (!collisions) {
      ConfigSecretStatus deferred = of_kind(Kind::kCollisionCheckDeferred);
      deferred.text = collisions.error();
      deferred.inner = std::make_shared<const ConfigSecretStatus>(status);
      return deferred;
    }
    if (!collisions->empty()) {
      ConfigSecretStatus s = of_kind(Kind::kCollisions);
      s.items = *collisions;
      return s;
    }
    return status;
  }
  if (status.kind == Kind::kNone || status.kind == Kind::kBackupPresent) {
    auto found =
        sync::find_migration_files_in_history(vault_dir, sync::system_git_runner(ctx.env()));
    if (found && !found->empty()) {
      ConfigSecretStatus s = of_kind(Kind::kMigrationFilesInHistory);
      s.items = *found;
      return s;
    }
  }
  return status;
}

}  // namespace

CheckResult doctor_check_config_secrets(CheckArgs vault_dir, const DoctorContext& ctx) {
  constexpr std::string_view id = "config.secrets", name = "config_secrets";
  ConfigSecretStatus status = compute_status(vault_dir, ctx);
  std::string note = store::describe_config_secret_status(status);
  CheckResult r;
  switch (status.kind) {
    case Kind::kNone:
      r = new_check_result_with_note(id, name, CheckStatus::kOk, note);
      break;
    case Kind::kConflict:
      r = with_hint(new_check_result_with_note(id, name, CheckStatus::kFail, note),
                    "resolve the journal/config disagreement by hand; nothing was written or "
                    "deleted");
      break;
    case Kind::kCollisions:
      r = with_hint(new_check_result_with_note(id, name, CheckStatus::kFail, note),
                    "resolve the named config-secret target collision before retrying migration; "
                    "this check did not write or delete anything");
      break;
    case Kind::kUnclassifiable:
      r = with_hint(new_check_result_with_note(id, name, CheckStatus::kFail, note),
                    "make config.yaml one YAML document whose mapping keys the secret classifier "
                    "can read (plain or quoted string names, no literal dots, brackets or "
                    "backslashes in a name, no !!set/!!pairs/!!omap, no tag that disagrees with "
                    "its node); no value is printed and nothing was written or deleted");
      break;
    default:
      r = with_hint(new_check_result_with_note(id, name, CheckStatus::kWarn, note),
                    "run any vault command to resume; `config get --reveal` resolves a reference");
      break;
  }
  r.silent_when_ok = true;
  return r;
}

}  // namespace quillbox::cli::doctor
