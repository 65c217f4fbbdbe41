#include "cli/commands/agent/toml_writer.hpp"

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "base/unicode_space.hpp"
#include "base/utf8.hpp"

namespace quillbox::cli::agent {
namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// A TOML basic string: tab, line feed, return, quote and backslash escaped, other control
// characters as \uXXXX.
std::string double_quoted_text(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    char32_t c = decode_utf8(text, pos);
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c != kInvalidUtf8 && is_control(c)) {
      char escape[16];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
      out += escape;
    } else {
      out.append(text, start, pos - start);
    }
  }
  return out + "\"";
}

std::string format_toml_string(const std::string& text) {
  bool literal = true;
  for (std::size_t pos = 0; pos < text.size() && literal;) {
    char32_t c = decode_utf8(text, pos);
    if (c == '\'' || (c != kInvalidUtf8 && is_control(c))) literal = false;
  }
  if (literal) return "'" + text + "'";
  return double_quoted_text(text);
}

// One physical line: its bytes with the ending, and its content without the line feed and one
// carriage return before it.
struct PhysicalLine {
  std::string_view whole;
  std::string_view content;
};

std::vector<PhysicalLine> physical_lines(std::string_view text) {
  std::vector<PhysicalLine> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view whole = text.substr(start, next - start);
    std::string_view content = whole;
    if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    lines.push_back({whole, content});
    start = next;
  }
  return lines;
}

std::string newline_of(std::string_view text) {
  return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

bool path_is(const KeyPath& path, const ManagedPath& managed, std::size_t length) {
  if (path.size() != length) return false;
  if (length >= 1 && path[0] != managed.servers_key) return false;
  return length < 2 || path[1] == managed.entry_name;
}

// A key line that reaches into the managed entry through a dotted key from outside its own
// table ("quillbox.command = 'x'" under [mcp_servers]); the appended table would define the
// entry twice.
bool line_dots_into_managed_entry(std::string_view content, const KeyPath& current,
                                  const ManagedPath& managed) {
  if (path_is_under_managed_entry(managed, current)) return false;
  std::string_view code = trim_unicode_space(content.substr(0, toml_comment_start(content)));
  std::size_t equals = code.find('=');
  if (equals == std::string_view::npos) return false;
  auto key = parse_toml_key_path(trim_unicode_space(code.substr(0, equals)));
  if (!key) return false;
  KeyPath combined = current;
  combined.insert(combined.end(), key->begin(), key->end());
  return combined.size() > 2 && path_is_under_managed_entry(managed, combined);
}

// The managed table's lines [begin, end): from its header to the next header that is neither
// the entry's own sub-table nor the header again; nothing when the file has no managed header.
using LineRange = std::pair<std::size_t, std::size_t>;
Result<std::optional<LineRange>, std::string> find_managed_range(
    const std::vector<PhysicalLine>& lines, const ManagedPath& managed) {
  std::optional<std::size_t> begin;
  std::size_t end = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto header = parse_toml_header_line(lines[i].content);
    if (!header || !*header) continue;
    const TomlHeader& found = **header;
    bool is_managed = !found.is_array && path_is(found.path, managed, 2);
    if (!begin) {
      if (is_managed) begin = i;
      continue;
    }
    if (is_managed) {
      return unexpected("duplicate managed TOML table " + managed.display());
    }
    if (!found.is_array && path_is_under_managed_entry(managed, found.path)) continue;
    end = i;
    break;
  }
  if (!begin) return std::optional<LineRange>();
  return std::optional<LineRange>(LineRange{*begin, end});
}

}  // namespace

Result<std::string, std::string> format_toml_scalar(const AgentConfigValue& value) {
  switch (value.kind()) {
    case AgentConfigValue::Kind::kBool:
      return std::string(value.as_bool() ? "true" : "false");
    case AgentConfigValue::Kind::kInteger:
      return std::to_string(value.as_integer());
    case AgentConfigValue::Kind::kFloat:
      return format_config_float(value.as_float());
    case AgentConfigValue::Kind::kString:
      return format_toml_string(value.as_string());
    default:
      return unexpected(std::string("unsupported value"));
  }
}

Result<void, std::string> write_toml_table(const ConfigTable& table, std::string_view prefix,
                                           std::string& out) {
  for (const auto& [key, value] : table) {
    if (value.is_table()) continue;
    std::string text;
    if (value.kind() == AgentConfigValue::Kind::kArray) {
      text = "[";
      bool first = true;
      for (const AgentConfigValue& item : value.as_array()) {
        auto scalar = format_toml_scalar(item);
        if (!scalar) return unexpected(std::move(scalar).error());
        if (!first) text += ", ";
        first = false;
        text += *scalar;
      }
      text += "]";
    } else {
      auto scalar = format_toml_scalar(value);
      if (!scalar) return unexpected(std::move(scalar).error());
      text = std::move(*scalar);
    }
    out += key + " = " + text + "\n";
  }
  for (const auto& [key, value] : table) {
    if (!value.is_table()) continue;
    std::string inner = prefix.empty() ? key : std::string(prefix) + "." + key;
    out += "\n[" + inner + "]\n";
    auto written = write_toml_table(value.as_table(), inner, out);
    if (!written) return written;
  }
  return {};
}

Result<std::string, std::string> render_toml_document(const ConfigTable& root) {
  std::string out;
  for (const auto& [servers_key, servers] : root) {
    if (!servers.is_table()) return unexpected(std::string("root is not a table"));
    out += "[" + servers_key + "]\n";
    for (const auto& [entry_name, entry] : servers.as_table()) {
      if (!entry.is_table()) return unexpected(std::string("server is not a table"));
      std::string prefix = servers_key + "." + entry_name;
      out += "[" + prefix + "]\n";
      auto written = write_toml_table(entry.as_table(), prefix, out);
      if (!written) return unexpected(std::move(written).error());
    }
  }
  return out;
}

