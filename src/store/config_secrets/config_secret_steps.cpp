#include "store/config_secrets/config_secret_steps.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include "base/config_write_gate.hpp"
#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "base/utf8.hpp"
#include "core/config_read.hpp"
#include "core/config_secret_edit.hpp"
#include "core/config_validate.hpp"
#include "core/secret_ref.hpp"
#include "json/writer.hpp"
#include "store/entries/locked_ops.hpp"
#include "store/vault/unlocked_vault.hpp"
#include "yaml/value_reader.hpp"

namespace quillbox::store {

namespace {

using core::kConfigFileName;
using core::kPreMigrationFileName;
using core::kSecretsJournalFileName;
using core::PlaintextConfigSecret;
using core::SecretsJournal;
using core::SecretsJournalEntry;
using core::SecretsJournalPhase;

constexpr std::string_view kConflictPrefix = "config secret migration conflict (";
constexpr std::string_view kKeptForDoctor =
    "; nothing was written or deleted, the entries and the journal are kept for 'quillbox doctor'";
constexpr std::string_view kStagedPrefix = ".config.yaml.tmp-";
// The journal holds a record per secret of config.yaml, which is itself bounded.
constexpr std::uint64_t kJournalByteLimit = core::kMaxConfigFileBytes * 4;

std::string str(std::string_view text) { return std::string(text); }

ConfigMigrationError rollback_unavailable(std::string_view detail) {
  return {
      ConfigMigrationErrorKind::kRollbackUnavailable,
      "config secret rollback unavailable (config_secret_rollback_unavailable): " + str(detail)};
}

ConfigMigrationError secret_conflict(std::string_view detail) {
  return {ConfigMigrationErrorKind::kSecretConflict,
          "config secret conflict (config_secret_conflict): " + str(detail)};
}

std::string store_text(const StoreError& error) { return error.display(); }

// Reads a whole file of the migration; nothing when it does not exist.
Result<std::optional<std::string>, std::string> read_whole(const ConfigSecretContext& ctx,
                                                           const std::string& path,
                                                           std::uint64_t limit) {
  auto read = read_file_bounded(path, limit, *ctx.ops);
  if (!read) return unexpected(read.error().text());
  return std::move(*read);
}

// The plaintext copy holds every secret in the clear, so it is overwritten before it goes.
Result<void, std::string> wipe_plaintext_copy(const ConfigSecretContext& ctx) {
  std::string path = ctx.path(kPreMigrationFileName);
  struct stat st {};
  if (auto status = ctx.ops->lstat(path, st); !status) {
    if (status.error().code == ENOENT) return {};
    return unexpected(IoError::from(status.error()).text());
  }
  auto removed = wipe_and_remove_file(path, kScratchWipeCap, *ctx.ops);
  if (!removed) {
    if (removed.error().kind == SafeFileError::Kind::kIo && removed.error().io.os_code == ENOENT) {
      return {};
    }
    return unexpected(removed.error().text());
  }
  return {};
}

std::string compact_json(const json::JsonValue& value) {
  json::JsonWriter writer(json::JsonEscaping::kStandard);
  writer.value(value, json::MemberOrder::kAsStored);
  return writer.take();
}

std::string reference_of(std::string_view path) {
  return core::format_entry_secret_ref(path, core::kConfigSecretField);
}

void fill_migrated(const SecretsJournal& journal, ConfigSecretReport& report) {
  report.migrated.clear();
  for (const SecretsJournalEntry& entry : journal.entries) report.migrated.push_back(entry.key);
}

bool tracks_migration_file(const std::vector<std::string>& tracked) {
  return std::any_of(tracked.begin(), tracked.end(), [](const std::string& path) {
    return path == kConfigFileName || path == kPreMigrationFileName ||
           path == kSecretsJournalFileName;
  });
}

// Staged copies of config.yaml that an interrupted run left behind.
void remove_staged_copies(const ConfigSecretContext& ctx) {
  auto fd = ctx.ops->open(ctx.vault_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd) return;
  auto dir = ctx.ops->fdopendir(*fd);
  if (!dir) {
    (void)ctx.ops->close(*fd);
    return;
  }
  UniqueDir stream(*dir, *ctx.ops);
  std::vector<std::string> stale;
  for (;;) {
    auto next = ctx.ops->readdir(stream.get());
    if (!next || !next->has_value()) break;
    const std::string& name = (*next)->name;
    if (is_valid_utf8(name) && name.starts_with(kStagedPrefix)) stale.push_back(name);
  }
  stream.reset();
  for (const std::string& name : stale) (void)ctx.ops->unlink(ctx.path(name));
}

Result<core::Config, std::string> load_rewritten(std::string_view text) {
  // The command already showed this configuration's warnings; the check repeats none of them.
  std::vector<std::string> warnings;
  std::atomic<bool> once{true};
  auto parsed = core::parse_config_yaml(text, warnings, once);
  if (!parsed) return unexpected(parsed.error().message());
  return std::move(*parsed);
}

// The checks of verify_config_rewrite that are rolled back when they fail; the failure's text.
MigrationResult<std::optional<std::string>> first_failed_check(
    UnlockedVault& vault, const SecretsJournal& journal, std::string_view config_text,
    const std::optional<std::vector<PlaintextConfigSecret>>& source_values) {
  using Failed = std::optional<std::string>;
  auto config = load_rewritten(config_text);
  if (!config)
    return Failed(str(kConfigFileName) + " does not load after the rewrite: " + config.error());
  std::vector<std::string> problems = core::validate_config(*config);
  if (!problems.empty()) {
    std::string joined;
    for (const std::string& p : problems) joined += (joined.empty() ? "" : "; ") + p;
    return Failed(str(kConfigFileName) + " is invalid after the rewrite: " + joined);
  }
  for (const SecretsJournalEntry& entry : journal.entries) {
    auto value = config_value_at_key(config_text, entry.key);
    if (!value) return Failed(value.error().message);
    if (*value != reference_of(entry.path)) {
      return Failed(str(kConfigFileName) + " does not hold the reference for " + entry.key +
                    " after the rewrite");
    }
  }
  auto resolve = [&](const std::string& path) -> Result<std::optional<SecretString>, std::string> {
    auto field = read_config_secret_entry_field(vault, path, core::kConfigSecretField);
    if (!field) {
      return unexpected(
          path + " does not resolve (config_reference_unresolved): " + store_text(field.error()));
    }
    if (!field->has_value())
      return unexpected(path + " does not resolve (config_reference_unresolved)");
    return std::move(*field);
  };
  if (!source_values) {
    for (const SecretsJournalEntry& entry : journal.entries) {
      if (auto field = resolve(entry.path); !field) return Failed(field.error());
    }
  } else {
    for (const PlaintextConfigSecret& value : *source_values) {
      const SecretsJournalEntry* entry = core::find_journal_entry(journal, value.key);
      if (entry == nullptr)
        return Failed("the journal does not cover " + value.key + " after the rewrite");
      if (entry->path != value.path)
        return Failed("the journal records a different entry for " + value.key);
      auto field = resolve(entry->path);
      if (!field) return Failed(field.error());
      if ((*field)->view() != value.value.view()) {
        return Failed(entry->path + " resolves to a different value than " + str(kConfigFileName) +
                      " carried");
      }
    }
  }
  auto left = core::list_plaintext_secret_keys(config_text);
  if (!left) {
    return Failed(str(kConfigFileName) +
                  " cannot be classified after the rewrite: " + left.error());
  }
  if (!left->empty()) {
    return Failed(str(kConfigFileName) + " still holds a plaintext value for " + left->front() +
                  " after the rewrite");
  }
  return Failed();
}

}  // namespace

std::string_view ConfigMigrationError::code() const {
  switch (kind) {
    case ConfigMigrationErrorKind::kConflict:
      return "config_migration_conflict";
    case ConfigMigrationErrorKind::kSecretConflict:
      return "config_secret_conflict";
    case ConfigMigrationErrorKind::kRollbackUnavailable:
      return "config_secret_rollback_unavailable";
    case ConfigMigrationErrorKind::kInvalidConfig:
      return "config_invalid";
    case ConfigMigrationErrorKind::kFailure:
      break;
  }
  return "migration_failed";
}

int ConfigMigrationError::exit_status() const {
  switch (kind) {
    case ConfigMigrationErrorKind::kInvalidConfig:
      return 6;
    case ConfigMigrationErrorKind::kFailure:
      return 1;
    default:
      return 9;
  }
}

ConfigMigrationError ConfigMigrationError::coded_conflict(std::string_view detail) {
  return conflict(str(kConflictPrefix) + "config_migration_conflict): " + str(detail));
}

// ---- files ----

MigrationResult<TargetState> inspect_migration_target(const ConfigSecretContext& ctx,
                                                      const std::string& path,
                                                      std::string_view name) {
  struct stat st {};
  if (auto status = ctx.ops->lstat(path, st); !status) {
    if (status.error().code == ENOENT || status.error().code == ENOTDIR) {
      return TargetState::kAbsent;
    }
    return unexpected(ConfigMigrationError::conflict("cannot inspect " + str(name) + ": " +
                                                     IoError::from(status.error()).text()));
  }
  if (S_ISREG(st.st_mode)) return TargetState::kPresent;
  std::string_view what = S_ISLNK(st.st_mode)   ? "a symlink"
                          : S_ISDIR(st.st_mode) ? "a directory"
                                                : "a special file";
  return unexpected(ConfigMigrationError::coded_conflict(str(name) + " is not a regular file (" +
                                                         str(what) +
                                                         "); the migration refuses to follow it"));
}

Result<void, std::string> write_migration_file(const ConfigSecretContext& ctx,
                                               const std::string& path, std::string_view bytes) {
  auto written = write_file_atomic(path, bytes, *ctx.ops);
  if (!written) return unexpected(written.error().text());
  return {};
}

MigrationResult<void> require_private_mode(const ConfigSecretContext& ctx, const std::string& path,
                                           std::string_view name) {
  struct stat st {};
  if (auto status = ctx.ops->stat(path, st); !status) {
    return unexpected(ConfigMigrationError::failure("cannot inspect " + str(name) + ": " +
                                                    IoError::from(status.error()).text()));
  }
  mode_t permissions = st.st_mode & 0777;
  if ((permissions & 077) != 0) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(permissions));
    return unexpected(
        ConfigMigrationError::conflict(str(name) + " was created with mode " + octal +
                                       "; the migration needs 0600 and refuses to continue"));
  }
  return {};
}

