#include "json/go_decode_errors.hpp"

namespace quillbox::json {

std::string_view go_json_kind_name(JsonKind kind) {
  switch (kind) {
    case JsonKind::kNull:
      return "null";
    case JsonKind::kBool:
      return "bool";
    case JsonKind::kNumber:
      return "number";
    case JsonKind::kString:
      return "string";
    case JsonKind::kArray:
      return "array";
    case JsonKind::kObject:
      return "object";
  }
  return "null";
}

std::string go_number_description(std::string_view literal) {
  return "number " + std::string(literal);
}

std::string go_cannot_unmarshal(std::string_view value, std::string_view go_type) {
  return "json: cannot unmarshal " + std::string(value) + " into Go value of type " +
         std::string(go_type);
}

std::string go_cannot_unmarshal_field(std::string_view value, std::string_view field,
                                      std::string_view go_type) {
  return "json: cannot unmarshal " + std::string(value) + " into Go struct field " +
         std::string(field) + " of type " + std::string(go_type);
}

}  // namespace quillbox::json
