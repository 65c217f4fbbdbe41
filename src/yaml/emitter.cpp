#include "yaml/emitter.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "base/utf8.hpp"
#include "json/go_number.hpp"
#include "yaml/scalar_resolve.hpp"
#include "yaml/value.hpp"

namespace quillbox::yaml {
namespace {

// A key longer than this is written in the "? key" form.
constexpr std::size_t kMaxSimpleKeyBytes = 128;
// The indentation hint of a literal block that starts with a space or a line break.
constexpr std::string_view kBlockIndentHint = "4";

// A byte that does not start valid UTF-8 is carried as a lone low surrogate (U+DC80 to U+DCFF),
// which no valid text decodes to. It is never printable, so it always ends up escaped as \xHH
// inside double quotes and the output stays valid UTF-8 that any reader accepts.
constexpr char32_t kRawByteBase = 0xDC00;

void write_scalar(GoYamlEmitter& emitter, std::string_view text, bool simple_key, int indent,
                  std::optional<int> tree_parent);

bool is_raw_byte(char32_t c) { return c >= kRawByteBase + 0x80 && c <= kRawByteBase + 0xFF; }

std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> chars;
  chars.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    char32_t c = decode_utf8(text, pos);
    if (c == kInvalidUtf8) c = kRawByteBase + static_cast<unsigned char>(text[start]);
    chars.push_back(c);
  }
  return chars;
}

bool is_break(char32_t c) {
  return c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool is_printable(char32_t c) {
  return c == '\n' || (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF);
}

bool is_blank_or_end(const std::vector<char32_t>& chars, std::size_t i) {
  return i >= chars.size() || chars[i] == ' ' || chars[i] == '\t';
}

void put(GoYamlEmitter& e, char32_t c) {
  append_utf8(e.output, c);
  ++e.column;
}

void put_ascii(GoYamlEmitter& e, std::string_view text) {
  e.output += text;
  e.column += static_cast<std::int64_t>(text.size());
}

void put_text(GoYamlEmitter& e, std::string_view text) {
  for (char32_t c : decode(text)) put(e, c);
}

bool has_indicator(const std::vector<char32_t>& chars) {
  auto starts_with = [&](char32_t a, char32_t b, char32_t c) {
    return chars.size() >= 3 && chars[0] == a && chars[1] == b && chars[2] == c;
  };
  if (starts_with('-', '-', '-') || starts_with('.', '.', '.')) return true;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (i == 0) {
      switch (c) {
        case '#':
        case ',':
        case '[':
        case ']':
        case '{':
        case '}':
        case '&':
        case '*':
        case '!':
        case '|':
        case '>':
        case '\'':
        case '"':
        case '%':
        case '@':
        case '`':
          return true;
        case '-':
        case '?':
        case ':':
          if (is_blank_or_end(chars, 1)) return true;
          break;
        default:
          break;
      }
    } else if (c == ':' && is_blank_or_end(chars, i + 1)) {
      return true;
    } else if (c == '#') {
      const char32_t before = chars[i - 1];
      if (before == ' ' || before == '\t' || is_break(before)) return true;
    }
  }
  return false;
}

GoYamlScalarAnalysis analyze(const std::vector<char32_t>& chars) {
  GoYamlScalarAnalysis result;
  if (chars.empty()) {
    result.block_allowed = false;
    return result;
  }
  bool leading_space = false, leading_break = false, trailing_space = false, trailing_break = false,
       break_space = false, space_break = false, tab = false, special = false;
  bool previous_space = false, previous_break = false;
  const std::size_t last = chars.size() - 1;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c == '\t') {
      tab = true;
    } else if (!is_printable(c)) {
      special = true;
    }
    if (c == ' ') {
      if (i == 0) leading_space = true;
      if (i == last) trailing_space = true;
      if (previous_break) break_space = true;
      previous_space = true;
      previous_break = false;
    } else if (is_break(c)) {
      result.multiline = true;
      if (i == 0) leading_break = true;
      if (i == last) trailing_break = true;
      if (previous_space) space_break = true;
      previous_space = false;
      previous_break = true;
    } else {
      previous_space = false;
      previous_break = false;
    }
  }
  result.plain_allowed =
      !(has_indicator(chars) || leading_space || trailing_space || leading_break ||
        trailing_break || result.multiline || break_space || space_break || tab || special);
  result.single_quoted_allowed = !(break_space || space_break || tab || special);
  result.block_allowed = !(trailing_space || space_break || special);
  return result;
}