MigrationResult<void> remove_migration_file(const ConfigSecretContext& ctx,
                                            const std::string& path) {
  if (auto removed = ctx.ops->unlink(path); !removed && removed.error().code != ENOENT) {
    return unexpected(ConfigMigrationError::failure("cannot remove " + path + ": " +
                                                    IoError::from(removed.error()).text()));
  }
  return {};
}

// ---- reads ----

Result<std::optional<SecretString>, StoreError> read_config_secret_entry_field(
    UnlockedVault& vault, std::string_view path, std::string_view field) {
  auto entry = vault.load_entry_counted(path);
  if (!entry) {
    if (entry.error().kind == StoreErrorKind::kEntryNotFound) {
      return std::optional<SecretString>();
    }
    return unexpected(std::move(entry).error());
  }
  const json::JsonValue* value = entry->data.find(field);
  if (value == nullptr) return std::optional<SecretString>();
  if (value->kind() == json::JsonKind::kString) {
    return std::optional<SecretString>(SecretString(std::string_view(value->as_string())));
  }
  std::string text = compact_json(*value);
  std::optional<SecretString> out{SecretString(std::string_view(text))};
  secure_wipe(text.data(), text.size());
  return out;
}

MigrationResult<std::string> config_value_at_key(std::string_view config_text,
                                                 std::string_view key) {
  if (!is_valid_utf8(config_text)) {
    return unexpected(
        ConfigMigrationError::invalid_config(str(kConfigFileName) + " is not valid UTF-8"));
  }
  yaml::Value root;
  if (auto parsed = yaml::read_yaml_value(config_text); parsed) {
    root = std::move(*parsed);
  } else if (parsed.error().kind != yaml::ReadError::Kind::NoDocument) {
    return unexpected(ConfigMigrationError::invalid_config(
        str(kConfigFileName) + ": " + core::describe_read_error(parsed.error())));
  }
  const yaml::Value* value = core::lookup_yaml_path(root, key);
  if (value == nullptr) {
    return unexpected(
        ConfigMigrationError::invalid_config(str(kConfigFileName) + " has no key " + str(key)));
  }
  return value->is_string() ? value->text() : std::string();
}

