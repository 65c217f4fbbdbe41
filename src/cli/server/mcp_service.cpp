#include "cli/server/mcp_service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "cli/frame/error_report.hpp"
#include "core/config_read.hpp"

namespace quillbox::cli {
namespace {

constexpr std::string_view kUnitName = "quillbox-mcp";
constexpr std::string_view kUnitTemplate =
    "[Unit]\n"
    "Description=Orvanel Vault MCP Server\n"
    "\n"
    "[Service]\n"
    "Type=simple\n"
    "ExecStart=\"{{BINARY}}\" serve --port {{PORT}} --bind \"{{BIND}}\"\n"
    "Environment=\"QUILLBOX_VAULT={{VAULT}}\"\n"
    "Restart=on-failure\n"
    "\n"
    "[Install]\n"
    "WantedBy=default.target\n";
constexpr std::string_view kDisallowedText =
    " contains disallowed characters (newlines, <>\"'$`;&|)";

void replace_all(std::string& text, std::string_view marker, std::string_view value) {
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + value.size())) {
    text.replace(at, marker.size(), value);
  }
}

struct ServiceValues {
  std::int64_t port = 8080;
  std::string bind = "127.0.0.1";
};

// The port and bind of "~/.quillbox/config.yaml"; a file that does not parse counts as absent.
ServiceValues service_values(const std::string& home, bool report, McpServiceServices& s) {
  ServiceValues values;
  std::string path = home + "/.quillbox/config.yaml";
  auto content = read_file_bounded(path, 16 * 1048576, *s.ops);
  if (!content || !*content) {
    if (report) {
      std::string reason = !content ? content.error().text() : "no such file or directory";
      s.err("Could not load config, using defaults: open " + path + ": " + reason + "\n");
    }
    return values;
  }
  auto config = core::parse_config(**content);
  if (!config || !config->mcp) return values;
  if (config->mcp->port >= 1) values.port = config->mcp->port;
  if (!config->mcp->bind.empty()) values.bind = config->mcp->bind;
  return values;
}

std::string trim(std::string_view text) { return std::string(trim_unicode_space(text)); }

void print_details(McpServiceServices& s, const std::string& unit, const ServiceValues& values,
                   const std::string& vault) {
  s.out("  Service file: " + unit + "\n");
  s.out("  Port:         " + std::to_string(values.port) + "\n");
  s.out("  Bind:         " + values.bind + "\n");
  s.out("  Vault:        " + vault + "\n");
}

std::uint8_t fail(McpServiceServices& s, std::string_view message, std::string_view cause,
                  std::uint8_t status) {
  std::string text(message);
  if (!cause.empty()) text += ": " + std::string(cause);
  s.err("Error: " + text + "\n");
  return status;
}

}  // namespace

std::string escape_systemd_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '$') {
      out += "$$";
    } else {
      out += c;
    }
  }
  return out;
}

bool has_disallowed_unit_chars(std::string_view text) {
  return text.find_first_of("\n\r<>\"'$`;&|") != std::string_view::npos;
}

std::string render_mcp_unit(std::string_view binary, std::int64_t port, std::string_view bind,
                            std::string_view vault) {
  std::string unit(kUnitTemplate);
  replace_all(unit, "{{BINARY}}", escape_systemd_value(binary));
  replace_all(unit, "{{PORT}}", std::to_string(port));
  replace_all(unit, "{{BIND}}", escape_systemd_value(bind));
  replace_all(unit, "{{VAULT}}", escape_systemd_value(vault));
  return unit;
}

