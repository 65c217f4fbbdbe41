#include "cli/server/agent_runtime.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "core/policy_eval.hpp"
#include "mcp/tools/tool_table.hpp"

namespace quillbox::cli {
namespace {

bool policy_file_name(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view extension = name.substr(dot + 1);
  return extension == "yaml" || extension == "yml";
}

bool listed(const std::vector<std::string>& allowed, std::string_view tool) {
  return std::find(allowed.begin(), allowed.end(), tool) != allowed.end();
}

std::string not_available(std::string_view tool) {
  return "tool \"" + std::string(tool) + "\" is not available in the current environment";
}

}  // namespace

Result<std::optional<std::vector<core::Rule>>, std::string> load_agent_policies(
    std::string_view vault_dir, FileOps& ops) {
  std::string dir = std::string(vault_dir) + "/policies";
  auto fd = ops.openat(AT_FDCWD, dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (!fd) {
    if (fd.error().code == ENOENT) return std::optional<std::vector<core::Rule>>{};
    return unexpected("read policy directory: " + IoError::from(fd.error()).text());
  }
  auto listing = ops.fdopendir(*fd);
  if (!listing) {
    (void)ops.close(*fd);
    return unexpected("read policy directory: " + IoError::from(listing.error()).text());
  }
  std::vector<std::string> names;
  for (;;) {
    auto entry = ops.readdir(*listing);
    if (!entry) {
      ops.closedir(*listing);
      return unexpected("read policy directory entry: " + IoError::from(entry.error()).text());
    }
    if (!*entry) break;
    const std::string& name = (*entry)->name;
    if (name == "." || name == "..") continue;
    if (policy_file_name(name)) names.push_back(name);
  }
  ops.closedir(*listing);
  std::sort(names.begin(), names.end());

  std::vector<core::Policy> policies;
  for (const std::string& name : names) {
    auto text = read_file_bounded(dir + "/" + name, 16 * 1048576, ops);
    if (!text || !*text) {
      return unexpected("read policy file: " +
                        (!text ? text.error().text() : std::string("no such file or directory")));
    }
    if (!is_valid_utf8(**text)) {
      return unexpected(std::string("read policy file: stream did not contain valid UTF-8"));
    }
    auto policy = core::parse_policy_yaml(**text);
    if (!policy) return unexpected("parse policy file: " + policy.error());
    if (auto problems = core::validate_policy(*policy); !problems.empty()) {
      std::string joined;
      for (const std::string& p : problems) joined += (joined.empty() ? "" : "; ") + p;
      return unexpected("validate policy file: " + joined);
    }
    policies.push_back(std::move(*policy));
  }
  if (policies.empty()) return std::optional<std::vector<core::Rule>>{};
  return std::optional<std::vector<core::Rule>>(core::merge_policy_rules(policies));
}

AgentToolPlan plan_agent_tools(const std::vector<std::string>& runtime_tools,
                               const core::AgentProfile& profile, bool secure_input) {
  AgentToolPlan plan;
  plan.tools = runtime_tools;
  for (const mcp::ToolRow* row : mcp::profile_tool_rows()) {
    bool registered = false;
    bool switched_off = false;
    switch (row->profile_registration) {
      case mcp::ProfileRegistration::kNone:
        break;
      case mcp::ProfileRegistration::kAlways:
        registered = true;
        switched_off = row->unavailable_without_commands && !profile.can_run_commands;
        break;
      case mcp::ProfileRegistration::kCommands:
        registered = profile.can_run_commands;
        break;
      case mcp::ProfileRegistration::kInteractive:
        registered = secure_input;
        switched_off = !secure_input;
        break;
    }
    if (registered) plan.tools.emplace_back(row->name);
    if (switched_off) {
      plan.unavailable.push_back({std::string(row->name), "not_available",
                                  not_available(row->name) + std::string(row->unavailable_detail)});
    }
  }
  const std::vector<std::string>& allowed = profile.allowed_tools;
  if (!allowed.empty()) {
    std::erase_if(plan.tools, [&](const std::string& tool) { return !listed(allowed, tool); });
    std::erase_if(plan.unavailable,
                  [&](const mcp::UnavailableTool& tool) { return !listed(allowed, tool.name); });
  }
  if (!profile.can_use_clipboard && !profile.can_read_values && !profile.can_use_autotype) {
    plan.unavailable.push_back({"generate_totp", "not_available", not_available("generate_totp")});
  }
  if (!profile.expose_value_tools) {
    plan.unavailable.push_back({"get_entry_value", "blocked_by_agent",
                                "Tool \"get_entry_value\" requires tier \"standard\""});
  }
  return plan;
}

}  // namespace quillbox::cli