MigrationResult<std::optional<std::string>> read_plaintext_source(const ConfigSecretContext& ctx,
                                                                  std::string_view name) {
  if (name != kConfigFileName && name != kPreMigrationFileName) {
    return unexpected(ConfigMigrationError::coded_conflict(
        "the journal names " + quote_debug_string(name) + " as its plaintext source"));
  }
  std::string path = ctx.path(name);
  if (TRY(inspect_migration_target(ctx, path, name)) == TargetState::kAbsent) {
    return std::optional<std::string>();
  }
  auto read = read_whole(ctx, path, core::kMaxConfigFileBytes);
  if (!read) {
    return unexpected(
        ConfigMigrationError::conflict("cannot read " + str(name) + ": " + read.error()));
  }
  return std::move(*read);
}

Result<std::vector<PlaintextConfigSecret>, std::string> check_plaintext_source(
    std::string_view source_text, const SecretsJournal& journal) {
  auto values = core::find_plaintext_config_secrets(source_text);
  if (!values) {
    return unexpected("the plaintext source cannot be read back: " + values.error());
  }
  for (const SecretsJournalEntry& entry : journal.entries) {
    bool held = std::any_of(values->begin(), values->end(),
                            [&](const PlaintextConfigSecret& v) { return v.key == entry.key; });
    if (!held) return unexpected("the plaintext source no longer holds the value of " + entry.key);
  }
  return std::move(*values);
}

