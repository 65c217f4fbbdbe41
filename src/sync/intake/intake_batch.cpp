#include "sync/intake/intake_batch.hpp"

#include <cstdio>
#include <set>

#include "base/base64.hpp"
#include "base/go_quote.hpp"
#include "base/go_time.hpp"
#include "base/hex.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "crypto/hash.hpp"
#include "store/entries/entry_metadata.hpp"
#include "store/entries/entry_read.hpp"
#include "store/entries/entry_write.hpp"
#include "store/vault/vault_lock.hpp"
#include "store/vault/vault_store.hpp"
#include "sync/intake/intake_staging.hpp"

namespace quillbox::sync {
namespace {

constexpr std::size_t kMaxSuggestedValue = 4096;
constexpr std::string_view kAttachmentField = "attachment";

using DigestMap = std::map<std::string, std::vector<std::string>, std::less<>>;
using FieldMap = std::map<std::string, std::string_view, std::less<>>;

IntakeBatchError failure(std::string text, std::uint8_t status = 1) {
  return IntakeBatchError{std::move(text), status};
}

Result<store::Entry, store::StoreError> load(const store::VaultStore& store, std::string_view name,
                                             const crypto::IdentityList& identity) {
  store::SharedReadBudget budget;
  return store::load_entry(store, name, identity, budget);
}

// The stdin destination itself must be free: promotion would otherwise meet it later.
Result<void, IntakeBatchError> check_stdin_destination(const store::VaultStore& store,
                                                       const crypto::IdentityList& identity,
                                                       const std::string& path) {
  auto existing = load(store, path, identity);
  if (existing) {
    return unexpected(
        failure("--stdin-as: entry " + quote_debug_string(path) + " already exists", 9));
  }
  const store::StoreError& error = existing.error();
  if (error.kind == store::StoreErrorKind::kEntryNotFound) return {};
  if (is_stopping_store_error(error)) return unexpected(failure(error.display()));
  return unexpected(failure("--stdin-as: " + error.display(), 9));
}

Result<DigestMap, IntakeBatchError> quarantined_digests(const store::VaultStore& store,
                                                        const crypto::IdentityList& identity) {
  store::SharedReadBudget budget;
  auto names = store::list_entry_names(store, identity, budget);
  if (!names) return unexpected(failure(names.error().display()));
  DigestMap digests;
  for (const std::string& name : *names) {
    if (name.size() <= 10 || !name.starts_with(kQuarantinePrefix)) continue;
    auto entry = load(store, name, identity);
    if (!entry) {
      if (is_stopping_store_error(entry.error())) {
        return unexpected(failure(entry.error().display()));
      }
      continue;  // an unreadable member holds no digest we could compare
    }
    for (const auto& [field, info] : entry->secret_meta.attachments) {
      digests[info.sha256].push_back(name);
    }
  }
  return digests;
}

Result<std::string, IntakeBatchError> new_batch_id(FileOps& ops) {
  std::uint8_t random[4];
  if (auto filled = ops.fill_random(random); !filled) {
    return unexpected(failure("generate intake batch id: " + IoError::from(filled.error()).text()));
  }
  GoTime now = now_utc_timestamp();
  char date[16];
  std::snprintf(date, sizeof date, "%04d%02u%02u", static_cast<int>(now.year),
                static_cast<unsigned>(now.month), static_cast<unsigned>(now.day));
  return "intake-" + std::string(date) + "-" + hex_encode(random);
}

store::Entry build_entry(const IntakeRecord& record, const SecretBytes& bytes, bool from_stdin,
                         const std::string& logical) {
  store::Entry entry;
  entry.path = logical;
  entry.meta = store::new_entry_metadata();
  FieldMap fields = suggested_entry_fields(record);
  for (const auto& [name, value] : fields)
    entry.data.set(name, json::JsonValue(std::string(value)));
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const IntakeProvenance& provenance = *record.provenance;
  if (from_stdin && !fields.empty() && provenance.source_type == IntakeSourceType::kText &&
      !fields.contains("notes")) {
    if (auto notes = build_intake_notes(text, fields)) {
      entry.data.set("notes", json::JsonValue(std::string(notes->view())));
    }
  }
  if (!from_stdin || fields.empty()) {
    SecretString encoded = base64_encode_secret(bytes.span());
    entry.data.set(std::string(kAttachmentField), json::JsonValue(std::string(encoded.view())));
    entry.secret_meta.attachments[std::string(kAttachmentField)] = store::AttachmentInfo{
        provenance.source_name, static_cast<std::int64_t>(provenance.size), provenance.sha256};
  }
  return entry;
}

enum class Outcome { kExists, kDuplicate, kWritten };

// One source under the vault lock: destination check, duplicate check, write, read-back.
Result<Outcome, IntakeBatchError> write_member(const store::VaultStore& store,
                                               const crypto::IdentityList& identity,
                                               const IntakeRecord& record,
                                               const store::Entry& entry,
                                               const std::string& logical,
                                               const DigestMap& digests) {
  auto existing = load(store, logical, identity);
  if (existing) return Outcome::kExists;
  if (existing.error().kind != store::StoreErrorKind::kEntryNotFound) {
    return unexpected(failure(existing.error().display()));
  }
  if (digests.contains(record.provenance->sha256)) return Outcome::kDuplicate;
  std::string now = format_rfc3339_nano(now_utc_timestamp());
  if (auto written = store::write_entry(store, logical, entry, identity, now); !written) {
    return unexpected(failure("write quarantine entry " + quote_debug_string(logical) + ": " +
                              written.error().display()));
  }
  auto back = load(store, logical, identity);
  if (!back) {
    return unexpected(failure("verify quarantine entry " + quote_debug_string(logical) + ": " +
                              back.error().display()));
  }
  if (!(back->data == entry.data) ||
      back->secret_meta.attachments != entry.secret_meta.attachments) {
    return unexpected(
        failure("quarantine attachment verification failed for " + quote_debug_string(logical)));
  }
  return Outcome::kWritten;
}

}  // namespace

bool is_stopping_store_error(const store::StoreError& error) {
  using store::StoreErrorKind;
  switch (error.kind) {
    case StoreErrorKind::kResourceLimit:
    case StoreErrorKind::kFileTooLarge:
    case StoreErrorKind::kResourcesBusy:
    case StoreErrorKind::kStructureLimit:
      return true;
    default:
      return false;
  }
}

FieldMap suggested_entry_fields(const IntakeRecord& record) {
  FieldMap fields;
  for (const IntakeSuggestion& s : record.suggestions) {
    if (s.attachment || s.field == kAttachmentField || !s.value) continue;
    std::string_view value = s.value->view();
    if (value.empty() || value.size() > kMaxSuggestedValue) continue;
    fields.emplace(s.field, value);  // the first suggestion of a field wins
  }
  return fields;
}

std::optional<SecretString> build_intake_notes(std::string_view bytes, const FieldMap& fields) {
  SecretString text = utf8_lossy_secret(bytes);
  std::set<std::string, std::less<>> consumed;
  std::string joined;
  std::string_view rest = text.view();
  for (;;) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode_space(line);
    bool keep = !line.empty();
    if (keep && line.size() <= kMaxSuggestedValue) {
      for (const IntakeSuggestion& s : map_intake_fields(line, IntakeSourceType::kText, "")) {
        if (s.attachment) continue;
        if (fields.contains(s.field) && !consumed.contains(s.field)) {
          consumed.insert(s.field);
          keep = false;  // the line the field's value came from
        }
        break;
      }
    }
    if (keep) {
      if (!joined.empty()) joined += '\n';
      joined += line;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (joined.empty()) return std::nullopt;
  SecretString notes{std::string_view(joined)};
  secure_wipe(joined.data(), joined.size());
  return notes;
}

Result<IntakeBatch, IntakeBatchError> stage_intake_batch(const store::VaultStore& store,
                                                         const crypto::IdentityList& identity,
                                                         std::vector<IntakeRecord>& records,
                                                         const std::optional<std::string>& stdin_as,
                                                         FileOps& ops) {
  if (stdin_as) TRY(check_stdin_destination(store, identity, *stdin_as));
  DigestMap digests = TRY(quarantined_digests(store, identity));
  IntakeBatch batch;
  batch.id = TRY(new_batch_id(ops));
  for (IntakeRecord& record : records) {
    if (record.status != IntakeStatus::kOk || !record.provenance || !record.staged_copy) continue;
    auto bytes = read_spool_file(*record.staged_copy, ops);
    if (!bytes) {
      return unexpected(failure("read staged copy for " + quote_debug_string(record.file) + ": " +
                                bytes.error().text()));
    }
    if (hex_encode(crypto::sha256(bytes->span())) != record.provenance->sha256) {
      return unexpected(
          failure("staged copy hash mismatch for " + quote_debug_string(record.file)));
    }
    std::string name = stdin_as ? *stdin_as : intake_entry_name(record.provenance->source_name);
    std::string logical = std::string(kQuarantinePrefix) + batch.id + "/" + name;
    store::Entry entry = build_entry(record, *bytes, stdin_as.has_value(), logical);
    auto lock = store::acquire_vault_lock(store.root_fd(), store.root(), true, store.ops());
    if (!lock) return unexpected(failure(lock.error().display()));
    auto outcome = write_member(store, identity, record, entry, logical, digests);
    auto released = store::release_vault_lock(std::move(*lock));
    if (!outcome) return unexpected(std::move(outcome).error());
    if (!released) return unexpected(failure(released.error().display()));
    switch (*outcome) {
      case Outcome::kExists:
        record.refuse(IntakeStatus::kSkipped, "quarantine entry already exists: " + logical);
        break;
      case Outcome::kDuplicate:
        record.refuse(IntakeStatus::kSkipped, "duplicate source hash already quarantined");
        record.duplicates = digests.at(record.provenance->sha256);
        break;
      case Outcome::kWritten:
        digests[record.provenance->sha256].push_back(logical);
        batch.written.push_back(logical);
        break;
    }
  }
  return batch;
}

}  // namespace quillbox::sync
