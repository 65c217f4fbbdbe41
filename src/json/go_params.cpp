#include "json/go_params.hpp"

#include <limits>
#include <vector>

#include "base/utf8.hpp"
#include "json/go_number.hpp"
#include "json/reader.hpp"

namespace quillbox::json {
namespace {

constexpr std::size_t kNoDepthLimit = std::numeric_limits<std::size_t>::max();

bool is_whitespace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_eof(const JsonError& e) {
  return e.code == JsonErrorCode::kEofWhileParsingList ||
         e.code == JsonErrorCode::kEofWhileParsingObject ||
         e.code == JsonErrorCode::kEofWhileParsingString ||
         e.code == JsonErrorCode::kEofWhileParsingValue;
}

// A value the reader could not skip: cut short, or (on text it refuses) its own words.
std::string value_error(const JsonError& e) {
  return is_eof(e) ? std::string(kGoUnexpectedEnd) : e.text();
}

bool is_high_surrogate(std::uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(std::uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// A \u escape at text[pos] (the backslash) whose unit is a low surrogate.
bool low_surrogate_escape_at(std::string_view text, std::size_t pos) {
  if (pos + 1 >= text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return false;
  auto unit = parse_hex4(text, pos + 2);
  return unit && is_low_surrogate(*unit);
}

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

JsonKind json_value_kind(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_whitespace(static_cast<unsigned char>(text[i]))) ++i;
  if (i == text.size()) return JsonKind::kNumber;
  switch (text[i]) {
    case '"':
      return JsonKind::kString;
    case '[':
      return JsonKind::kArray;
    case 't':
    case 'f':
      return JsonKind::kBool;
    case 'n':
      return JsonKind::kNull;
    case '{':
      return JsonKind::kObject;
    default:
      return JsonKind::kNumber;
  }
}

Result<std::vector<GoMember>, std::string> parse_go_params_object(std::string_view text) {
  JsonReader r(text, kNoDepthLimit);
  auto kind = r.peek_kind();
  if (!kind || *kind != JsonKind::kObject || !r.begin_object()) {
    return unexpected(std::string("expected a JSON object"));
  }
  std::vector<GoMember> members;
  for (bool first = true;;) {
    bool was_first = first;
    auto more = r.has_next_key(first);
    if (!more) {
      bool after_value =
          !was_first && (more.error().code == JsonErrorCode::kEofWhileParsingObject ||
                         more.error().code == JsonErrorCode::kExpectedObjectCommaOrEnd);
      return unexpected(
          std::string(after_value ? "expected ',' or '}' in an object" : "expected an object key"));
    }
    if (!*more) break;
    // At the key's opening quote: skipped, not read, so that Go's decoding of broken escapes
    // applies to the name.
    std::size_t key_start = r.offset();
    if (auto skipped = r.skip_value(); !skipped) return unexpected(value_error(skipped.error()));
    std::string name = unquote_go_string(text.substr(key_start, r.offset() - key_start));
    if (!r.read_colon()) return unexpected(std::string("expected ':' after an object key"));
    auto value_kind = r.peek_kind();
    if (!value_kind) return unexpected(value_error(value_kind.error()));
    std::size_t value_start = r.offset();
    if (auto skipped = r.skip_value(); !skipped) return unexpected(value_error(skipped.error()));
    members.push_back({std::move(name), text.substr(value_start, r.offset() - value_start)});
  }
  return members;
}

Result<std::size_t, std::string> json_value_end(std::string_view text, std::size_t start) {
  if (start >= text.size()) return unexpected(std::string(kGoUnexpectedEnd));
  JsonReader r(text.substr(start), kNoDepthLimit);
  if (auto skipped = r.skip_value(); !skipped) return unexpected(value_error(skipped.error()));
  return start + r.offset();
}

std::string unquote_go_string(std::string_view literal) {
  if (literal.size() <= 2) return {};
  std::string_view s = literal.substr(1, literal.size() - 2);
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t run = s.find('\\', i);
    if (run == std::string_view::npos) run = s.size();
    out.append(s.substr(i, run - i));
    i = run;
    if (i == s.size()) break;
    if (i + 1 == s.size()) {  // a backslash as the last character
      append_utf8(out, kReplacement);
      break;
    }
    char c = s[i + 1];
    switch (c) {
      case '"':
      case '/':
      case '\\':
        out.push_back(c);
        i += 2;
        continue;
      case 'b':
        out.push_back('\b');
        i += 2;
        continue;
      case 'f':
        out.push_back('\f');
        i += 2;
        continue;
      case 'n':
        out.push_back('\n');
        i += 2;
        continue;
      case 'r':
        out.push_back('\r');
        i += 2;
        continue;
      case 't':
        out.push_back('\t');
        i += 2;
        continue;
      case 'u':
        break;
      default: {
        // The backslash and the whole character after it.
        std::size_t next = i + 1;
        decode_utf8(s, next);
        append_utf8(out, kReplacement);
        i = next;
        continue;
      }
    }
    auto unit = parse_hex4(s, i + 2);
    if (!unit) {
      append_utf8(out, kReplacement);
      i += 2;
      continue;
    }
    if (is_high_surrogate(*unit) && low_surrogate_escape_at(s, i + 6)) {
      std::uint16_t low = *parse_hex4(s, i + 8);
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(*unit) - 0xD800) << 10) + (low - 0xDC00));
      i += 12;
      continue;
    }
    append_utf8(out, is_high_surrogate(*unit) || is_low_surrogate(*unit) ? kReplacement : *unit);
    i += 6;
  }
  return out;
}