MigrationResult<bool> config_resolves_through_journal(UnlockedVault& vault,
                                                      std::string_view config_text,
                                                      const SecretsJournal* journal) {
  if (journal == nullptr) return true;
  if (!load_rewritten(config_text)) return false;
  for (const SecretsJournalEntry& entry : journal->entries) {
    auto value = config_value_at_key(config_text, entry.key);
    if (!value || *value != core::format_entry_secret_ref(entry.path, entry.field)) return false;
    auto field = read_config_secret_entry_field(vault, entry.path, entry.field);
    if (!field) {
      return unexpected(ConfigMigrationError::failure("cannot read " + entry.path + ": " +
                                                      store_text(field.error())));
    }
    if (!field->has_value()) return false;
  }
  return true;
}

// ---- the journal file ----

MigrationResult<std::optional<SecretsJournal>> load_secrets_journal(
    const ConfigSecretContext& ctx) {
  std::string path = ctx.path(kSecretsJournalFileName);
  if (TRY(inspect_migration_target(ctx, path, kSecretsJournalFileName)) == TargetState::kAbsent) {
    return std::optional<SecretsJournal>();
  }
  auto read = read_whole(ctx, path, kJournalByteLimit);
  if (!read) {
    return unexpected(ConfigMigrationError::conflict("cannot read " + str(kSecretsJournalFileName) +
                                                     ": " + read.error()));
  }
  if (!read->has_value()) return std::optional<SecretsJournal>();
  auto journal = core::read_secrets_journal(**read);
  if (!journal) {
    return unexpected(
        ConfigMigrationError::conflict("config secret migration conflict: " + journal.error()));
  }
  return std::optional<SecretsJournal>(std::move(*journal));
}

MigrationResult<void> save_secrets_journal(const ConfigSecretContext& ctx,
                                           const SecretsJournal& journal) {
  if (auto valid = core::validate_secrets_journal(journal); !valid) {
    return unexpected(
        ConfigMigrationError::failure("cannot record the migration journal: " + valid.error()));
  }
  std::string path = ctx.path(kSecretsJournalFileName);
  if (auto written = write_migration_file(ctx, path, core::write_secrets_journal(journal));
      !written) {
    return unexpected(ConfigMigrationError::failure("cannot write " + str(kSecretsJournalFileName) +
                                                    ": " + written.error()));
  }
  return require_private_mode(ctx, path, kSecretsJournalFileName);
}

MigrationResult<void> record_journal_entry(const ConfigSecretContext& ctx, SecretsJournal& journal,
                                           std::string_view key, std::string_view path,
                                           std::string_view field, bool created, bool preexisting) {
  std::erase_if(journal.entries, [&](const SecretsJournalEntry& e) { return e.key == key; });
  journal.entries.push_back({str(key), str(path), str(field), created, preexisting});
  return save_secrets_journal(ctx, journal);
}

