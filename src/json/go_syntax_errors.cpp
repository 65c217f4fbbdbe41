#include "json/go_syntax_errors.hpp"

#include <optional>
#include <vector>

#include "base/go_quote.hpp"
#include "json/go_params.hpp"
#include "json/reader.hpp"

namespace quillbox::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Where a syntax error stands, as Go names it.
enum class Where : std::uint8_t { kTopLevel, kArray, kObject };

struct Failure {
  std::string text;
};

Failure unexpected_end() { return Failure{std::string(kGoUnexpectedEnd)}; }

Failure invalid(std::string_view text, std::size_t offset, std::string_view context) {
  return Failure{"invalid character " +
                 quote_go_json_byte(static_cast<unsigned char>(text[offset])) + " " +
                 std::string(context)};
}

std::string_view after_value(Where where) {
  switch (where) {
    case Where::kTopLevel:
      return "after top-level value";
    case Where::kArray:
      return "after array element";
    case Where::kObject:
      return "after object key:value pair";
  }
  return "";
}

bool is_eof(const JsonError& e) {
  return e.code == JsonErrorCode::kEofWhileParsingList ||
         e.code == JsonErrorCode::kEofWhileParsingObject ||
         e.code == JsonErrorCode::kEofWhileParsingString ||
         e.code == JsonErrorCode::kEofWhileParsingValue;
}

// The byte a reader error stands on: the line and column it reports, back to an index.
std::size_t error_offset(std::string_view text, const JsonError& e) {
  std::size_t line_start = 0;
  for (std::size_t line = 1; line < e.line; ++line) line_start = text.find('\n', line_start) + 1;
  return line_start + e.column - 1;
}