Result<SystemctlRun, std::string> install_systemd_unit(const CommandRunner& runner,
                                                       const Environment& env,
                                                       const std::vector<std::string>& args,
                                                       FileOps& ops) {
  const std::string not_found = "exec: \"systemctl\": executable file not found in $PATH";
  auto path = env.get("PATH");
  if (!path) return unexpected(not_found);
  std::optional<std::string> program;
  std::string_view rest = *path;
  while (!program) {
    std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    std::string candidate = dir.empty() ? "./systemctl" : dir + "/systemctl";
    struct stat st {};
    if (ops.fstatat(AT_FDCWD, candidate, st, 0) && S_ISREG(st.st_mode)) program = candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (!program) return unexpected(not_found);
  ProcessSpec spec;
  spec.program = *program;
  spec.args = args;
  spec.env.mode = ChildEnvMode::kEmpty;
  if (auto home = env.get("HOME"); home && !home->empty()) {
    spec.env.set.emplace_back("HOME", SecretString(std::string_view(*home)));
  }
  spec.input_mode = InputMode::kNull;
  spec.output_mode = OutputMode::kCapture;
  spec.error_mode = OutputMode::kCapture;
  auto ran = runner.run(spec);
  if (!ran) return unexpected(ran.error().text());
  SystemctlRun out;
  out.exit_code = ran->exit.exited ? ran->exit.exit_code : -1;
  out.output = utf8_lossy(as_text(ran->output.span())) + utf8_lossy(as_text(ran->error.span()));
  return out;
}

std::uint8_t run_mcp_service_command(McpServiceAction action, const std::string& vault_dir,
                                     bool quiet, McpServiceServices s) {
  if (!s.out) s.out = [](std::string_view text) { (void)write_stdout(text); };
  if (!s.err) s.err = [](std::string_view text) { (void)write_stderr(text); };
  if (!s.runner) s.runner = new_system_command_runner(*s.env);
  if (!s.self_path) {
    s.self_path = [ops = s.ops]() -> Result<std::string, std::string> {
      auto target = ops->realpath("/proc/self/exe");
      if (!target) return unexpected(IoError::from(target.error()).text());
      return utf8_lossy(*target);
    };
  }
  auto home = s.env->get("HOME");
  if (!home || home->empty()) {
    return fail(s, "create installer", "get home directory: $HOME is not defined", 1);
  }
  ServiceValues values = service_values(*home, action == McpServiceAction::kInstall, s);
  auto binary = s.self_path();
  if (!binary) return fail(s, "create installer", binary.error(), 1);
  std::string unit_dir = *home + "/.config/systemd/user";
  std::string unit_path = unit_dir + "/quillbox-mcp.service";
  auto systemctl = [&](std::vector<std::string> args) {
    return install_systemd_unit(*s.runner, *s.env, args, *s.ops);
  };
  const std::string unit(kUnitName);

  switch (action) {
    case McpServiceAction::kInstall: {
      std::vector<std::string> problems;
      auto check_path = [&](const std::string& value, std::string_view what) {
        if (value.empty() || value.front() != '/') {
          problems.push_back(std::string(what) + " must be an absolute path");
        } else if (has_disallowed_unit_chars(value)) {
          problems.push_back(std::string(what) + std::string(kDisallowedText));
        }
      };
      check_path(*binary, "binary path");
      check_path(vault_dir, "vault directory");
      if (has_disallowed_unit_chars(values.bind)) {
        problems.push_back("bind address" + std::string(kDisallowedText));
      }
      if (values.port < 1 || values.port > 65535) {
        problems.emplace_back("port must be between 1 and 65535");
      }
      if (!problems.empty()) {
        std::string joined;
        for (const std::string& p : problems) joined += (joined.empty() ? "" : "; ") + p;
        return fail(s, "failed to write systemd service file",
                    "invalid installation options: " + joined, 5);
      }
      if (auto made = create_dirs_nofollow(unit_dir, 0700, *s.ops); !made) {
        return fail(s, "failed to write systemd service file",
                    "create directory: mkdir " + made.error().path + ": " + made.error().message,
                    5);
      }
      std::string text = render_mcp_unit(*binary, values.port, values.bind, vault_dir);
      if (auto written = write_file_atomic(unit_path, text, *s.ops); !written) {
        return fail(s, "failed to write systemd service file",
                    "write service file: " + written.error().text(), 5);
      }
      const std::pair<std::vector<std::string>, std::string_view> steps[] = {
          {{"--user", "daemon-reload"}, "systemctl daemon-reload failed"},
          {{"--user", "enable", unit}, "systemctl enable failed"},
          {{"--user", "start", unit}, "systemctl start failed"},
      };
      for (const auto& [args, what] : steps) {
        auto ran = systemctl(args);
        if (!ran) return fail(s, std::string(what) + ": " + ran.error(), "", 1);
        if (ran->exit_code != 0) {
          return fail(s, std::string(what) + ": " + trim(ran->output),
                      "exit status " + std::to_string(ran->exit_code), 1);
        }
      }
      if (!quiet) s.out("Service installed successfully.\n");
      print_details(s, unit_path, values, vault_dir);
      return 0;
    }
    case McpServiceAction::kStatus: {
      std::string state = "not installed";
      struct stat st {};
      if (s.ops->fstatat(AT_FDCWD, unit_path, st, 0)) {
        auto ran = systemctl({"--user", "is-active", unit});
        state = ran && ran->exit_code == 0 && trim(ran->output) == "active" ? "running" : "stopped";
      }
      s.out("Status: " + state + "\n");
      print_details(s, unit_path, values, vault_dir);
      return 0;
    }
    case McpServiceAction::kUninstall: {
      (void)systemctl({"--user", "stop", unit});
      (void)systemctl({"--user", "disable", unit});
      if (auto removed = s.ops->unlinkat(AT_FDCWD, unit_path, 0);
          !removed && removed.error().code != ENOENT) {
        return fail(s, "failed to remove systemd service file",
                    go_style_io_error(IoError::from(removed.error())), 5);
      }
      (void)systemctl({"--user", "daemon-reload"});
      if (!quiet) s.out("Service uninstalled successfully.\n");
      return 0;
    }
  }
  return 1;
}

}  // namespace quillbox::cli
