#include "cli/access/access_fields.hpp"

#include "base/hex.hpp"
#include "cli/access/access_common.hpp"
#include "core/field_kind.hpp"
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
