#include "json/reader.hpp"

#include <algorithm>
#include <cassert>
#include <unordered_map>
#include <vector>

#include "base/utf8.hpp"

namespace quillbox::json {
namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Objects past this size index their keys for duplicate detection.
constexpr std::size_t kIndexedObjectSize = 16;

}  // namespace

std::string_view json_error_description(JsonErrorCode code) {
  switch (code) {
    case JsonErrorCode::kEofWhileParsingList:
      return "EOF while parsing a list";
    case JsonErrorCode::kEofWhileParsingObject:
      return "EOF while parsing an object";
    case JsonErrorCode::kEofWhileParsingString:
      return "EOF while parsing a string";
    case JsonErrorCode::kEofWhileParsingValue:
      return "EOF while parsing a value";
    case JsonErrorCode::kExpectedColon:
      return "expected `:`";
    case JsonErrorCode::kExpectedListCommaOrEnd:
      return "expected `,` or `]`";
    case JsonErrorCode::kExpectedObjectCommaOrEnd:
      return "expected `,` or `}`";
    case JsonErrorCode::kExpectedSomeIdent:
      return "expected ident";
    case JsonErrorCode::kExpectedSomeValue:
      return "expected value";
    case JsonErrorCode::kInvalidEscape:
      return "invalid escape";
    case JsonErrorCode::kInvalidNumber:
      return "invalid number";
    case JsonErrorCode::kInvalidUnicodeCodePoint:
      return "invalid unicode code point";
    case JsonErrorCode::kControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case JsonErrorCode::kKeyMustBeAString:
      return "key must be a string";
    case JsonErrorCode::kLoneLeadingSurrogateInHexEscape:
      return "lone leading surrogate in hex escape";
    case JsonErrorCode::kTrailingComma:
      return "trailing comma";
    case JsonErrorCode::kTrailingCharacters:
      return "trailing characters";
    case JsonErrorCode::kUnexpectedEndOfHexEscape:
      return "unexpected end of hex escape";
    case JsonErrorCode::kRecursionLimitExceeded:
      return "recursion limit exceeded";
    case JsonErrorCode::kMessage:
    case JsonErrorCode::kDecoderLimit:
      return "";
  }
  return "";
}

std::string JsonError::text() const {
  if (!has_position()) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

JsonReader::JsonReader(std::string_view text, std::size_t max_depth)
    : text_(text), remaining_depth_(max_depth) {
  assert(max_depth >= 1);
}

JsonPosition JsonReader::position_of(std::size_t index) const {
  JsonPosition p;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = index - line_start;
  return p;
}

JsonPosition JsonReader::peek_position() const {
  return position_of(pos_ + 1 < text_.size() ? pos_ + 1 : text_.size());
}

JsonError JsonReader::error(JsonErrorCode code) const {
  JsonPosition p = position();
  return JsonError{code, std::string(json_error_description(code)), p.line, p.column};
}

JsonError JsonReader::peek_error(JsonErrorCode code) const {
  JsonPosition p = peek_position();
  return JsonError{code, std::string(json_error_description(code)), p.line, p.column};
}

JsonError JsonReader::error_at_position(std::string message) const {
  JsonPosition p = position();
  return JsonError{JsonErrorCode::kMessage, std::move(message), p.line, p.column};
}

std::optional<unsigned char> JsonReader::skip_whitespace() {
  while (pos_ < text_.size()) {
    auto c = static_cast<unsigned char>(text_[pos_]);
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    ++pos_;
  }
  return std::nullopt;
}

unsigned char JsonReader::peek_or_null() const {
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : 0;
}

Result<JsonKind, JsonError> JsonReader::peek_kind() {
  auto c = skip_whitespace();
  if (!c) return unexpected(peek_error(JsonErrorCode::kEofWhileParsingValue));
  switch (*c) {
    case 'n':
      return JsonKind::kNull;
    case 't':
    case 'f':
      return JsonKind::kBool;
    case '"':
      return JsonKind::kString;
    case '[':
      return JsonKind::kArray;
    case '{':
      return JsonKind::kObject;
    default:
      if (*c == '-' || is_digit(*c)) return JsonKind::kNumber;
      return unexpected(peek_error(JsonErrorCode::kExpectedSomeValue));
  }
}

// A reader called where another kind of value starts answers as peek_kind() would have, or
// "expected value" for a value of the wrong kind; it never reads past the text.
Result<void, JsonError> JsonReader::expect_start(JsonKind kind) {
  JsonKind found = TRY(peek_kind());
  if (found != kind) return unexpected(peek_error(JsonErrorCode::kExpectedSomeValue));
  return {};
}

Result<void, JsonError> JsonReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ == text_.size()) return unexpected(error(JsonErrorCode::kEofWhileParsingValue));
    if (text_[pos_++] != expected) return unexpected(error(JsonErrorCode::kExpectedSomeIdent));
  }
  return {};
}

