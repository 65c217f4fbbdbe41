// The JSON form of an Entry, the plaintext of every entry file: compact, members in a fixed
// order, empty optional members left out, standard escapes only (no HTML-safe ones). Texts the
// earlier tool wrote read the same here, and texts written here read the same there.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "json/reader.hpp"
#include "store/entries/entry.hpp"
#include "store/store_error.hpp"

namespace quillbox::store {

// The store's reader of a decrypted entry text; name is used only in messages. A member given
// twice keeps its last value; a respelled "Data"/"DATA" member stands in for "data"; numbers in
// data that only differ from the earlier tool's float text by notation are rewritten to it
// ("0.000001" becomes "1e-6", "-0" becomes "-0.0"). Every failure is InvalidEntry,
// "invalid entry {name}: {message}", with " at line {} column {}" after syntax errors only.
Result<Entry, StoreError> parse_entry_json(std::string_view text, std::string_view name);

// The compact text of the entry. Never fails.
SecretBytes serialize_entry(const Entry& entry);

// The edit command's reader of the text a user edited: the same members and kinds, but a record
// member given twice is "duplicate field `{}`", numbers stay exactly as written, and every
// message carries its position.
Result<Entry, json::JsonError> deserialize_entry_for_edit(std::string_view text);

}  // namespace quillbox::store
