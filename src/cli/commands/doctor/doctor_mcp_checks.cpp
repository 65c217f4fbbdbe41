// The checks of the vault's service to agents: tokens, the local server, agent profiles, dynamic
// engines and the user service unit.
#include <sys/stat.h>

#include <cstdio>

#include "base/go_time.hpp"
#include "base/secret.hpp"
#include "base/utf8.hpp"
#include "cli/commands/doctor/doctor_checks.hpp"
#include "cli/commands/doctor/doctor_io.hpp"
#include "cli/frame/error_report.hpp"
#include "core/config_read.hpp"
#include "mcp/http/upstream.hpp"
#include "store/registries/agent_tokens.hpp"
#include "store/registries/go_registry.hpp"
#include "store/registries/token_registry.hpp"
#include "store/store_error.hpp"

namespace quillbox::cli::doctor {
namespace {

constexpr std::string_view kTokensId = "mcp.tokens", kTokensName = "MCP tokens";
constexpr std::int64_t kOldTokenSeconds = 7776000;  // 90 days

std::string store_error_text(const store::StoreError& error) {
  std::string text;
  store::fmt_store_error(error, text);
  return text;
}

CheckResult tokens_warn(std::string note) {
  return new_check_result_with_note(kTokensId, kTokensName, CheckStatus::kWarn,
                                    "cannot load MCP token registry: " + std::move(note));
}

CheckResult no_tokens() {
  return new_check_result(kTokensId, kTokensName, CheckStatus::kOk, "no MCP tokens configured",
                          false);
}

std::vector<const store::TokenRecord*> usable(const store::TokenMap& tokens) {
  std::vector<const store::TokenRecord*> out;
  for (const auto& [id, record] : tokens) {
    if (!record.hash.empty()) out.push_back(&record);
  }
  return out;
}

// Seconds and nanoseconds, compared as one instant.
bool before(const GoTime& t, WallTime now) {
  std::int64_t s = unix_seconds(t);
  return s < now.seconds || (s == now.seconds && t.nanosecond < now.nanos);
}

CheckResult rate_tokens(const store::TokenMap& tokens, WallTime now) {
  std::size_t active = 0, old = 0;
  for (const store::TokenRecord* t : usable(tokens)) {
    if (t->expires_at) {
      auto expires = store::parse_go_rfc3339(*t->expires_at);
      if (expires && before(*expires, now)) continue;
    }
    ++active;
    if (t->created_at.empty()) {
      ++old;
    } else if (auto created = store::parse_go_rfc3339(t->created_at)) {
      WallTime limit{now.seconds - kOldTokenSeconds, now.nanos};
      if (before(*created, limit)) ++old;
    }
  }
  if (active == 0) return no_tokens();
  if (old > 0) {
    return with_hint(new_check_result_with_note(kTokensId, kTokensName, CheckStatus::kWarn,
                                                std::to_string(active) + " active, " +
                                                    std::to_string(old) + " older than 90d"),
                     "rotate old tokens per agent with `quillbox agent token rotate <name>`");
  }
  return new_check_result_with_note(
      kTokensId, kTokensName, CheckStatus::kOk,
      std::to_string(active) + " active token(s), all within rotation policy");
}

// Removes a regular file; a missing path is success, anything else "not a regular file".
Result<void, IoError> remove_regular_file(const std::string& path) {
  struct stat st {};
  if (auto status = real_file_ops().lstat(path, st); !status) {
    if (status.error().code == ENOENT) return {};
    return unexpected(IoError::from(status.error()));
  }
  if (!S_ISREG(st.st_mode)) return unexpected(IoError::with_message("not a regular file"));
  if (auto removed = real_file_ops().unlink(path); !removed) {
    return unexpected(IoError::from(removed.error()));
  }
  return {};
}

}  // namespace

CheckResult doctor_check_mcp_tokens(CheckArgs vault_dir, const DoctorContext& ctx) {
  std::string registry_path = join_path(vault_dir, "mcp-tokens.json");
  auto registry = store::load_token_registry(registry_path);
  if (!registry) return tokens_warn(store_error_text(registry.error()));
  if (!usable(*registry).empty()) return rate_tokens(*registry, ctx.now());

  auto env_token = ctx.env().get("QUILLBOX_MCP_TOKEN");
  bool env_set = env_token && !env_token->empty();
  std::string legacy_path = join_path(vault_dir, "mcp-token");
  auto legacy = read_whole_file(legacy_path);
  // The file's bytes are wiped as soon as the token is taken from them.
  SecretString file_bytes(legacy ? std::string_view(*legacy) : std::string_view());
  if (legacy) secure_wipe(legacy->data(), legacy->size());
  std::string_view file_text = file_bytes.view();
  if (!legacy && legacy.error().os_code != ENOENT) {
    if (env_set) return no_tokens();
    return tokens_warn("load legacy token: " + legacy.error().text());
  }
  bool has_legacy = legacy && is_valid_utf8(file_text) &&
                    file_text.find_first_not_of(" \t\n\r\f\v") != std::string_view::npos;
  if (has_legacy) {
    std::size_t b = file_text.find_first_not_of(" \t\n\r\f\v");
    std::size_t e = file_text.find_last_not_of(" \t\n\r\f\v");
    SecretString token(file_text.substr(b, e - b + 1));
    if (env_set && !ctx.quiet) {
      write_stderr("Warning: QUILLBOX_MCP_TOKEN is set but file token exists at " + legacy_path +
                   "; using file token\n");
    }
    auto migrated = store::migrate_legacy_token(vault_dir, token.view(), ctx.now());
    if (!migrated) return tokens_warn("load legacy token: " + store_error_text(migrated.error()));
    if (*migrated) {
      const std::string& id = **migrated;
      write_stderr(
          "WARNING: legacy MCP token migrated to scoped registry with wildcard (*) tool "
          "access (id=" +
          id +
          ").\n         To restrict scope, run: quillbox agent token new <agent> "
          "--label <label> --tools <list>\n         Then revoke the legacy token: "
          "quillbox agent token revoke legacy " +
          id + "\n");
      if (auto removed = remove_regular_file(legacy_path); !removed && !ctx.quiet) {
        write_stderr("failed to remove legacy token file " + legacy_path +
                     " after migration: " + removed.error().text() + "\n");
      }
    }
  } else {
    if (env_set) return no_tokens();
    if (auto inspected = store::inspect_token_registry(vault_dir); !inspected) {
      return tokens_warn(store_error_text(inspected.error()));
    }
  }
  auto reread = store::load_token_registry(registry_path);
  if (!reread) return tokens_warn(store_error_text(reread.error()));
  if (usable(*reread).empty()) return no_tokens();
  return rate_tokens(*reread, ctx.now());
}

CheckResult doctor_check_mcp_server_reachable(CheckArgs vault_dir, const DoctorContext&) {
  constexpr std::string_view id = "mcp.server.reachable", name = "MCP server reachable";
  auto text = core::read_config_text(join_path(vault_dir, "config.yaml"));
  Result<core::Config, core::ConfigError> config =
      text ? core::parse_config(*text)
           : Result<core::Config, core::ConfigError>(unexpected(text.error()));
  if (!config) {
    return new_check_result_with_note(id, name, CheckStatus::kWarn,
                                      "cannot load config: " + config.error().message());
  }
  std::int64_t port = 8080;
  if (config->mcp && config->mcp->port > 0) port = config->mcp->port;
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/health";

  mcp::UpstreamRequest request;
  request.method = "GET";
  request.url = url;
  request.host = "127.0.0.1";
  request.allow_private = true;
  request.timeout = std::chrono::seconds(3);
  request.response_limit = 0;
  auto response =
      port <= 65535
          ? mcp::send_upstream_request(request)
          : Result<mcp::UpstreamResponse, std::string>(unexpected(std::string("invalid port")));
  if (!response) {
    return with_hint(new_check_result_with_note(id, name, CheckStatus::kWarn,
                                                "MCP server not reachable at " + url),
                     "start the server with `quillbox mcp --port " + std::to_string(port) + "`");
  }
  if (response->status != 200) {
    return new_check_result_with_note(
        id, name, CheckStatus::kWarn,
        "MCP server returned HTTP " + std::to_string(response->status));
  }
  if (!path_exists(join_path(vault_dir, "mcp-token"))) {
    return with_hint(new_check_result_with_note(id, name, CheckStatus::kOk,
                                                "server reachable at " + url + ", no token file"),
                     "generate an MCP token with `quillbox agent token new <name>`");
  }
  return new_check_result_with_note(id, name, CheckStatus::kOk,
                                    "server reachable at " + url + ", token present");
}

CheckResult doctor_check_mcp_agents(CheckArgs vault_dir, const DoctorContext&) {
  constexpr std::string_view id = "mcp.agents", name = "MCP agents configured";
  auto config = load_vault_config(join_path(vault_dir, "config.yaml"));
  if (!config) {
    return new_check_result_with_note(id, name, CheckStatus::kWarn,
                                      "cannot load config: " + config.error());
  }
  std::string found;
  for (std::string_view agent : {"claude-code", "codex", "opencode", "hermes", "openclaw"}) {
    if (config->agents.contains(std::string(agent))) {
      if (!found.empty()) found += ", ";
      found += agent;
    }
  }
  if (!found.empty()) {
    return new_check_result_with_note(id, name, CheckStatus::kOk, found + " configured");
  }
  return with_hint(
      new_check_result(id, name, CheckStatus::kOk, "no AI agent MCP configs found", false),
      "run `quillbox agent install <agent> --config-only` to install MCP config");
}

CheckResult doctor_check_mcp_dynamic_engines(CheckArgs vault_dir, const DoctorContext&) {
  constexpr std::string_view id = "mcp.dynamic.engines", name = "Dynamic secret engines";
  auto config = load_vault_config(join_path(vault_dir, "config.yaml"));
  if (!config) {
    return new_check_result_with_note(id, name, CheckStatus::kWarn,
                                      "cannot load config: " + config.error());
  }
  for (const auto& [agent, profile] : config->agents) {
    if (!profile.dynamic_providers.empty()) {
      return with_hint(
          new_check_result(id, name, CheckStatus::kWarn,
                           "dynamic providers configured but engines not registered", false),
          "dynamic provider engines were never wired to the MCP server");
    }
  }
  return new_check_result(id, name, CheckStatus::kOk, "no dynamic providers configured", false);
}

CheckResult doctor_check_daemon_status(CheckArgs, const DoctorContext& ctx) {
  constexpr std::string_view id = "daemon.status", name = "Daemon status";
  auto home = ctx.env().get("HOME");
  if (!home || !is_valid_utf8(*home)) {
    return new_check_result(id, name, CheckStatus::kWarn, "cannot determine home directory", false);
  }
  std::string path = join_path(*home, ".config/systemd/user/quillbox-mcp.service");
  struct stat st {};
  if (auto status = real_file_ops().stat(path, st); !status) {
    if (status.error().code == ENOENT) {
      return new_check_result(id, name, CheckStatus::kOk, "daemon not installed", false);
    }
    return new_check_result_with_note(
        id, name, CheckStatus::kWarn,
        "cannot stat daemon file: " +
            format_path_error("stat", path, IoError::from(status.error())));
  }
  unsigned mode = st.st_mode & 0777;
  if (mode == 0600) {
    return new_check_result(id, name, CheckStatus::kOk, "daemon installed with correct permissions",
                            false);
  }
  char octal[16];
  std::snprintf(octal, sizeof octal, "%o", mode);
  return with_hint(
      new_check_result_with_note(id, name, CheckStatus::kWarn,
                                 "daemon file has mode " + std::string(octal) + " (expected 0600)"),
      "run chmod 0600 " + path);
}

}  // namespace quillbox::cli::doctor
