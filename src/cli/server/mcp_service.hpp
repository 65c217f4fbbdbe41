// `mcp install`, `mcp status` and `mcp uninstall`: the systemd user unit "quillbox-mcp" that runs
// the agent server in the background (the program's hidden `serve` with the port and bind of the
// configuration in "~/.quillbox"). systemctl runs through the CommandRunner.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_runner.hpp"
#include "base/environment.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"

namespace quillbox::cli {

enum class McpServiceAction : std::uint8_t { kInstall, kStatus, kUninstall };

struct McpServiceServices {
  std::shared_ptr<const CommandRunner> runner;  // the system's when unset
  const Environment* env = &process_environment();
  FileOps* ops = &real_file_ops();
  // The program's own path ("/proc/self/exe").
  std::function<Result<std::string, std::string>()> self_path;
  std::function<void(std::string_view)> out;  // standard output when unset
  std::function<void(std::string_view)> err;  // standard error when unset
};

std::uint8_t run_mcp_service_command(McpServiceAction action, const std::string& vault_dir,
                                     bool quiet, McpServiceServices services = {});

// Inside a double-quoted unit value: "\" doubled, '"' escaped, "$" doubled.
std::string escape_systemd_value(std::string_view text);
// A line feed, carriage return, <, >, ", ', $, `, ;, & or |.
bool has_disallowed_unit_chars(std::string_view text);
// The unit text with the four values in place.
std::string render_mcp_unit(std::string_view binary, std::int64_t port, std::string_view bind,
                            std::string_view vault);

// What a finished systemctl run gave.
struct SystemctlRun {
  int exit_code = 0;   // -1 when a signal ended it
  std::string output;  // standard output, then standard error
};
// Finds "systemctl" on PATH (a regular file) and runs it with only HOME in its environment.
Result<SystemctlRun, std::string> install_systemd_unit(const CommandRunner& runner,
                                                       const Environment& env,
                                                       const std::vector<std::string>& args,
                                                       FileOps& ops = real_file_ops());

}  // namespace quillbox::cli