Result<void, JsonError> JsonReader::read_null() {
  TRY(expect_start(JsonKind::kNull));
  ++pos_;
  return parse_ident("ull");
}

Result<bool, JsonError> JsonReader::read_bool() {
  TRY(expect_start(JsonKind::kBool));
  bool value = text_[pos_++] == 't';
  TRY(parse_ident(value ? "rue" : "alse"));
  return value;
}

Result<std::string_view, JsonError> JsonReader::read_number() {
  TRY(expect_start(JsonKind::kNumber));
  std::size_t start = pos_;
  if (text_[pos_] == '-') ++pos_;
  TRY(scan_integer());
  return text_.substr(start, pos_ - start);
}

// One leading "0", or a non-zero digit and more digits; then an optional fraction and exponent.
Result<void, JsonError> JsonReader::scan_integer() {
  unsigned char c = peek_or_null();
  if (pos_ < text_.size()) ++pos_;
  if (c == '0') {
    if (is_digit(peek_or_null())) return unexpected(peek_error(JsonErrorCode::kInvalidNumber));
    return scan_number();
  }
  if (c >= '1' && c <= '9') {
    while (is_digit(peek_or_null())) ++pos_;
    return scan_number();
  }
  return unexpected(error(JsonErrorCode::kInvalidNumber));
}

Result<void, JsonError> JsonReader::scan_number() {
  unsigned char c = peek_or_null();
  if (c == '.') {
    ++pos_;
    std::size_t digits_start = pos_;
    while (is_digit(peek_or_null())) ++pos_;
    if (pos_ == digits_start) {
      return unexpected(peek_error(pos_ < text_.size() ? JsonErrorCode::kInvalidNumber
                                                       : JsonErrorCode::kEofWhileParsingValue));
    }
    c = peek_or_null();
  }
  if (c == 'e' || c == 'E') return scan_exponent();
  return {};
}

Result<void, JsonError> JsonReader::scan_exponent() {
  ++pos_;
  unsigned char sign = peek_or_null();
  if (sign == '+' || sign == '-') ++pos_;
  unsigned char first = peek_or_null();
  if (pos_ < text_.size()) ++pos_;
  if (!is_digit(first)) return unexpected(error(JsonErrorCode::kInvalidNumber));
  while (is_digit(peek_or_null())) ++pos_;
  return {};
}

