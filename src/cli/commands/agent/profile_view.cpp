#include "cli/commands/agent/profile_view.hpp"

#include <array>
#include <utility>

#include "json/go_json.hpp"
#include "yaml/emitter.hpp"
#include "yaml/record_string_style.hpp"
#include "yaml/value_reader.hpp"

namespace quillbox::cli {
namespace {

bool is_preset_tier(const std::optional<std::string>& tier) {
  return tier && core::agent_tier_defaults(*tier).has_value();
}

std::optional<std::vector<std::string>> non_empty(const std::vector<std::string>& list) {
  if (list.empty()) return std::nullopt;
  return list;
}

yaml::Value& untagged_mut(yaml::Value& value) {
  yaml::Value* at = &value;
  while (at->kind() == yaml::Value::Kind::Tagged) at = &at->items().front();
  return *at;
}

}  // namespace

ProfileView build_profile_view(std::string_view name, const core::AgentProfile& p,
                               const std::optional<RawProfileSection>& raw) {
  auto written = [&](std::string_view key) { return raw && raw->count(std::string(key)) > 0; };
  bool preset = is_preset_tier(p.tier);
  bool builtin = core::is_builtin_agent_name(name);
  bool tool_name = builtin && name != "default";
  auto flag_if = [](bool show, bool value) {
    return show ? std::optional<bool>(value) : std::nullopt;
  };

  ProfileView v;
  v.name = std::string(name);
  v.tier = p.tier;
  if (p.approval_mode && (written("approvalMode") || builtin || preset)) {
    v.approval_mode = p.approval_mode;
  }
  v.allowed_paths = written("allowedPaths")
                        ? non_empty(p.allowed_paths)
                        : std::optional<std::vector<std::string>>(p.allowed_paths);
  if (written("redactFields")) v.redact_fields = non_empty(p.redact_fields);
  if (written("perToolRedactFields")) {
    v.per_tool_redact_fields = read_profile_yaml_value(raw->at("perToolRedactFields"));
  }
  v.can_write = flag_if(written("canWrite") || builtin || preset, p.can_write);
  v.can_run_commands = flag_if(written("canRunCommands") || builtin || preset, p.can_run_commands);
  v.can_manage_config = flag_if(written("canManageConfig") || preset, p.can_manage_config);
  v.can_use_clipboard = flag_if(written("canUseClipboard") || preset, p.can_use_clipboard);
  v.can_use_autotype = flag_if(written("canUseAutotype") || preset, p.can_use_autotype);
  v.can_read_values = flag_if(written("canReadValues") || preset, p.can_read_values);
  if (!raw) {
    v.expose_value_tools = true;
  } else if (written("tier")) {
    v.expose_value_tools =
        flag_if(written("exposeValueTools") || builtin || preset, p.expose_value_tools);
  } else {
    v.expose_value_tools = written("exposeValueTools") ? p.expose_value_tools : true;
  }
  v.auto_unseal = flag_if(written("autoUnseal") || builtin || preset, p.auto_unseal);
  v.require_approval = flag_if(written("requireApproval") || preset, p.require_approval);
  if (written("approvalTimeout")) v.approval_timeout = p.approval_timeout;
  if (written("allowed_tools")) v.allowed_tools = non_empty(p.allowed_tools);
  if (written("max_reads_per_hour")) v.max_reads_per_hour = p.max_reads_per_hour;
  if (written("max_reads_per_day")) v.max_reads_per_day = p.max_reads_per_day;
  if (written("max_secrets_in_session")) v.max_secrets_in_session = p.max_secrets_in_session;
  if (written("dynamicProviders")) {
    v.dynamic_providers = read_profile_yaml_value(raw->at("dynamicProviders"));
  }
  if (written("allowedEnvVars")) v.allowed_env_vars = non_empty(p.allowed_env_vars);
  if (!p.allowed_executables.empty() && (written("allowedExecutables") || preset)) {
    v.allowed_executables = p.allowed_executables;
  }
  if (written("promptInjectionMode")) v.prompt_injection_mode = p.prompt_injection_mode;
  if (written("skillPath") || tool_name) v.skill_path = p.skill_path;
  if (written("skillVersion")) v.skill_version = p.skill_version;
  if (written("exposePaymentValues")) v.expose_payment_values = p.expose_payment_values;
  if (written("paymentPolicy")) {
    const yaml::Value& policy = raw->at("paymentPolicy").untagged();
    if (policy.is_string()) v.payment_policy = policy.text();
  }
  return v;
}

ProfileView explicit_profile_view(std::string_view name, const core::AgentProfile& profile,
                                  const std::optional<RawProfileSection>& edited) {
  if (!edited) {
    ProfileView empty;
    empty.name = std::string(name);
    return empty;
  }
  ProfileView v = build_profile_view(name, profile, edited);
  auto keep = [&](std::string_view key) { return edited->count(std::string(key)) > 0; };
  auto drop = [&](std::string_view key, auto& field) {
    if (!keep(key)) field.reset();
  };
  drop("tier", v.tier);
  drop("approvalMode", v.approval_mode);
  drop("allowedPaths", v.allowed_paths);
  drop("canWrite", v.can_write);
  drop("canRunCommands", v.can_run_commands);
  drop("canManageConfig", v.can_manage_config);
  drop("canUseClipboard", v.can_use_clipboard);
  drop("canUseAutotype", v.can_use_autotype);
  drop("canReadValues", v.can_read_values);
  drop("exposeValueTools", v.expose_value_tools);
  drop("autoUnseal", v.auto_unseal);
  drop("requireApproval", v.require_approval);
  drop("approvalTimeout", v.approval_timeout);
  drop("max_reads_per_hour", v.max_reads_per_hour);
  drop("max_reads_per_day", v.max_reads_per_day);
  drop("max_secrets_in_session", v.max_secrets_in_session);
  drop("promptInjectionMode", v.prompt_injection_mode);
  drop("skillPath", v.skill_path);
  drop("skillVersion", v.skill_version);
  drop("exposePaymentValues", v.expose_payment_values);
  drop("paymentPolicy", v.payment_policy);
  return v;
}

std::string format_go_whole_seconds(std::uint64_t seconds, std::uint32_t nanos) {
  if (nanos != 0) {
    std::string fraction = std::to_string(nanos);
    return std::to_string(seconds) + "." + std::string(9 - fraction.size(), '0') + fraction + "s";
  }
  if (seconds % 3600 == 0) return std::to_string(seconds / 3600) + "h0m0s";
  if (seconds % 60 == 0) return std::to_string(seconds / 60) + "m0s";
  return std::to_string(seconds) + "s";
}

namespace {

// A text scalar after `prefix` on a line whose block content is indented by `indent`.
void write_scalar(std::string& out, std::string_view prefix_line, std::string_view text,
                  int indent) {
  switch (yaml::record_string_style(text)) {
    case yaml::RecordStringStyle::kSingleQuoted: {
      out += "'";
      for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
      out += "'\n";
      return;
    }
    case yaml::RecordStringStyle::kLiteral: {
      std::string_view body = text;
      std::string chomp = "-";
      if (!body.empty() && body.back() == '\n') {
        body.remove_suffix(1);
        chomp = (!body.empty() && body.back() == '\n') ? "+" : "";
      }
      std::string hint = (!text.empty() && (text.front() == ' ' || text.front() == '\n'))
                             ? std::string("2")
                             : std::string();
      out += "|" + hint + chomp + "\n";
      std::string block(static_cast<std::size_t>(indent + 2), ' ');
      std::size_t start = 0;
      while (start <= body.size()) {
        std::size_t nl = body.find('\n', start);
        std::string_view line = body.substr(start, nl == std::string_view::npos ? nl : nl - start);
        out += line.empty() ? std::string("\n") : block + std::string(line) + "\n";
        if (nl == std::string_view::npos) break;
        start = nl + 1;
      }
      if (chomp == "+") out += "\n";
      return;
    }
    case yaml::RecordStringStyle::kAny: {
      yaml::GoYamlEmitter emitter;
      emitter.column = static_cast<std::int64_t>(prefix_line.size());
      emitter.whitespace = true;
      emitter.indention = false;
      yaml::write_go_yaml_scalar(emitter, text, false, indent + 2);
      out += emitter.output + "\n";
      return;
    }
  }
}

void write_key_scalar(std::string& out, std::string_view key, std::string_view text) {
  std::string line = std::string(key) + ": ";
  out += line;
  write_scalar(out, line, text, 0);
}

void write_list(std::string& out, int indent, const std::vector<std::string>& items) {
  std::string pad(static_cast<std::size_t>(indent), ' ');
  for (const std::string& item : items) {
    std::string line = pad + "- ";
    out += line;
    write_scalar(out, line, item, indent);
  }
}

void write_list_map(std::string& out, const ProfileListMap& map) {
  for (const auto& [key, items] : map) {
    out += "  " + yaml::emit_go_yaml_key(key, 2) + "\n";
    write_list(out, 2, items);
  }
}

}  // namespace

std::string render_agent_profile_yaml(const ProfileView& v) {
  std::string out;
  auto text = [&](std::string_view key, const std::optional<std::string>& value) {
    if (value) write_key_scalar(out, key, *value);
  };
  auto flag = [&](std::string_view key, std::optional<bool> value) {
    if (value) out += std::string(key) + ": " + (*value ? "true" : "false") + "\n";
  };
  auto number = [&](std::string_view key, std::optional<std::int64_t> value) {
    if (value) out += std::string(key) + ": " + std::to_string(*value) + "\n";
  };
  auto list = [&](std::string_view key, const std::optional<std::vector<std::string>>& value) {
    if (!value || value->empty()) return;
    out += std::string(key) + ":\n";
    write_list(out, 0, *value);
  };
  auto map = [&](std::string_view key, const std::optional<ProfileListMap>& value) {
    if (!value || value->empty()) return;
    out += std::string(key) + ":\n";
    write_list_map(out, *value);
  };
  text("tier", v.tier);
  text("approvalMode", v.approval_mode);
  list("allowedPaths", v.allowed_paths);
  list("redactFields", v.redact_fields);
  map("perToolRedactFields", v.per_tool_redact_fields);
  flag("canWrite", v.can_write);
  flag("canRunCommands", v.can_run_commands);
  flag("canManageConfig", v.can_manage_config);
  flag("canUseClipboard", v.can_use_clipboard);
  flag("canUseAutotype", v.can_use_autotype);
  flag("canReadValues", v.can_read_values);
  flag("exposeValueTools", v.expose_value_tools);
  flag("autoUnseal", v.auto_unseal);
  flag("requireApproval", v.require_approval);
  if (v.approval_timeout) {
    text("approvalTimeout",
         format_go_whole_seconds(v.approval_timeout->seconds, v.approval_timeout->nanos));
  }
  list("allowed_tools", v.allowed_tools);
  number("max_reads_per_hour", v.max_reads_per_hour);
  number("max_reads_per_day", v.max_reads_per_day);
  number("max_secrets_in_session", v.max_secrets_in_session);
  map("dynamicProviders", v.dynamic_providers);
  list("allowedEnvVars", v.allowed_env_vars);
  list("allowedExecutables", v.allowed_executables);
  text("promptInjectionMode", v.prompt_injection_mode);
  text("skillPath", v.skill_path);
  text("skillVersion", v.skill_version);
  flag("exposePaymentValues", v.expose_payment_values);
  text("paymentPolicy", v.payment_policy);
  if (out.empty()) out = "{}\n";
  return out;
}

std::string indent_yaml_sequences(std::string_view text) {
  enum class Mode { kClassify, kOutside, kItem };
  Mode mode = Mode::kClassify;
  std::size_t block_indent = 0;
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(start, end - start);
    start = end;
    std::string_view content = line;
    if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
    std::size_t off = content.find_first_not_of(' ');
    bool blank = off == std::string_view::npos;
    if (blank) off = content.size();
    if (mode != Mode::kClassify && (blank || off > block_indent)) {
      if (mode == Mode::kItem && !blank) out += "  ";
      out += line;
      continue;
    }
    std::string_view rest = content.substr(off);
    bool item = rest == "-" || rest.substr(0, 2) == "- ";
    std::string_view value;
    if (item) {
      out += "  ";
      mode = Mode::kItem;
      value = rest.substr(1);
    } else {
      mode = Mode::kOutside;
      std::size_t colon = rest.find(':');
      if (colon != std::string_view::npos) value = rest.substr(colon + 1);
    }
    out += line;
    std::size_t first = value.find_first_not_of(" \t");
    value = first == std::string_view::npos ? std::string_view() : value.substr(first);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    bool opens_block = !value.empty() && (value[0] == '|' || value[0] == '>') &&
                       value.substr(1).find_first_not_of("+-0123456789") == std::string_view::npos;
    if (opens_block) {
      block_indent = off;
    } else {
      mode = Mode::kClassify;
    }
  }
  return out;
}

