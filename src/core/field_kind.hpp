// How an entry field is classed for value access: a plain text, a TOTP object, an attachment or
// anything else. The value-access commands and the agent server decide from it what may be shown.
#pragma once

#include <cstdint>

#include "json/value.hpp"

namespace quillbox::core {

// One byte; the numbers are part of records that carry it.
enum class FieldKind : std::uint8_t {
  kText = 0,        // a JSON string
  kTotp = 1,        // a TOTP object (is_totp_object)
  kAttachment = 2,  // one of the entry's attachments, whatever its value
  kOther = 3,       // numbers, booleans, null, arrays and other objects
};

// is_attachment: whether the field's name is among the entry's attachments.
FieldKind classify_field_kind(const json::JsonValue& value, bool is_attachment);

// An object with a non-empty string "secret" whose "type", when it is a string, is "totp". A
// "type" of another kind is ignored, as the earlier tool did.
bool is_totp_object(const json::JsonObject& object);

}  // namespace quillbox::core