Result<std::string, JsonError> JsonReader::read_string() {
  TRY(expect_start(JsonKind::kString));
  ++pos_;  // the opening quotation mark
  // Strings may hold secrets: size the result once (unescaping only shrinks the text), so that
  // growing it never leaves an unwiped copy on the heap.
  std::size_t end = pos_;
  while (end < text_.size() && text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
  std::string out;
  out.reserve(std::min(end, text_.size()) - pos_);
  TRY(scan_string(&out));
  return out;
}

// Reads up to and past the closing quotation mark. With out, decodes into it and checks that
// the result is UTF-8; without, only checks escapes and control characters (skip_value).
Result<void, JsonError> JsonReader::scan_string(std::string* out) {
  std::size_t start = pos_;
  while (true) {
    while (pos_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (pos_ == text_.size()) return unexpected(error(JsonErrorCode::kEofWhileParsingString));
    char c = text_[pos_];
    if (out) out->append(text_.substr(start, pos_ - start));
    ++pos_;
    if (c == '"') break;
    if (c != '\\') return unexpected(error(JsonErrorCode::kControlCharacterWhileParsingString));
    TRY(parse_escape(out));
    start = pos_;
  }
  if (out && !is_valid_utf8(*out)) {
    return unexpected(error(JsonErrorCode::kInvalidUnicodeCodePoint));
  }
  return {};
}

Result<void, JsonError> JsonReader::parse_escape(std::string* out) {
  if (pos_ == text_.size()) return unexpected(error(JsonErrorCode::kEofWhileParsingString));
  char c = text_[pos_++];
  char decoded;
  switch (c) {
    case '"':
      decoded = '"';
      break;
    case '\\':
      decoded = '\\';
      break;
    case '/':
      decoded = '/';
      break;
    case 'b':
      decoded = '\b';
      break;
    case 'f':
      decoded = '\f';
      break;
    case 'n':
      decoded = '\n';
      break;
    case 'r':
      decoded = '\r';
      break;
    case 't':
      decoded = '\t';
      break;
    case 'u':
      if (!out) {
        TRY(decode_hex_escape());
        return {};
      }
      return parse_unicode_escape(*out);
    default:
      return unexpected(error(JsonErrorCode::kInvalidEscape));
  }
  if (out) out->push_back(decoded);
  return {};
}

Result<std::uint16_t, JsonError> JsonReader::decode_hex_escape() {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return unexpected(error(JsonErrorCode::kEofWhileParsingString));
  }
  std::uint16_t n = 0;
  for (int i = 0; i < 4; ++i) {
    int v = hex_value(static_cast<unsigned char>(text_[pos_++]));
    if (v < 0) return unexpected(error(JsonErrorCode::kInvalidEscape));
    n = static_cast<std::uint16_t>(n << 4 | v);
  }
  return n;
}

// A \u escape; a leading surrogate must be followed by an escaped trailing one.
Result<void, JsonError> JsonReader::parse_unicode_escape(std::string& out) {
  std::uint16_t n1 = TRY(decode_hex_escape());
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) {
    return unexpected(error(JsonErrorCode::kLoneLeadingSurrogateInHexEscape));
  }
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(out, n1);
    return {};
  }
  for (char expected : {'\\', 'u'}) {
    if (pos_ == text_.size()) return unexpected(error(JsonErrorCode::kEofWhileParsingString));
    if (text_[pos_++] != expected) {
      return unexpected(error(JsonErrorCode::kUnexpectedEndOfHexEscape));
    }
  }
  std::uint16_t n2 = TRY(decode_hex_escape());
  if (n2 < 0xDC00 || n2 > 0xDFFF) {
    return unexpected(error(JsonErrorCode::kLoneLeadingSurrogateInHexEscape));
  }
  append_utf8(out, ((static_cast<char32_t>(n1) - 0xD800) << 10 | (n2 - 0xDC00)) + 0x10000);
  return {};
}

Result<void, JsonError> JsonReader::enter_nested() {
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return unexpected(peek_error(JsonErrorCode::kRecursionLimitExceeded));
  }
  ++pos_;
  return {};
}

Result<void, JsonError> JsonReader::begin_array() {
  TRY(expect_start(JsonKind::kArray));
  return enter_nested();
}

