#include "cli/commands/setup_wizard/resume_file.hpp"

#include <set>

#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "base/hex.hpp"
#include "base/unicode_case.hpp"
#include "base/utf8.hpp"
#include "core/paths.hpp"
#include "crypto/hash.hpp"
#include "json/go_value.hpp"
#include "yaml/emitter.hpp"
#include "yaml/scalar_resolve.hpp"
#include "yaml/value_reader.hpp"

namespace quillbox::cli::setup {
namespace {

constexpr std::uint64_t kMaxResumeBytes = 1 << 20;

std::optional<std::string> usable(const Environment& env, std::string_view name) {
  auto value = env.get(name);
  if (!value || value->empty() || utf8_lossy(*value) != *value) return std::nullopt;
  return value;
}

bool reads_as_other_than_text(std::string_view text) {
  static const std::set<std::string_view, std::less<>> kWords = {
      "y",  "Y",  "n",   "N",   "~",   "on",  "On",  "ON", "no",
      "No", "NO", "yes", "Yes", "YES", "off", "Off", "OFF"};
  if (kWords.contains(text)) return true;
  if (yaml::resolve_go_yaml_scalar(text).kind != yaml::ResolvedScalar::Kind::String) return true;
  std::string bare = yaml::strip_underscores(text);
  if (bare.empty()) return false;
  if (yaml::parse_yaml_float(bare).has_value()) return true;
  // What a standard float parser also takes: infinity and not-a-number in any case.
  std::string lowered = lower_case_text(bare);
  if (lowered.starts_with('+') || lowered.starts_with('-')) lowered.erase(0, 1);
  return lowered == "inf" || lowered == "infinity" || lowered == "nan";
}

void line(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += ": ";
  out += value;
  out += '\n';
}

std::string_view word(bool value) { return value ? "true" : "false"; }

std::string type_error(const yaml::Value& value, std::string_view want) {
  return "cannot unmarshal `" + value.text() + "` into " + std::string(want);
}

Result<std::string, std::string> text_of(const yaml::Value& value) {
  const yaml::Value& v = value.untagged();
  if (v.is_null()) return std::string();
  if (v.is_sequence() || v.is_mapping()) return unexpected(type_error(v, "string"));
  return v.text();
}

Result<bool, std::string> bool_of(const yaml::Value& value) {
  const yaml::Value& v = value.untagged();
  if (v.is_null()) return false;
  if (v.kind() != yaml::Value::Kind::Bool) return unexpected(type_error(v, "bool"));
  return v.as_bool();
}

// The keys of a mapping, each at most once.
Result<void, std::string> check_duplicates(const yaml::Value& mapping) {
  std::set<std::string, std::less<>> seen;
  for (std::size_t i = 0; i < mapping.entry_count(); ++i) {
    const std::string& key = mapping.key_at(i).untagged().text();
    if (!seen.insert(key).second) return unexpected("duplicate field `" + key + "`");
  }
  return {};
}

Result<AgentSelection, std::string> agent_of(const yaml::Value& value) {
  const yaml::Value& v = value.untagged();
  AgentSelection agent;
  if (v.is_null()) return agent;
  if (!v.is_mapping()) return unexpected(type_error(v, "AgentSelection"));
  TRY(check_duplicates(v));
  for (std::size_t i = 0; i < v.entry_count(); ++i) {
    const std::string& key = v.key_at(i).untagged().text();
    const yaml::Value& item = v.value_at(i);
    if (key == "agenttype") agent.agenttype = TRY(text_of(item));
    if (key == "transport") agent.transport = TRY(text_of(item));
    if (key == "scope") agent.scope = TRY(text_of(item));
    if (key == "readonly") agent.readonly = TRY(bool_of(item));
  }
  return agent;
}

Result<LoadedResume, std::string> decode(const yaml::Value& root) {
  LoadedResume loaded;
  WizardState& s = loaded.state;
  s.profile_name.clear();
  const yaml::Value& v = root.untagged();
  if (v.is_null() || (v.is_string() && v.text().empty())) return loaded;
  if (!v.is_mapping()) return unexpected(type_error(v, "ResumeState"));
  TRY(check_duplicates(v));
  for (std::size_t i = 0; i < v.entry_count(); ++i) {
    const std::string& key = v.key_at(i).untagged().text();
    const yaml::Value& item = v.value_at(i);
    if (key == "vault_dir") s.vault_dir = TRY(text_of(item));
    if (key == "existing_vault") s.existing_vault = TRY(bool_of(item));
    if (key == "auth_method") s.auth_method = TRY(text_of(item));
    if (key == "sync_mode") s.sync_mode = TRY(text_of(item));
    if (key == "git_remote_url") s.git_remote_url = TRY(text_of(item));
    if (key == "auto_push") s.auto_push = TRY(bool_of(item));
    if (key == "multi_device") s.multi_device = TRY(bool_of(item));
    if (key == "backup_dir") s.backup_dir = TRY(text_of(item));
    if (key == "profile_name") s.profile_name = TRY(text_of(item));
    if (key == "keep_on_error") s.keep_on_error = TRY(bool_of(item));
    if (key == "last_step") loaded.last_step = TRY(text_of(item));
    if (key == "recipients" || key == "selected_agents") {
      const yaml::Value& list = item.untagged();
      if (list.is_null()) continue;
      if (!list.is_sequence()) return unexpected(type_error(list, "sequence"));
      if (key == "recipients") {
        s.recipients.clear();
        for (const yaml::Value& r : list.items()) s.recipients.push_back(TRY(text_of(r)));
      } else {
        s.selected_agents.clear();
        for (const yaml::Value& a : list.items()) s.selected_agents.push_back(TRY(agent_of(a)));
      }
    }
  }
  return loaded;
}

}  // namespace

std::string resume_state_path(std::string_view vault_dir, const Environment& env) {
  std::optional<std::string> base;
  if (auto cache = usable(env, "XDG_CACHE_HOME")) {
    if (cache->starts_with("/")) base = *cache;
  } else if (auto home = usable(env, "HOME")) {
    base = core::join_path(*home, ".cache");
  }
  if (!base) return core::join_path(vault_dir, ".wizard-resume.yaml");
  auto digest = crypto::sha256(as_bytes(vault_dir));
  std::string name = hex_encode(ByteView(digest.data(), 8)) + ".yaml";
  return core::join_path(core::join_path(core::join_path(*base, "orvanel"), "wizard"), name);
}

std::string yaml_quote_string(std::string_view text) {
  if (text.empty()) return "\"\"";
  if (reads_as_other_than_text(text)) return quote_go_string(text);
  std::string out = yaml::to_go_yaml_string(json::GoValue::string(std::string(text)));
  if (out.ends_with('\n')) out.pop_back();
  return out;
}

std::string render_resume_state(const WizardState& s, std::string_view last_step) {
  std::string out;
  line(out, "vault_dir", yaml_quote_string(s.vault_dir));
  line(out, "existing_vault", word(s.existing_vault));
  line(out, "auth_method", yaml_quote_string(s.auth_method));
  line(out, "sync_mode", yaml_quote_string(s.sync_mode));
  line(out, "git_remote_url", yaml_quote_string(s.git_remote_url));
  line(out, "auto_push", word(s.auto_push));
  line(out, "multi_device", word(s.multi_device));
  if (!s.recipients.empty()) {
    out += "recipients:\n";
    for (const std::string& r : s.recipients) out += "    - " + yaml_quote_string(r) + "\n";
  }
  if (!s.selected_agents.empty()) {
    out += "selected_agents:\n";
    for (const AgentSelection& a : s.selected_agents) {
      out += "    - agenttype: " + yaml_quote_string(a.agenttype) + "\n";
      out += "      transport: " + yaml_quote_string(a.transport) + "\n";
      out += "      scope: " + yaml_quote_string(a.scope) + "\n";
      out += "      readonly: " + std::string(word(a.readonly)) + "\n";
    }
  }
  line(out, "backup_dir", yaml_quote_string(s.backup_dir));
  line(out, "profile_name", yaml_quote_string(s.profile_name));
  line(out, "keep_on_error", word(s.keep_on_error));
  line(out, "last_step", yaml_quote_string(last_step));
  return out;
}

void save_resume_state(const WizardState& state, std::string_view last_step) {
  std::string path = resume_state_path(state.vault_dir);
  std::string dir = parent_directory(path);
  if (auto made = create_dirs_nofollow(dir, kPrivateDirMode); !made) return;
  (void)write_file_atomic(path, render_resume_state(state, last_step));
}

Result<LoadedResume, std::string> parse_resume_state(std::string_view bytes) {
  std::string text = utf8_lossy(bytes);
  LoadedResume defaults;
  defaults.state.profile_name.clear();
  if (text.find_first_not_of(" \t\r\n\v\f") == std::string::npos) return defaults;
  auto value = yaml::read_yaml_value(text);
  if (!value) return unexpected("unmarshal resume state: " + value.error().to_string());
  auto loaded = decode(*value);
  if (!loaded) return unexpected("unmarshal resume state: " + loaded.error());
  return loaded;
}

Result<LoadedResume, std::string> load_resume_state(std::string_view vault_dir) {
  std::string path = resume_state_path(vault_dir);
  auto bytes = read_file_bounded(path, kMaxResumeBytes);
  if (!bytes) return unexpected("read resume state: " + bytes.error().text());
  if (!bytes->has_value()) {
    return unexpected("read resume state: open " + path + ": no such file or directory");
  }
  return parse_resume_state(**bytes);
}

}  // namespace quillbox::cli::setup