bool guard_refuses_block(const GoYamlEmitter& e, const std::vector<char32_t>& chars, int indent) {
  if (!e.block_guard || chars.empty()) return false;
  const char32_t first = chars.front();
  if (first == '\t' || is_break(first)) return true;
  return first == ' ' && indent != e.guard_indent + 4;
}

// Blocks that the tree layout would make unreadable are double-quoted instead. A reader takes a
// block's indentation from its first line, and a tab there where it still counts spaces is an
// error. A block that starts with a space or a line break carries the indentation hint, and a
// reader puts its lines at the parent node's indentation plus the hint (plus nothing at the
// top); the blocks of sequence items, and of mappings that start off the four-column grid, stand
// elsewhere.
bool block_unreadable(const std::vector<char32_t>& chars, int indent, int parent) {
  if (chars.empty()) return false;
  if (chars.front() == '\t') return true;
  if (chars.front() != ' ' && !is_break(chars.front())) return false;
  return indent != (parent < 0 ? 0 : parent) + static_cast<int>(kBlockIndentHint[0] - '0');
}

void write_single_quoted(GoYamlEmitter& e, const std::vector<char32_t>& chars, int indent) {
  yaml_write_indicator(e, "'", true, false);
  bool breaks = false;
  for (char32_t c : chars) {
    if (is_break(c)) {
      // A lone line feed inside quotes would be read back as a space.
      if (!breaks && c == '\n') yaml_write_break(e, '\n');
      yaml_write_break(e, c);
      breaks = true;
      continue;
    }
    if (breaks && c != ' ') yaml_write_indent(e, indent);
    put(e, c);
    if (c == '\'') put(e, c);
    if (c != ' ') {
      e.indention = false;
      breaks = false;
    }
  }
  yaml_write_indicator(e, "'", false, false);
  e.whitespace = false;
  e.indention = false;
}

std::string_view short_escape(char32_t c) {
  switch (c) {
    case 0x00:
      return "0";
    case 0x07:
      return "a";
    case 0x08:
      return "b";
    case 0x09:
      return "t";
    case 0x0A:
      return "n";
    case 0x0B:
      return "v";
    case 0x0C:
      return "f";
    case 0x0D:
      return "r";
    case 0x1B:
      return "e";
    case '"':
      return "\"";
    case '\\':
      return "\\";
    case 0x85:
      return "N";
    case 0xA0:
      return "_";
    case 0x2028:
      return "L";
    case 0x2029:
      return "P";
    default:
      return {};
  }
}

void put_hex_escape(GoYamlEmitter& e, char prefix, std::uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escape = {'\\', prefix};
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) escape += kHex[(value >> shift) & 0xF];
  put_ascii(e, escape);
}

void write_double_quoted(GoYamlEmitter& e, const std::vector<char32_t>& chars) {
  yaml_write_indicator(e, "\"", true, false);
  for (char32_t c : chars) {
    if (is_printable(c) && !is_break(c) && c != '"' && c != '\\') {
      put(e, c);
    } else if (std::string_view escape = short_escape(c); !escape.empty()) {
      put(e, '\\');
      put_ascii(e, escape);
    } else if (is_raw_byte(c)) {
      put_hex_escape(e, 'x', c - kRawByteBase, 2);
    } else if (c <= 0xFF) {
      put_hex_escape(e, 'x', c, 2);
    } else if (c <= 0xFFFF) {
      put_hex_escape(e, 'u', c, 4);
    } else {
      put_hex_escape(e, 'U', c, 8);
    }
  }
  yaml_write_indicator(e, "\"", false, false);
  e.whitespace = false;
  e.indention = false;
}

void write_literal(GoYamlEmitter& e, const std::vector<char32_t>& chars, int indent) {
  yaml_write_indicator(e, "|", true, false);
  if (chars.front() == ' ' || is_break(chars.front())) put_ascii(e, kBlockIndentHint);
  const std::size_t n = chars.size();
  if (!is_break(chars[n - 1])) {
    put_ascii(e, "-");
  } else if (n == 1 || is_break(chars[n - 2])) {
    put_ascii(e, "+");
  }
  yaml_write_break(e, '\n');
  e.whitespace = true;
  bool breaks = true;
  for (char32_t c : chars) {
    if (is_break(c)) {
      yaml_write_break(e, c);
      breaks = true;
      continue;
    }
    if (breaks) {
      yaml_write_indent(e, indent);
      breaks = false;
    }
    put(e, c);
    e.indention = false;
  }
}