std::string render_agent_profile_json(const ProfileView& v) {
  using json::JsonValue;
  using json::OrderedJson;
  auto null = [] { return OrderedJson::leaf(JsonValue()); };
  auto text = [&](const std::optional<std::string>& s) {
    return s ? OrderedJson::leaf(JsonValue(*s)) : null();
  };
  auto flag = [&](std::optional<bool> b) { return b ? OrderedJson::leaf(JsonValue(*b)) : null(); };
  auto number = [&](std::optional<std::int64_t> n) {
    return n ? OrderedJson::leaf(JsonValue(json::JsonNumber::from_int(*n))) : null();
  };
  auto string_list = [](const std::vector<std::string>& items) {
    OrderedJson::Items out;
    for (const std::string& item : items) out.push_back(OrderedJson::leaf(JsonValue(item)));
    return OrderedJson::list(std::move(out));
  };
  auto list = [&](const std::optional<std::vector<std::string>>& l) {
    return l ? string_list(*l) : null();
  };
  auto map = [&](const std::optional<ProfileListMap>& m) {
    if (!m) return null();
    OrderedJson::Members members;
    for (const auto& [key, items] : *m) members.emplace_back(key, string_list(items));
    return OrderedJson::object(std::move(members));
  };
  OrderedJson::Members m;
  m.reserve(32);  // also keeps g++ 12 from a false array-bounds warning at -O3
  m.emplace_back("Name", OrderedJson::leaf(JsonValue(v.name)));
  m.emplace_back("Tier", text(v.tier));
  m.emplace_back("ApprovalMode", text(v.approval_mode));
  m.emplace_back("AllowedPaths", list(v.allowed_paths));
  m.emplace_back("RedactFields", list(v.redact_fields));
  m.emplace_back("PerToolRedactFields", map(v.per_tool_redact_fields));
  m.emplace_back("CanWrite", flag(v.can_write));
  m.emplace_back("CanRunCommands", flag(v.can_run_commands));
  m.emplace_back("CanManageConfig", flag(v.can_manage_config));
  m.emplace_back("CanUseClipboard", flag(v.can_use_clipboard));
  m.emplace_back("CanUseAutotype", flag(v.can_use_autotype));
  m.emplace_back("CanReadValues", flag(v.can_read_values));
  m.emplace_back("ExposeValueTools", flag(v.expose_value_tools));
  m.emplace_back("AutoUnseal", flag(v.auto_unseal));
  m.emplace_back("RequireApproval", flag(v.require_approval));
  if (v.approval_timeout) {
    auto total = v.approval_timeout->total_nanos();
    m.emplace_back("ApprovalTimeout", OrderedJson::leaf(JsonValue(json::JsonNumber::from_uint(
                                          static_cast<std::uint64_t>(total)))));
  } else {
    m.emplace_back("ApprovalTimeout", null());
  }
  m.emplace_back("AllowedTools", list(v.allowed_tools));
  m.emplace_back("MaxReadsPerHour", number(v.max_reads_per_hour));
  m.emplace_back("MaxReadsPerDay", number(v.max_reads_per_day));
  m.emplace_back("MaxSecretsInSession", number(v.max_secrets_in_session));
  m.emplace_back("DynamicProviders", map(v.dynamic_providers));
  m.emplace_back("AllowedEnvVars", list(v.allowed_env_vars));
  m.emplace_back("AllowedExecutables", list(v.allowed_executables));
  m.emplace_back("PromptInjectionMode", text(v.prompt_injection_mode));
  m.emplace_back("PreCallHooks", null());
  m.emplace_back("PostCallHooks", null());
  m.emplace_back("SkillPath", text(v.skill_path));
  m.emplace_back("SkillVersion", text(v.skill_version));
  m.emplace_back("ExposePaymentValues", flag(v.expose_payment_values));
  m.emplace_back("PaymentPolicy", text(v.payment_policy));
  std::string out;
  json::write_go_json_indented(OrderedJson::object(std::move(m)), 0, out);
  return out;
}

