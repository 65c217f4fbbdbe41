// What one agent install did, and how a list of them is printed: a summary block per agent, or
// the records as JSON or YAML.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace quillbox::cli::agent {

inline constexpr std::string_view kNotGeneratedDryRun = "<not-generated-dry-run>";

struct AgentInstallResult {
  std::string agent_name;
  std::string tier;
  std::string method;  // "stdio" or "http"
  std::string profile_path;
  std::string token_id;
  std::string mcp_config_path;
  std::string skill_path;
  std::string smoke_test = "skipped";
  std::string backup_path;
};

using InstallPairs = std::vector<std::pair<std::string, std::string>>;
// The record's keys in order; "backup_path" only when there is one.
InstallPairs install_result_pairs(const AgentInstallResult& result);

// "json" and "yaml" print the records (JSON indented by two spaces with Go's HTML-safe escapes,
// YAML as the program writes all YAML) whatever quiet says; any other format the text summary,
// nothing when quiet. "write output: {}".
Result<void, std::string> print_agent_install_summary(
    const std::vector<AgentInstallResult>& results, std::string_view format, bool quiet,
    std::FILE* out = stdout);

}  // namespace quillbox::cli::agent
