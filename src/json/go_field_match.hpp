// How Go's encoding/json finds the struct field an object key names: the field whose name
// equals the key, else the first whose name equals it under Go's case folding. The earlier tool's
// files were read this way, so keys in another letter case still fill their fields.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace quillbox::json {

// Whether key equals the field name under Go's folding for ASCII field names: ASCII letters
// without regard to case, the Kelvin sign as "k" and the long s as "s"; any other non-ASCII
// character matches nothing.
bool go_json_key_folds_to(std::string_view key, std::string_view field_name);

// The index of the field the key selects: an exactly equal name first, else the first that
// go_json_key_folds_to accepts; nothing when no field matches.
std::optional<std::size_t> go_json_field_index(std::string_view key,
                                               std::span<const std::string_view> field_names);

}  // namespace quillbox::json
