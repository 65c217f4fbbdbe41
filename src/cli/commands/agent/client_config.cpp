#include "cli/commands/agent/client_config.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/utf8.hpp"
#include "cli/commands/agent/agent_files.hpp"
#include "cli/commands/agent/toml_reader.hpp"
#include "cli/commands/agent/toml_writer.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "yaml/value_reader.hpp"

// Failure texts, by step:
//   "read JSON config {path}: {}" (and YAML, TOML)   the file exists but cannot be read, is a
//                                                     symbolic link or not a regular file
//   "parse JSON config {path}: {}"                    not one JSON document, a number out of range
//   "parse JSON config {path}: expected a JSON object at the document root"
//   "parse YAML config {path}: {}"                    not one YAML document, a key that is no text
//   "parse YAML config {path}: expected a YAML mapping at the document root"
//   "parse TOML config {path}: {}"                    the reader's "line {}: {}", or not UTF-8
//   "marshal TOML config: {}"                         toml_writer.hpp's refusals
//   "create config directory: {}"
//   "write JSON config {path}: {}" (and YAML, TOML)   around "create directory: {}" / "write file:
//   {}"

namespace quillbox::cli::agent {
namespace {

std::string_view format_name(ConfigFormat format) {
  switch (format) {
    case ConfigFormat::kJson:
      return "JSON";
    case ConfigFormat::kYaml:
      return "YAML";
    case ConfigFormat::kToml:
      return "TOML";
  }
  return "JSON";
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

void append_indent(std::string& out, int indent) {
  out.append(static_cast<std::size_t>(indent), ' ');
}

void render_json(const AgentConfigValue& value, int indent, std::string& out) {
  switch (value.kind()) {
    case AgentConfigValue::Kind::kUnit:
      out += "null";
      return;
    case AgentConfigValue::Kind::kBool:
      out += value.as_bool() ? "true" : "false";
      return;
    case AgentConfigValue::Kind::kInteger:
      out += std::to_string(value.as_integer());
      return;
    case AgentConfigValue::Kind::kFloat: {
      double d = value.as_float();
      if (std::isnan(d) || std::isinf(d)) {
        out += "null";
      } else {
        out += format_config_float(d);
      }
      return;
    }
    case AgentConfigValue::Kind::kString:
      json::append_json_string(out, value.as_string(), json::JsonEscaping::kStandard);
      return;
    case AgentConfigValue::Kind::kArray: {
      const auto& items = value.as_array();
      if (items.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t i = 0; i < items.size(); ++i) {
        append_indent(out, indent + 2);
        render_json(items[i], indent + 2, out);
        out += i + 1 < items.size() ? ",\n" : "\n";
      }
      append_indent(out, indent);
      out += "]";
      return;
    }
    case AgentConfigValue::Kind::kTable: {
      const auto& entries = value.as_table();
      if (entries.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      std::size_t i = 0;
      for (const auto& [key, item] : entries) {
        append_indent(out, indent + 2);
        json::append_json_string(out, key, json::JsonEscaping::kStandard);
        out += ": ";
        render_json(item, indent + 2, out);
        out += ++i < entries.size() ? ",\n" : "\n";
      }
      append_indent(out, indent);
      out += "}";
      return;
    }
  }
}

bool reads_as_int64(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && body.front() == '+') {
    body.remove_prefix(1);
    if (!body.empty() && body.front() == '-') return false;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  return !body.empty() && ec == std::errc() && end == body.data() + body.size();
}

bool all_ascii_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool looks_like_date(std::string_view text) {
  return text.size() >= 10 && text[4] == '-' && text[7] == '-' &&
         all_ascii_digits(text.substr(0, 4)) && all_ascii_digits(text.substr(5, 2)) &&
         all_ascii_digits(text.substr(8, 2));
}

bool needs_yaml_quotes(std::string_view text) {
  static constexpr std::string_view kWords[] = {"~",    "null", "Null",  "NULL",  "true",
                                                "True", "TRUE", "false", "False", "FALSE",
                                                ".inf", ".Inf", "-.inf", ".nan",  ".NaN"};
  if (text.empty()) return true;
  for (std::string_view word : kWords) {
    if (text == word) return true;
  }
  std::string_view digits = text.front() == '+' ? text.substr(1) : text;
  if (reads_as_int64(text) || all_ascii_digits(digits) || parse_config_float(text)) return true;
  if (looks_like_date(text)) return true;
  static constexpr std::string_view kIndicators = "!\"#%&'*,:>?@[]`{}|";
  if (kIndicators.find(text.front()) != std::string_view::npos) return true;
  if (text == "-" || text.starts_with("- ") || text.starts_with("? ") || text.starts_with(": ")) {
    return true;
  }
  char last = text.back();
  if (last == '\t' || last == ' ' || last == ':') return true;
  // A leading blank would be dropped by a reader.
  if (text.front() == ' ' || text.front() == '\t') return true;
  if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos ||
      text.find('\n') != std::string_view::npos || text.find('\t') != std::string_view::npos) {
    return true;
  }
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = decode_utf8(text, pos);
    if (c != kInvalidUtf8 && is_control(c)) return true;
  }
  return false;
}

// A sequence item: scalars after "- ", tables and sequences as blocks below a lone "-".
void write_yaml_item(const AgentConfigValue& item, int indent, std::string& out) {
  append_indent(out, indent);
  if (item.is_table() && !item.as_table().empty()) {
    out += "-\n";
    YamlPairs pairs(item.as_table().begin(), item.as_table().end());
    write_yaml_mapping(pairs, indent + 4, out);
    return;
  }
  if (item.kind() == AgentConfigValue::Kind::kArray && !item.as_array().empty()) {
    out += "-\n";
    for (const AgentConfigValue& inner : item.as_array()) write_yaml_item(inner, indent + 4, out);
    return;
  }
  if (item.is_table()) {
    out += "- {}\n";
  } else if (item.kind() == AgentConfigValue::Kind::kArray) {
    out += "- []\n";
  } else {
    out += "- " + format_yaml_scalar(item) + "\n";
  }
}

Result<ConfigTable, std::string> parse_json_document(const std::string& path,
                                                     std::string_view text) {
  if (text.empty()) return ConfigTable{};
  json::ParseOptions options;
  options.max_depth = 512;
  auto parsed = json::parse_json(text, options);
  if (!parsed) return unexpected("parse JSON config " + path + ": " + parsed.error().text());
  auto value = json_to_config_value(*parsed);
  if (!value) return unexpected("parse JSON config " + path + ": " + value.error());
  if (!value->is_table()) {
    return unexpected("parse JSON config " + path +
                      ": expected a JSON object at the document root");
  }
  return std::move(value->as_table());
}

Result<ConfigTable, std::string> parse_yaml_document(const std::string& path,
                                                     std::string_view text) {
  if (text.find_first_not_of(" \t\n\f\r") == std::string_view::npos) return ConfigTable{};
  auto parsed = yaml::read_yaml_value(text);
  if (!parsed) return unexpected("parse YAML config " + path + ": " + parsed.error().to_string());
  auto value = yaml_to_config_value(*parsed);
  if (!value) return unexpected("parse YAML config " + path + ": " + value.error());
  if (value->kind() == AgentConfigValue::Kind::kUnit) return ConfigTable{};
  if (!value->is_table()) {
    return unexpected("parse YAML config " + path +
                      ": expected a YAML mapping at the document root");
  }
  return std::move(value->as_table());
}

}  // namespace

void set_managed_server_entry(ConfigTable& root, std::string_view servers_key,
                              std::string_view entry_name, AgentConfigValue entry) {
  auto found = root.find(servers_key);
  if (found == root.end() || !found->second.is_table()) {
    root[std::string(servers_key)] = AgentConfigValue::table();
    found = root.find(servers_key);
  }
  found->second.as_table()[std::string(entry_name)] = std::move(entry);
}

Result<AgentConfigValue, std::string> json_to_config_value(const json::JsonValue& value) {
  switch (value.kind()) {
    case json::JsonKind::kNull:
      return AgentConfigValue();
    case json::JsonKind::kBool:
      return AgentConfigValue::boolean(value.as_bool());
    case json::JsonKind::kString:
      return AgentConfigValue::string(value.as_string());
    case json::JsonKind::kNumber: {
      const std::string& text = value.as_number().text();
      if (value.as_number().is_integer()) {
        std::int64_t n = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec != std::errc() || end != text.data() + text.size()) {
          return unexpected("number " + text + " is outside the signed 64-bit integers");
        }
        return AgentConfigValue::integer(n);
      }
      auto d = parse_config_float(text);
      if (!d || std::isinf(*d)) return unexpected("number " + text + " is outside the doubles");
      return AgentConfigValue::floating(*d);
    }
    case json::JsonKind::kArray: {
      ConfigArray items;
      for (const json::JsonValue& item : value.as_array()) {
        auto converted = json_to_config_value(item);
        if (!converted) return converted;
        items.push_back(std::move(*converted));
      }
      return AgentConfigValue::array(std::move(items));
    }
    case json::JsonKind::kObject: {
      ConfigTable entries;
      for (const json::JsonMember& member : value.as_object().members()) {
        auto converted = json_to_config_value(member.value);
        if (!converted) return converted;
        entries[member.key] = std::move(*converted);
      }
      return AgentConfigValue::table(std::move(entries));
    }
  }
  return AgentConfigValue();
}

