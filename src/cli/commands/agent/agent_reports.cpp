#include "cli/commands/agent/agent_reports.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/go_time.hpp"
#include "base/utf8.hpp"
#include "cli/commands/agent/table_text.hpp"
#include "cli/commands/config_files.hpp"
#include "core/config_read.hpp"
#include "json/go_json.hpp"
#include "json/go_value.hpp"
#include "json/writer.hpp"
#include "store/registries/go_registry.hpp"
#include "store/store_error.hpp"
#include "yaml/emitter.hpp"

namespace quillbox::cli {
namespace {

CommandError as_error(std::string text) { return CommandError(std::move(text)); }

Result<void, CommandError> write_to(bool to_stderr, std::string_view text) {
  bool written = to_stderr ? write_stderr(text) : write_stdout(text);
  if (!written) return unexpected(CommandError(IoError::from_errno(errno).text()));
  return {};
}

Result<core::Config, CommandError> load_vault_config(const std::string& vault_dir) {
  std::string path = store::join_vault_path(vault_dir, "config.yaml");
  auto config = core::load_config(path);
  if (!config) {
    return unexpected(
        CommandError("load config: " + format_config_read_error(path, config.error())));
  }
  return std::move(*config);
}

// A nanosecond instant of a stored time; the 128-bit width holds any year the reader accepts.
__extension__ typedef __int128 Instant;
Instant instant_of(const GoTime& time) {
  return static_cast<Instant>(unix_seconds(time)) * 1000000000 + time.nanosecond;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::vector<AgentListRow> build_agent_list_rows(const core::AgentProfiles& agents,
                                                const std::vector<TokenEntry>& tokens,
                                                std::string_view home, const SessionClock& clock) {
  const Instant zero_time = instant_of(GoTime{});
  std::vector<AgentListRow> rows;
  rows.reserve(agents.size());
  for (const auto& [name, profile] : agents) {
    AgentListRow row;
    row.name = name;
    row.tier = profile.tier.value_or(std::string());
    Instant best = zero_time;
    for (const TokenEntry& token : tokens) {
      if (!is_valid_agent_token(token, name, clock)) continue;
      if (!row.token_valid) {
        row.token_valid = true;
        row.token_id = token.id;
      }
      if (!token.last_used_at) continue;
      auto used = store::parse_go_rfc3339(*token.last_used_at);
      if (!used || instant_of(*used) <= best) continue;
      best = instant_of(*used);
      row.last_seen = store::format_registry_time(*token.last_used_at).value_or(std::string());
    }
    SkillFileStatus skill = skill_file_status(home, profile.skill_path);
    row.skill_installed = skill.installed;
    row.skill_managed = skill.managed;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string agent_list_table(const std::vector<AgentListRow>& rows) {
  if (rows.empty()) return "No agents configured.";
  std::string out = pad_column("AGENT", 14) + " " + pad_column("TIER", 10) + " " +
                    pad_column("TOKEN", 10) + " " + pad_column("SKILL", 12) + " LAST SEEN\n";
  out += std::string(70, '-') + "\n";
  for (const AgentListRow& row : rows) {
    std::string_view skill =
        row.skill_managed ? "managed" : (row.skill_installed ? "installed" : "missing");
    out += pad_column(row.name, 14) + " " + pad_column(row.tier, 10) + " " +
           pad_column(row.token_valid ? "valid" : "none", 10) + " " + pad_column(skill, 12) + " " +
           (row.last_seen.empty() ? "-" : row.last_seen) + "\n";
  }
  return out;
}

std::string agent_list_json(const std::vector<AgentListRow>& rows) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.begin_object();
  w.key("agents");
  w.begin_array();
  for (const AgentListRow& row : rows) {
    w.begin_object();
    w.key("name");
    w.string(row.name);
    w.key("tier");
    w.string(row.tier);
    if (!row.token_id.empty()) {
      w.key("token_id");
      w.string(row.token_id);
    }
    w.key("token_valid");
    w.boolean(row.token_valid);
    w.key("skill_installed");
    w.boolean(row.skill_installed);
    w.key("skill_managed");
    w.boolean(row.skill_managed);
    if (!row.last_seen.empty()) {
      w.key("last_seen");
      w.string(row.last_seen);
    }
    w.end_object();
  }
  w.end_array();
  w.key("count");
  w.unsigned_integer(rows.size());
  w.end_object();
  std::string out = w.take();
  // Line and paragraph separators end a line in JavaScript readers.
  replace_all(out, "\u2028", "\\u2028");
  replace_all(out, "\u2029", "\\u2029");
  return out + "\n";
}

std::string agent_list_yaml(const std::vector<AgentListRow>& rows) {
  using json::GoValue;
  json::GoSequence items;
  for (const AgentListRow& row : rows) {
    items.push_back(GoValue::mapping({
        {"name", GoValue::string(row.name)},
        {"tier", GoValue::string(row.tier)},
        {"tokenid", GoValue::string(row.token_id)},
        {"tokenvalid", GoValue::boolean(row.token_valid)},
        {"skillinstalled", GoValue::boolean(row.skill_installed)},
        {"skillmanaged", GoValue::boolean(row.skill_managed)},
        {"lastseen", GoValue::string(row.last_seen)},
    }));
  }
  GoValue document = GoValue::mapping({
      {"agents", GoValue::sequence(std::move(items))},
      {"count", GoValue::integer(static_cast<std::int64_t>(rows.size()))},
  });
  std::string text = yaml::to_go_yaml_string(document);
  // Empty texts as "" rather than '', as readers of the earlier output expect.
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.size() >= 4 && line.compare(line.size() - 4, 4, ": ''") == 0) {
      line.replace(line.size() - 2, 2, "\"\"");
    }
    out += line + "\n";
    start = end + 1;
  }
  return out;
}

CommandResult run_agent_list(const GlobalOptions& globals, const Environment& env) {
  std::string dir = TRY_MAP(resolve_vault_path({globals.vault, globals.profile}, env), as_error);
  std::optional<std::string> home = env.get("HOME");
  if (!home || home->empty()) return unexpected(CommandError("cannot determine home directory"));
  std::string_view format = globals.json ? "json" : globals.output_text();
  core::Config config = TRY(load_vault_config(dir));
  auto tokens = read_token_registry_file(dir);
  if (!tokens) return unexpected(CommandError(tokens.error()));
  std::vector<AgentListRow> rows = build_agent_list_rows(config.agents, *tokens, *home);
  if (format == "json") {
    if (globals.quiet) return {};
    return write_to(false, agent_list_json(rows));
  }
  if (format == "yaml") {
    if (globals.quiet) return {};
    return write_to(false, agent_list_yaml(rows));
  }
  return write_to(true, agent_list_table(rows));
}

namespace {

struct WhoamiView {
  std::string name;
  std::string vault_dir;
  const core::AgentProfile* profile = nullptr;
  std::size_t token_count = 0;
  std::string token_file;
};

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i > 0 ? ", " : "") + items[i];
  return out;
}

std::string whoami_text(const WhoamiView& view) {
  const core::AgentProfile& p = *view.profile;
  auto line = [](std::string_view label, std::string_view value) {
    return pad_column(std::string(label) + ":", 12) + std::string(value) + "\n";
  };
  auto flag = [](bool value) { return value ? "true" : "false"; };
  std::string out = line("Agent", view.name) + line("Vault Dir", view.vault_dir);
  if (p.tier && !p.tier->empty()) out += line("Tier", *p.tier);
  out += line("Paths", join(p.allowed_paths));
  if (!p.allowed_tools.empty()) out += line("Tools", join(p.allowed_tools));
  out += line("Write", flag(p.can_write)) + line("Read Vals", flag(p.can_read_values)) +
         line("Clipboard", flag(p.can_use_clipboard)) + line("Autotype", flag(p.can_use_autotype)) +
         line("Commands", flag(p.can_run_commands)) + line("Config", flag(p.can_manage_config)) +
         line("Approval", p.approval_mode.value_or(std::string()));
  if (p.max_reads_per_hour > 0) out += line("Quota/hr", std::to_string(p.max_reads_per_hour));
  if (p.max_reads_per_day > 0) out += line("Quota/day", std::to_string(p.max_reads_per_day));
  if (p.max_secrets_in_session > 0) {
    out += line("Quota/sess", std::to_string(p.max_secrets_in_session));
  }
  out += line("Tokens", std::to_string(view.token_count) + " active");
  if (!view.token_file.empty()) out += line("Token File", view.token_file);
  if (!p.skill_path.empty()) out += line("Skill", p.skill_path);
  return out;
}

std::string whoami_json(const WhoamiView& view) {
  using json::JsonValue;
  using json::OrderedJson;
  const core::AgentProfile& p = *view.profile;
  auto text = [](const std::string& s) { return OrderedJson::leaf(JsonValue(s)); };
  auto flag = [](bool b) { return OrderedJson::leaf(JsonValue(b)); };
  auto number = [](std::int64_t n) {
    return OrderedJson::leaf(JsonValue(json::JsonNumber::from_int(n)));
  };
  auto list = [&](const std::vector<std::string>& items) {
    OrderedJson::Items out;
    for (const std::string& item : items) out.push_back(text(item));
    return OrderedJson::list(std::move(out));
  };
  OrderedJson::Members m;
  m.reserve(32);  // also keeps g++ 12 from a false array-bounds warning at -O3
  m.emplace_back("name", text(view.name));
  m.emplace_back("vault_dir", text(view.vault_dir));
  m.emplace_back("tier", text(p.tier.value_or(std::string())));
  m.emplace_back("allowed_paths", list(p.allowed_paths));
  if (!p.allowed_tools.empty()) m.emplace_back("allowed_tools", list(p.allowed_tools));
  m.emplace_back("can_write", flag(p.can_write));
  m.emplace_back("can_read_values", flag(p.can_read_values));
  m.emplace_back("can_use_clipboard", flag(p.can_use_clipboard));
  m.emplace_back("can_use_autotype", flag(p.can_use_autotype));
  m.emplace_back("can_run_commands", flag(p.can_run_commands));
  m.emplace_back("can_manage_config", flag(p.can_manage_config));
  m.emplace_back("approval_mode", text(p.approval_mode.value_or(std::string())));
  m.emplace_back("require_approval", flag(p.require_approval));
  m.emplace_back("token_count", number(static_cast<std::int64_t>(view.token_count)));
  if (!view.token_file.empty()) m.emplace_back("token_file", text(view.token_file));
  OrderedJson::Members quotas;
  quotas.reserve(3);
  if (p.max_reads_per_hour != 0)
    quotas.emplace_back("max_reads_per_hour", number(p.max_reads_per_hour));
  if (p.max_reads_per_day != 0)
    quotas.emplace_back("max_reads_per_day", number(p.max_reads_per_day));
  if (p.max_secrets_in_session != 0) {
    quotas.emplace_back("max_secrets_in_session", number(p.max_secrets_in_session));
  }
  m.emplace_back("quotas", OrderedJson::object(std::move(quotas)));
  if (!p.skill_path.empty()) m.emplace_back("skill_path", text(p.skill_path));
  std::string out;
  json::write_go_json_indented(OrderedJson::object(std::move(m)), 0, out);
  return out + "\n";
}

}  // namespace

