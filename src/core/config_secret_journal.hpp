// ".config-secret-migration.json": the journal of a configuration-secret migration in progress.
//
// Moving the plaintext secrets of config.yaml into vault entries touches entries, config.yaml,
// the plaintext copy "config.yaml.pre-migration" and the journal; the journal records how far the
// move has come, so that a run stopped at any point is resumed, finished or refused by the next
// one and no secret is lost. This header holds the record, its JSON form (two-space indented,
// members in a fixed order), the rules that make a journal valid, its cross-check against a
// configuration text, and the decision table that tells the migration what to do next. Reading
// and writing the file are the migration's (store/config_secrets/config_secret_migration.hpp).
//
//   {
//     "schema": 1,
//     "phase": "entries_created",
//     "old_hash": "5f1c...",
//     "plaintext_source": "config.yaml",
//     "entries": [
//       {
//         "key": "agents.bot.token",
//         "path": "_config/agents/bot/token",
//         "field": "credential",
//         "created": true,
//         "preexisting": false
//       }
//     ]
//   }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quillbox::core {

inline constexpr std::string_view kSecretsJournalFileName = ".config-secret-migration.json";
inline constexpr std::string_view kConfigFileName = "config.yaml";
inline constexpr std::string_view kPreMigrationFileName = "config.yaml.pre-migration";

enum class SecretsJournalPhase : std::uint8_t {
  kJournaled,
  kEntriesCreated,
  kConfigRewritten,
  kVerified,
  kComplete,    // terminal
  kRolledBack,  // terminal
};

// "journaled", "entries_created", "config_rewritten", "verified", "complete", "rolled_back".
std::string_view secrets_journal_phase_name(SecretsJournalPhase phase);

struct SecretsJournalEntry {
  std::string key;           // the configuration key path
  std::string path;          // config_secret_entry_path(key)
  std::string field;         // always "credential"
  bool created = false;      // the migration recorded its write of the entry
  bool preexisting = false;  // the entry already held the value; a rollback keeps it

  friend bool operator==(const SecretsJournalEntry&, const SecretsJournalEntry&) = default;
};

struct SecretsJournal {
  std::uint32_t schema = 1;
  SecretsJournalPhase phase = SecretsJournalPhase::kJournaled;
  std::string old_hash;                      // hash_config_text of config.yaml before the migration
  std::optional<std::string> new_hash;       // of the rewritten config.yaml, once known
  std::string plaintext_source;              // kConfigFileName or kPreMigrationFileName
  std::vector<SecretsJournalEntry> entries;  // in migration order

  friend bool operator==(const SecretsJournal&, const SecretsJournal&) = default;
};

// Schema 1, phase journaled, the digest, no new_hash, source config.yaml, no entries.
SecretsJournal new_secrets_journal(std::string old_hash);

// The first entry whose key is the text, byte for byte.
const SecretsJournalEntry* find_journal_entry(const SecretsJournal& journal, std::string_view key);

struct JournalTarget {
  std::string key;
  std::string path;
  std::string field;
};
std::vector<JournalTarget> journal_entry_targets(const SecretsJournal& journal);

// The file's text, ended by one line feed. Strings take the standard JSON escapes.
std::string write_secrets_journal(const SecretsJournal& journal);

// A valid journal, or "the journal does not parse: {}" (the reader's message with its line and
// column: an unknown or repeated member, a missing one, an unknown phase, a wrong type), or
// "unsupported journal schema {} (expected 1)", or validate_secrets_journal's error.
Result<SecretsJournal, std::string> read_secrets_journal(std::string_view bytes);

// The first broken rule: the schema, both digests 64 lower-case hexadecimal digits, the
// plaintext source the phase allows, new_hash from config_rewritten on, entries after journaled,
// each entry a config key path with field "credential" at its own entry path and not preexisting
// without being created, no key or entry path twice.
Result<void, std::string> validate_secrets_journal(const SecretsJournal& journal);

// Whether the configuration text holds, for every entry, a scalar at its key that is either
// still a plaintext (or a boolean or number) or exactly the entry's reference. Other keys are
// not looked at.
Result<void, std::string> check_journal_against_config(const SecretsJournal& journal,
                                                       std::string_view config_text);

// What the migration does next.
enum class SecretMigrationState : std::uint8_t {
  kConflictUnknownDocument,        // config.yaml is neither the journal's old nor its new text
  kConflictCompletedUnresolvable,  // complete, but the references no longer resolve
  kConflictRolledBackChanged,      // rolled back, but config.yaml is not the old text
  kNoJournalClean,                 // nothing to do
  kNoJournalPlaintext,             // a migration must start
  kResumeJournaled,
  kResumeEntriesCreated,
  kResumeConfigRewrittenWithCopy,
  kResumeConfigRewrittenWithoutCopy,
  kResumeVerified,
  kTerminalConsistent,  // a terminal journal that agrees with config.yaml: it may be removed
};

// The decision from the digest of config.yaml (none when it is missing), the journal (none when
// there is none), whether config.yaml holds plaintext secrets, whether the pre-migration copy is
// a regular file and whether the journal's references resolve (asked of complete journals only).
SecretMigrationState classify_secret_migration_state(std::optional<std::string_view> current_digest,
                                                     const SecretsJournal* journal,
                                                     bool plaintext_present, bool copy_present,
                                                     bool references_resolve);

bool is_conflict(SecretMigrationState state);

}  // namespace quillbox::core