Result<bool, JsonError> JsonReader::has_next_element(bool& first) {
  auto c = skip_whitespace();
  if (!c) return unexpected(peek_error(JsonErrorCode::kEofWhileParsingList));
  if (*c == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (*c != ',') return unexpected(peek_error(JsonErrorCode::kExpectedListCommaOrEnd));
  ++pos_;
  auto next = skip_whitespace();
  if (!next) return unexpected(peek_error(JsonErrorCode::kEofWhileParsingValue));
  if (*next == ']') return unexpected(peek_error(JsonErrorCode::kTrailingComma));
  return true;
}

Result<void, JsonError> JsonReader::end_array() {
  ++remaining_depth_;
  auto c = skip_whitespace();
  if (!c) return unexpected(peek_error(JsonErrorCode::kEofWhileParsingList));
  if (*c == ']') {
    ++pos_;
    return {};
  }
  if (*c == ',') {
    ++pos_;
    auto next = skip_whitespace();
    if (next && *next == ']') return unexpected(peek_error(JsonErrorCode::kTrailingComma));
  }
  return unexpected(peek_error(JsonErrorCode::kTrailingCharacters));
}

Result<void, JsonError> JsonReader::begin_object() {
  TRY(expect_start(JsonKind::kObject));
  return enter_nested();
}

Result<bool, JsonError> JsonReader::has_next_key(bool& first) {
  auto c = skip_whitespace();
  if (!c) return unexpected(peek_error(JsonErrorCode::kEofWhileParsingObject));
  if (*c == '}') return false;
  if (first) {
    first = false;
    if (*c == '"') return true;
    return unexpected(peek_error(JsonErrorCode::kKeyMustBeAString));
  }
  if (*c != ',') return unexpected(peek_error(JsonErrorCode::kExpectedObjectCommaOrEnd));
  ++pos_;
  auto next = skip_whitespace();
  if (!next) return unexpected(peek_error(JsonErrorCode::kEofWhileParsingValue));
  if (*next == '"') return true;
  if (*next == '}') return unexpected(peek_error(JsonErrorCode::kTrailingComma));
  return unexpected(peek_error(JsonErrorCode::kKeyMustBeAString));
}

Result<std::string, JsonError> JsonReader::read_key() { return read_string(); }

Result<void, JsonError> JsonReader::read_colon() {
  auto c = skip_whitespace();
  if (!c) return unexpected(peek_error(JsonErrorCode::kEofWhileParsingObject));
  if (*c != ':') return unexpected(peek_error(JsonErrorCode::kExpectedColon));
  ++pos_;
  return {};
}

Result<void, JsonError> JsonReader::end_object() {
  ++remaining_depth_;
  auto c = skip_whitespace();
  if (!c) return unexpected(peek_error(JsonErrorCode::kEofWhileParsingObject));
  if (*c == '}') {
    ++pos_;
    return {};
  }
  if (*c == ',') return unexpected(peek_error(JsonErrorCode::kTrailingComma));
  return unexpected(peek_error(JsonErrorCode::kTrailingCharacters));
}

Result<void, JsonError> JsonReader::finish() {
  if (skip_whitespace()) return unexpected(peek_error(JsonErrorCode::kTrailingCharacters));
  return {};
}

// Iterative, with an explicit stack of open brackets, so that no input can exhaust the stack.
Result<void, JsonError> JsonReader::skip_value() {
  std::vector<char> open;
  while (true) {
    auto peek = skip_whitespace();
    if (!peek) return unexpected(peek_error(JsonErrorCode::kEofWhileParsingValue));
    char frame = 0;
    switch (*peek) {
      case 'n':
        ++pos_;
        TRY(parse_ident("ull"));
        break;
      case 't':
        ++pos_;
        TRY(parse_ident("rue"));
        break;
      case 'f':
        ++pos_;
        TRY(parse_ident("alse"));
        break;
      case '"':
        ++pos_;
        TRY(scan_string(nullptr));
        break;
      case '[':
      case '{':
        frame = static_cast<char>(*peek);
        ++pos_;
        break;
      default:
        if (*peek == '-' || is_digit(*peek)) {
          if (*peek == '-') ++pos_;
          TRY(scan_integer());
          break;
        }
        return unexpected(peek_error(JsonErrorCode::kExpectedSomeValue));
    }
    bool accept_comma;
    if (frame != 0) {
      accept_comma = false;
    } else {
      if (open.empty()) return {};
      frame = open.back();
      open.pop_back();
      accept_comma = true;
    }
    // Close every container that ends here; stop at a comma or at the first element.
    while (true) {
      auto c = skip_whitespace();
      if (!c) {
        return unexpected(peek_error(frame == '[' ? JsonErrorCode::kEofWhileParsingList
                                                  : JsonErrorCode::kEofWhileParsingObject));
      }
      if (*c == ',' && accept_comma) {
        ++pos_;
        break;
      }
      if ((*c == ']' && frame == '[') || (*c == '}' && frame == '{')) {
        ++pos_;
        if (open.empty()) return {};
        frame = open.back();
        open.pop_back();
        accept_comma = true;
        continue;
      }
      if (accept_comma) {
        return unexpected(peek_error(frame == '[' ? JsonErrorCode::kExpectedListCommaOrEnd
                                                  : JsonErrorCode::kExpectedObjectCommaOrEnd));
      }
      break;
    }
    if (frame == '{') {
      auto c = skip_whitespace();
      if (!c) return unexpected(peek_error(JsonErrorCode::kEofWhileParsingObject));
      if (*c != '"') return unexpected(peek_error(JsonErrorCode::kKeyMustBeAString));
      ++pos_;
      TRY(scan_string(nullptr));
      TRY(read_colon());
    }
    open.push_back(frame);
  }
}

namespace {

// One open array or object while a value is read.
struct OpenContainer {
  JsonValue value;
  bool first = true;
  std::string key;                                     // objects: the key whose value is being read
  std::optional<std::size_t> existing;                 // objects: the member that key already names
  std::unordered_map<std::string, std::size_t> index;  // objects: key to member, when large
};

// Reads the next key of an open object and finds whether it is taken.
Result<void, JsonError> read_member_key(JsonReader& reader, OpenContainer& open,
                                        DuplicateKeys duplicates) {
  open.key = TRY(reader.read_key());
  open.existing.reset();
  std::vector<JsonMember>& members = open.value.as_object().members();
  if (members.size() < kIndexedObjectSize) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].key == open.key) open.existing = i;
    }
  } else {
    if (open.index.empty()) {
      for (std::size_t i = 0; i < members.size(); ++i) open.index.emplace(members[i].key, i);
    }
    auto it = open.index.find(open.key);
    if (it != open.index.end()) open.existing = it->second;
  }
  if (open.existing && duplicates == DuplicateKeys::kReject) {
    return unexpected(reader.error_at_position("duplicate field `" + open.key + "`"));
  }
  return reader.read_colon();
}