// Integral floats below 1e15 keep one decimal ("3.0", "-0.0"); any other float is its shortest
// round-trip digits, positional, never with an exponent.
std::string format_float(double value) {
  if (std::trunc(value) == value && std::fabs(value) < 1e15) {
    const auto whole = static_cast<std::int64_t>(value);
    return (whole == 0 && std::signbit(value) ? "-" : "") + std::to_string(whole) + ".0";
  }
  const json::ShortestDigits digits = json::shortest_digits(value);
  std::string out = digits.negative ? "-" : "";
  json::append_positional_digits(out, digits);
  return out;
}

int next_block_indent(int indent, GoYamlContext context) {
  switch (context) {
    case GoYamlContext::kTop:
      return 0;
    case GoYamlContext::kSequenceItem:
      return indent + 2;
    case GoYamlContext::kMappingValue:
      break;
  }
  return (indent + 4) / 4 * 4;
}

void emit_sequence(GoYamlEmitter& e, const json::GoSequence& items, int block) {
  if (items.empty()) {
    yaml_write_plain(e, "[]");
    return;
  }
  for (const json::GoValue& item : items) {
    yaml_write_indent(e, block);
    yaml_write_indicator(e, "-", true, true);
    emit_go_yaml(e, item, block, GoYamlContext::kSequenceItem);
  }
}

void emit_mapping(GoYamlEmitter& e, const json::GoMapping& members, int block) {
  if (members.empty()) {
    yaml_write_plain(e, "{}");
    return;
  }
  for (const auto& [key, value] : members) {
    yaml_write_indent(e, block);
    if (key.size() > kMaxSimpleKeyBytes || analyze_go_yaml_scalar(key).multiline) {
      yaml_write_indicator(e, "?", true, true);
      write_scalar(e, key, false, (block + 4) / 4 * 4, block);
      yaml_write_indent(e, block);
      yaml_write_indicator(e, ":", true, true);
    } else {
      write_go_yaml_scalar(e, key, true, block);
      yaml_write_indicator(e, ":", false, false);
    }
    emit_go_yaml(e, value, block, GoYamlContext::kMappingValue);
  }
}

}  // namespace

std::string to_go_yaml_string(const json::GoValue& value) {
  GoYamlEmitter e;
  emit_go_yaml(e, value, -1, GoYamlContext::kTop);
  yaml_write_indent(e, -1);
  return std::move(e.output);
}

void emit_go_yaml(GoYamlEmitter& e, const json::GoValue& value, int indent, GoYamlContext context) {
  using Kind = json::GoValue::Kind;
  const int block = next_block_indent(indent, context);
  switch (value.kind()) {
    case Kind::kNull:
      yaml_write_plain(e, "null");
      return;
    case Kind::kBool:
      yaml_write_plain(e, value.as_bool() ? "true" : "false");
      return;
    case Kind::kInt:
      yaml_write_plain(e, std::to_string(value.as_int()));
      return;
    case Kind::kFloat:
      yaml_write_plain(e, format_float(value.as_float()));
      return;
    case Kind::kString: {
      const int literal_indent = context == GoYamlContext::kTop            ? 4
                                 : context == GoYamlContext::kMappingValue ? block
                                                                           : indent + 2;
      write_scalar(e, value.as_string(), false, literal_indent, indent);
      return;
    }
    case Kind::kSequence:
      emit_sequence(e, value.as_sequence(), block);
      return;
    case Kind::kMapping:
      emit_mapping(e, value.as_mapping(), block);
      return;
  }
}

GoYamlScalarAnalysis analyze_go_yaml_scalar(std::string_view text) { return analyze(decode(text)); }

bool is_base60_float(std::string_view text) {
  auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  if (text.find(':') == std::string_view::npos) return false;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (!digit(i)) return false;
  ++i;
  while (digit(i) || (i < text.size() && text[i] == '_')) ++i;
  bool groups = false;
  while (i < text.size() && text[i] == ':') {
    ++i;
    if (digit(i) && text[i] <= '5' && digit(i + 1)) {
      i += 2;
    } else if (digit(i)) {
      ++i;
    } else {
      return false;
    }
    groups = true;
  }
  if (!groups) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (digit(i) || (i < text.size() && text[i] == '_')) ++i;
  }
  return i == text.size();
}

bool is_old_yaml_bool(std::string_view text) {
  static constexpr std::array<std::string_view, 16> kBools = {
      "y", "Y", "yes", "Yes", "YES", "on",  "On",  "ON",
      "n", "N", "no",  "No",  "NO",  "off", "Off", "OFF"};
  for (std::string_view b : kBools) {
    if (text == b) return true;
  }
  return false;
}