// ---- steps ----

MigrationResult<void> run_new_config_secret_migration(
    const ConfigSecretContext& ctx, UnlockedVault& vault, std::string_view config_text,
    const std::vector<PlaintextConfigSecret>& values, SecretsJournal& journal,
    ConfigSecretReport& report) {
  TRY(save_secrets_journal(ctx, journal));
  TRY(create_config_secret_entries(ctx, vault, journal, values));
  journal.phase = SecretsJournalPhase::kEntriesCreated;
  TRY(save_secrets_journal(ctx, journal));
  if (auto rewritten = rewrite_config_with_references(ctx, journal, config_text, values);
      !rewritten) {
    return unexpected(
        rollback_config_secret_migration(ctx, vault, journal, rewritten.error().message));
  }
  TRY(verify_config_rewrite(ctx, vault, journal, report, false));
  return untrack_pre_migration_config(ctx, vault, journal, report);
}

MigrationResult<void> create_config_secret_entries(
    const ConfigSecretContext& ctx, UnlockedVault& vault, SecretsJournal& journal,
    const std::vector<PlaintextConfigSecret>& values) {
  for (const PlaintextConfigSecret& value : values) {
    const SecretsJournalEntry* recorded = core::find_journal_entry(journal, value.key);
    if (recorded != nullptr && recorded->created && recorded->path == value.path) continue;
    bool recorded_preexisting =
        recorded != nullptr && recorded->path == value.path ? recorded->preexisting : true;

    auto field = read_config_secret_entry_field(vault, value.path, value.field);
    if (!field) {
      return unexpected(ConfigMigrationError::failure("cannot read " + value.path + ": " +
                                                      store_text(field.error())));
    }
    auto differs = [&] {
      return secret_conflict(value.key + " already holds a different value for " + value.path +
                             "; nothing was overwritten");
    };
    if (field->has_value()) {
      if ((*field)->view() != value.value.view()) return unexpected(differs());
      TRY(record_journal_entry(ctx, journal, value.key, value.path, value.field, true,
                               recorded_preexisting));
      continue;
    }

    // The intent reaches the disk before the entry does.
    TRY(record_journal_entry(ctx, journal, value.key, value.path, value.field, false, false));
    Entry entry;
    entry.path = value.path;
    entry.data.set(value.field, json::JsonValue(std::string(value.value.view())));
    auto written = lock_vault_for_config_migration(vault.store(), value.path, entry,
                                                   vault.identity(), ctx.services);
    if (written) {
      TRY(record_journal_entry(ctx, journal, value.key, value.path, value.field, true, false));
      continue;
    }
    // Another writer may have put the same value there meanwhile.
    auto again = read_config_secret_entry_field(vault, value.path, value.field);
    if (again && again->has_value()) {
      if ((*again)->view() != value.value.view()) return unexpected(differs());
      TRY(record_journal_entry(ctx, journal, value.key, value.path, value.field, true, true));
      continue;
    }
    return unexpected(ConfigMigrationError::failure("cannot write " + value.path + ": " +
                                                    store_text(written.error())));
  }
  return {};
}

