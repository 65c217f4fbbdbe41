// Field descriptors: what an agent is told about an entry's fields without seeing a value.
//
//   {"kind":"string","name":"password","revealable":true}
//
// "kind" is "string", "totp", "attachment" or "object"; only strings and TOTP objects may be
// revealed. Members are added in ascending key order, the order every writer keeps.
#pragma once

#include "json/value.hpp"
#include "store/entries/entry_view.hpp"

namespace quillbox::store {

json::JsonValue describe_entry_field(const EntryViewField& field);

// The descriptors of all fields of the view, in its field order.
json::JsonValue describe_entry_fields(const EntryView& view);

}  // namespace quillbox::store