Result<AgentConfigValue, std::string> yaml_to_config_value(const yaml::Value& raw) {
  const yaml::Value& value = raw.untagged();
  switch (value.kind()) {
    case yaml::Value::Kind::Null:
      return AgentConfigValue();
    case yaml::Value::Kind::Bool:
      return AgentConfigValue::boolean(value.as_bool());
    case yaml::Value::Kind::Int:
      return AgentConfigValue::integer(value.as_int());
    case yaml::Value::Kind::Uint:
      if (value.as_uint() > static_cast<std::uint64_t>(INT64_MAX)) {
        return unexpected("number " + std::to_string(value.as_uint()) +
                          " is outside the signed 64-bit integers");
      }
      return AgentConfigValue::integer(static_cast<std::int64_t>(value.as_uint()));
    case yaml::Value::Kind::Float:
      return AgentConfigValue::floating(value.as_float());
    case yaml::Value::Kind::String:
      return AgentConfigValue::string(value.text());
    case yaml::Value::Kind::Sequence: {
      ConfigArray items;
      for (const yaml::Value& item : value.items()) {
        auto converted = yaml_to_config_value(item);
        if (!converted) return converted;
        items.push_back(std::move(*converted));
      }
      return AgentConfigValue::array(std::move(items));
    }
    case yaml::Value::Kind::Mapping: {
      ConfigTable entries;
      for (std::size_t i = 0; i < value.entry_count(); ++i) {
        const yaml::Value& key = value.key_at(i).untagged();
        if (!key.is_string())
          return unexpected(std::string("expected string keys in YAML mapping"));
        auto converted = yaml_to_config_value(value.value_at(i));
        if (!converted) return converted;
        entries[key.text()] = std::move(*converted);
      }
      return AgentConfigValue::table(std::move(entries));
    }
    case yaml::Value::Kind::Tagged:
      return yaml_to_config_value(value.inner());
  }
  return AgentConfigValue();
}

