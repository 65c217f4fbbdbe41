#include "cli/tree/value_parsers.hpp"

#include "base/go_quote.hpp"
#include "base/go_strconv.hpp"
#include "base/utf8.hpp"

namespace quillbox::cli::tree {
namespace {

Unexpected<ValueError> invalid(std::string cause) {
  return unexpected(ValueError{ValueErrorKind::kInvalid, std::move(cause)});
}

Result<Value, ValueError> parse_choice(const ArgSpec& arg, std::string_view word) {
  std::string expected;
  for (std::string_view choice : arg.choices) {
    if (word == choice) return Value(std::string(word));
    expected += expected.empty() ? "" : ", ";
    expected += choice;
  }
  return invalid("expected one of " + expected);
}

}  // namespace

Result<Value, ValueError> parse_value(const ArgSpec& arg, std::string_view word) {
  if (arg.kind != ValueKind::kPath && arg.kind != ValueKind::kRaw && !is_valid_utf8(word)) {
    return unexpected(ValueError{ValueErrorKind::kInvalidUtf8, {}});
  }
  switch (arg.kind) {
    case ValueKind::kGoBool: {
      auto parsed = parse_go_bool(word);
      if (!parsed) return invalid(std::move(parsed).error());
      return Value(*parsed);
    }
    case ValueKind::kGoBoolShort: {
      auto parsed = parse_go_bool(word);
      if (!parsed) return invalid("invalid boolean value " + quote_debug_string(word));
      return Value(*parsed);
    }
    case ValueKind::kGoInt: {
      auto parsed = parse_go_int(word);
      if (!parsed) {
        return invalid("strconv.ParseInt: parsing " + quote_debug_string(word) + ": " +
                       std::string(go_int_error_text(parsed.error())));
      }
      return Value(*parsed);
    }
    case ValueKind::kPath:
      if (word.empty()) return unexpected(ValueError{ValueErrorKind::kEmpty, {}});
      return Value(std::string(word));
    case ValueKind::kChoice:
      return parse_choice(arg, word);
    case ValueKind::kText:
    case ValueKind::kUtf8Path:
    case ValueKind::kRaw:
      return Value(std::string(word));
  }
  return Value(std::string(word));
}

}  // namespace quillbox::cli::tree
