// Go's encoding/json decode-error texts ("json: cannot unmarshal ..."), for decoders that walk a
// JsonReader or a JsonValue and must word type mismatches the way the earlier Go tool did.
// Syntax errors stay the reader's own (JsonError::text()).
#pragma once

#include <string>
#include <string_view>

#include "json/value.hpp"

namespace quillbox::json {

// The name Go gives a JSON value's kind in type errors: "null", "bool", "number", "string",
// "array", "object".
std::string_view go_json_kind_name(JsonKind kind);

// "number {literal}": how Go names a number that does not fit the target type.
std::string go_number_description(std::string_view literal);

// "json: cannot unmarshal {value} into Go value of type {go_type}"
std::string go_cannot_unmarshal(std::string_view value, std::string_view go_type);

// "json: cannot unmarshal {value} into Go struct field {field} of type {go_type}", with field
// written as Go does, "Struct.path.to.field".
std::string go_cannot_unmarshal_field(std::string_view value, std::string_view field,
                                      std::string_view go_type);

}  // namespace quillbox::json
