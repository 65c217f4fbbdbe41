#include "cli/access/access_write.hpp"

#include <algorithm>
#include <map>

#include "base/go_quote.hpp"
#include "base/go_time.hpp"
#include "base/hex.hpp"
#include "base/unicode_case.hpp"
#include "base/utf8.hpp"
#include "cli/access/access_common.hpp"
#include "cli/frame/value_gate.hpp"
#include "cli/frame/vault_paths.hpp"
#include "core/field_kind.hpp"
#include "core/password.hpp"
#include "crypto/random_id.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "store/entries/entry_read.hpp"
#include "store/entries/entry_write.hpp"
#include "store/entries/secret_type.hpp"
#include "store/vault/vault_lock.hpp"
#include "sync/git/auto_commit.hpp"

namespace quillbox::cli {
namespace {

constexpr std::string_view kWeakPasswordTag = "weak-password";

// The field an entry of each type must carry (empty: none), in SecretType order.
constexpr std::string_view kRequiredFields[] = {
    "api_key",     "token",    "basic_auth",        "private_key",
    "password",    "cert_pem", "connection_string", "seed",
    "card_number", "",
};

struct TypeRules {
  std::string_view required_field;  // empty: none
  std::string_view usage_hint;
};

std::optional<TypeRules> rules_of(std::string_view type) {
  auto parsed = store::parse_secret_type(type);
  if (!parsed) return std::nullopt;
  return TypeRules{kRequiredFields[static_cast<std::size_t>(*parsed)],
                   store::default_usage_hint(*parsed)};
}

CommandError invalid(std::string message) { return access_invalid_value_error(std::move(message)); }

std::string now_text() { return format_rfc3339_nano(now_utc_timestamp()); }

void drop_weak_tags(store::Entry& entry) {
  std::erase(entry.meta.tags, std::string(kWeakPasswordTag));
}

Result<std::string, CommandError> new_request_id() {
  auto id = crypto::random_hex_id();
  if (!id) return unexpected(command_error_from_refusal(id.error()));
  return *id;
}

Result<void, CommandError> refuse_reserved(std::string_view path) {
  if (!names_reserved_config_area(path)) return {};
  return unexpected(invalid("cannot write entry " + std::string(path) +
                            ": the \"_config/\" prefix is reserved for config secrets"));
}

// The stored file's version, read with the lock still held.
Result<std::uint64_t, store::StoreError> stored_version(const store::VaultStore& store,
                                                        const crypto::IdentityList& identity,
                                                        std::string_view path) {
  auto stored = TRY(store::read_entry_ciphertext(store, path, identity));
  if (!stored) return unexpected(store::StoreError::entry_not_found(std::string(path)));
  return compute_entry_version(std::move(*stored));
}

// Runs the step under the vault lock: a store failure (the lock's included) is write_failed.
template <class Step>
Result<AccessWriteOutcome, CommandError> locked_write(const store::VaultStore& store, Step step) {
  auto done = store::with_vault_lock(store, step);
  if (done) return *done;
  if (done.error().refusal) return unexpected(*done.error().refusal);
  return unexpected(access_write_error_from_store(done.error().store));
}

Result<std::uint8_t, CommandError> write_access_value_output(const AccessRequest& request,
                                                             std::optional<std::string_view> field,
                                                             const AccessWriteOutcome& outcome,
                                                             std::string_view req_id) {
  std::string out;
  if (request.json) {
    json::JsonWriter w(json::JsonEscaping::kStandard);
    w.begin_object();
    if (field) {
      w.key("field");
      w.string(*field);
    }
    w.key("field_count");
    w.unsigned_integer(outcome.field_count);
    w.key("ok");
    w.boolean(true);
    w.key("path");
    w.string(request.path);
    w.key("req_id");
    w.string(req_id);
    w.key("schema_version");
    w.unsigned_integer(1);
    w.key("verified");
    w.boolean(outcome.verified);
    w.key("version");
    w.string(format_hex_u64(outcome.version));
    w.end_object();
    out = w.take() + "\n";
  } else {
    out = "path\t" + request.path + "\nfield\t" + std::string(field.value_or("")) + "\nversion\t" +
          format_hex_u64(outcome.version) + "\nok\ttrue\nverified\t" +
          (outcome.verified ? "true" : "false") + "\nfield_count\t" +
          std::to_string(outcome.field_count) + "\nreq_id\t" + std::string(req_id) + "\n";
  }
  TRY(write_access_stdout(out));
  return outcome.verified ? 0 : 1;
}

Result<SecretString, CommandError> read_set_value() {
  SecretBytes input = TRY(read_stdin_limited(kAccessSetInputLimit));
  std::string_view value = as_text(input.span());
  if (value.empty()) {
    return unexpected(
        invalid("empty stdin: a value is required, and an empty stdin is never a clear (use "
                "--clear)"));
  }
  if (value.find('\0') != std::string_view::npos) {
    return unexpected(invalid("the value must not contain a NUL byte"));
  }
  if (value.size() > kAccessFieldLimit) {
    return unexpected(invalid("the value exceeds the " + std::to_string(kAccessFieldLimit) +
                              "-byte field limit"));
  }
  if (!is_valid_utf8(value)) return unexpected(invalid("the value on stdin is not UTF-8"));
  return SecretString(value);
}

// The JSON object of field names to texts on standard input.
Result<store::EntryData, CommandError> read_create_fields() {
  SecretBytes input = TRY(read_stdin_limited(kAccessCreateInputLimit));
  if (input.empty()) {
    return unexpected(
        invalid("empty stdin: a JSON object of field names to string values is required"));
  }
  auto parsed = json::parse_json(as_text(input.span()));
  if (!parsed) return unexpected(invalid("stdin is not JSON: " + parsed.error().text()));
  if (!parsed->is_object()) {
    return unexpected(invalid("stdin is not JSON: expected a JSON object"));
  }
  store::EntryData fields;
  for (json::JsonMember& member : parsed->as_object().members()) {
    if (!member.value.is_string()) {
      return unexpected(invalid("stdin is not JSON: field " + member.key +
                                " must be a string: 'access create' writes scalars"));
    }
    fields.set(member.key, std::move(member.value));
  }
  if (fields.empty()) return unexpected(invalid("the JSON object names no field"));
  for (const auto& [name, value] : fields) {
    if (name.empty() || name.find('\0') != std::string::npos) {
      return unexpected(invalid("invalid field name " + name));
    }
    const std::string& text = value.as_string();
    if (text.find('\0') != std::string::npos) {
      return unexpected(invalid("field " + name + " must not contain a NUL byte"));
    }
    if (text.size() > kAccessFieldLimit) {
      return unexpected(invalid("field " + name + " exceeds the " +
                                std::to_string(kAccessFieldLimit) + "-byte field limit"));
    }
  }
  return fields;
}

Result<AccessWriteOutcome, AccessWriteFailure> create_typed_entry(
    const store::VaultStore& store, const crypto::IdentityList& identity, std::string_view path,
    const store::EntryData& fields, std::string_view type, const std::vector<std::string>& tags,
    const std::optional<std::string>& expires_at) {
  auto existing = TRY(store::read_entry_ciphertext(store, path, identity));
  if (existing) {
    return unexpected(AccessWriteFailure(CommandError{
        "entry already exists: " + std::string(path) + " (use 'access set' to change it)",
        "entry_exists", 9}));
  }
  store::Entry entry;
  entry.path = std::string(path);
  entry.data = fields;
  entry.meta.tags = tags;
  entry.secret_meta.type = std::string(type);
  entry.secret_meta.usage_hint = std::string(rules_of(type)->usage_hint);
  entry.secret_meta.expires_at = expires_at;
  std::string now = now_text();
  TRY(store::write_entry(store, path, entry, identity, now, store::WriteRecord{now, "", "create"}));

  store::SharedReadBudget budget;
  store::Entry back = TRY(store::load_entry(store, path, identity, budget));
  AccessWriteOutcome outcome;
  outcome.field_count = back.data.size();
  outcome.verified = std::all_of(fields.begin(), fields.end(), [&](const auto& field) {
    const json::JsonValue* value = back.data.find(field.first);
    return value != nullptr && value->is_string() && value->as_string() == field.second.as_string();
  });
  outcome.version = TRY(stored_version(store, identity, path));
  return outcome;
}

std::string_view kind_name(core::FieldKind kind) {
  switch (kind) {
    case core::FieldKind::kText:
      return "String";
    case core::FieldKind::kTotp:
      return "Totp";
    case core::FieldKind::kAttachment:
      return "Attachment";
    case core::FieldKind::kOther:
      break;
  }
  return "Object";
}

// The field's text as it stands before any approval, so that unsuitable fields are refused
// before anyone is asked.
Result<SecretString, CommandError> migratable_text(const store::Entry& entry,
                                                   const AccessRequest& request) {
  const json::JsonValue* value = entry.data.find(request.field);
  if (value == nullptr) {
    return unexpected(
        CommandError{"entry " + request.path + " has no field " + quote_debug_string(request.field),
                     "field_not_found", 2});
  }
  core::FieldKind kind =
      core::classify_field_kind(*value, entry.secret_meta.attachments.contains(request.field));
  if (kind != core::FieldKind::kText) {
    return unexpected(CommandError{"field " + quote_debug_string(request.field) + " has kind " +
                                       std::string(kind_name(kind)) +
                                       "; only scalar strings migrate",
                                   "migration_unsupported", 9});
  }
  if (value->as_string().find('\0') != std::string::npos) {
    return unexpected(invalid("the migrated field contains a NUL byte"));
  }
  return SecretString(std::string_view(value->as_string()));
}

Result<std::uint8_t, CommandError> write_access_migrate_output(const AccessRequest& request,
                                                               const AccessWriteOutcome& outcome,
                                                               std::string_view req_id,
                                                               std::string_view approval_req_id) {
  std::string out;
  if (request.json) {
    json::JsonWriter w(json::JsonEscaping::kStandard);
    w.begin_object();
    w.key("approval_req_id");
    w.string(approval_req_id);
    w.key("field");
    w.string(request.field);
    w.key("field_count");
    w.unsigned_integer(outcome.field_count);
    w.key("path");
    w.string(request.path);
    w.key("req_id");
    w.string(req_id);
    w.key("schema_version");
    w.unsigned_integer(1);
    w.key("to_path");
    w.string(request.to_path);
    w.key("verified");
    w.boolean(outcome.verified);
    w.key("version");
    w.string(format_hex_u64(outcome.version));
    w.end_object();
    out = w.take() + "\n";
  } else {
    out = "path\t" + request.path + "\nto_path\t" + request.to_path + "\nfield\t" + request.field +
          "\nversion\t" + format_hex_u64(outcome.version) + "\nverified\t" +
          (outcome.verified ? "true" : "false") + "\nfield_count\t" +
          std::to_string(outcome.field_count) + "\nreq_id\t" + std::string(req_id) +
          "\napproval_req_id\t" + std::string(approval_req_id) + "\n";
  }
  TRY(write_access_stdout(out));
  return outcome.verified ? 0 : 1;
}

}  // namespace

bool names_reserved_config_area(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    std::string_view segment = path.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    return lower_case_text(segment) == "_config";
  }
  return false;
}

