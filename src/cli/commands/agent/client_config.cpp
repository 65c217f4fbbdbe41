#include "cli/commands/agent/client_config.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "base/utf8.hpp"
#include "cli/commands/agent/agent_files.hpp"
#include "cli/commands/agent/toml_reader.hpp"
#include "cli/commands/agent/toml_writer.hpp"
#include "json/go_value.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "yaml/emitter.hpp"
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

json::GoValue config_value_to_go(const AgentConfigValue& value) {
  switch (value.kind()) {
    case AgentConfigValue::Kind::kUnit:
      return json::GoValue();
    case AgentConfigValue::Kind::kBool:
      return json::GoValue::boolean(value.as_bool());
    case AgentConfigValue::Kind::kInteger:
      return json::GoValue::integer(value.as_integer());
    case AgentConfigValue::Kind::kFloat: {
      double d = value.as_float();
      if (std::isfinite(d)) return json::GoValue::floating(d);
      // The emitter's values are finite; YAML's own spelling, quoted, is the closest text.
      return json::GoValue::string(std::isnan(d) ? ".nan" : d > 0 ? ".inf" : "-.inf");
    }
    case AgentConfigValue::Kind::kString:
      return json::GoValue::string(value.as_string());
    case AgentConfigValue::Kind::kArray: {
      json::GoSequence items;
      for (const AgentConfigValue& item : value.as_array()) {
        items.push_back(config_value_to_go(item));
      }
      return json::GoValue::sequence(std::move(items));
    }
    case AgentConfigValue::Kind::kTable: {
      json::GoMapping members;
      for (const auto& [key, item] : value.as_table()) {
        members.emplace_back(key, config_value_to_go(item));
      }
      return json::GoValue::mapping(std::move(members));
    }
  }
  return json::GoValue();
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

std::string render_config_yaml(const ConfigTable& root) {
  return yaml::to_go_yaml_string(config_value_to_go(AgentConfigValue::table(root)));
}

bool entry_serves_agent(const AgentConfigValue& entry, std::string_view agent,
                        std::string_view vault_dir, bool bare_run_opens_vault) {
  if (const AgentConfigValue* headers = entry.find("headers")) {
    const AgentConfigValue* named = headers->find("X-Orvanel-Agent");
    if (named != nullptr && named->kind() == AgentConfigValue::Kind::kString) {
      return named->as_string() == agent;
    }
  }
  auto text_at = [](const ConfigArray& items, std::size_t i) -> const std::string* {
    if (i >= items.size() || items[i].kind() != AgentConfigValue::Kind::kString) return nullptr;
    return &items[i].as_string();
  };
  for (std::string_view key : {"args", "command"}) {
    const AgentConfigValue* words = entry.find(key);
    if (words == nullptr || words->kind() != AgentConfigValue::Kind::kArray) continue;
    const ConfigArray& items = words->as_array();
    bool agent_named = false;
    std::optional<std::string> vault;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::string* word = text_at(items, i);
      const std::string* next = text_at(items, i + 1);
      if (word == nullptr || next == nullptr) continue;
      if (*word == "--agent") agent_named = *next == agent;
      if (*word == "--vault" && !vault) vault = *next;
    }
    if (!agent_named) return false;
    if (!vault) return bare_run_opens_vault;
    return clean_slash_path(*vault) == clean_slash_path(vault_dir);
  }
  return false;
}