void write_go_yaml_scalar(GoYamlEmitter& emitter, std::string_view text, bool simple_key,
                          int indent) {
  write_scalar(emitter, text, simple_key, indent, std::nullopt);
}

namespace {

void write_scalar(GoYamlEmitter& emitter, std::string_view text, bool simple_key, int indent,
                  std::optional<int> tree_parent) {
  const std::vector<char32_t> chars = decode(text);
  const GoYamlScalarAnalysis analysis = analyze(chars);
  const bool must_quote =
      resolve_go_yaml_scalar(text).kind != ResolvedScalar::Kind::String || is_base60_float(text);
  if (text.find('\n') != std::string_view::npos) {
    if (simple_key || !analysis.block_allowed || guard_refuses_block(emitter, chars, indent) ||
        (tree_parent && block_unreadable(chars, indent, *tree_parent))) {
      write_double_quoted(emitter, chars);
    } else {
      write_literal(emitter, chars, indent);
    }
    return;
  }
  // NOLINTNEXTLINE(bugprone-branch-clone): double quotes come first and, failing the others, last.
  if (must_quote || is_old_yaml_bool(text) || (analysis.multiline && simple_key)) {
    write_double_quoted(emitter, chars);
  } else if (analysis.plain_allowed && !(chars.empty() && simple_key)) {
    yaml_write_plain(emitter, text);
  } else if (analysis.single_quoted_allowed) {
    write_single_quoted(emitter, chars, indent);
  } else {
    write_double_quoted(emitter, chars);
  }
}

}  // namespace

std::string emit_go_yaml_key(std::string_view key, int indent) {
  GoYamlEmitter e;
  e.column = indent;
  if (key.size() > kMaxSimpleKeyBytes || analyze_go_yaml_scalar(key).multiline) {
    yaml_write_indicator(e, "?", true, false);
    e.block_guard = true;
    e.guard_indent = indent;
    write_go_yaml_scalar(e, key, false, (indent + 4) / 4 * 4);
    yaml_write_indent(e, indent);
    yaml_write_indicator(e, ":", true, false);
  } else {
    write_go_yaml_scalar(e, key, true, indent);
    yaml_write_indicator(e, ":", false, false);
  }
  return std::move(e.output);
}

void yaml_write_indent(GoYamlEmitter& e, int indent) {
  if (indent < 0) indent = 0;
  const bool fresh_line =
      e.indention && (e.column < indent || (e.column == indent && e.whitespace));
  if (!fresh_line) yaml_write_break(e, '\n');
  while (e.column < indent) put(e, ' ');
  e.whitespace = true;
}

void yaml_write_indicator(GoYamlEmitter& e, std::string_view text, bool need_whitespace,
                          bool keep_indention) {
  if (need_whitespace && !e.whitespace) put(e, ' ');
  put_text(e, text);
  e.whitespace = false;
  e.indention = e.indention && keep_indention;
}

void yaml_write_plain(GoYamlEmitter& e, std::string_view text) {
  if (!text.empty()) {
    if (!e.whitespace) put(e, ' ');
    put_text(e, text);
    e.whitespace = false;
  }
  e.indention = false;
}

void yaml_write_break(GoYamlEmitter& e, char32_t line_break) {
  append_utf8(e.output, line_break);
  e.column = 0;
  e.indention = true;
}

json::GoValue value_to_go(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
      return json::GoValue();
    case Value::Kind::Bool:
      return json::GoValue::boolean(value.as_bool());
    case Value::Kind::Int:
      return json::GoValue::integer(value.as_int());
    case Value::Kind::Uint:
      return json::GoValue::floating(static_cast<double>(value.as_uint()));
    case Value::Kind::Float:
      if (std::isfinite(value.as_float())) return json::GoValue::floating(value.as_float());
      return json::GoValue::string(value.text());
    case Value::Kind::String:
      return json::GoValue::string(value.text());
    case Value::Kind::Sequence: {
      json::GoSequence items;
      for (const Value& item : value.items()) items.push_back(value_to_go(item));
      return json::GoValue::sequence(std::move(items));
    }
    case Value::Kind::Mapping: {
      json::GoMapping members;
      for (std::size_t i = 0; i < value.entry_count(); ++i) {
        const Value& key = value.key_at(i).untagged();
        std::string name = key.is_null() && key.text().empty() ? "null" : key.text();
        members.emplace_back(std::move(name), value_to_go(value.value_at(i)));
      }
      return json::GoValue::mapping(std::move(members));
    }
    case Value::Kind::Tagged:
      return value_to_go(value.inner());
  }
  return json::GoValue();
}

}  // namespace quillbox::yaml
