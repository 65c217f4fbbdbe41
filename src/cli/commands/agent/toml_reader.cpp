#include "cli/commands/agent/toml_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>

#include "base/unicode_space.hpp"
#include "base/utf8.hpp"

namespace quillbox::cli::agent {
namespace {

bool is_quote(char c) { return c == '"' || c == '\''; }

std::string_view trim(std::string_view text) { return trim_unicode_space(text); }

// A signed 64-bit integer in the base, with an optional sign; the whole text must be read.
std::optional<std::int64_t> parse_int(std::string_view text, int base) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMaxPositive = 9223372036854775807ULL;
  if (!negative) {
    if (magnitude > kMaxPositive) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMaxPositive + 1) return std::nullopt;
  if (magnitude == kMaxPositive + 1) return INT64_MIN;
  return -static_cast<std::int64_t>(magnitude);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<double> parse_config_float(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (equals_ignoring_case(body, "nan")) return negative ? -NAN : NAN;
  std::size_t exponent = body.find_first_of("eE");
  std::string_view mantissa = body.substr(0, exponent);
  std::size_t point = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, point);
  std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  if (whole.empty() && fraction.empty()) return std::nullopt;
  if (!all_digits(whole) || !all_digits(fraction)) return std::nullopt;
  if (exponent != std::string_view::npos) {
    std::string_view power = body.substr(exponent + 1);
    if (!power.empty() && (power.front() == '+' || power.front() == '-')) power.remove_prefix(1);
    if (power.empty() || !all_digits(power)) return std::nullopt;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone on overflow and underflow; the nearest double is what a
    // correctly rounding reader gives.
    bool tiny = body.find_first_of("123456789") == std::string_view::npos ||
                (exponent != std::string_view::npos && body[exponent + 1] == '-');
    value = tiny ? 0.0 : HUGE_VAL;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

namespace {

Result<AgentConfigValue, std::string> parse_number_or_date(std::string_view text) {
  std::string cleaned;
  std::copy_if(text.begin(), text.end(), std::back_inserter(cleaned),
               [](char c) { return c != '_'; });
  std::string_view view = cleaned;
  if (view.size() >= 2 && view[0] == '0') {
    int base = view[1] == 'x' ? 16 : view[1] == 'o' ? 8 : view[1] == 'b' ? 2 : 0;
    if (base != 0) {
      if (auto value = parse_int(view.substr(2), base)) return AgentConfigValue::integer(*value);
    }
  }
  if (auto value = parse_int(view, 10)) return AgentConfigValue::integer(*value);
  if (auto value = parse_config_float(view)) return AgentConfigValue::floating(*value);
  // Dates and date-times are kept as the text written.
  if (text.size() >= 10 && text[4] == '-' && text[7] == '-' && all_digits(text.substr(0, 4))) {
    return AgentConfigValue::string(std::string(text));
  }
  return unexpected("invalid value " + std::string(text));
}

std::string line_error(std::size_t line, std::string_view text) {
  return "line " + std::to_string(line) + ": " + std::string(text);
}

}  // namespace

std::string_view trim_start_unicode_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    char32_t c = decode_utf8(text, next);
    if (c == kInvalidUtf8 || !is_unicode_space(c)) break;
    pos = next;
  }
  return text.substr(pos);
}

std::size_t toml_comment_start(std::string_view text) {
  if (text.empty()) return std::string_view::npos;
  if (text.front() == '#') return 0;
  char quote = is_quote(text.front()) ? text.front() : '\0';
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (quote == 0) {
      if (is_quote(c)) {
        quote = c;
      } else if (c == '#') {
        return i;
      }
    } else if (c == quote && !(quote == '"' && text[i - 1] == '\\')) {
      quote = 0;
    }
  }
  return std::string_view::npos;
}

