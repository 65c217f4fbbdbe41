// The agent server process: the body that `mcp` (and the hidden `serve`) runs once the vault is
// open. Over stdio one agent talks JSON-RPC on standard input and output; over HTTP the built-in
// server listens (with TLS unless the configuration allows a confirmed cleartext loopback bind),
// resolves agents per request, serves the OAuth, approval and enrolment routes and publishes the
// runtime files for the command-line clients.
//
//   McpServeInputs in{...};
//   ServeServices services;  // the runtime builder, descriptors, stderr
//   auto served = run_mcp_serve(in, services);
//
// Signals end the server through the listeners of cli/frame/signal_listeners: new work stops,
// pending clipboard clears run, connections drain, the runtime files go, exit status 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "core/config.hpp"
#include "core/keyring.hpp"
#include "crypto/age/identities.hpp"
#include "mcp/guards/approval.hpp"
#include "mcp/http/shutdown_state.hpp"
#include "mcp/runtime/call.hpp"
#include "mcp/server/session.hpp"
#include "platform/clipboard.hpp"
#include "sync/vault_opening.hpp"

namespace quillbox::cli {

// Where the runtime's unlock sessions live, as the server reports it.
struct SessionStoreDescription {
  std::string backend = "memory";
  std::string notice = "OS keyring unavailable. Sessions are stored in process memory only.";
  bool persistent = false;
};

// What building one agent's tool runtime is given.
struct AgentRuntimeRequest {
  std::string vault_dir;
  std::string agent_name;
  const core::AgentProfile* profile = nullptr;
  const core::Config* config = nullptr;
  std::string transport;    // "stdio" or "http"
  std::string auth_method;  // "touchid" or "passphrase"
  // The vault's identities; null for a read-only server on a locked vault.
  const crypto::IdentityList* identities = nullptr;
  std::shared_ptr<core::KeyringBackend> keyring;
  std::shared_ptr<platform::Clipboard> clipboard;
  SessionStoreDescription sessions;
  std::shared_ptr<mcp::ApprovalQueue> approval_queue;  // HTTP only
  // The vault the server opened (its configuration text and store serve every runtime); null
  // when the server has none, and the runtime opens the store itself.
  const sync::OpenedVault* opened = nullptr;
};

// Builds an agent's runtime; an error text refuses the agent.
using AgentRuntimeBuilder = std::function<Result<std::shared_ptr<mcp::McpRuntime>, std::string>(
    const AgentRuntimeRequest&)>;

// The session settings of an agent: its tool availability facts, the runtime shared.
mcp::SessionConfig agent_session_config(const core::AgentProfile* profile,
                                        std::string_view transport,
                                        std::shared_ptr<mcp::McpRuntime> runtime);

struct McpServeInputs {
  std::string vault_dir;
  std::optional<std::string> agent;
  // The unlocked vault (owned by the caller); null for a read-only server on a locked vault.
  const crypto::IdentityList* identities = nullptr;
  // The vault as the command opened it (owned by the caller): its configuration is not read
  // again. Null: "config.yaml" is read here.
  const sync::OpenedVault* opened = nullptr;
  std::shared_ptr<core::KeyringBackend> keyring;
  bool stdio = false;
  std::string bind = "127.0.0.1";
  std::uint16_t port = 8080;
  std::string tls_cert;
  std::string tls_key;
  std::string tls_ca;
  SessionStoreDescription sessions;
};

// What tests replace.
struct ServeServices {
  AgentRuntimeBuilder build_runtime;
  int stdin_fd = 0;
  int stdout_fd = 1;
  std::function<void(std::string_view)> write_stderr;  // unset: the process's standard error
  // Signal listeners, the stdio signal router and the parking after the loop; off in tests.
  bool process_signals = true;
  // The HTTP server's shutdown state; made here when unset.
  mcp::HttpShutdownHandle shutdown;
  // The stop flag of the stdio loop; the process-wide shutdown flag when unset.
  const std::atomic<bool>* stdio_shutdown = nullptr;
  std::shared_ptr<platform::Clipboard> clipboard;  // the system's when unset
};

Result<void, std::string> run_mcp_serve(const McpServeInputs& in, ServeServices services);

// The read-only stdio server of a locked vault: no runtime, every tool call answered as on a
// locked vault.
Result<void, std::string> run_locked_stdio_server(const std::string& vault_dir,
                                                  ServeServices services);

// The HTTP bind address: "localhost" is 127.0.0.1; otherwise an IP literal, not a wildcard,
// loopback unless TLS. Errors: "MCP HTTP bind address must be an IP", "MCP HTTP wildcard binds
// are unavailable; choose a concrete IP", "MCP HTTP listener requires TLS when binding off
// loopback".
Result<std::string, std::string> parse_serve_bind_address(std::string_view bind, bool tls);

// The TLS inputs after the flags and the configuration: which refusal applies, if any (each
// prefixed "http server: ").
struct ServeTlsChoice {
  std::string certificate;
  std::string key;
  std::string client_ca;
  bool mtls = false;
  bool insecure = false;  // allow_insecure_bind
};
Result<void, std::string> check_serve_tls_combination(const ServeTlsChoice& choice);

// The cleartext confirmation: at most 256 bytes up to a line feed from in_fd; "y" or "yes" in
// any case with white space around confirms.
Result<void, std::string> confirm_insecure_bind(int in_fd,
                                                const std::function<void(std::string_view)>& err);

// Whether the secure-input pair is offered: only over stdio, unless QUILLBOX_SECUREUI is "none",
// and only when "/dev/tty" opens.
bool secure_input_available(std::string_view transport);

// "oauth" when the configuration has an agent of exactly that name, else "defaultAgent".
std::string select_oauth_or_default_agent(const core::Config& config);

// Whether the terminal's secure-input prompt can be shown: QUILLBOX_SECUREUI "none" never,
// "tty" only with a terminal, "gui" only with zenity or kdialog on PATH, otherwise either.
bool secure_ui_available();

}  // namespace quillbox::cli