bool line_assigns_inline_managed_table(std::string_view content, const KeyPath& current,
                                       const ManagedPath& managed) {
  std::string_view code = trim_unicode_space(content.substr(0, toml_comment_start(content)));
  std::size_t equals = code.find('=');
  if (equals == std::string_view::npos) return false;
  auto key = parse_toml_key_path(trim_unicode_space(code.substr(0, equals)));
  if (!key) return false;
  KeyPath combined = current;
  combined.insert(combined.end(), key->begin(), key->end());
  std::string_view value = trim_start_unicode_space(code.substr(equals + 1));
  if (value.empty() || value.front() != '{') return false;
  return path_is(combined, managed, 1) || path_is(combined, managed, 2) ||
         (combined.size() > 2 && path_is_under_managed_entry(managed, combined));
}

bool path_is_under_managed_entry(const ManagedPath& managed, const KeyPath& path) {
  return path.size() >= 2 && path[0] == managed.servers_key && path[1] == managed.entry_name;
}

Result<void, std::string> check_toml_update_safety(std::string_view text,
                                                   const ManagedPath& managed) {
  KeyPath current;
  std::size_t number = 0;
  for (const PhysicalLine& line : physical_lines(text)) {
    ++number;
    auto header = parse_toml_header_line(line.content);
    if (!header) {
      return unexpected("unsafe TOML header on line " + std::to_string(number) + ": " +
                        header.error());
    }
    if (*header) {
      const TomlHeader& found = **header;
      if (found.is_array) {
        if (path_is(found.path, managed, 1) || path_is_under_managed_entry(managed, found.path)) {
          return unexpected("cannot safely update managed entry " + managed.display() +
                            ": array-of-tables header " + std::string(line.content));
        }
        continue;
      }
      current = found.path;
      continue;
    }
    if (line_assigns_inline_managed_table(line.content, current, managed)) {
      return unexpected("cannot safely update managed entry " + managed.display() +
                        ": inline table on line " + std::to_string(number));
    }
    if (line_dots_into_managed_entry(line.content, current, managed)) {
      return unexpected("cannot safely update managed entry " + managed.display() +
                        ": dotted key on line " + std::to_string(number));
    }
  }
  return {};
}

Result<std::string, std::string> replace_managed_toml_table(std::string_view text,
                                                            const ManagedPath& managed,
                                                            std::string_view block) {
  std::vector<PhysicalLine> lines = physical_lines(text);
  auto range = find_managed_range(lines, managed);
  if (!range) return unexpected(std::move(range).error());
  std::string nl = newline_of(text);
  std::string out;
  if (!*range) {
    out = std::string(text);
    if (!text.empty() && text.back() != '\n') out += nl;
    out += block;
    return out;
  }
  auto [begin, end] = **range;
  for (std::size_t i = 0; i < begin; ++i) out += lines[i].whole;
  std::string_view new_block = block;
  if (end == lines.size() && !text.empty() && text.back() != '\n' && new_block.ends_with(nl)) {
    new_block.remove_suffix(nl.size());
  }
  out += new_block;
  for (std::size_t i = end; i < lines.size(); ++i) out += lines[i].whole;
  return out;
}

Result<std::optional<std::string>, std::string> remove_managed_toml_table(
    std::string_view text, const ManagedPath& managed) {
  if (auto safe = check_toml_update_safety(text, managed); !safe) {
    return unexpected(std::move(safe).error());
  }
  std::vector<PhysicalLine> lines = physical_lines(text);
  auto range = find_managed_range(lines, managed);
  if (!range) return unexpected(std::move(range).error());
  if (!*range) return std::optional<std::string>();
  auto [begin, end] = **range;
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i < begin || i >= end) out += lines[i].whole;
  }
  // A sub-table of the entry further down, after a foreign table, would bring it back.
  auto left = read_toml_document(out);
  const AgentConfigValue* servers = nullptr;
  if (left) {
    auto found = left->find(managed.servers_key);
    if (found != left->end()) servers = &found->second;
  }
  if (!left || (servers != nullptr && servers->find(managed.entry_name) != nullptr)) {
    return unexpected("cannot safely remove managed entry " + managed.display() +
                      ": it is also defined outside its table");
  }
  return std::optional<std::string>(std::move(out));
}

Result<std::string, std::string> render_updated_toml_file(std::string_view text,
                                                          const ConfigTable& document,
                                                          const AgentConfigValue& entry,
                                                          const ManagedPath& managed) {
  if (auto safe = check_toml_update_safety(text, managed); !safe) {
    return unexpected(std::move(safe).error());
  }
  auto servers = document.find(managed.servers_key);
  if (servers != document.end()) {
    if (!servers->second.is_table()) {
      return unexpected("TOML root " + managed.servers_key + " is not a table");
    }
    const AgentConfigValue* old_entry = servers->second.find(managed.entry_name);
    if (old_entry != nullptr && !old_entry->is_table()) {
      return unexpected("TOML server " + managed.entry_name + " is not a table");
    }
  }
  if (!entry.is_table()) return unexpected(std::string("unsupported value"));
  std::string body;
  if (!write_toml_table(entry.as_table(), managed.display(), body)) {
    return unexpected(std::string("unsupported value"));
  }
  std::string nl = newline_of(text);
  std::string block = "[" + managed.display() + "]" + nl;
  for (char c : body) {
    if (c == '\n') {
      block += nl;
    } else {
      block += c;
    }
  }
  return replace_managed_toml_table(text, managed, block);
}

}  // namespace quillbox::cli::agent
