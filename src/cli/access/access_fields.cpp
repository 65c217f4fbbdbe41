#include "cli/access/access_fields.hpp"

#include "base/hex.hpp"
#include "cli/access/access_common.hpp"
#include "cli/frame/value_gate.hpp"
#include "core/field_kind.hpp"
#include "json/writer.hpp"
#include "store/entry_read.hpp"

namespace quillbox::cli {

std::vector<json::FieldDescriptor> describe_access_fields(const store::Entry& entry) {
  std::vector<json::FieldDescriptor> out;
  for (const auto& [name, value] : entry.data) {
    bool attachment = entry.secret_meta.attachments.contains(name);
    json::FieldDescriptor field{name, "object", false};
    switch (core::classify_field_kind(value, attachment)) {
      case core::FieldKind::kAttachment:
        field.kind = "attachment";
        break;
      case core::FieldKind::kText:
        field.kind = "string";
        field.revealable = true;
        break;
      case core::FieldKind::kTotp:
        field.kind = "totp";
        field.revealable = true;
        break;
      case core::FieldKind::kOther:
        break;
    }
    out.push_back(std::move(field));
  }
  return out;
}

std::string format_access_fields(const json::EntryFieldsRecord& record, bool json) {
  if (json) return json::write_entry_fields_json(record) + "\n";
  std::string out = "path\t" + record.path + "\nversion\t" + format_hex_u64(record.version) +
                    "\nfield_count\t" + std::to_string(record.field_count) + "\n";
  for (const json::FieldDescriptor& field : record.fields) {
    out += "field\t" + field.name + "\t" + field.kind + "\t" +
           (field.revealable ? "true" : "false") + "\n";
  }
  return out;
}

namespace {

// The approval's own record of the entry must be the version the caller saw.
Result<std::uint64_t, CommandError> approved_version(const core::ValueApproval& approval,
                                                     std::string_view path,
                                                     std::uint64_t expected_version) {
  for (const store::ApprovedEntry& item : approved_entries(approval)) {
    if (item.name != path) continue;
    if (item.absent || item.fingerprint != expected_version) break;
    return item.fingerprint;
  }
  return unexpected(new_entry_changed_error());
}

std::string reveal_json(const AccessRequest& request, std::string_view req_id,
                        std::string_view value, std::uint64_t version) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.begin_object();
  w.key("field");
  w.string(request.field);
  w.key("path");
  w.string(request.path);
  w.key("req_id");
  w.string(req_id);
  w.key("schema_version");
  w.unsigned_integer(1);
  w.key("value");
  w.string(value);
  w.key("version");
  w.string(format_hex_u64(version));
  w.end_object();
  return w.take();
}

}  // namespace

Result<std::uint8_t, CommandError> run_access_reveal(const AccessRequest& request) {
  std::string dir = TRY(access_vault_dir(request));
  TRY(approval_unavailable_error(dir));
  AccessVault vault = TRY(open_access_vault(dir));
  TRY(read_access_entry(vault, request.path, request.expected_version));

  ValueAccessRequest gate_request = new_value_request(AccessOperation::kReveal, request.path);
  with_request_path(gate_request, request.path);
  with_request_field(gate_request, request.field);
  GateOptions options;
  options.time_limit = request.timeout;
  CommandValueGate gate = open_value_gate(dir, vault.store, vault.identity, options);
  auto approval = approve_entry_reads(gate, gate_request);
  if (!approval) return unexpected(new_gate_refusal_error(approval.error(), dir));
  std::uint64_t version = TRY(approved_version(*approval, request.path, request.expected_version));

  std::vector<store::ApprovedEntry> approved = approved_entries(*approval);
  store::SharedReadBudget budget;
  store::EntrySelector selector{store::EntrySelector::Kind::kByName, request.path};
  auto read =
      store::read_entry_from_approved_set(vault.store, approved, selector, vault.identity, budget);
  if (!read) return unexpected(access_error_from_store(read.error(), request.path));
  SecretString value = TRY(check_access_field(read->entry, request.field));
  if (auto recorded = record_entry_release(gate, *approval); !recorded) {
    return unexpected(new_gate_refusal_error(recorded.error(), dir));
  }
  SecretString out;
  if (request.json) {
    std::string text = reveal_json(request, approval->request_id, value.view(), version);
    out = SecretString(std::string_view(text));
    secure_wipe(text.data(), text.size());
  } else {
    out = value.clone();
  }
  out.push_back('\n');
  TRY(write_access_stdout(out.view()));
  return 0;
}

Result<std::uint8_t, CommandError> run_access_fields(const AccessRequest& request) {
  std::string dir = TRY(access_vault_dir(request));
  AccessVault vault = TRY(open_access_vault(dir));
  store::SharedReadBudget budget;
  auto read = store::read_entry_expecting_snapshot(vault.store, request.path, vault.identity,
                                                   budget, false, 0);
  if (!read) return unexpected(access_error_from_store(read.error(), request.path));
  json::EntryFieldsRecord record;
  record.path = request.path;
  record.version = read->fingerprint;
  record.fields = describe_access_fields(read->entry);
  record.field_count = record.fields.size();
  TRY(write_access_stdout(format_access_fields(record, request.json)));
  return 0;
}

}  // namespace quillbox::cli