MigrationResult<void> rewrite_config_with_references(
    const ConfigSecretContext& ctx, SecretsJournal& journal, std::string_view source_text,
    const std::vector<PlaintextConfigSecret>& values) {
  remove_staged_copies(ctx);
  std::vector<yaml::ScalarReplacement> replacements;
  replacements.reserve(values.size());
  for (const PlaintextConfigSecret& value : values) {
    replacements.push_back({value.key, core::format_entry_secret_ref(value.path, value.field)});
  }
  auto replaced = core::replace_config_secrets(source_text, replacements);
  if (!replaced) {
    return unexpected(ConfigMigrationError::invalid_config(
        "cannot rewrite " + str(kConfigFileName) + ": " + replaced.error()));
  }
  if (!is_valid_utf8(*replaced)) {
    return unexpected(
        ConfigMigrationError::invalid_config(str(kConfigFileName) + " is not valid UTF-8"));
  }
  std::string text = core::tag_yaml_merge_keys(*replaced);
  if (!text.ends_with('\n')) text.push_back('\n');

  std::string copy_path = ctx.path(kPreMigrationFileName);
  if (auto written = write_migration_file(ctx, copy_path, source_text); !written) {
    return unexpected(ConfigMigrationError::failure("cannot write " + str(kPreMigrationFileName) +
                                                    ": " + written.error()));
  }
  TRY(require_private_mode(ctx, copy_path, kPreMigrationFileName));

  journal.new_hash = core::hash_config_text(text);
  journal.plaintext_source = str(kPreMigrationFileName);
  for (SecretsJournalEntry& entry : journal.entries) entry.created = true;
  TRY(save_secrets_journal(ctx, journal));

  // The staged copy is created exclusively with mode 0600, synced, renamed over config.yaml and
  // the directory synced, so config.yaml is wholly the old or wholly the new text.
  std::string config_path = ctx.path(kConfigFileName);
  std::string staged = ctx.path(str(kStagedPrefix) + std::to_string(ctx.pid));
  if (auto gate = gate_config_write(config_path); !gate) {
    return unexpected(ConfigMigrationError::failure("cannot write " + str(kConfigFileName) + ": " +
                                                    gate.error()));
  }
  if (auto moved = replace_file_through(staged, config_path, text, *ctx.ops); !moved) {
    (void)ctx.ops->unlink(staged);
    return unexpected(ConfigMigrationError::failure("cannot replace " + str(kConfigFileName) +
                                                    ": " + moved.error().text()));
  }
  journal.phase = SecretsJournalPhase::kConfigRewritten;
  return save_secrets_journal(ctx, journal);
}

MigrationResult<void> verify_config_rewrite(const ConfigSecretContext& ctx, UnlockedVault& vault,
                                            SecretsJournal& journal, ConfigSecretReport& report,
                                            bool backup_may_be_missing) {
  auto config = read_whole(ctx, ctx.path(kConfigFileName), core::kMaxConfigFileBytes);
  if (!config) {
    return unexpected(ConfigMigrationError::invalid_config("cannot read " + str(kConfigFileName) +
                                                           ": " + config.error()));
  }
  if (!config->has_value()) {
    return unexpected(ConfigMigrationError::invalid_config(str(kConfigFileName) +
                                                           " is missing after the rewrite"));
  }
  std::optional<std::string> source = TRY(read_plaintext_source(ctx, journal.plaintext_source));
  if (!source && !backup_may_be_missing) {
    return unexpected(ConfigMigrationError::coded_conflict(
        journal.plaintext_source + " is missing and " + str(kConfigFileName) + " was rewritten" +
        str(kKeptForDoctor)));
  }
  std::optional<std::vector<PlaintextConfigSecret>> source_values;
  if (source) {
    auto checked = check_plaintext_source(*source, journal);
    if (!checked) {
      return unexpected(
          ConfigMigrationError::coded_conflict(checked.error() + str(kKeptForDoctor)));
    }
    source_values = std::move(*checked);
  }
  std::optional<std::string> failed =
      TRY(first_failed_check(vault, journal, **config, source_values));
  if (failed) return unexpected(rollback_config_secret_migration(ctx, vault, journal, *failed));

  journal.phase = SecretsJournalPhase::kVerified;
  TRY(save_secrets_journal(ctx, journal));
  report.phase = SecretsJournalPhase::kVerified;
  fill_migrated(journal, report);
  return {};
}

