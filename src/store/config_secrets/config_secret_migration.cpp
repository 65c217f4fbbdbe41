#include "store/config_secrets/config_secret_migration.hpp"

#include <sys/stat.h>

#include <optional>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "core/config_read.hpp"
#include "core/config_secrets.hpp"
#include "json/writer.hpp"
#include "store/vault/unlocked_vault.hpp"
#include "store/vault/vault_open.hpp"

namespace quillbox::store {

namespace {

using core::kConfigFileName;
using core::kPreMigrationFileName;
using core::kSecretsJournalFileName;
using core::SecretMigrationState;
using core::SecretsJournal;
using core::SecretsJournalPhase;

constexpr std::string_view kCrashPointFile = ".config-secret-crash-point";
constexpr std::string_view kNothingChanged = "; nothing was written or deleted";

std::string str(std::string_view text) { return std::string(text); }

// The vault, or nullptr when it counts as locked.
MigrationResult<UnlockedVault*> open_vault_for_migration(const ConfigSecretContext& ctx) {
  struct stat st {};
  auto identity = ctx.ops->stat(ctx.path("identity.age"), st);
  if (!identity || !S_ISREG(st.st_mode) || ctx.vault == nullptr) {
    return static_cast<UnlockedVault*>(nullptr);
  }
  auto opened = ctx.vault->open_unlocked();
  if (!opened) {
    return unexpected(ConfigMigrationError::failure("cannot open the vault: " + opened.error()));
  }
  return *opened;
}

bool is_resume(SecretMigrationState state) {
  switch (state) {
    case SecretMigrationState::kResumeJournaled:
    case SecretMigrationState::kResumeEntriesCreated:
    case SecretMigrationState::kResumeConfigRewrittenWithCopy:
    case SecretMigrationState::kResumeConfigRewrittenWithoutCopy:
    case SecretMigrationState::kResumeVerified:
      return true;
    default:
      return false;
  }
}

MigrationResult<void> resume(const ConfigSecretContext& ctx, UnlockedVault& vault,
                             SecretMigrationState state, SecretsJournal& journal,
                             ConfigSecretReport& report) {
  switch (state) {
    case SecretMigrationState::kResumeVerified:
      return untrack_pre_migration_config(ctx, vault, journal, report);
    case SecretMigrationState::kResumeConfigRewrittenWithoutCopy:
      TRY(verify_config_rewrite(ctx, vault, journal, report, true));
      return untrack_pre_migration_config(ctx, vault, journal, report);
    default:
      break;
  }
  std::optional<std::string> source = TRY(read_plaintext_source(ctx, journal.plaintext_source));
  if (!source) {
    return unexpected(
        ConfigMigrationError::coded_conflict(journal.plaintext_source + " is missing"));
  }
  auto values = core::find_plaintext_config_secrets(*source);
  if (!values) return unexpected(ConfigMigrationError::coded_conflict(values.error()));
  if (state == SecretMigrationState::kResumeJournaled) {
    TRY(create_config_secret_entries(ctx, vault, journal, *values));
    journal.phase = SecretsJournalPhase::kEntriesCreated;
    TRY(save_secrets_journal(ctx, journal));
  }
  if (state != SecretMigrationState::kResumeConfigRewrittenWithCopy) {
    TRY(rewrite_config_with_references(ctx, journal, *source, *values));
  }
  TRY(verify_config_rewrite(ctx, vault, journal, report, false));
  return untrack_pre_migration_config(ctx, vault, journal, report);
}

}  // namespace

Result<UnlockedVault*, std::string> PromptlessVaultSource::open_unlocked() {
  if (!asked_) {
    asked_ = true;
    identity_ = identity_fn_ ? identity_fn_() : std::nullopt;
    if (identity_) {
      auto opened = open_vault_store(vault_dir_, *identity_, ops_);
      if (opened) {
        store_.emplace(std::move(*opened));
        vault_.emplace(*store_, *identity_);
      } else {
        error_ = opened.error().display();
      }
    }
  }
  if (error_) return unexpected(*error_);
  return vault_ ? &*vault_ : static_cast<UnlockedVault*>(nullptr);
}

std::string describe_journal_conflict(SecretMigrationState state, const SecretsJournal* journal) {
  switch (state) {
    case SecretMigrationState::kConflictCompletedUnresolvable:
      return "a completed migration no longer resolves from the journal";
    case SecretMigrationState::kConflictRolledBackChanged:
      return "a rolled-back migration left " + str(kConfigFileName) +
             " different from the journaled document";
    default:
      break;
  }
  std::string keys;
  if (journal != nullptr) {
    for (const core::SecretsJournalEntry& entry : journal->entries) {
      keys += (keys.empty() ? "" : ", ") + entry.key;
    }
  }
  return str(kConfigFileName) +
         " matches neither the journaled old nor the new document (keys: " + keys + ")";
}

MigrationResult<ConfigSecretReport> run_config_secret_journal(const ConfigSecretContext& ctx) {
  // The crash-point marker belongs to test runs; a normal run clears what one left.
  if (!ctx.environment->get("QUILLBOX_TEST_CRASH_AT")) {
    (void)ctx.ops->unlink(ctx.path(kCrashPointFile));
  }
  ConfigSecretReport report;
  std::optional<SecretsJournal> journal = TRY(load_secrets_journal(ctx));
  bool removed_terminal = false;
  for (;;) {
    auto read = read_file_bounded(ctx.path(kConfigFileName), core::kMaxConfigFileBytes, *ctx.ops);
    if (!read) {
      if (!journal) {
        report.deferred = "config.yaml cannot be read (the command reports it)";
        return report;
      }
      return unexpected(ConfigMigrationError::coded_conflict("cannot read " + str(kConfigFileName) +
                                                             ": " + read.error().text()));
    }
    if (!read->has_value()) {
      if (!journal) return report;
      return unexpected(ConfigMigrationError::coded_conflict(
          str(kSecretsJournalFileName) + " records phase " +
          str(core::secrets_journal_phase_name(journal->phase)) + " but " + str(kConfigFileName) +
          " is missing" + str(kNothingChanged)));
    }
    const std::string& text = **read;
    // Parsed once, for the count of documents and the classification.
    auto tree = core::parse_config_syntax(text);
    if (tree && tree->documents.size() >= 2) {
      return unexpected(ConfigMigrationError::coded_conflict(
          "the stream holds more than one YAML document, so it cannot be classified as a whole" +
          str(kNothingChanged)));
    }
    auto values = tree ? core::find_plaintext_config_secrets(text, *tree)
                       : Result<std::vector<core::PlaintextConfigSecret>, std::string>(
                             unexpected(std::move(tree).error()));
    if (!values) {
      if (!journal) {
        report.deferred =
            "config.yaml cannot be analysed for secret-bearing keys (the command reports it)";
        return report;
      }
      return unexpected(ConfigMigrationError::coded_conflict(
          "cannot analyse " + str(kConfigFileName) + ": " + values.error()));
    }
    bool copy_present =
        TRY(inspect_migration_target(ctx, ctx.path(kPreMigrationFileName),
                                     kPreMigrationFileName)) == TargetState::kPresent;

    bool resolves = false;
    if (journal && journal->phase == SecretsJournalPhase::kComplete) {
      UnlockedVault* vault = TRY(open_vault_for_migration(ctx));
      if (vault == nullptr) {
        report.deferred =
            "vault locked (a terminal journal is checked on the next unlocked command)";
        report.phase = SecretsJournalPhase::kComplete;
        return report;
      }
      resolves = TRY(config_resolves_through_journal(*vault, text, &*journal));
    }

    // The digest matters only to a journal: the one found, or the one a migration starts.
    std::optional<std::string> digest;
    if (journal || !values->empty()) digest = core::hash_config_text(text);
    SecretMigrationState state = core::classify_secret_migration_state(
        digest, journal ? &*journal : nullptr, !values->empty(), copy_present, resolves);
    if (journal && (is_resume(state) || state == SecretMigrationState::kTerminalConsistent)) {
      if (auto checked = core::check_journal_against_config(*journal, text); !checked) {
        return unexpected(
            ConfigMigrationError::coded_conflict(checked.error() + str(kNothingChanged)));
      }
    }

    switch (state) {
      case SecretMigrationState::kNoJournalClean:
        report.unchanged_config = text;
        return report;
      case SecretMigrationState::kConflictUnknownDocument:
      case SecretMigrationState::kConflictCompletedUnresolvable:
      case SecretMigrationState::kConflictRolledBackChanged:
        return unexpected(ConfigMigrationError::coded_conflict(
            describe_journal_conflict(state, journal ? &*journal : nullptr) + str(kNothingChanged) +
            ", run 'quillbox doctor'"));
      case SecretMigrationState::kTerminalConsistent:
        if (removed_terminal) {
          return unexpected(ConfigMigrationError::coded_conflict(
              "the terminal journal reappeared after removal"));
        }
        TRY(remove_migration_file(ctx, ctx.path(kSecretsJournalFileName)));
        removed_terminal = true;
        report.terminal_journal_removed = true;
        journal = TRY(load_secrets_journal(ctx));
        continue;
      case SecretMigrationState::kNoJournalPlaintext: {
        UnlockedVault* vault = TRY(open_vault_for_migration(ctx));
        if (vault == nullptr) {
          report.deferred =
              "vault locked (config secrets stay plaintext until a command can unlock)";
          return report;
        }
        SecretsJournal fresh = core::new_secrets_journal(*digest);
        TRY(run_new_config_secret_migration(ctx, *vault, text, *values, fresh, report));
        return report;
      }
      default: {
        report.phase = journal->phase;
        UnlockedVault* vault = TRY(open_vault_for_migration(ctx));
        if (vault == nullptr) {
          report.deferred =
              "vault locked (the pending journal resumes on the next unlocked command)";
          return report;
        }
        TRY(resume(ctx, *vault, state, *journal, report));
        return report;
      }
    }
  }
}

MigrationResult<void> precheck_config_secrets(std::string_view config_text) {
  if (auto found = core::find_unclassifiable_yaml_nodes(config_text); found && !found->empty()) {
    const std::string& at = found->front();
    return unexpected(ConfigMigrationError::coded_conflict(
        str(kConfigFileName) +
        " holds a YAML construct the secret classifier does not understand at " +
        (at.empty() ? std::string("the document root") : at) + str(kNothingChanged)));
  }
  if (auto classified = core::find_plaintext_config_secrets(config_text); !classified) {
    return unexpected(
        ConfigMigrationError::coded_conflict(str(kConfigFileName) + " cannot be classified (" +
                                             classified.error() + ")" + str(kNothingChanged)));
  }
  return {};
}

std::string render_config_secret_report(const ConfigSecretReport& report, bool json) {
  std::string_view phase =
      report.phase ? core::secrets_journal_phase_name(*report.phase) : std::string_view();
  if (json) {
    json::JsonWriter w(json::JsonEscaping::kStandard);
    w.begin_object();
    w.key("deferred");
    report.deferred ? w.string(*report.deferred) : w.null();
    w.key("migrated");
    w.begin_array();
    for (const std::string& key : report.migrated) w.string(key);
    w.end_array();
    w.key("phase");
    report.phase ? w.string(phase) : w.null();
    w.key("terminal_journal_removed");
    w.boolean(report.terminal_journal_removed);
    w.key("untracked");
    w.begin_array();
    for (const std::string& path : report.untracked) w.string(path);
    w.end_array();
    w.end_object();
    return w.take() + "\n";
  }
  std::string out;
  for (const std::string& key : report.migrated) out += "migrated: " + key + "\n";
  out += "phase: " + (report.phase ? str(phase) : std::string("none")) + "\n";
  if (report.deferred) out += "deferred: " + *report.deferred + "\n";
  if (report.terminal_journal_removed) {
    out += "terminal journal: removed after its evidence check\n";
  }
  for (const std::string& path : report.untracked) out += "untracked: " + path + "\n";
  return out;
}

}  // namespace quillbox::store