void place(OpenContainer& open, JsonValue value) {
  if (open.value.is_array()) {
    open.value.as_array().push_back(std::move(value));
    return;
  }
  std::vector<JsonMember>& members = open.value.as_object().members();
  if (open.existing) {
    members[*open.existing].value = std::move(value);
    return;
  }
  if (!open.index.empty()) open.index.emplace(open.key, members.size());
  members.push_back(JsonMember{std::move(open.key), std::move(value)});
}

}  // namespace

// Iterative, with an explicit stack of open containers: the depth limit, not the thread's stack,
// bounds how deep a text may nest.
Result<JsonValue, JsonError> read_json_value(JsonReader& reader, DuplicateKeys duplicates) {
  std::vector<OpenContainer> stack;
  while (true) {
    JsonValue value;
    bool opened = false;  // a container just opened has no value to place yet
    switch (TRY(reader.peek_kind())) {
      case JsonKind::kNull:
        TRY(reader.read_null());
        break;
      case JsonKind::kBool:
        value = JsonValue(TRY(reader.read_bool()));
        break;
      case JsonKind::kNumber:
        value = JsonValue(JsonNumber::from_text(std::string(TRY(reader.read_number()))));
        break;
      case JsonKind::kString:
        value = JsonValue(TRY(reader.read_string()));
        break;
      case JsonKind::kArray:
        TRY(reader.begin_array());
        stack.emplace_back().value = JsonValue(JsonArray());
        opened = true;
        break;
      case JsonKind::kObject:
        TRY(reader.begin_object());
        stack.emplace_back().value = JsonValue(JsonObject());
        opened = true;
        break;
    }
    if (!opened) {
      if (stack.empty()) return value;
      place(stack.back(), std::move(value));
    }
    // Close every container that ends here; stop where the next element or member starts.
    while (true) {
      OpenContainer& top = stack.back();
      bool more;
      if (top.value.is_array()) {
        more = TRY(reader.has_next_element(top.first));
      } else {
        more = TRY(reader.has_next_key(top.first));
        if (more) TRY(read_member_key(reader, top, duplicates));
      }
      if (more) break;
      if (top.value.is_array()) {
        TRY(reader.end_array());
      } else {
        TRY(reader.end_object());
      }
      JsonValue done = std::move(top.value);
      stack.pop_back();
      if (stack.empty()) return done;
      place(stack.back(), std::move(done));
    }
  }
}

Result<JsonValue, JsonError> parse_json(std::string_view text, const ParseOptions& options) {
  JsonReader reader(text, options.max_depth);
  JsonValue value = TRY(read_json_value(reader, options.duplicates));
  TRY(reader.finish());
  return value;
}

}  // namespace quillbox::json