Result<AccessWriteOutcome, AccessWriteFailure> update_entry_field(
    const store::VaultStore& store, const crypto::IdentityList& identity, std::string_view path,
    std::string_view field, const std::optional<SecretString>& value,
    std::uint64_t expected_version) {
  store::SharedReadBudget budget;
  auto read = store::read_entry_expecting_snapshot(store, path, identity, budget, false, 0);
  if (!read && read.error().kind == store::StoreErrorKind::kEntryNotFound) {
    return unexpected(AccessWriteFailure(
        CommandError{"entry not found: " + std::string(path), "entry_not_found", 2}));
  }
  if (!read) return unexpected(AccessWriteFailure(std::move(read.error())));
  if (read->fingerprint != expected_version) {
    return unexpected(AccessWriteFailure(new_entry_changed_error()));
  }
  store::Entry& entry = read->entry;
  if (!value) {
    if (!entry.data.contains(field)) {
      return unexpected(AccessWriteFailure(
          CommandError{"entry " + std::string(path) + " has no field " + std::string(field),
                       "field_not_found", 2}));
    }
    auto rules = rules_of(entry.secret_meta.type);
    if (rules && !rules->required_field.empty() && rules->required_field == field) {
      return unexpected(AccessWriteFailure(CommandError{"field " + std::string(field) +
                                                            " is required by the entry's type " +
                                                            entry.secret_meta.type,
                                                        "required_field", 9}));
    }
    entry.data.erase(field);
    if (field == "password") drop_weak_tags(entry);
  } else {
    if (field == "password") {
      drop_weak_tags(entry);
      if (!value->empty() && core::check_password_strength(value->view()).weak) {
        entry.meta.tags.emplace_back(kWeakPasswordTag);
      }
    }
    entry.data.set(std::string(field), json::JsonValue(std::string(value->view())));
  }
  TRY(store::write_entry(store, path, entry, identity, now_text()));

  store::SharedReadBudget again;
  store::Entry back = TRY(store::load_entry(store, path, identity, again));
  const json::JsonValue* now = back.data.find(field);
  AccessWriteOutcome outcome;
  outcome.field_count = back.data.size();
  outcome.verified = value
                         ? (now != nullptr && now->is_string() && now->as_string() == value->view())
                         : now == nullptr;
  outcome.version = TRY(stored_version(store, identity, path));
  return outcome;
}

