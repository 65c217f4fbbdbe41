#include "cli/commands/agent/http_transport.hpp"

#include <array>
#include <chrono>

#include "base/go_quote.hpp"
#include "base/hex.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "cli/commands/agent/agent_files.hpp"
#include "cli/commands/agent/agent_tokens.hpp"
#include "cli/commands/agent/install_summary.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/value_gate.hpp"
#include "cli/server/approval_client.hpp"
#include "cli/server/runtime_files.hpp"
#include "core/config_read.hpp"
#include "crypto/random.hpp"
#include "mcp/http/upstream.hpp"
#include "mcp/tools/catalog.hpp"
#include "store/registries/agent_tokens.hpp"

namespace quillbox::cli::agent {
namespace {

constexpr std::string_view kDryRunToken = "<dry-run-preview-token>";
constexpr std::int64_t kBearerTtlSeconds = 2592000;

// QUILLBOX_MCP_TOKEN is used or warned about once per run.
thread_local bool g_env_token_consulted = false;

struct ServerSettings {
  std::string host = "127.0.0.1";
  std::int64_t port = 8080;
  std::string token_file;
  bool tls = true;  // the server refuses plain HTTP unless insecure binding is allowed
};

ServerSettings read_settings(std::string_view vault_dir) {
  ServerSettings settings;
  settings.token_file = join_path(vault_dir, "mcp-token");
  auto config = core::load_config(join_path(vault_dir, "config.yaml"));
  if (!config || !config->mcp) return settings;
  const core::MCPConfig& mcp = *config->mcp;
  if (!trim_unicode_space(mcp.bind).empty()) settings.host = mcp.bind;
  settings.port = mcp.port < 1 ? 8080 : mcp.port;
  std::string_view file = trim_unicode_space(mcp.http_token_file);
  if (!file.empty() && file != "auto") settings.token_file = mcp.http_token_file;
  bool has_pair = !trim_unicode_space(mcp.tls_cert_file).empty() &&
                  !trim_unicode_space(mcp.tls_key_file).empty();
  settings.tls = has_pair || !mcp.allow_insecure_bind;
  return settings;
}

Result<void, std::string> check_health(const ServerSettings& settings, std::uint16_t port,
                                       const std::string& certificate) {
  mcp::UpstreamRequest request;
  request.method = "GET";
  request.host = settings.host;
  std::string host =
      settings.host.find(':') != std::string::npos ? "[" + settings.host + "]" : settings.host;
  request.url = std::string(certificate.empty() ? "http" : "https") + "://" + host + ":" +
                std::to_string(port) + "/health";
  request.allow_private = true;
  request.timeout = std::chrono::seconds(5);
  request.response_limit = 65536;
  if (!certificate.empty()) {
    auto pem = read_whole_file(certificate);
    if (!pem)
      return unexpected("read server certificate " + certificate + ": " + pem.error().text());
    request.ca_certificates.push_back({mcp::CaCertificate::Encoding::kPem, std::move(*pem)});
  }
  auto answer = mcp::send_upstream_request(request);
  if (!answer) return unexpected("dial MCP health endpoint: " + answer.error());
  if (answer->status != 200) {
    return unexpected("unexpected health status " + std::to_string(answer->status));
  }
  return {};
}

Result<void, std::string> ensure_shared_token(const ServerSettings& settings, bool quiet,
                                              const Environment& env) {
  auto existing = read_whole_file(settings.token_file);
  auto env_token = env.get("QUILLBOX_MCP_TOKEN");
  bool env_usable =
      !g_env_token_consulted && env_token && !env_token->empty() && is_valid_utf8(*env_token);
  if (existing && !trim_unicode_space(*existing).empty()) {
    if (env_usable) {
      g_env_token_consulted = true;
      if (!quiet) {
        std::string line = "Warning: QUILLBOX_MCP_TOKEN is set but file token exists at " +
                           settings.token_file + "; using file token\n";
        write_stderr(line);
      }
    }
    return {};
  }
  if (env_usable) {
    g_env_token_consulted = true;
    return {};
  }
  std::array<std::uint8_t, 32> random{};
  if (auto filled = crypto::system_random().fill(random); !filled) {
    return unexpected("load token: generate token: " +
                      std::string(crypto::primitive_error_text(filled.error())));
  }
  std::string text = hex_encode(random) + "\n";
  auto written = write_agent_file_atomic(settings.token_file, text);
  std::fill(text.begin(), text.end(), '\0');
  if (!written) return unexpected("load token: write token file: " + written.error());
  return {};
}

std::string registry_failure(const store::StoreError& error, std::string_view other) {
  switch (error.kind) {
    case store::StoreErrorKind::kRequiredFileMissing:
    case store::StoreErrorKind::kReadFailed:
      return "load token registry: " + error.display();
    case store::StoreErrorKind::kWriteFailed:
      return "save token registry: " + error.display();
    default:
      return std::string(other) + error.display();
  }
}

}  // namespace

AgentConfigValue http_server_entry(std::string_view tool, std::string_view url,
                                   std::string_view bearer, std::string_view agent) {
  // No MCP-Protocol-Version: a client sends the version it negotiated, and a fixed one beside it
  // makes the header a list the server refuses.
  ConfigTable headers{
      {"Accept", AgentConfigValue::string("application/json, text/event-stream")},
      {"Authorization", AgentConfigValue::string("Bearer " + std::string(bearer))},
      {"X-Orvanel-Agent", AgentConfigValue::string(std::string(agent))},
  };
  ConfigTable entry{{"url", AgentConfigValue::string(std::string(url))},
                    {"headers", AgentConfigValue::table(std::move(headers))}};
  if (tool == "opencode") {
    // opencode refuses its whole file over an entry without its own "type".
    entry["type"] = AgentConfigValue::string("remote");
    entry["enabled"] = AgentConfigValue::boolean(true);
    return AgentConfigValue::table(std::move(entry));
  }
  entry["timeout"] = AgentConfigValue::integer(120);
  entry["connect_timeout"] = AgentConfigValue::integer(30);
  // claude-code takes an entry without a type for a program to start.
  if (tool == "claude-code") entry["type"] = AgentConfigValue::string("http");
  return AgentConfigValue::table(std::move(entry));
}

Result<HttpServerEntry, CommandError> install_http_transport(std::string_view vault_dir,
                                                             std::string_view tool,
                                                             std::string_view agent, bool dry_run,
                                                             bool quiet, const Environment& env) {
  ServerSettings settings = read_settings(vault_dir);
  std::int64_t port = settings.port;
  auto running = read_runtime_port(vault_dir);
  if (running && *running) {
    port = (*running)->port;
    std::optional<RuntimeTls> tls = read_runtime_tls(vault_dir);
    std::string certificate = tls ? tls->certificate : std::string();
    settings.tls = !certificate.empty();
    if (auto healthy = check_health(settings, (*running)->port, certificate); !healthy) {
      std::string path = join_path(vault_dir, kRuntimePortFile);
      return unexpected(CommandError("stale runtime port " + std::to_string(port) + " from " +
                                     path + ": " + healthy.error() + "; remove " +
                                     quote_go_string(path)));
    }
  }
  if (auto token = ensure_shared_token(settings, quiet, env); !token) {
    return unexpected(CommandError(token.error()));
  }

  std::string host =
      settings.host.find(':') != std::string::npos ? "[" + settings.host + "]" : settings.host;
  std::string url = std::string(settings.tls ? "https" : "http") + "://" + host + ":" +
                    std::to_string(port) + "/mcp";
  if (settings.tls && !quiet) {
    // A server's own certificate is trusted by no tool until the user says so.
    if (auto certificate = read_server_tls_metadata(vault_dir); certificate) {
      write_stderr("Note: " + url + " serves the TLS certificate " + *certificate +
                   "; the agent tool must trust it (tools on Node.js: NODE_EXTRA_CA_CERTS=" +
                   *certificate + ")\n");
    }
  }
  if (dry_run) {
    return HttpServerEntry{http_server_entry(tool, url, kDryRunToken, agent),
                           std::string(kNotGeneratedDryRun)};
  }

  auto hash = mcp::tool_registry_hash();
  if (!hash) return unexpected(CommandError("compute tool registry hash: " + hash.error()));
  std::string label = "mcp-install-" + std::string(agent);
  std::string dir(vault_dir);
  if (auto opened = store::open_token_registry_dir(dir); !opened) {
    return unexpected(CommandError(opened.error().display()));
  }
  TokenMint mint{dir,
                 std::string(agent),
                 {"*"},
                 kBearerTtlSeconds,
                 label,
                 *hash,
                 "mint the HTTP bearer token for this agent's MCP config"};
  auto approved = approve_token_mint(mint);
  if (!approved) return unexpected(std::move(approved).error());
  store::TokenRequest request;
  request.allowed_tools = {"*"};
  request.ttl = store::TokenDuration{kBearerTtlSeconds, 0};
  request.label = label;
  request.agent_name = std::string(agent);
  request.tool_registry_hash = *hash;
  auto issued = store::issue_agent_token(dir, request, system_clock().now());
  if (!issued) {
    return unexpected(CommandError(registry_failure(issued.error(), "create scoped token: ")));
  }
  if (auto checked = check_value_gate(dir, approved->gate.audit(), approved->approval); !checked) {
    return unexpected(std::move(checked).error());
  }
  return HttpServerEntry{http_server_entry(tool, url, issued->secret.view(), agent),
                         issued->record.id};
}

}  // namespace quillbox::cli::agent
