#include "core/config_secret_journal.hpp"

#include <array>
#include <limits>
#include <utility>

#include "base/go_quote.hpp"
#include "base/utf8.hpp"
#include "core/config_secret_edit.hpp"
#include "core/config_secrets.hpp"
#include "core/secret_ref.hpp"
#include "json/go_json.hpp"
#include "json/reader.hpp"
#include "json/record_reader.hpp"
#include "yaml/value_reader.hpp"

namespace quillbox::core {

namespace {

using json::JsonError;
using json::JsonKind;
using json::JsonReader;

constexpr std::array<std::string_view, 6> kPhaseNames = {
    "journaled", "entries_created", "config_rewritten", "verified", "complete", "rolled_back",
};

constexpr json::RecordFields<6> kJournalFields{
    {"schema", "phase", "old_hash", "new_hash", "plaintext_source", "entries"},
    {false, false, false, true, false, true},
    6,
    true};
constexpr json::RecordFields<5> kEntryFields{{"key", "path", "field", "created", "preexisting"},
                                             {false, false, false, false, true},
                                             5,
                                             true};

Result<SecretsJournalEntry, JsonError> read_entry(JsonReader& r) {
  SecretsJournalEntry entry;
  TRY(json::read_record(r, "struct JournalEntry", kEntryFields,
                        [&](JsonReader& v, std::size_t i) -> Result<void, JsonError> {
                          switch (i) {
                            case 0:
                              entry.key = TRY(json::read_typed_string(v));
                              break;
                            case 1:
                              entry.path = TRY(json::read_typed_string(v));
                              break;
                            case 2:
                              entry.field = TRY(json::read_typed_string(v));
                              break;
                            case 3:
                              entry.created = TRY(json::read_typed_bool(v));
                              break;
                            default:
                              entry.preexisting = TRY(json::read_typed_bool(v));
                              break;
                          }
                          return {};
                        }));
  return entry;
}

Result<void, JsonError> read_entries(JsonReader& r, std::vector<SecretsJournalEntry>& out) {
  if (TRY(r.peek_kind()) != JsonKind::kArray) {
    return unexpected(json::type_error_at_next(r, "a sequence"));
  }
  TRY(r.begin_array());
  for (bool first = true; TRY(r.has_next_element(first));) out.push_back(TRY(read_entry(r)));
  return r.end_array();
}

Result<SecretsJournal, JsonError> parse_journal(std::string_view text) {
  JsonReader r(text);
  SecretsJournal journal;
  TRY(json::read_record(r, "struct Journal", kJournalFields,
                        [&](JsonReader& v, std::size_t i) -> Result<void, JsonError> {
                          switch (i) {
                            case 0:
                              journal.schema =
                                  static_cast<std::uint32_t>(TRY(json::read_typed_unsigned(
                                      v, std::numeric_limits<std::uint32_t>::max(), "u32")));
                              break;
                            case 1:
                              journal.phase = static_cast<SecretsJournalPhase>(
                                  TRY(json::read_typed_variant(v, kPhaseNames)));
                              break;
                            case 2:
                              journal.old_hash = TRY(json::read_typed_string(v));
                              break;
                            case 3:
                              if (TRY(v.peek_kind()) == JsonKind::kNull) {
                                TRY(v.read_null());
                                journal.new_hash.reset();
                              } else {
                                journal.new_hash = TRY(json::read_typed_string(v));
                              }
                              break;
                            case 4:
                              journal.plaintext_source = TRY(json::read_typed_string(v));
                              break;
                            default:
                              journal.entries.clear();
                              TRY(read_entries(v, journal.entries));
                              break;
                          }
                          return {};
                        }));
  TRY(r.finish());
  return journal;
}

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool source_allowed(SecretsJournalPhase phase, std::string_view source) {
  switch (phase) {
    case SecretsJournalPhase::kJournaled:
    case SecretsJournalPhase::kRolledBack:
      return source == kConfigFileName;
    case SecretsJournalPhase::kEntriesCreated:
      return source == kConfigFileName || source == kPreMigrationFileName;
    default:
      return source == kPreMigrationFileName;
  }
}

bool is_config_key_path(std::string_view key) {
  if (key.empty() || key.front() == '.' || key.back() == '.') return false;
  if (key.find("..") != std::string_view::npos || key.find('/') != std::string_view::npos) {
    return false;
  }
  for (char c : key) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

std::string quoted(std::string_view text) { return quote_debug_string(text); }

}  // namespace

std::string_view secrets_journal_phase_name(SecretsJournalPhase phase) {
  return kPhaseNames[static_cast<std::size_t>(phase)];
}

SecretsJournal new_secrets_journal(std::string old_hash) {
  SecretsJournal journal;
  journal.old_hash = std::move(old_hash);
  journal.plaintext_source = std::string(kConfigFileName);
  return journal;
}

const SecretsJournalEntry* find_journal_entry(const SecretsJournal& journal, std::string_view key) {
  for (const SecretsJournalEntry& entry : journal.entries) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

std::vector<JournalTarget> journal_entry_targets(const SecretsJournal& journal) {
  std::vector<JournalTarget> out;
  out.reserve(journal.entries.size());
  for (const SecretsJournalEntry& entry : journal.entries) {
    out.push_back({entry.key, entry.path, entry.field});
  }
  return out;
}

std::string write_secrets_journal(const SecretsJournal& journal) {
  using json::JsonValue;
  using json::OrderedJson;
  OrderedJson::Items entries;
  for (const SecretsJournalEntry& entry : journal.entries) {
    entries.push_back(OrderedJson::object({
        {"key", OrderedJson::leaf(JsonValue(entry.key))},
        {"path", OrderedJson::leaf(JsonValue(entry.path))},
        {"field", OrderedJson::leaf(JsonValue(entry.field))},
        {"created", OrderedJson::leaf(JsonValue(entry.created))},
        {"preexisting", OrderedJson::leaf(JsonValue(entry.preexisting))},
    }));
  }
  OrderedJson::Members members;
  members.emplace_back("schema", OrderedJson::leaf(json::JsonNumber::from_uint(journal.schema)));
  members.emplace_back(
      "phase",
      OrderedJson::leaf(JsonValue(std::string(secrets_journal_phase_name(journal.phase)))));
  members.emplace_back("old_hash", OrderedJson::leaf(JsonValue(journal.old_hash)));
  if (journal.new_hash) {
    members.emplace_back("new_hash", OrderedJson::leaf(JsonValue(*journal.new_hash)));
  }
  members.emplace_back("plaintext_source", OrderedJson::leaf(JsonValue(journal.plaintext_source)));
  members.emplace_back("entries", OrderedJson::list(std::move(entries)));
  std::string out;
  json::write_go_json_indented(OrderedJson::object(std::move(members)), 0, out,
                               json::JsonEscaping::kStandard);
  out.push_back('\n');
  return out;
}

Result<SecretsJournal, std::string> read_secrets_journal(std::string_view bytes) {
  Result<SecretsJournal, JsonError> parsed = parse_journal(bytes);
  if (!parsed) return unexpected("the journal does not parse: " + parsed.error().text());
  TRY(validate_secrets_journal(*parsed));
  return std::move(*parsed);
}

Result<void, std::string> validate_secrets_journal(const SecretsJournal& journal) {
  if (journal.schema != 1) {
    return unexpected("unsupported journal schema " + std::to_string(journal.schema) +
                      " (expected 1)");
  }
  if (!is_sha256_hex(journal.old_hash)) {
    return unexpected("the journal's old_hash is not a sha256 digest: " + quoted(journal.old_hash));
  }
  if (journal.new_hash && !is_sha256_hex(*journal.new_hash)) {
    return unexpected("the journal's new_hash is not a sha256 digest: " +
                      quoted(*journal.new_hash));
  }
  std::string phase(secrets_journal_phase_name(journal.phase));
  if (!source_allowed(journal.phase, journal.plaintext_source)) {
    return unexpected("the journal names " + quoted(journal.plaintext_source) +
                      " as plaintext_source, which phase " + phase + " does not allow");
  }
  if (journal.phase == SecretsJournalPhase::kJournaled && journal.entries.empty()) return {};
  bool needs_new_hash = journal.phase == SecretsJournalPhase::kConfigRewritten ||
                        journal.phase == SecretsJournalPhase::kVerified ||
                        journal.phase == SecretsJournalPhase::kComplete;
  if (needs_new_hash && !journal.new_hash) {
    return unexpected("the journal has phase " + phase + " without new_hash");
  }
  if (journal.phase != SecretsJournalPhase::kJournaled && journal.entries.empty()) {
    return unexpected("the journal has phase " + phase + " without entries");
  }
  for (const SecretsJournalEntry& entry : journal.entries) {
    if (!is_config_key_path(entry.key)) {
      return unexpected("the journal names " + quoted(entry.key) + ", which is not a config key");
    }
    if (entry.field != kConfigSecretField) {
      return unexpected("the journal names field " + quoted(entry.field) + " for " + entry.key +
                        "; only " + quoted(kConfigSecretField) + " is a config secret");
    }
    std::string expected = config_secret_entry_path(entry.key);
    if (entry.path != expected) {
      return unexpected("the journal names " + quoted(entry.path) + " for " + entry.key +
                        "; a config secret lives at " + quoted(expected));
    }
    if (entry.preexisting && !entry.created) {
      return unexpected("the journal calls " + entry.path +
                        " preexisting without recording its write");
    }
  }
  for (std::size_t i = 1; i < journal.entries.size(); ++i) {
    const SecretsJournalEntry& entry = journal.entries[i];
    for (std::size_t j = 0; j < i; ++j) {
      if (journal.entries[j].key == entry.key) {
        return unexpected("the journal names " + entry.key + " twice");
      }
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (journal.entries[j].path == entry.path) {
        return unexpected("the journal names the entry " + entry.path + " twice (" +
                          journal.entries[j].key + " and " + entry.key + ")");
      }
    }
  }
  return {};
}

Result<void, std::string> check_journal_against_config(const SecretsJournal& journal,
                                                       std::string_view config_text) {
  if (!is_valid_utf8(config_text))
    return unexpected(std::string("the document is not valid UTF-8"));
  Result<yaml::Value, yaml::ReadError> parsed = yaml::read_yaml_value(config_text);
  yaml::Value root;
  if (!parsed) {
    if (parsed.error().kind != yaml::ReadError::Kind::NoDocument) {
      return unexpected("the document does not parse: " + describe_read_error(parsed.error()));
    }
  } else {
    root = std::move(*parsed);
  }
  for (const SecretsJournalEntry& entry : journal.entries) {
    const yaml::Value* value = lookup_yaml_path(root, entry.key);
    if (value == nullptr) {
      return unexpected("the journal names " + entry.key + " which " +
                        std::string(kConfigFileName) + " does not hold");
    }
    if (value->is_null() || value->is_sequence() || value->is_mapping()) {
      return unexpected("the journal names " + entry.key + " which " +
                        std::string(kConfigFileName) + " does not hold as a scalar");
    }
    if (value->is_string() && value->text().starts_with(kConfigRefPrefix) &&
        value->text() != format_entry_secret_ref(entry.path, entry.field)) {
      return unexpected("the journal names " + entry.path + " for " + entry.key + ", but " +
                        std::string(kConfigFileName) + " holds a different reference");
    }
  }
  return {};
}

SecretMigrationState classify_secret_migration_state(std::optional<std::string_view> current_digest,
                                                     const SecretsJournal* journal,
                                                     bool plaintext_present, bool copy_present,
                                                     bool references_resolve) {
  using S = SecretMigrationState;
  if (journal == nullptr) return plaintext_present ? S::kNoJournalPlaintext : S::kNoJournalClean;
  switch (journal->phase) {
    case SecretsJournalPhase::kComplete:
      return references_resolve ? S::kTerminalConsistent : S::kConflictCompletedUnresolvable;
    case SecretsJournalPhase::kRolledBack:
      return current_digest && *current_digest == journal->old_hash ? S::kTerminalConsistent
                                                                    : S::kConflictRolledBackChanged;
    default:
      break;
  }
  bool known = current_digest && (*current_digest == journal->old_hash ||
                                  (journal->new_hash && *current_digest == *journal->new_hash));
  if (!known) return S::kConflictUnknownDocument;
  switch (journal->phase) {
    case SecretsJournalPhase::kJournaled:
      return S::kResumeJournaled;
    case SecretsJournalPhase::kEntriesCreated:
      return S::kResumeEntriesCreated;
    case SecretsJournalPhase::kConfigRewritten:
      return copy_present ? S::kResumeConfigRewrittenWithCopy
                          : S::kResumeConfigRewrittenWithoutCopy;
    default:
      return S::kResumeVerified;
  }
}

bool is_conflict(SecretMigrationState state) {
  return state == SecretMigrationState::kConflictUnknownDocument ||
         state == SecretMigrationState::kConflictCompletedUnresolvable ||
         state == SecretMigrationState::kConflictRolledBackChanged;
}

}  // namespace quillbox::core