std::vector<std::string> split_toml_logical_lines(std::string_view text) {
  std::vector<std::string> logical;
  std::string pending;
  int depth = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (!pending.empty()) pending += '\n';
    pending += line;
    if (line.empty() || line.front() != '#') {
      std::string_view code = line.substr(0, toml_comment_start(line));
      char quote = 0;
      for (std::size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (quote != 0) {
          if (quote == '"' && c == '\\') {
            ++i;
          } else if (c == quote) {
            quote = 0;
          }
        } else if (is_quote(c)) {
          quote = c;
        } else if (c == '[' || c == '{') {
          ++depth;
        } else if (c == ']' || c == '}') {
          --depth;
        }
      }
    }
    if (depth < 1) {
      logical.push_back(std::move(pending));
      pending.clear();
      depth = 0;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (!pending.empty()) logical.push_back(std::move(pending));
  return logical;
}

Result<ConfigTable, std::string> read_toml_document(std::string_view text) {
  ConfigTable root;
  ConfigTable* current = &root;
  std::vector<std::string> lines = split_toml_logical_lines(text);
  for (std::size_t index = 0; index < lines.size(); ++index) {
    std::size_t number = index + 1;
    std::string_view line = lines[index];
    std::string_view code = trim(line.substr(0, toml_comment_start(line)));
    if (code.empty()) continue;
    if (code.front() == '[') {
      auto parsed = parse_toml_header_line(code);
      if (!parsed) return unexpected(line_error(number, parsed.error()));
      const TomlHeader& header = **parsed;
      std::size_t walk = header.is_array ? header.path.size() - 1 : header.path.size();
      ConfigTable* table = &root;
      for (std::size_t i = 0; i < walk; ++i) {
        auto [it, added] = table->try_emplace(header.path[i], AgentConfigValue::table());
        if (!it->second.is_table()) {
          return unexpected(line_error(number, "conflicting key " + header.path[i]));
        }
        table = &it->second.as_table();
      }
      if (header.is_array) {
        const std::string& last = header.path.back();
        auto [it, added] = table->try_emplace(last, AgentConfigValue::array());
        if (it->second.kind() != AgentConfigValue::Kind::kArray) {
          return unexpected(line_error(number, "conflicting key " + last));
        }
        it->second.as_array().push_back(AgentConfigValue::table());
        table = &it->second.as_array().back().as_table();
      }
      current = table;
      continue;
    }
    auto pair = split_toml_key_value(code);
    if (!pair) return unexpected(line_error(number, pair.error()));
    auto path = parse_toml_key_path(trim(pair->key));
    if (!path) return unexpected(line_error(number, path.error()));
    auto value = parse_toml_value(pair->value);
    if (!value) return unexpected(line_error(number, value.error()));
    auto inserted = insert_toml_dotted_key(*current, *path, std::move(*value));
    if (!inserted) return unexpected(line_error(number, inserted.error()));
  }
  return root;
}

Result<std::optional<TomlHeader>, std::string> parse_toml_header_line(std::string_view line) {
  std::string_view code = trim(line.substr(0, toml_comment_start(line)));
  if (code.empty() || code.front() != '[') return std::optional<TomlHeader>();
  TomlHeader header;
  std::string_view inner;
  if (code.starts_with("[[")) {
    if (code.size() < 4 || !code.ends_with("]]")) {
      return unexpected(std::string("malformed array-of-tables header"));
    }
    header.is_array = true;
    inner = code.substr(2, code.size() - 4);
  } else {
    if (code.size() < 2 || !code.ends_with("]")) {
      return unexpected(std::string("malformed table header"));
    }
    inner = code.substr(1, code.size() - 2);
  }
  auto path = parse_toml_key_path(trim(inner));
  if (!path) return unexpected(std::move(path).error());
  header.path = std::move(*path);
  return std::optional<TomlHeader>(std::move(header));
}

Result<KeyPath, std::string> parse_toml_key_path(std::string_view text) {
  std::string_view rest = trim(text);
  if (rest.empty()) return unexpected(std::string("empty table header"));
  KeyPath path;
  while (true) {
    if (rest.front() == '\'') {
      std::size_t close = rest.find('\'', 1);
      if (close == std::string_view::npos)
        return unexpected(std::string("unterminated literal key"));
      path.emplace_back(rest.substr(1, close - 1));
      rest.remove_prefix(close + 1);
    } else if (rest.front() == '"') {
      std::size_t close = 1;
      while (close < rest.size() && !(rest[close] == '"' && rest[close - 1] != '\\')) ++close;
      if (close >= rest.size()) return unexpected(std::string("unterminated quoted key"));
      auto decoded = unescape_toml_basic_string(rest.substr(0, close + 1));
      if (!decoded) return unexpected("invalid quoted key: " + decoded.error());
      path.push_back(std::move(*decoded));
      rest.remove_prefix(close + 1);
    } else {
      std::size_t end = rest.find_first_of("\t .");
      if (end == std::string_view::npos) end = rest.size();
      if (end == 0) return unexpected(std::string("invalid bare key"));
      path.emplace_back(rest.substr(0, end));
      rest.remove_prefix(end);
    }
    rest = trim_start_unicode_space(rest);
    if (rest.empty()) return path;
    if (rest.front() != '.') return unexpected(std::string("expected dot between keys"));
    rest = trim_start_unicode_space(rest.substr(1));
    if (rest.empty()) return unexpected(std::string("invalid bare key"));
  }
}

Result<std::string, std::string> unescape_toml_basic_string(std::string_view quoted) {
  std::string_view content = quoted.substr(1, quoted.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < content.size(); ++i) {
    char c = content[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 1 >= content.size()) return unexpected(std::string("trailing backslash"));
    char kind = content[++i];
    switch (kind) {
      case '"':
        out += '"';
        continue;
      case '\\':
        out += '\\';
        continue;
      case 'b':
        out += '\b';
        continue;
      case 'f':
        out += '\f';
        continue;
      case 'n':
        out += '\n';
        continue;
      case 'r':
        out += '\r';
        continue;
      case 't':
        out += '\t';
        continue;
      default:
        break;
    }
    if (kind == 'u' || kind == 'U') {
      std::size_t digits = kind == 'u' ? 4 : 8;
      std::string_view hex = content.substr(i + 1, digits);
      i += hex.size();
      if (!hex.empty() && hex.front() == '+') hex.remove_prefix(1);
      std::uint32_t code = 0;
      auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), code, 16);
      if (hex.empty() || ec != std::errc() || end != hex.data() + hex.size() ||
          (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        return unexpected(std::string("invalid unicode escape"));
      }
      append_utf8(out, code);
      continue;
    }
    // Name the whole character, which may take more than one byte.
    std::size_t next = i;
    decode_utf8(content, next);
    return unexpected("unsupported escape '\\" + std::string(content.substr(i, next - i)) + "'");
  }
  return out;
}