std::string render_config_json(const AgentConfigValue& value) {
  std::string out;
  render_json(value, 0, out);
  return out;
}

std::string double_quoted_text(std::string_view text, HexCase hex) {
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
      std::snprintf(escape, sizeof escape, hex == HexCase::kUpper ? "\\u%04X" : "\\u%04x",
                    static_cast<unsigned>(c));
      out += escape;
    } else {
      out.append(text, start, pos - start);
    }
  }
  return out + "\"";
}

std::string format_yaml_string(std::string_view text) {
  if (!needs_yaml_quotes(text)) return std::string(text);
  return double_quoted_text(text, HexCase::kLower);
}

std::string format_yaml_scalar(const AgentConfigValue& value) {
  switch (value.kind()) {
    case AgentConfigValue::Kind::kBool:
      return value.as_bool() ? "true" : "false";
    case AgentConfigValue::Kind::kInteger:
      return std::to_string(value.as_integer());
    case AgentConfigValue::Kind::kFloat:
      return format_config_float(value.as_float());
    case AgentConfigValue::Kind::kString:
      return format_yaml_string(value.as_string());
    default:
      return "null";
  }
}

void write_yaml_mapping(const YamlPairs& pairs, int indent, std::string& out) {
  for (const auto& [key, value] : pairs) {
    append_indent(out, indent);
    out += format_yaml_string(key);
    if (value.is_table()) {
      if (value.as_table().empty()) {
        out += ": {}\n";
        continue;
      }
      out += ":\n";
      YamlPairs inner(value.as_table().begin(), value.as_table().end());
      write_yaml_mapping(inner, indent + 4, out);
    } else if (value.kind() == AgentConfigValue::Kind::kArray) {
      if (value.as_array().empty()) {
        out += ": []\n";
        continue;
      }
      out += ":\n";
      for (const AgentConfigValue& item : value.as_array()) write_yaml_item(item, indent + 4, out);
    } else {
      out += ": " + format_yaml_scalar(value) + "\n";
    }
  }
}