MigrationResult<void> untrack_pre_migration_config(const ConfigSecretContext& ctx,
                                                   UnlockedVault& vault, SecretsJournal& journal,
                                                   ConfigSecretReport& report) {
  struct stat st {};
  const bool has_git = static_cast<bool>(ctx.ops->lstat(ctx.path(".git"), st));
  if (has_git) {
    auto untracked = [&]() -> Result<std::vector<std::string>, std::string> {
      if (ctx.repository == nullptr) return unexpected(std::string("no repository"));
      std::vector<std::string> tracked = TRY(ctx.repository->tracked_paths());
      if (!tracks_migration_file(tracked)) return std::vector<std::string>();
      std::vector<std::string> paths = TRY(ctx.repository->untrack_credential_paths());
      if (tracks_migration_file(TRY(ctx.repository->tracked_paths()))) {
        return unexpected(std::string("still tracked"));
      }
      return paths;
    }();
    if (!untracked) {
      report.deferred =
          "the tracked config.yaml could not be untracked (the pre-migration copy "
          "stays)";
      return {};
    }
    report.untracked = std::move(*untracked);

    auto clear = [&]() -> Result<bool, std::string> {
      std::vector<std::string> staged = TRY(ctx.repository->staged_credential_paths());
      for (const std::string& path : staged) {
        if (path != kConfigFileName) return false;
      }
      return !tracks_migration_file(TRY(ctx.repository->tracked_paths()));
    }();
    if (!clear || !*clear) return {};
  }

  auto config = read_whole(ctx, ctx.path(kConfigFileName), core::kMaxConfigFileBytes);
  if (!config) {
    return unexpected(ConfigMigrationError::invalid_config("cannot read " + str(kConfigFileName) +
                                                           ": " + config.error()));
  }
  std::string text = config->value_or(std::string());
  if (!TRY(config_resolves_through_journal(vault, text, &journal))) return {};

  if (auto wiped = wipe_plaintext_copy(ctx); !wiped) {
    return unexpected(ConfigMigrationError::failure(
        "cannot remove " + ctx.path(kPreMigrationFileName) + ": " + wiped.error()));
  }
  journal.phase = SecretsJournalPhase::kComplete;
  TRY(save_secrets_journal(ctx, journal));
  report.phase = SecretsJournalPhase::kComplete;
  fill_migrated(journal, report);
  return {};
}

ConfigMigrationError rollback_config_secret_migration(const ConfigSecretContext& ctx,
                                                      UnlockedVault& vault, SecretsJournal& journal,
                                                      std::string_view reason) {
  auto run = [&]() -> MigrationResult<void> {
    const std::string copy_path = ctx.path(kPreMigrationFileName);
    const std::string missing = str(kPreMigrationFileName) + " is missing and " +
                                str(kConfigFileName) + " was rewritten; entries are kept";
    if (TRY(inspect_migration_target(ctx, copy_path, kPreMigrationFileName)) ==
        TargetState::kAbsent) {
      return unexpected(rollback_unavailable(missing));
    }
    auto copy = read_whole(ctx, copy_path, core::kMaxConfigFileBytes);
    if (!copy) {
      return unexpected(ConfigMigrationError::failure("cannot read " + str(kPreMigrationFileName) +
                                                      ": " + copy.error()));
    }
    if (!copy->has_value()) return unexpected(rollback_unavailable(missing));
    if (core::hash_config_text(**copy) != journal.old_hash) {
      return unexpected(rollback_unavailable(str(kPreMigrationFileName) +
                                             " is not the document the journal recorded; nothing "
                                             "was written or deleted"));
    }
    const std::string config_path = ctx.path(kConfigFileName);
    if (auto gate = gate_config_write(config_path); !gate) {
      return unexpected(ConfigMigrationError::failure("cannot restore " + str(kConfigFileName) +
                                                      ": " + gate.error()));
    }
    if (auto written = write_migration_file(ctx, config_path, **copy); !written) {
      return unexpected(ConfigMigrationError::failure("cannot restore " + str(kConfigFileName) +
                                                      ": " + written.error()));
    }
    auto restored = read_whole(ctx, config_path, core::kMaxConfigFileBytes);
    if (!restored || !restored->has_value() ||
        core::hash_config_text(**restored) != journal.old_hash) {
      return unexpected(rollback_unavailable("the restored document does not match the journal"));
    }
    for (const SecretsJournalEntry& entry : journal.entries) {
      if (entry.preexisting) continue;
      auto removed = remove_entry_locked(vault.store(), entry.path, vault.identity(), ctx.services);
      if (!removed && removed.error().kind != StoreErrorKind::kEntryNotFound) {
        return unexpected(ConfigMigrationError::failure(
            "cannot delete " + entry.path + " during rollback: " + store_text(removed.error())));
      }
    }
    (void)wipe_plaintext_copy(ctx);
    journal.phase = SecretsJournalPhase::kRolledBack;
    journal.plaintext_source = str(kConfigFileName);
    TRY(save_secrets_journal(ctx, journal));
    TRY(remove_migration_file(ctx, ctx.path(kSecretsJournalFileName)));
    return {};
  };
  if (auto done = run(); !done) return std::move(done).error();
  return ConfigMigrationError::failure("config secret migration failed and was rolled back: " +
                                       str(reason));
}

}  // namespace quillbox::store