Result<std::optional<RawProfileSection>, std::string> read_raw_agent_section(
    std::string_view config_text, std::string_view agent) {
  auto document = yaml::read_yaml_value(config_text);
  if (!document) return unexpected("load config: " + document.error().to_string());
  const yaml::Value& root = document->untagged();
  const yaml::Value* agents = root.is_mapping() ? root.find("agents") : nullptr;
  if (agents == nullptr || !agents->untagged().is_mapping()) return std::nullopt;
  const yaml::Value* section = agents->untagged().find(agent);
  if (section == nullptr || !section->untagged().is_mapping()) return std::nullopt;
  const yaml::Value& mapping = section->untagged();
  RawProfileSection out;
  for (std::size_t i = 0; i < mapping.entry_count(); ++i) {
    const yaml::Value& key = mapping.key_at(i).untagged();
    if (!key.is_string())
      return unexpected(std::string("agent profile field name must be a string"));
    out[key.text()] = mapping.value_at(i);
  }
  return std::optional<RawProfileSection>(std::move(out));
}

Result<RawProfileSection, std::string> read_profile_mapping(const yaml::Value& value) {
  const yaml::Value& mapping = value.untagged();
  if (!mapping.is_mapping()) {
    return unexpected(std::string("invalid YAML in edited profile: profile must be a mapping"));
  }
  RawProfileSection out;
  for (std::size_t i = 0; i < mapping.entry_count(); ++i) {
    const yaml::Value& key = mapping.key_at(i).untagged();
    if (!key.is_string()) {
      return unexpected(std::string("invalid YAML in edited profile: field name must be a string"));
    }
    out[key.text()] = mapping.value_at(i);
  }
  return out;
}