bool go_key_matches(std::string_view name, std::string_view field) {
  std::string folded;
  folded.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    if (name.substr(i, 2) == "\u017f") {
      folded.push_back('s');
      i += 2;
    } else if (name.substr(i, 3) == "\u212a") {
      folded.push_back('k');
      i += 3;
    } else {
      folded.push_back(name[i++]);
    }
  }
  if (folded.size() != field.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (lower(folded[i]) != lower(field[i])) return false;
  }
  return true;
}

std::optional<std::string> replace_lone_surrogate_escapes(std::string_view text) {
  if (text.find("\\u") == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (!in_string || c != '\\') {
      if (c == '"') in_string = !in_string;
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == 'u') {
      auto unit = parse_hex4(text, i + 2);
      if (unit && (is_high_surrogate(*unit) || is_low_surrogate(*unit))) {
        if (is_high_surrogate(*unit) && low_surrogate_escape_at(text, i + 6)) {
          out.append(text.substr(i, 12));
          i += 12;
        } else {
          out += "\\uFFFD";
          i += 6;
        }
        continue;
      }
    }
    // Any other escape: its two characters pass together.
    out.append(text.substr(i, 2));
    i += 2;
  }
  return out;
}

std::optional<std::string_view> find_overflowing_number(std::string_view text) {
  // Walks every value with the reader; per open container, whether it is an object.
  struct Open {
    bool is_object;
    bool first = true;
  };
  JsonReader r(text, kNoDepthLimit);
  std::vector<Open> open;
  auto next_value = [&]() -> Result<bool, JsonError> {  // false: the walk is over
    while (!open.empty()) {
      Open& top = open.back();
      bool is_object = top.is_object;
      bool more = is_object ? TRY(r.has_next_key(top.first)) : TRY(r.has_next_element(top.first));
      if (more) {
        if (is_object) {
          TRY(r.skip_value());  // the key
          TRY(r.read_colon());
        }
        return true;
      }
      if (is_object) {
        TRY(r.end_object());
      } else {
        TRY(r.end_array());
      }
      open.pop_back();
    }
    return false;
  };
  for (bool started = false;;) {
    if (started) {
      auto more = next_value();
      if (!more || !*more) return std::nullopt;
    }
    started = true;
    auto kind = r.peek_kind();
    if (!kind) return std::nullopt;
    switch (*kind) {
      case JsonKind::kNumber: {
        auto number = r.read_number();
        if (!number) return std::nullopt;
        if (!parse_finite_double(*number)) return *number;
        break;
      }
      case JsonKind::kArray:
      case JsonKind::kObject: {
        bool is_object = *kind == JsonKind::kObject;
        if (!(is_object ? r.begin_object() : r.begin_array())) return std::nullopt;
        open.push_back(Open{is_object});
        break;
      }
      default:
        if (!r.skip_value()) return std::nullopt;
    }
    if (open.empty()) return std::nullopt;
  }
}

std::optional<std::uint16_t> parse_hex4(std::string_view text, std::size_t pos) {
  if (pos > text.size() || text.size() - pos < 4) return std::nullopt;
  std::uint16_t unit = 0;
  for (std::size_t i = pos; i < pos + 4; ++i) {
    char c = text[i];
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    unit = static_cast<std::uint16_t>(unit << 4 | v);
  }
  return unit;
}

}  // namespace quillbox::json
