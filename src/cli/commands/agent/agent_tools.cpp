#include "cli/commands/agent/agent_tools.hpp"

#include <sys/stat.h>

#include "base/utf8.hpp"

namespace quillbox::cli::agent {
namespace {

constexpr std::string_view kOpenclawDetect[] = {"~/.config/openclaw/mcp.json",
                                                "~/.openclaw/mcp.json"};
constexpr std::string_view kClaudeDetect[] = {"~/.claude/settings.json",
                                              "~/.claude/settings.local.json"};
constexpr std::string_view kHermesDetect[] = {"~/.config/hermes/mcp.yaml", "~/.hermes/mcp.yaml",
                                              "~/.config/hermes/mcp.yml", "~/.hermes/mcp.yml"};
constexpr std::string_view kCodexConfig[] = {"~/.codex/config.toml"};
constexpr std::string_view kOpencodeConfig[] = {"~/.config/opencode/opencode.json",
                                                "opencode.json"};

constexpr std::string_view kOpenclawBin[] = {"openclaw"};
constexpr std::string_view kClaudeBins[] = {"claude", "claude-code"};
constexpr std::string_view kClaudeBin[] = {"claude"};
constexpr std::string_view kHermesBin[] = {"hermes"};
constexpr std::string_view kCodexBin[] = {"codex"};
constexpr std::string_view kOpencodeBin[] = {"opencode"};

constexpr std::string_view kOpenclawInstall[] = {"~/.openclaw/openclaw.json"};
constexpr std::string_view kClaudeInstall[] = {"~/.claude.json"};
constexpr std::string_view kHermesInstall[] = {"~/.config/hermes/mcp.yaml"};

constexpr std::array<AgentDescriptor, 5> kDescriptors = {{
    {"openclaw", "OpenClaw", kOpenclawDetect, kOpenclawBin},
    {"claude-code", "Claude Code", kClaudeDetect, kClaudeBins},
    {"hermes", "Hermes", kHermesDetect, kHermesBin},
    {"codex", "Codex", kCodexConfig, kCodexBin},
    {"opencode", "OpenCode", kOpencodeConfig, kOpencodeBin},
}};

constexpr std::array<AgentInstallTarget, 5> kTargets = {{
    {"openclaw", "OpenClaw", kOpenclawInstall, kOpenclawBin, "mcp", "quillbox",
     ConfigFormat::kJson},
    {"claude-code", "Claude Code", kClaudeInstall, kClaudeBin, "mcpServers", "quillbox",
     ConfigFormat::kJson},
    {"hermes", "Hermes", kHermesInstall, kHermesBin, "mcp_servers", "quillbox",
     ConfigFormat::kYaml},
    {"codex", "Codex", kCodexConfig, kCodexBin, "mcp_servers", "quillbox", ConfigFormat::kToml},
    {"opencode", "OpenCode", kOpencodeConfig, kOpencodeBin, "mcp", "quillbox", ConfigFormat::kJson},
}};

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string normalize(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

}  // namespace

std::span<const AgentDescriptor> agent_descriptors() { return kDescriptors; }
std::span<const AgentInstallTarget> agent_install_targets() { return kTargets; }

std::optional<AgentInstallTarget> find_install_target(std::string_view name) {
  std::string wanted = normalize(name);
  for (const AgentInstallTarget& row : kTargets) {
    if (normalize(row.name) == wanted) return row;
  }
  if (wanted == "claudedesktop" || wanted == "claudecode" || wanted == "claude") {
    return kTargets[1];
  }
  return std::nullopt;
}

std::string expand_home_path(std::string_view path, std::string_view home) {
  if (path == "~") return utf8_lossy(home);
  if (path.starts_with("~/")) {
    std::string out = utf8_lossy(home);
    if (out.empty() || out.back() != '/') out += '/';
    return out + std::string(path.substr(2));
  }
  return std::string(path);
}

AgentDetection detect_agent(std::string_view home, std::span<const std::string_view> config_paths,
                            std::span<const std::string_view> binaries, const Environment& env) {
  AgentDetection detection;
  for (std::string_view path : config_paths) {
    std::string expanded = expand_home_path(path, home);
    if (is_regular_file(expanded)) {
      detection.config_path = expanded;
      break;
    }
  }
  std::string search = env.get("PATH").value_or("");
  bool found_binary = false;
  std::size_t start = 0;
  while (!found_binary) {
    std::size_t end = search.find(':', start);
    std::string piece =
        search.substr(start, end == std::string::npos ? std::string::npos : end - start);
    for (std::string_view binary : binaries) {
      // An absolute name replaces the piece; an empty piece is the working directory.
      std::string candidate = binary.starts_with("/") || piece.empty()
                                  ? std::string(binary)
                                  : piece + "/" + std::string(binary);
      if (is_regular_file(candidate)) {
        found_binary = true;
        break;
      }
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  detection.detected = found_binary || !detection.config_path.empty();
  return detection;
}

}  // namespace quillbox::cli::agent
