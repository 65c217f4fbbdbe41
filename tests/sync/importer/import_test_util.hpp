// Reading imported entries back in tests.
#pragma once

#include <string>
#include <string_view>

#include "json/go_json.hpp"
#include "json/value.hpp"
#include "sync/importer/imported_entry.hpp"

namespace quillbox::sync::test {

// The text of a string field; "<absent>" or "<not a string>" otherwise.
inline std::string field_text(const ImportedEntry& entry, std::string_view name) {
  const json::JsonValue* value = entry.fields.find(name);
  if (value == nullptr) return "<absent>";
  if (!value->is_string()) return "<not a string>";
  return value->as_string();
}

// The notices joined by " | ".
inline std::string notices_text(const ImportedEntry& entry) {
  std::string out;
  if (!entry.notices) return out;
  for (const std::string& n : *entry.notices) out += (out.empty() ? "" : " | ") + n;
  return out;
}

// The fields as one compact JSON object, in name order.
inline std::string fields_json(const ImportedEntry& entry) {
  json::JsonObject object;
  for (const auto& [name, value] : entry.fields) object.append_unchecked(name, value);
  return json::to_go_json_string(json::JsonValue(std::move(object)));
}

// "algorithm/digits/period/secret" of a "totp" object, or "<none>".
inline std::string totp_text(const ImportedEntry& entry) {
  const json::JsonValue* value = entry.fields.find("totp");
  if (value == nullptr || !value->is_object()) return "<none>";
  const json::JsonObject& o = value->as_object();
  return o.find("algorithm")->as_string() + "/" + o.find("digits")->as_number().text() + "/" +
         o.find("period")->as_number().text() + "/" + o.find("secret")->as_string();
}

}  // namespace quillbox::sync::test
