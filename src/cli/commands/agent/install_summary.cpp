#include "cli/commands/agent/install_summary.hpp"

#include <cerrno>

#include "base/files.hpp"
#include "json/go_json.hpp"
#include "json/go_value.hpp"
#include "yaml/emitter.hpp"

namespace quillbox::cli::agent {
namespace {

Result<void, std::string> write_text(std::FILE* out, const std::string& text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
    return unexpected("write output: " + IoError::from_errno(errno == 0 ? EIO : errno).text());
  }
  return {};
}

json::GoMapping yaml_record(const InstallPairs& pairs) {
  json::GoMapping members;
  for (const auto& [key, value] : pairs) members.emplace_back(key, json::GoValue::string(value));
  return members;
}

json::OrderedJson json_record(const InstallPairs& pairs) {
  json::OrderedJson::Members members;
  for (const auto& [key, value] : pairs) {
    members.emplace_back(key, json::OrderedJson::leaf(json::JsonValue(value)));
  }
  return json::OrderedJson::object(std::move(members));
}

}  // namespace

InstallPairs install_result_pairs(const AgentInstallResult& r) {
  InstallPairs pairs = {{"agent_name", r.agent_name}, {"tier", r.tier},
                        {"method", r.method},         {"profile_path", r.profile_path},
                        {"token_id", r.token_id},     {"mcp_config_path", r.mcp_config_path},
                        {"skill_path", r.skill_path}, {"smoke_test", r.smoke_test}};
  if (!r.backup_path.empty()) pairs.emplace_back("backup_path", r.backup_path);
  return pairs;
}

Result<void, std::string> print_agent_install_summary(
    const std::vector<AgentInstallResult>& results, std::string_view format, bool quiet,
    std::FILE* out) {
  if (format == "json") {
    std::string text;
    if (results.size() == 1) {
      json::write_go_json_indented(json_record(install_result_pairs(results.front())), 0, text);
    } else if (results.empty()) {
      text = "[\n]";
    } else {
      json::OrderedJson::Items items;
      for (const AgentInstallResult& result : results) {
        items.push_back(json_record(install_result_pairs(result)));
      }
      json::write_go_json_indented(json::OrderedJson::list(std::move(items)), 0, text);
    }
    return write_text(out, text + "\n");
  }
  if (format == "yaml") {
    if (results.empty()) return {};
    json::GoValue document;
    if (results.size() == 1) {
      document = json::GoValue::mapping(yaml_record(install_result_pairs(results.front())));
    } else {
      json::GoSequence items;
      for (const AgentInstallResult& result : results) {
        items.push_back(json::GoValue::mapping(yaml_record(install_result_pairs(result))));
      }
      document = json::GoValue::sequence(std::move(items));
    }
    return write_text(out, yaml::to_go_yaml_string(document));
  }
  if (quiet) return {};
  for (const AgentInstallResult& r : results) {
    if (r.profile_path.empty() && r.mcp_config_path.empty() && r.skill_path.empty()) continue;
    std::string text = "✓ Agent " + r.agent_name + " configured\n";
    text += "  Tier:         " + r.tier + "\n";
    text += "  Transport:    " + r.method + "\n";
    if (!r.profile_path.empty()) text += "  Profile:      " + r.profile_path + "\n";
    if (!r.token_id.empty()) {
      text += "  Token ID:     " +
              (r.token_id == kNotGeneratedDryRun ? std::string("<not generated (dry-run)>")
                                                 : r.token_id) +
              "\n";
    }
    if (!r.mcp_config_path.empty()) text += "  MCP config:   " + r.mcp_config_path + "\n";
    if (!r.backup_path.empty()) text += "  Backup:       " + r.backup_path + "\n";
    if (!r.skill_path.empty()) text += "  Skill:        " + r.skill_path + "\n";
    text += "  Smoke test:   " + r.smoke_test + "\n";
    (void)write_text(out, text);
  }
  return {};
}

}  // namespace quillbox::cli::agent
