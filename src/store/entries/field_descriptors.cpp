#include "store/entries/field_descriptors.hpp"

#include <string_view>

namespace quillbox::store {
namespace {

std::string_view kind_text(core::FieldKind kind) {
  switch (kind) {
    case core::FieldKind::kText:
      return "string";
    case core::FieldKind::kTotp:
      return "totp";
    case core::FieldKind::kAttachment:
      return "attachment";
    case core::FieldKind::kOther:
      break;
  }
  return "object";
}

}  // namespace

json::JsonValue describe_entry_field(const EntryViewField& field) {
  bool revealable = field.kind == core::FieldKind::kText || field.kind == core::FieldKind::kTotp;
  json::JsonObject object;
  object.append_unchecked("kind", std::string(kind_text(field.kind)));
  object.append_unchecked("name", field.name);
  object.append_unchecked("revealable", revealable);
  return object;
}

json::JsonValue describe_entry_fields(const EntryView& view) {
  json::JsonArray fields;
  fields.reserve(view.fields.size());
  for (const EntryViewField& field : view.fields) fields.push_back(describe_entry_field(field));
  return fields;
}

}  // namespace quillbox::store
