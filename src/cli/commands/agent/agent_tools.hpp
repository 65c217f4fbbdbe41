// The five outside agent tools the program installs itself into, as two fixed tables: the
// detection table (what the set-up wizard offers) and the install-target table (where agent
// install writes each tool's server entry, under which key, in which format).
//
// The install targets name the files the tools actually read: claude-code takes user-scope MCP
// servers only from "~/.claude.json", so that is where its entry goes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/environment.hpp"

namespace quillbox::cli::agent {

enum class ConfigFormat : std::uint8_t { kJson, kYaml, kToml };

struct AgentDescriptor {
  std::string_view name;
  std::string_view display_name;
  std::span<const std::string_view> config_paths;
  std::span<const std::string_view> binaries;
};

struct AgentInstallTarget {
  std::string_view name;
  std::string_view display_name;
  std::span<const std::string_view> config_paths;
  std::span<const std::string_view> binaries;
  std::string_view servers_key;
  std::string_view entry_name;
  ConfigFormat format;
};

std::span<const AgentDescriptor> agent_descriptors();
std::span<const AgentInstallTarget> agent_install_targets();

// The row for a name as typed: case, "-" and "_" ignored; claude, claudecode and claudedesktop
// select claude-code.
std::optional<AgentInstallTarget> find_install_target(std::string_view name);

// "~" and "~/..." under the home directory; every other path unchanged.
std::string expand_home_path(std::string_view path, std::string_view home);

struct AgentDetection {
  bool detected = false;
  std::string config_path;  // the first config path that is a regular file, or empty
};

// A config file that is a regular file (links followed), or one of the binaries on PATH.
AgentDetection detect_agent(std::string_view home, std::span<const std::string_view> config_paths,
                            std::span<const std::string_view> binaries,
                            const Environment& env = process_environment());
template <class Row>
AgentDetection detect_agent(std::string_view home, const Row& row,
                            const Environment& env = process_environment()) {
  return detect_agent(home, row.config_paths, row.binaries, env);
}

}  // namespace quillbox::cli::agent