CommandResult run_agent_whoami(const GlobalOptions& globals, std::optional<std::string> output,
                               const Environment& env) {
  std::string dir = TRY_MAP(resolve_vault_path({globals.vault, globals.profile}, env), as_error);
  std::optional<std::string> agent = env.get("QUILLBOX_AGENT");
  if (!agent || agent->empty() || !is_valid_utf8(*agent)) {
    return unexpected(CommandError(
        "QUILLBOX_AGENT not set. Run without agent context or set QUILLBOX_AGENT=<name>"));
  }
  core::Config config = TRY(load_vault_config(dir));
  auto found = config.agents.find(*agent);
  if (found == config.agents.end()) {
    return unexpected(CommandError("agent " + *agent + " not found in config"));
  }
  WhoamiView view;
  view.name = *agent;
  view.vault_dir = utf8_lossy(dir);
  view.profile = &found->second;
  std::string token_file = store::join_vault_path(dir, "mcp-tokens/" + *agent + ".token");
  // Only a plain name can name a file under mcp-tokens; anything else has no token file.
  bool plain = agent->find('/') == std::string::npos && *agent != "." && *agent != "..";
  struct stat st {};
  if (plain && ::stat(token_file.c_str(), &st) == 0) view.token_file = utf8_lossy(token_file);
  if (auto tokens = read_token_registry_file(dir)) {
    view.token_count = static_cast<std::size_t>(std::count_if(
        tokens->begin(), tokens->end(),
        [&](const TokenEntry& entry) { return is_valid_agent_token(entry, *agent); }));
  }
  std::string format =
      output ? *output : (globals.json ? "json" : std::string(globals.output_text()));
  return write_to(false, format == "json" ? whoami_json(view) : whoami_text(view));
}

}  // namespace quillbox::cli