Result<std::uint8_t, CommandError> run_access_set(const AccessRequest& request) {
  std::string req_id = TRY(new_request_id());
  TRY(refuse_reserved(request.path));
  std::string dir = TRY(access_vault_dir(request));
  std::optional<SecretString> value;
  if (!request.clear) value = TRY(read_set_value());
  AccessVault vault = TRY(open_access_vault(dir));
  AccessWriteOutcome outcome = TRY(locked_write(vault.store, [&] {
    return update_entry_field(vault.store, vault.identity, request.path, request.field, value,
                              request.expected_version);
  }));
  sync::auto_commit_or_warn(vault.store, vault.identity, request.path, "Update",
                            sync::system_git_runner(), stderr_warnings());
  return write_access_value_output(request, request.field, outcome, req_id);
}

Result<std::uint8_t, CommandError> run_access_migrate(const AccessRequest& request) {
  std::string req_id = TRY(new_request_id());
  if (names_reserved_config_area(request.to_path)) {
    return unexpected(invalid("cannot write entry " + quote_debug_string(request.to_path) +
                              ": the \"_config/\" prefix is reserved for config secrets"));
  }
  std::string dir = TRY(access_vault_dir(request));
  TRY(approval_unavailable_error(dir));
  AccessVault source = TRY(open_access_vault(dir));
  store::SharedReadBudget budget;
  auto first = store::read_entry_expecting_snapshot(source.store, request.path, source.identity,
                                                    budget, false, 0);
  if (!first) return unexpected(access_error_from_store(first.error(), request.path));
  if (first->fingerprint != request.expected_version) {
    return unexpected(new_entry_changed_error());
  }
  SecretString text = TRY(migratable_text(first->entry, request));

  if (auto ready = require_initialized_vault(request.to); !ready) {
    return unexpected(CommandError{ready.error().message, "not_initialized", 3});
  }
  auto opened_target = open_access_vault(request.to);
  if (!opened_target) {
    CommandError error = std::move(opened_target.error());
    if (error.code == "locked") {
      error.message +=
          "; unlock the target vault first: quillbox --vault " + request.to + " unlock";
    }
    return unexpected(std::move(error));
  }
  AccessVault& target = *opened_target;

  ValueAccessRequest gate_request = new_value_request(AccessOperation::kMigrate, request.path);
  with_request_path(gate_request, request.path);
  with_request_field(gate_request, request.field);
  gate_request.documents.push_back(
      {"migrate_target_vault", Bytes(request.to.begin(), request.to.end())});
  gate_request.documents.push_back(
      {"migrate_target_path", Bytes(request.to_path.begin(), request.to_path.end())});
  gate_request.lines.push_back("target vault: " + request.to +
                               "; target entry: " + request.to_path);
  CommandValueGate gate = open_value_gate(dir, source.store, source.identity);
  auto approval = approve_entry_reads(gate, gate_request);
  if (!approval) return unexpected(new_gate_refusal_error(approval.error(), dir));
  std::vector<store::ApprovedEntry> approved = approved_entries(*approval);
  auto item = std::find_if(approved.begin(), approved.end(),
                           [&](const store::ApprovedEntry& e) { return e.name == request.path; });
  if (item == approved.end() || item->absent || item->fingerprint != request.expected_version) {
    return unexpected(new_entry_changed_error());
  }
  store::EntrySelector selector{store::EntrySelector::Kind::kByName, request.path};
  auto second = store::read_entry_from_approved_set(source.store, approved, selector,
                                                    source.identity, budget);
  if (!second) return unexpected(access_error_from_store(second.error(), request.path));
  SecretString approved_text = TRY(check_access_field(second->entry, request.field));
  if (approved_text.view() != text.view()) return unexpected(new_entry_changed_error());
  if (auto recorded = record_entry_release(gate, *approval); !recorded) {
    return unexpected(new_gate_refusal_error(recorded.error(), dir));
  }

  auto existing = store::read_entry_ciphertext(target.store, request.to_path, target.identity);
  if (!existing) return unexpected(access_error_from_store(existing.error(), request.to_path));
  std::optional<std::uint64_t> target_version;
  if (*existing) target_version = compute_entry_version(std::move(**existing));
  AccessWriteOutcome outcome = TRY(locked_write(target.store, [&] {
    if (target_version) {
      return update_entry_field(target.store, target.identity, request.to_path, request.field,
                                std::optional<SecretString>(approved_text.clone()),
                                *target_version);
    }
    store::EntryData fields;
    fields.set(request.field, json::JsonValue(std::string(approved_text.view())));
    return create_typed_entry(target.store, target.identity, request.to_path, fields, "custom", {},
                              std::nullopt);
  }));
  return write_access_migrate_output(request, outcome, req_id, approval->request_id);
}