// A string cut short inside a \u escape: Go's scanner names the first byte that is no hex digit,
// where the reader only saw too few bytes.
Failure string_cut_short(std::string_view text) {
  for (std::size_t k = 0; k < 4 && k < text.size(); ++k) {
    std::size_t u = text.size() - 1 - k;
    if (text[u] != 'u') continue;
    std::size_t slashes = 0;
    while (slashes < u && text[u - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 0) continue;
    for (std::size_t i = u + 1; i < text.size(); ++i) {
      if (!is_hex(text[i])) return invalid(text, i, "in \\u hexadecimal character escape");
    }
    break;
  }
  return unexpected_end();
}

Failure string_failure(std::string_view text, const JsonError& e) {
  if (is_eof(e)) return string_cut_short(text);
  std::size_t at = error_offset(text, e);
  if (e.code == JsonErrorCode::kControlCharacterWhileParsingString) {
    return invalid(text, at, "in string literal");
  }
  // A bad escape letter follows its backslash; a bad hex digit follows "\u" and digits.
  return invalid(
      text, at,
      text[at - 1] == '\\' ? "in string escape code" : "in \\u hexadecimal character escape");
}

Failure number_failure(std::string_view text, const JsonError& e, std::size_t start, Where where) {
  if (is_eof(e)) return unexpected_end();
  std::size_t integer = start + (text[start] == '-' ? 1 : 0);
  std::size_t at = error_offset(text, e);
  // The reader places a missing byte at the last one it read: that byte is then a sign or an
  // exponent mark, which Go accepts, so the text ended there.
  if (at < integer) return unexpected_end();
  if (at == integer) return invalid(text, at, "in numeric literal");
  char before = text[at - 1];
  if (before == '0' && at - 1 == integer && is_digit(text[at])) {
    return invalid(text, at, after_value(where));  // "0" was a whole number
  }
  if (before == '.') return invalid(text, at, "after decimal point in numeric literal");
  char c = text[at];
  if (c == 'e' || c == 'E' || ((c == '+' || c == '-') && (before == 'e' || before == 'E'))) {
    return unexpected_end();
  }
  return invalid(text, at, "in exponent of numeric literal");
}

Failure literal_failure(std::string_view text, const JsonError& e, std::size_t start) {
  if (is_eof(e)) return unexpected_end();
  std::string_view word = text[start] == 't' ? "true" : text[start] == 'f' ? "false" : "null";
  std::size_t at = error_offset(text, e);
  return invalid(text, at,
                 "in literal " + std::string(word) + " (expecting '" + word[at - start] + "')");
}

// Walks the value with the reader, knowing at each step what Go's scanner would expect.
// How much of the text must be one value: all of it (json.Unmarshal), or only the first value,
// whatever follows it (json.Decoder.Decode).
enum class Extent : std::uint8_t { kWholeText, kFirstValue };

class Checker {
 public:
  Checker(std::string_view text, Extent extent)
      : text_(text), reader_(text, kGoMaxNestingDepth + 1), extent_(extent) {}

  Result<std::size_t, Failure> run() {
    while (true) {
      TRY(value());
      if (first_value_end_) return *first_value_end_;
      while (true) {
        if (open_.empty()) {
          std::size_t end = reader_.offset();
          if (extent_ == Extent::kFirstValue) return end;
          if (auto finished = reader_.finish(); !finished) {
            return unexpected(
                invalid(text_, error_offset(text_, finished.error()), "after top-level value"));
          }
          return end;
        }
        if (TRY(next_in_container())) break;
      }
    }
  }

 private:
  struct Open {
    bool object;
    bool first = true;
  };

  Where where() const {
    if (open_.empty()) return Where::kTopLevel;
    return open_.back().object ? Where::kObject : Where::kArray;
  }

  Failure at_error(const JsonError& e, std::string_view context) const {
    if (is_eof(e)) return unexpected_end();
    return invalid(text_, error_offset(text_, e), context);
  }

  // One value: a scalar read whole, or a container opened.
  Result<void, Failure> value() {
    auto kind = reader_.peek_kind();
    if (!kind) return unexpected(at_error(kind.error(), "looking for beginning of value"));
    std::size_t start = reader_.offset();
    switch (*kind) {
      case JsonKind::kNull:
        if (auto r = reader_.read_null(); !r) {
          return unexpected(literal_failure(text_, r.error(), start));
        }
        return {};
      case JsonKind::kBool:
        if (auto r = reader_.read_bool(); !r) {
          return unexpected(literal_failure(text_, r.error(), start));
        }
        return {};
      case JsonKind::kNumber:
        if (auto r = reader_.read_number(); !r) {
          // Go's scanner ends a top-level "0" at the digit after it; a decoder reading the first
          // value stops there.
          if (extent_ == Extent::kFirstValue && open_.empty() && zero_then_digit(r.error(), start)) {
            first_value_end_ = error_offset(text_, r.error());
            return {};
          }
          return unexpected(number_failure(text_, r.error(), start, where()));
        }
        return {};
      case JsonKind::kString:
        return string();
      case JsonKind::kArray:
      case JsonKind::kObject: {
        bool object = *kind == JsonKind::kObject;
        auto opened = object ? reader_.begin_object() : reader_.begin_array();
        if (!opened) return unexpected(at_error(opened.error(), "exceeded max depth"));
        open_.push_back(Open{object});
        return {};
      }
    }
    return {};
  }

  Result<void, Failure> string() {
    if (auto r = reader_.skip_value(); !r) return unexpected(string_failure(text_, r.error()));
    return {};
  }

  // After a value (or an opening bracket) inside a container: true when another value follows,
  // false when the container closed.
  Result<bool, Failure> next_in_container() {
    Open& top = open_.back();
    bool first = top.first;
    auto more = top.object ? reader_.has_next_key(top.first) : reader_.has_next_element(top.first);
    if (!more) {
      const JsonError& e = more.error();
      bool after_comma =
          e.code == JsonErrorCode::kTrailingComma || e.code == JsonErrorCode::kKeyMustBeAString;
      std::string_view context;
      if (after_comma || (first && top.object)) {
        context = top.object ? "looking for beginning of object key string"
                             : "looking for beginning of value";
      } else {
        context = after_value(top.object ? Where::kObject : Where::kArray);
      }
      return unexpected(at_error(e, context));
    }
    if (!*more) {
      // has_next_* saw the closing bracket; closing cannot fail now.
      if (top.object) {
        (void)reader_.end_object();
      } else {
        (void)reader_.end_array();
      }
      open_.pop_back();
      return false;
    }
    if (top.object) {
      TRY(string());
      if (auto colon = reader_.read_colon(); !colon) {
        return unexpected(at_error(colon.error(), "after object key"));
      }
    }
    return true;
  }

  bool zero_then_digit(const JsonError& e, std::size_t start) const {
    if (is_eof(e)) return false;
    std::size_t integer = start + (text_[start] == '-' ? 1 : 0);
    std::size_t at = error_offset(text_, e);
    return at == integer + 1 && text_[integer] == '0' && is_digit(text_[at]);
  }

  std::string_view text_;
  JsonReader reader_;
  Extent extent_;
  std::vector<Open> open_;
  // Set when the first value was a number cut short by the digit after a leading zero.
  std::optional<std::size_t> first_value_end_;
};

}  // namespace

Result<std::size_t, std::string> go_json_check_valid(std::string_view text) {
  Checker checker(text, Extent::kWholeText);
  auto end = checker.run();
  if (!end) return unexpected(std::move(end.error().text));
  return *end;
}

Result<std::size_t, std::string> go_json_first_value_end(std::string_view text) {
  Checker checker(text, Extent::kFirstValue);
  auto end = checker.run();
  if (!end) {
    if (end.error().text != kGoUnexpectedEnd) return unexpected(std::move(end.error().text));
    bool blank = text.find_first_not_of(" \t\n\r") == std::string_view::npos;
    return unexpected(std::string(blank ? "EOF" : "unexpected EOF"));
  }
  return *end;
}

std::string quote_go_json_byte(unsigned char byte) {
  // Go's quoteChar quotes the byte as the rune of the same number.
  return quote_go_rune(static_cast<char32_t>(byte));
}

}  // namespace quillbox::json