Result<AgentConfigValue, std::string> parse_toml_value(std::string_view raw) {
  std::string_view text = trim(raw);
  if (!text.empty() && text.front() == '\'') {
    if (text.size() < 2 || text.back() != '\'') {
      return unexpected(std::string("unterminated literal string"));
    }
    return AgentConfigValue::string(std::string(text.substr(1, text.size() - 2)));
  }
  if (!text.empty() && text.front() == '"') {
    if (text.size() < 2 || text.back() != '"')
      return unexpected(std::string("unterminated string"));
    auto decoded = unescape_toml_basic_string(text);
    if (!decoded) return unexpected(std::move(decoded).error());
    return AgentConfigValue::string(std::move(*decoded));
  }
  if (text == "true" || text == "false") return AgentConfigValue::boolean(text == "true");
  if (!text.empty() && text.front() == '[') {
    if (text.back() != ']' || text.size() < 2) return unexpected(std::string("unterminated array"));
    auto items = split_toml_list_items(text.substr(1, text.size() - 2));
    if (!items) return unexpected(std::move(items).error());
    ConfigArray values;
    for (const std::string& item : *items) {
      auto value = parse_toml_value(item);
      if (!value) return value;
      values.push_back(std::move(*value));
    }
    return AgentConfigValue::array(std::move(values));
  }
  if (!text.empty() && text.front() == '{') {
    if (text.back() != '}' || text.size() < 2) {
      return unexpected(std::string("unterminated inline table"));
    }
    auto items = split_toml_list_items(text.substr(1, text.size() - 2));
    if (!items) return unexpected(std::move(items).error());
    ConfigTable table;
    for (const std::string& item : *items) {
      auto pair = split_toml_key_value(item);
      if (!pair) return unexpected(std::move(pair).error());
      auto path = parse_toml_key_path(trim(pair->key));
      if (!path) return unexpected(std::move(path).error());
      auto value = parse_toml_value(pair->value);
      if (!value) return value;
      auto inserted = insert_toml_dotted_key(table, *path, std::move(*value));
      if (!inserted) return unexpected(std::move(inserted).error());
    }
    return AgentConfigValue::table(std::move(table));
  }
  return parse_number_or_date(text);
}

Result<std::vector<std::string>, std::string> split_toml_list_items(std::string_view text) {
  std::vector<std::string> items;
  int depth = 0;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote != 0) {
      if (quote == '"' && c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (is_quote(c)) {
      quote = c;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      depth = std::max(0, depth - 1);
    } else if (c == ',' && depth == 0) {
      items.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (quote != 0) return unexpected(std::string("unterminated string in array"));
  std::string_view last = trim(text.substr(start));
  if (!last.empty()) items.emplace_back(last);
  return items;
}

Result<TomlKeyValue, std::string> split_toml_key_value(std::string_view text) {
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote != 0) {
      if (quote == '"' && c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (is_quote(c)) {
      quote = c;
    } else if (c == '=') {
      return TomlKeyValue{std::string(text.substr(0, i)), std::string(text.substr(i + 1))};
    }
  }
  return unexpected(std::string("expected '=' in table entry"));
}

Result<void, std::string> insert_toml_dotted_key(ConfigTable& table, const KeyPath& path,
                                                 AgentConfigValue value) {
  if (path.empty()) return unexpected(std::string("empty key"));
  ConfigTable* current = &table;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    auto [it, added] = current->try_emplace(path[i], AgentConfigValue::table());
    if (!it->second.is_table()) return unexpected("duplicate key " + path[i]);
    current = &it->second.as_table();
  }
  auto [it, added] = current->try_emplace(path.back(), std::move(value));
  if (!added) return unexpected("duplicate key " + path.back());
  return {};
}

}  // namespace quillbox::cli::agent
