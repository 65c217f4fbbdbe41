// Small routines the store shares with its neighbours: the character tests behind the guess of a
// secret's type, the path test that ends the entry-name check, and two member writers of the
// store's compact JSON records. None keeps state or fails.
//
// The tests read text as Unicode scalar values; a value outside ASCII is outside every class, so
// on UTF-8 they are byte tests.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/bytes.hpp"
#include "json/writer.hpp"

namespace quillbox::store {

// True when some character is not 0-9 or A-Z; false for the empty text.
bool any_outside_digits_upper(std::string_view text);

// True when some character is 0, 1, 8 or 9; false for the empty text. With the test above it
// admits exactly the unpadded base32 alphabet (A-Z, 2-7).
bool any_non_base32_digit(std::string_view text);

// True when every text is non-empty and URL-safe (A-Z, a-z, 0-9, "-", "_"); true for no texts.
bool all_base64url_segments(std::span<const std::string_view> segments);

// True when some character is not URL-safe; false for the empty text.
bool any_outside_base64url(std::string_view text);

// True when the path (separator "/" only; a backslash is an ordinary character) begins with "/"
// or has a piece that is exactly "..". Empty and "." pieces count for nothing.
bool any_root_or_parent_component(std::string_view path);

// The search-index record's last member: "s" with the salt in padded standard base64.
void serialize_search_index_salt(json::JsonWriter& object, ByteView salt);

// An entry's "classification" member as a decimal integer.
void serialize_entry_classification(json::JsonWriter& object, std::int32_t classification);

}  // namespace quillbox::store