namespace {

// A tool's file as read and parsed: its text (TOML: checked to be UTF-8) and its root table.
struct ClientDocument {
  std::string text;
  ConfigTable root;
};

Result<ClientDocument, std::string> read_client_document(const std::string& path,
                                                         ConfigFormat format, FileOps& ops) {
  std::string kind(format_name(format));
  auto read = read_client_config(path, ops);
  if (!read) return unexpected("read " + kind + " config " + path + ": " + read.error());
  ClientDocument document{read->value_or(std::string()), {}};
  std::string_view text = document.text;
  if (format == ConfigFormat::kJson) {
    auto parsed = parse_json_document(path, text);
    if (!parsed) return unexpected(std::move(parsed).error());
    document.root = std::move(*parsed);
  } else if (format == ConfigFormat::kYaml) {
    auto parsed = parse_yaml_document(path, text);
    if (!parsed) return unexpected(std::move(parsed).error());
    document.root = std::move(*parsed);
  } else {
    // Rewriting undecodable bytes as U+FFFD would change lines the update promises to keep.
    if (!is_valid_utf8(text)) {
      return unexpected("parse TOML config " + path + ": the file is not valid UTF-8");
    }
    auto parsed = read_toml_document(text);
    if (!parsed) return unexpected("parse TOML config " + path + ": " + parsed.error());
    document.root = std::move(*parsed);
  }
  return document;
}

// The JSON or YAML text of a root table as the program writes these files.
std::string render_tree(ConfigFormat format, const ConfigTable& root) {
  if (format == ConfigFormat::kJson) return render_config_json(AgentConfigValue::table(root)) + "\n";
  return render_config_yaml(root);
}

}  // namespace

Result<void, std::string> update_agent_mcp_config(const std::string& path,
                                                  const AgentInstallTarget& target,
                                                  const AgentConfigValue& entry, bool dry_run,
                                                  FileOps& ops) {
  auto document = read_client_document(path, target.format, ops);
  if (!document) return unexpected(std::move(document).error());
  ConfigTable root = document->root;
  set_managed_server_entry(root, target.servers_key, target.entry_name, entry);

  // Rendered before the dry-run stop, so that a dry run refuses what the real run would.
  std::string rendered;
  if (target.format != ConfigFormat::kToml) {
    rendered = render_tree(target.format, root);
  } else {
    ManagedPath managed{std::string(target.servers_key), std::string(target.entry_name)};
    auto toml = document->text.empty()
                    ? render_toml_document(root)
                    : render_updated_toml_file(document->text, document->root, entry, managed);
    if (!toml) return unexpected("marshal TOML config: " + toml.error());
    rendered = std::move(*toml);
  }
  if (dry_run) return {};

  if (auto made = ensure_agent_config_dir(path, ops); !made) return made;
  if (auto written = write_agent_file_atomic(path, rendered, ops); !written) {
    return unexpected("write " + std::string(format_name(target.format)) + " config " + path +
                      ": " + written.error());
  }
  return {};
}

Result<EntryRemoval, std::string> plan_agent_mcp_entry_removal(
    const std::string& path, const AgentInstallTarget& target, std::string_view agent,
    std::string_view vault_dir, bool bare_run_opens_vault, FileOps& ops) {
  auto document = read_client_document(path, target.format, ops);
  if (!document) return unexpected(std::move(document).error());
  EntryRemoval removal;
  auto servers = document->root.find(target.servers_key);
  if (servers == document->root.end() || !servers->second.is_table()) return removal;
  auto entry = servers->second.as_table().find(target.entry_name);
  if (entry == servers->second.as_table().end()) return removal;
  if (!entry_serves_agent(entry->second, agent, vault_dir, bare_run_opens_vault)) {
    removal.outcome = EntryRemoval::Outcome::kForeign;
    return removal;
  }
  if (target.format != ConfigFormat::kToml) {
    ConfigTable root = document->root;
    root[std::string(target.servers_key)].as_table().erase(std::string(target.entry_name));
    removal.rendered = render_tree(target.format, root);
  } else {
    ManagedPath managed{std::string(target.servers_key), std::string(target.entry_name)};
    auto toml = remove_managed_toml_table(document->text, managed);
    if (!toml) return unexpected("marshal TOML config: " + toml.error());
    if (!*toml) {
      return unexpected("marshal TOML config: cannot safely remove managed entry " +
                        managed.display() + ": it has no table of its own");
    }
    removal.rendered = std::move(**toml);
  }
  removal.outcome = EntryRemoval::Outcome::kRemoved;
  removal.original = std::move(document->text);
  return removal;
}

}  // namespace quillbox::cli::agent
