#include "core/field_kind.hpp"

namespace quillbox::core {

FieldKind classify_field_kind(const json::JsonValue& value, bool is_attachment) {
  if (is_attachment) return FieldKind::kAttachment;
  if (value.is_string()) return FieldKind::kText;
  if (value.is_object() && is_totp_object(value.as_object())) return FieldKind::kTotp;
  return FieldKind::kOther;
}

bool is_totp_object(const json::JsonObject& object) {
  const json::JsonValue* type = object.find("type");
  if (type != nullptr && type->is_string() && type->as_string() != "totp") return false;
  const json::JsonValue* secret = object.find("secret");
  return secret != nullptr && secret->is_string() && !secret->as_string().empty();
}

}  // namespace quillbox::core