Result<std::uint8_t, CommandError> run_access_create(const AccessRequest& request) {
  std::string req_id = TRY(new_request_id());
  TRY(refuse_reserved(request.path));
  std::string type = request.type.value_or("custom");
  if (type == "totp_seed") {
    return unexpected(
        invalid("'access create' writes scalars; a TOTP seed is enrolled by 'quillbox add "
                "--totp-secret', which stores the structured seed object 'access totp' needs"));
  }
  std::optional<TypeRules> rules = rules_of(type);
  std::string dir = TRY(access_vault_dir(request));
  store::EntryData fields = TRY(read_create_fields());
  if (!rules->required_field.empty() && !fields.contains(rules->required_field)) {
    return unexpected(
        CommandError{"a " + type + " entry needs the field " + std::string(rules->required_field),
                     "required_field", 9});
  }
  AccessVault vault = TRY(open_access_vault(dir));
  AccessWriteOutcome outcome = TRY(locked_write(vault.store, [&] {
    return create_typed_entry(vault.store, vault.identity, request.path, fields, type, request.tags,
                              request.expires_at);
  }));
  sync::auto_commit_or_warn(vault.store, vault.identity, request.path, "Add",
                            sync::system_git_runner(), stderr_warnings());
  return write_access_value_output(request, std::nullopt, outcome, req_id);
}

}  // namespace quillbox::cli
