#include "cli/commands/agent/install_summary.hpp"

#include <cerrno>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "cli/commands/agent/client_config.hpp"

namespace quillbox::cli::agent {
namespace {

Result<void, std::string> write_text(std::FILE* out, const std::string& text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
    return unexpected("write output: " + IoError::from_errno(errno == 0 ? EIO : errno).text());
  }
  return {};
}

void write_yaml_pairs(const InstallPairs& pairs, std::size_t from, int indent, std::string& out) {
  YamlPairs yaml;
  for (std::size_t i = from; i < pairs.size(); ++i) {
    yaml.emplace_back(pairs[i].first, AgentConfigValue::string(pairs[i].second));
  }
  write_yaml_mapping(yaml, indent, out);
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

void write_json_string_escaped(std::string_view text, std::string& out) {
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    char32_t c = decode_utf8(text, pos);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '&':
        out += "\\u0026";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      default:
        if (c != kInvalidUtf8 && (c < 0x20 || (c >= 0x7F && c <= 0x9F))) {
          char escape[16];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out.append(text, start, pos - start);
        }
    }
  }
  out += '"';
}

void write_json_object_indented(const InstallPairs& pairs, int n, std::string& out) {
  out += "{\n";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    out.append(static_cast<std::size_t>(n) + 2, ' ');
    write_json_string_escaped(pairs[i].first, out);
    out += ": ";
    write_json_string_escaped(pairs[i].second, out);
    if (i + 1 < pairs.size()) out += ',';
    out += '\n';
  }
  out.append(static_cast<std::size_t>(n), ' ');
  out += '}';
}

Result<void, std::string> print_agent_install_summary(
    const std::vector<AgentInstallResult>& results, std::string_view format, bool quiet,
    std::FILE* out) {
  if (format == "json") {
    std::string text;
    if (results.size() == 1) {
      write_json_object_indented(install_result_pairs(results.front()), 0, text);
      text += '\n';
      return write_text(out, text);
    }
    text = "[\n";
    for (std::size_t i = 0; i < results.size(); ++i) {
      std::string object;
      write_json_object_indented(install_result_pairs(results[i]), 0, object);
      text += "  ";
      for (char c : object) {
        text += c;
        if (c == '\n') text += "  ";
      }
      text += i + 1 < results.size() ? ",\n" : "\n";
    }
    text += "]\n";
    return write_text(out, text);
  }
  if (format == "yaml") {
    std::string text;
    if (results.size() == 1) {
      write_yaml_pairs(install_result_pairs(results.front()), 0, 0, text);
    } else {
      for (const AgentInstallResult& result : results) {
        text += "- agent_name: " + format_yaml_string(result.agent_name) + "\n";
        write_yaml_pairs(install_result_pairs(result), 1, 2, text);
      }
    }
    return write_text(out, text);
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