Result<void, std::string> update_agent_mcp_config(const std::string& path,
                                                  const AgentInstallTarget& target,
                                                  const AgentConfigValue& entry, bool dry_run,
                                                  FileOps& ops) {
  std::string kind(format_name(target.format));
  auto read = read_client_config(path, ops);
  if (!read) return unexpected("read " + kind + " config " + path + ": " + read.error());
  std::string text = read->value_or(std::string());

  ConfigTable document;
  if (target.format == ConfigFormat::kJson) {
    auto parsed = parse_json_document(path, text);
    if (!parsed) return unexpected(std::move(parsed).error());
    document = std::move(*parsed);
  } else if (target.format == ConfigFormat::kYaml) {
    auto parsed = parse_yaml_document(path, text);
    if (!parsed) return unexpected(std::move(parsed).error());
    document = std::move(*parsed);
  } else {
    // Rewriting undecodable bytes as U+FFFD would change lines the update promises to keep.
    if (!is_valid_utf8(text)) {
      return unexpected("parse TOML config " + path + ": the file is not valid UTF-8");
    }
    auto parsed = read_toml_document(text);
    if (!parsed) return unexpected("parse TOML config " + path + ": " + parsed.error());
    document = std::move(*parsed);
  }

  ConfigTable root = document;
  set_managed_server_entry(root, target.servers_key, target.entry_name, entry);

  // Rendered before the dry-run stop, so that a dry run refuses what the real run would.
  std::string rendered;
  if (target.format == ConfigFormat::kJson) {
    rendered = render_config_json(AgentConfigValue::table(root)) + "\n";
  } else if (target.format == ConfigFormat::kYaml) {
    YamlPairs pairs(root.begin(), root.end());
    write_yaml_mapping(pairs, 0, rendered);
  } else {
    ManagedPath managed{std::string(target.servers_key), std::string(target.entry_name)};
    auto toml = text.empty() ? render_toml_document(root)
                             : render_updated_toml_file(text, document, entry, managed);
    if (!toml) return unexpected("marshal TOML config: " + toml.error());
    rendered = std::move(*toml);
  }
  if (dry_run) return {};

  if (auto made = ensure_agent_config_dir(path, ops); !made) return made;
  if (auto written = write_agent_file_atomic(path, rendered, ops); !written) {
    return unexpected("write " + kind + " config " + path + ": " + written.error());
  }
  return {};
}

}  // namespace quillbox::cli::agent
