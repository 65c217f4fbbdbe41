// Texts that stand in for a secret without holding it.
//
// A configuration reference, "quillbox://<path>#<field>", takes the place of a secret-bearing
// value in "config.yaml"; the value lives in the vault entry <path> (always under "_config/") in
// its field <field>. A value handle, "op://<entry path>/<field>", is what the agent server hands
// an agent instead of a value, and what the agent passes back to have it released.
//
// Parsing only reads the text: nothing is resolved or opened.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "core/config_ref_error.hpp"

namespace quillbox::core {

inline constexpr std::string_view kConfigRefPrefix = "quillbox://";

struct ConfigReference {
  std::string path;   // begins with "_config/"
  std::string field;  // not empty, without "#" and "/"

  friend bool operator==(const ConfigReference&, const ConfigReference&) = default;
};

// The first failing check decides the error: the prefix (NotReference), then the field after
// the first "#" (NoField), then the path (InvalidPath: "_config/" first, no empty, "." or ".."
// component, no character below U+0020).
Result<ConfigReference, ConfigRefError> parse_secret_ref(std::string_view text);

// "quillbox://{path}#{field}", unchecked: the migration writes what it moved.
std::string format_entry_secret_ref(std::string_view path, std::string_view field);

struct ValueHandle {
  std::string entry_path;
  std::optional<std::string> field;

  friend bool operator==(const ValueHandle&, const ValueHandle&) = default;
};

// Splits "op://rest" at the last "/" of rest. Nothing when the text is not a handle: no "op://"
// prefix (case included), or a rest that is empty or begins with "/". A rest without "/", or
// with "/" only at its end, is an entry path without a field.
std::optional<ValueHandle> parse_op_secret_ref(std::string_view text);

}  // namespace quillbox::core