std::optional<ProfileListMap> read_profile_yaml_value(const yaml::Value& raw) {
  const yaml::Value& value = raw.untagged();
  if (value.is_null()) return ProfileListMap{};
  if (!value.is_mapping()) return std::nullopt;
  ProfileListMap out;
  for (std::size_t i = 0; i < value.entry_count(); ++i) {
    const yaml::Value& key = value.key_at(i).untagged();
    const yaml::Value& list = value.value_at(i).untagged();
    if (!key.is_string()) return std::nullopt;
    std::vector<std::string> items;
    if (list.is_sequence()) {
      for (const yaml::Value& item : list.items()) {
        if (!item.untagged().is_string()) return std::nullopt;
        items.push_back(item.untagged().text());
      }
    } else if (!list.is_null()) {
      return std::nullopt;
    }
    out[key.text()] = std::move(items);
  }
  return out;
}

Result<void, std::string> replace_agent_section(yaml::Value& document, std::string_view agent,
                                                yaml::Value section) {
  yaml::Value& root = untagged_mut(document);
  yaml::Value* agents = nullptr;
  if (root.is_mapping()) {
    for (std::size_t i = 0; i < root.entry_count(); ++i) {
      const yaml::Value& key = root.key_at(i).untagged();
      if (key.is_string() && key.text() == "agents") agents = &untagged_mut(root.value_at(i));
    }
  }
  if (agents == nullptr || !agents->is_mapping()) {
    return unexpected(std::string("extract agent section: no agents section found in config"));
  }
  for (std::size_t i = agents->entry_count(); i > 0; --i) {
    const yaml::Value& key = agents->key_at(i - 1).untagged();
    if (key.is_string() && key.text() == agent) {
      agents->value_at(i - 1) = std::move(section);
      return {};
    }
  }
  return unexpected("extract agent section: agent " + std::string(agent) + " not found in config");
}

}  // namespace quillbox::cli
