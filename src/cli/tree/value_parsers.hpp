// The readers that turn one command-line word into an argument's value, by its value kind:
// Go booleans and Go integers with Go's strconv texts, UTF-8 text, paths and raw words. They
// hold no state and allocate only the result and the error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "cli/tree/table.hpp"

namespace quillbox::cli::tree {

// A parsed value: text, path and raw words as bytes, integers, booleans.
using Value = std::variant<std::string, std::int64_t, bool>;

enum class ValueErrorKind : std::uint8_t {
  kInvalidUtf8,  // the kind needs UTF-8
  kEmpty,        // a path must not be empty
  kInvalid,      // the kind's reader refused the word; `cause` says why
};

struct ValueError {
  ValueErrorKind kind;
  std::string cause;  // for kInvalid: "strconv.ParseInt: parsing \"x\": invalid syntax" and such
};

Result<Value, ValueError> parse_value(const ArgSpec& arg, std::string_view word);

}  // namespace quillbox::cli::tree
