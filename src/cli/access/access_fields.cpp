#include "cli/access/access_fields.hpp"

#include "base/hex.hpp"
#include "cli/access/access_common.hpp"
#include "cli/frame/value_gate.hpp"
#include "core/field_kind.hpp"
#include "json/writer.hpp"
#include "store/entries/entry_read.hpp"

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

std::string reveal_json(const AccessRequest& request, std::string_view req_id,
                        std::string_view value, std::uint64_t version) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  // Sized up front: the text holds the value, and a grown buffer would leave a copy behind.
  w.reserve(128 + 6 * (request.field.size() + request.path.size() + value.size()));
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
  ApprovedAccessRead read =
      TRY(approve_access_read(request, AccessOperation::kReveal, request.field));
  SecretString value = TRY(check_access_field(read.entry, request.field));
  if (auto recorded = record_entry_release(*read.gate, read.approval); !recorded) {
    return unexpected(new_gate_refusal_error(recorded.error(), read.vault->dir));
  }
  SecretString out;
  if (request.json) {
    std::string text = reveal_json(request, read.approval.request_id, value.view(), read.version);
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
