#include "cli/server/mcp_serve.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include "base/files.hpp"
#include "base/thread_name.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/signal_listeners.hpp"
#include "cli/server/runtime_files.hpp"
#include "cli/server/server_secrets.hpp"
#include "cli/server/server_tls.hpp"
#include "core/config_read.hpp"
#include "core/gate/approval_key.hpp"
#include "core/session_cache.hpp"
#include "mcp/guards/guard_routes.hpp"
#include "mcp/guards/oauth.hpp"
#include "mcp/http/server.hpp"
#include "mcp/http/socket.hpp"
#include "mcp/server/stdio.hpp"
#include "mcp/tools/tool_table.hpp"
#include "platform/signal_router.hpp"
#include "platform/signal_router_state.hpp"
#include "platform/signals.hpp"
#include "store/registries/token_registry.hpp"
#include "sync/devices/device_sessions.hpp"

namespace quillbox::cli {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kServerVersion = "0.28.0";
constexpr auto kClipboardLimit = 2000ms;

// --- The loop-ended notice of the stdio transport ---

struct LoopEnded {
  std::mutex mutex;
  std::condition_variable cv;
  bool ended = false;
};
LoopEnded& loop_ended() {
  static LoopEnded* notice = new LoopEnded();
  return *notice;
}

void notify_stdio_loop_ended() {
  LoopEnded& notice = loop_ended();
  {
    std::lock_guard lock(notice.mutex);
    notice.ended = true;
  }
  notice.cv.notify_all();
}

// The command thread never returns while a shutdown runs: the shutdown path ends the process.
void park_while_shutting_down() {
  while (shutdown_requested()) std::this_thread::sleep_for(100ms);
}

[[noreturn]] void exit_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

// The stdio transport's orderly end for a signal.
[[noreturn]] void handle_mcp_shutdown_signal(const std::string& vault_dir, int signal) {
  request_shutdown();
  if (signal == SIGQUIT) {
    (void)write_stderr("Received SIGQUIT, shutting down gracefully...\n");
    clear_clipboard_before_exit(kClipboardLimit);
  }
  LoopEnded& notice = loop_ended();
  {
    std::unique_lock lock(notice.mutex);
    notice.cv.wait_for(lock, 2s, [&] { return notice.ended; });
  }
  remove_runtime_files(vault_dir);
  exit_process(0);
}

void spawn_mcp_shutdown_thread(const std::string& vault_dir, int signal) {
  request_shutdown();
  try {
    std::thread([vault_dir, signal] {
      name_current_thread("quillbox-mcp-shutdown");
      handle_mcp_shutdown_signal(vault_dir, signal);
    }).detach();
  } catch (const std::system_error&) {
    remove_runtime_files(vault_dir);
    exit_process(0);
  }
}

Result<void, std::string> start_thread(const char* name, std::function<void()> body) {
  try {
    std::thread([name, body = std::move(body)] {
      name_current_thread(name);
      body();
    }).detach();
  } catch (const std::system_error& e) {
    return unexpected("start process signal listener: " + std::string(e.what()));
  }
  return {};
}

// SIGQUIT for the stdio transport; SIGINT and SIGTERM reach the same handler through the signal
// router.
Result<void, std::string> start_stdio_signal_listener(const std::string& vault_dir) {
  (void)platform::install_process_shutdown_handler(
      [vault_dir](int signal) { spawn_mcp_shutdown_thread(vault_dir, signal); });
  auto channel = platform::SignalChannel::open({SIGQUIT});
  if (!channel) return unexpected("register process signal listener: " + channel.error());
  return start_thread("quillbox-signal-listener", [vault_dir, channel = std::move(*channel)] {
    stdio_quit_signal_thread(
        channel, [vault_dir](int signal) { spawn_mcp_shutdown_thread(vault_dir, signal); });
  });
}

Result<void, std::string> start_http_signal_listeners(
    mcp::HttpShutdownHandle shutdown, std::chrono::milliseconds grace,
    const std::shared_ptr<RuntimeFileGuard>& guard) {
  bool sighup_ignored = platform::signal_ignored_at_start(SIGHUP);
  auto terminating = platform::SignalChannel::open({SIGINT, SIGTERM, SIGQUIT});
  if (!terminating) return unexpected("register process signal listener: " + terminating.error());
  auto hangup = platform::SignalChannel::open({SIGHUP});
  if (!hangup) return unexpected("register process signal listener: " + hangup.error());
  ServeSignalListener listener;
  listener.clear_deadline = kClipboardLimit;
  listener.grace_period = grace;
  listener.sighup_ignored_at_start = sighup_ignored;
  listener.drain_connections = [shutdown](std::chrono::milliseconds wait) {
    (void)mcp::drain_http_connections(*shutdown, wait);
  };
  listener.stop = remove_runtime_files_on_signal(guard);
  ServeSignalListener hangups = listener;
  listener.channel = std::move(*terminating);
  hangups.channel = std::move(*hangup);
  TRY(start_thread("quillbox-signal-listener",
                   [listener = std::move(listener)] { serve_signal_thread(listener); }));
  return start_thread("quillbox-signal-listener",
                      [hangups = std::move(hangups)] { serve_hangup_thread(hangups); });
}

std::string auth_method_label(const core::Config& config) {
  return config.auth_method == core::AuthMethod::kTouchId ? "touchid" : "passphrase";
}

bool tty_openable() {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool lists_tool(const std::vector<std::string>& allowed, std::string_view tool) {
  if (allowed.empty()) return true;
  for (const std::string& name : allowed) {
    if (name == tool) return true;
  }
  return false;
}

// Whether the allowed tools name the tool that needs that environment (every tool when no list).
bool lists_environment_tool(const std::vector<std::string>& allowed, mcp::ToolEnvironment need) {
  for (const mcp::ToolRow& row : mcp::tool_rows()) {
    if (row.environment == need && lists_tool(allowed, row.name)) return true;
  }
  return false;
}

mcp::ToolAvailabilityContext tool_gate(const core::AgentProfile& profile, bool secure_input) {
  mcp::ToolAvailabilityContext gate;
  gate.allowed_tools = profile.allowed_tools;
  gate.tier = profile.tier;
  gate.api_requests_available =
      profile.can_run_commands &&
      lists_environment_tool(profile.allowed_tools, mcp::ToolEnvironment::kApiRequests);
  gate.secure_input_available =
      secure_input &&
      lists_environment_tool(profile.allowed_tools, mcp::ToolEnvironment::kSecureInput);
  gate.request_credential_available =
      secure_input &&
      lists_environment_tool(profile.allowed_tools, mcp::ToolEnvironment::kRequestCredential);
  gate.totp_available =
      profile.can_use_clipboard || profile.can_read_values || profile.can_use_autotype;
  gate.value_access = profile.expose_value_tools ? mcp::ValueAccess::kYes : mcp::ValueAccess::kNo;
  return gate;
}

mcp::ToolAvailabilityContext locked_tool_gate(bool secure_ui) {
  mcp::ToolAvailabilityContext gate;
  gate.secure_input_available = secure_ui;
  gate.request_credential_available = secure_ui;
  gate.totp_available = true;
  return gate;
}

Result<void, std::string> run_stdio_loop(mcp::McpSession& session, const ServeServices& services) {
  const std::atomic<bool>& stop =
      services.stdio_shutdown != nullptr ? *services.stdio_shutdown : shutdown_flag_ref();
  auto served = mcp::serve_mcp_stdio(services.stdin_fd, services.stdout_fd, session, stop);
  if (services.process_signals) {
    notify_stdio_loop_ended();
    park_while_shutting_down();
  }
  if (!served) return unexpected("MCP stdio: " + served.error());
  return {};
}

std::function<void(std::string_view)> stderr_writer(const ServeServices& services) {
  if (services.write_stderr) return services.write_stderr;
  return [](std::string_view text) { (void)write_stderr(text); };
}

// The HTTP server's agents: each built on its first request from the configuration's profile.
class AgentHandlerFactory final : public mcp::HttpAgentHandlerFactory {
 public:
  AgentHandlerFactory(AgentRuntimeRequest base, const core::Config& config,
                      AgentRuntimeBuilder build)
      : base_(std::move(base)), config_(config), build_(std::move(build)) {}

  Result<std::shared_ptr<const mcp::SessionConfig>, std::string> build_agent_handler(
      std::string_view agent) override {
    const core::AgentProfile* profile = core::find_agent_config(config_, agent);
    if (profile == nullptr) return unexpected("agent " + std::string(agent) + " not found");
    AgentRuntimeRequest request = base_;
    request.agent_name = std::string(agent);
    request.profile = profile;
    std::shared_ptr<mcp::McpRuntime> runtime;
    if (build_) runtime = TRY(build_(request));
    return std::make_shared<const mcp::SessionConfig>(
        agent_session_config(profile, "http", std::move(runtime)));
  }

 private:
  AgentRuntimeRequest base_;
  const core::Config& config_;
  AgentRuntimeBuilder build_;
};

// The OAuth consent prompt of the terminal the server runs on: one at a time.
bool prompt_oauth_consent_on_terminal(std::string_view client, std::string_view agent,
                                      std::string_view redirect) {
  if (::isatty(0) != 1) return true;
  static std::mutex* consent_lock = new std::mutex();
  std::lock_guard lock(*consent_lock);
  (void)write_stderr("OAuth client " + std::string(client) +
                     " requests full tool access for agent " + std::string(agent) + " at " +
                     std::string(redirect) +
                     ". Approval needs the Orvanel Vault approval prompt; press enter to open the "
                     "consent page, or answer n to deny. ");
  pollfd p{0, POLLIN, 0};
  int ready = ::poll(&p, 1, 60000);
  if (ready == 0) {
    (void)::tcflush(0, TCIFLUSH);
    return false;
  }
  if (ready < 0) return false;
  std::string line;
  char c = 0;
  for (;;) {
    ssize_t n = ::read(0, &c, 1);
    if (n < 0) return false;
    if (n == 0) {
      if (line.empty()) return false;
      break;
    }
    if (c == '\n') break;
    line.push_back(c);
    if (line.size() > 4096) return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!is_valid_utf8(line)) return false;
  return line != "n";
}

std::string trim(std::string_view text) { return std::string(trim_unicode_space(text)); }

}  // namespace

mcp::SessionConfig agent_session_config(const core::AgentProfile* profile,
                                        std::string_view transport,
                                        std::shared_ptr<mcp::McpRuntime> runtime) {
  mcp::SessionConfig config;
  config.server_name = "orvanel";
  config.server_version = "1.0.0";
  bool secure = secure_input_available(transport);
  config.tool_settings =
      profile != nullptr ? tool_gate(*profile, secure) : locked_tool_gate(secure);
  config.runtime = std::move(runtime);
  return config;
}

bool secure_input_available(std::string_view transport) {
  if (transport != "stdio") return false;
  const char* value = std::getenv("QUILLBOX_SECUREUI");
  if (value != nullptr && std::string_view(value) == "none") return false;
  return tty_openable();
}

std::string select_oauth_or_default_agent(const core::Config& config) {
  if (config.agents.count("oauth") != 0) return "oauth";
  return config.default_agent;
}

bool secure_ui_available() {
  const char* value = std::getenv("QUILLBOX_SECUREUI");
  std::string_view kind = value != nullptr ? value : "";
  if (kind == "none") return false;
  if (kind != "gui" && tty_openable()) return true;
  if (kind == "tty") return false;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest = path;
  while (true) {
    std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    for (const char* program : {"zenity", "kdialog"}) {
      struct stat st {};
      std::string candidate = dir + "/" + program;
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) {
        return true;
      }
    }
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

Result<std::string, std::string> parse_serve_bind_address(std::string_view bind, bool tls) {
  if (bind == "localhost") return std::string("127.0.0.1");
  auto ip = mcp::IpAddress::parse(bind);
  if (!ip) return unexpected(std::string("MCP HTTP bind address must be an IP"));
  if (mcp::is_unspecified_ip(*ip)) {
    return unexpected(std::string("MCP HTTP wildcard binds are unavailable; choose a concrete IP"));
  }
  if (!tls && !mcp::is_loopback_ip(*ip)) {
    return unexpected(std::string("MCP HTTP listener requires TLS when binding off loopback"));
  }
  return ip->text();
}

Result<void, std::string> check_serve_tls_combination(const ServeTlsChoice& choice) {
  bool has_cert = !trim(choice.certificate).empty();
  bool has_key = !trim(choice.key).empty();
  bool complete = has_cert && has_key;
  auto refuse = [](std::string_view text) {
    return unexpected("http server: " + std::string(text));
  };
  if (choice.mtls && choice.insecure) {
    return refuse(
        "refusing MCP.allow_insecure_bind=true with MCP.mtls_enabled=true: mTLS requires TLS");
  }
  if (choice.mtls && !complete) {
    return refuse("refusing MCP.mtls_enabled=true without a server TLS certificate and key");
  }
  if (choice.mtls && trim(choice.client_ca).empty()) {
    return refuse(
        "refusing MCP.mtls_enabled=true without MCP.tls_client_ca_file; client verification "
        "must remain enabled");
  }
  if (has_cert != has_key) return refuse("MCP HTTP requires both TLS certificate and key");
  if (!complete && !choice.insecure) {
    return refuse("MCP HTTP requires TLS certificate and key unless MCP.allow_insecure_bind=true");
  }
  return {};
}

Result<void, std::string> confirm_insecure_bind(int in_fd,
                                                const std::function<void(std::string_view)>& err) {
  err("MCP.allow_insecure_bind is enabled. Bearer tokens will travel in cleartext and are "
      "vulnerable to loopback sniffing by local processes.\n");
  err("Bind MCP server without TLS? Bearer tokens will travel in cleartext and are vulnerable to "
      "loopback sniffing by local processes. [y/N] ");
  constexpr std::size_t kLimit = 256;
  std::string answer;
  bool newline = false;
  while (answer.size() < kLimit) {
    char c = 0;
    ssize_t n = ::read(in_fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected("read insecure bind confirmation: " + IoError::from_errno(errno).text());
    }
    if (n == 0) break;
    answer.push_back(c);
    if (c == '\n') {
      newline = true;
      break;
    }
  }
  if (!is_valid_utf8(answer)) {
    return unexpected(
        std::string("read insecure bind confirmation: stream did not contain valid UTF-8"));
  }
  if (!newline) {
    if (answer.size() == kLimit) {
      return unexpected(std::string("read insecure bind confirmation: input exceeds 256 bytes"));
    }
    if (answer.empty()) return unexpected(std::string("read insecure bind confirmation: EOF"));
    return unexpected(std::string("read insecure bind confirmation: EOF"));
  }
  std::string word = trim(answer);
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (word == "y" || word == "yes") return {};
  return unexpected(std::string(
      "insecure bind not confirmed; set MCP.allow_insecure_bind=false to use TLS (auto-generated "
      "self-signed certificate)"));
}

Result<void, std::string> run_locked_stdio_server(const std::string& vault_dir,
                                                  ServeServices services) {
  if (services.process_signals) {
    std::shared_ptr<platform::Clipboard> clipboard =
        services.clipboard ? services.clipboard : platform::new_system_clipboard();
    if (auto router = platform::start_mcp_signal_router(clipboard); !router) {
      return unexpected("install MCP stdio signal router: " + router.error());
    }
    TRY(start_stdio_signal_listener(vault_dir));
  }
  mcp::SessionConfig config;
  config.server_name = "orvanel";
  config.server_version = "1.0.0";
  config.tool_settings = locked_tool_gate(secure_ui_available());
  mcp::McpSession session = mcp::new_agent_session(config);
  return run_stdio_loop(session, services);
}

namespace {

Result<void, std::string> serve_stdio(const McpServeInputs& in, const ServeServices& services,
                                      const core::Config& config, const AgentRuntimeRequest& base) {
  if (services.process_signals) {
    if (auto router = platform::start_mcp_signal_router(base.clipboard); !router) {
      return unexpected("install MCP stdio signal router: " + router.error());
    }
    TRY(start_stdio_signal_listener(in.vault_dir));
  }
  std::string agent = in.agent && !in.agent->empty() ? *in.agent : config.default_agent;
  const core::AgentProfile* profile = core::find_agent_config(config, agent);
  if (profile == nullptr) {
    return unexpected("failed to create MCP server: agent " + agent + " not found");
  }
  AgentRuntimeRequest request = base;
  request.agent_name = agent;
  request.profile = profile;
  request.transport = "stdio";
  std::shared_ptr<mcp::McpRuntime> runtime;
  if (services.build_runtime) {
    auto built = services.build_runtime(request);
    if (!built) return unexpected("failed to create MCP server: " + built.error());
    runtime = std::move(*built);
  }
  mcp::McpSession session =
      mcp::new_agent_session(agent_session_config(profile, "stdio", std::move(runtime)));
  return run_stdio_loop(session, services);
}

// Removes the runtime files this server wrote, when it stops for any reason.
struct RuntimeFilesRelease {
  std::shared_ptr<RuntimeFileGuard> guard;
  explicit RuntimeFilesRelease(std::shared_ptr<RuntimeFileGuard> held) : guard(std::move(held)) {}
  RuntimeFilesRelease(const RuntimeFilesRelease&) = delete;
  RuntimeFilesRelease& operator=(const RuntimeFilesRelease&) = delete;
  ~RuntimeFilesRelease() {
    std::lock_guard lock(guard->mutex);
    if (guard->release) guard->release();
  }
};

Result<void, std::string> serve_http(const McpServeInputs& in, ServeServices& services,
                                     const core::Config& config, AgentRuntimeRequest base) {
  auto err = stderr_writer(services);
  core::MCPConfig mcp_config = config.mcp.value_or(core::MCPConfig{});
  if (mcp_config.allow_insecure_bind) TRY(confirm_insecure_bind(services.stdin_fd, err));

  auto records = std::make_shared<RuntimeFileRecords>();
  records->port_path = join_vault_path(in.vault_dir, kRuntimePortFile);
  records->tls_path = join_vault_path(in.vault_dir, kRuntimeTlsFile);
  std::shared_ptr<RuntimeFileGuard> guard = new_runtime_file_guard(records);
  mcp::HttpShutdownHandle shutdown =
      services.shutdown ? services.shutdown : mcp::new_http_shutdown_state();
  if (services.process_signals) {
    std::chrono::milliseconds grace(mcp_config.shutdown_timeout.seconds * 1000 +
                                    mcp_config.shutdown_timeout.nanos / 1000000);
    if (grace.count() <= 0) grace = 5000ms;
    TRY(start_http_signal_listeners(shutdown, grace, guard));
  }

  // TLS inputs, the self-signed pair where needed, and the pairing fingerprint.
  ServeTlsChoice tls;
  tls.certificate = !in.tls_cert.empty() ? in.tls_cert : trim(mcp_config.tls_cert_file);
  tls.key = !in.tls_key.empty() ? in.tls_key : trim(mcp_config.tls_key_file);
  if (!in.tls_ca.empty()) {
    tls.client_ca = in.tls_ca;
    tls.mtls = true;
  } else {
    tls.client_ca = trim(mcp_config.tls_client_ca_file);
    tls.mtls = mcp_config.mtls_enabled;
  }
  tls.insecure = mcp_config.allow_insecure_bind;
  std::optional<std::string> fingerprint;
  auto fingerprint_failed = [&](std::string_view cause) {
    err("could not compute TLS certificate fingerprint; device pairing is disabled: " +
        std::string(cause) + "\n");
  };
  if (!tls.insecure && (tls.certificate.empty() || tls.key.empty())) {
    TlsFilePaths paths = TRY(ensure_mcp_tls_certificate(in.vault_dir, err));
    if (!is_valid_utf8(paths.certificate)) {
      return unexpected(std::string("MCP TLS certificate path is not UTF-8"));
    }
    if (!is_valid_utf8(paths.key)) return unexpected(std::string("MCP TLS key path is not UTF-8"));
    tls.certificate = paths.certificate;
    tls.key = paths.key;
    auto computed = certificate_fingerprint(paths.certificate);
    if (computed) {
      fingerprint = std::move(*computed);
    } else {
      fingerprint_failed(computed.error());
    }
  } else if (auto paths = ensure_mcp_tls_certificate(in.vault_dir, err); !paths) {
    fingerprint_failed(paths.error());
  } else if (auto computed = certificate_fingerprint(paths->certificate); !computed) {
    fingerprint_failed(computed.error());
  } else {
    fingerprint = std::move(*computed);
  }
  TRY(check_serve_tls_combination(tls));

  std::optional<mcp::TlsServerConfig> tls_config;
  bool uses_tls = !tls.certificate.empty() && !tls.key.empty();
  if (tls.mtls) {
    tls_config = TRY(build_mtls_server_config(tls.certificate, tls.key, tls.client_ca));
  } else if (uses_tls) {
    auto built = build_mcp_tls_server_config(tls.certificate, tls.key, std::nullopt);
    if (!built) return unexpected("MCP HTTP TLS: " + built.error());
    tls_config = std::move(*built);
  }

  std::string address = TRY(parse_serve_bind_address(in.bind, uses_tls));
  SecretBytes ownership = TRY(load_approval_ownership_secret(in.vault_dir));

  mcp::SocketAddress main_address{*mcp::IpAddress::parse(address), in.port};
  auto listener = mcp::bind_tcp_listener(main_address);
  if (!listener) {
    return unexpected("bind MCP HTTP loopback " + address + ":" + std::to_string(in.port) + ": " +
                      listener.error().text());
  }
  std::optional<UniqueFd> companion;
  if (main_address.ip.v6 || !mcp::is_loopback_ip(main_address.ip)) {
    auto local = mcp::local_address(listener->get());
    if (!local) return unexpected("inspect MCP HTTP listener: " + local.error().text());
    mcp::SocketAddress loopback{*mcp::IpAddress::parse("127.0.0.1"), local->port};
    if (auto bound = mcp::bind_tcp_listener(loopback)) {
      companion = std::move(*bound);
    } else {
      err("Warning: could not also listen on 127.0.0.1:" + std::to_string(local->port) + " (" +
          bound.error().text() + "); 'quillbox device approval-pair' cannot mint pairing codes\n");
    }
  }
  auto cwd = real_file_ops().getcwd();
  if (!cwd)
    return unexpected("inspect server working directory: " + IoError::from(cwd.error()).text());
  TlsFilePaths approval_client = TRY(read_approval_client_tls_config(in.vault_dir, tls.mtls));

  if (auto store = ensure_device_session_store(in.vault_dir); !store) {
    return unexpected("MCP HTTP: " + store.error());
  }
  auto sessions = sync::load_device_sessions(std::string_view(in.vault_dir));
  if (!sessions) {
    return unexpected("MCP HTTP: load device session store: " +
                      sync::fmt_device_session_error(sessions.error()));
  }
  if (!uses_tls) {
    bool loopback = mcp::is_loopback_ip(main_address.ip);
    err("MCP server is binding \"" + in.bind +
        "\" without TLS; bearer tokens travel in cleartext (MCP.allow_insecure_bind=true)." +
        (loopback ? " Even on loopback, a local attacker or compromised process on the same "
                    "machine can sniff traffic."
                  : "") +
        "\n");
  }

  auto queue = std::make_shared<mcp::ApprovalQueue>();
  base.approval_queue = queue;
  base.transport = "http";
  std::string oauth_agent = select_oauth_or_default_agent(config);

  TokenSystemInputs token_inputs;
  token_inputs.vault_dir = in.vault_dir;
  token_inputs.legacy_token_setting = mcp_config.http_token_file;
  token_inputs.warn = err;
  std::optional<SecretString> legacy = TRY(load_token_system(token_inputs));

  mcp::HttpServerOptions options;
  options.read_header_timeout = mcp_config.read_header_timeout;
  options.read_timeout = mcp_config.read_timeout;
  options.write_timeout = mcp_config.write_timeout;
  core::OAuthConfig oauth_config = mcp_config.oauth.value_or(core::OAuthConfig{});
  options.access_token_ttl = oauth_config.access_token_ttl;
  options.refresh_token_ttl = oauth_config.refresh_token_ttl;
  options.rate_limit = mcp_config.rate_limit;
  options.trusted_proxy_ips = mcp_config.trusted_proxy_ips;

  std::string canonical = in.vault_dir;
  if (auto resolved = real_file_ops().realpath(in.vault_dir)) canonical = std::move(*resolved);
  if (!in.keyring)
    return unexpected(std::string("MCP HTTP: prepare the OAuth approval key: keyring unavailable"));
  auto approval_key = core::load_or_create_approval_key(
      *in.keyring, core::session_item_name(canonical, core::kGateKeyItem));
  if (!approval_key) {
    return unexpected("MCP HTTP: prepare the OAuth approval key: " +
                      approval_key.error().message());
  }

  mcp::OAuthSettings oauth_settings;
  oauth_settings.vault_dir = in.vault_dir;
  oauth_settings.agent_name = oauth_agent;
  oauth_settings.approval_key = std::make_shared<const SecretBytes>(std::move(*approval_key));
  oauth_settings.consent = [oauth_agent](std::string_view client, std::string_view redirect) {
    return prompt_oauth_consent_on_terminal(client, oauth_agent, redirect);
  };
  auto oauth = mcp::new_oauth_settings(std::move(oauth_settings), options.access_token_ttl,
                                       options.refresh_token_ttl);
  if (!oauth) return unexpected("MCP HTTP: " + oauth.error());

  auto approvals = std::make_shared<mcp::ApprovalRouteState>();
  approvals->queue = queue;
  approvals->ownership_secret = std::move(ownership);
  approvals->device_sessions = std::shared_ptr<sync::DeviceSessionStore>(std::move(*sessions));
  if (fingerprint) {
    approvals->pairing_fingerprint = *fingerprint;
    approvals->enroll = std::make_shared<mcp::EnrollState>();
  }

  mcp::HttpServerHooks hooks;
  hooks.handler_factory =
      std::make_shared<AgentHandlerFactory>(std::move(base), config, services.build_runtime);
  hooks.agent_services = true;
  mcp::install_guard_hooks(hooks, std::shared_ptr<mcp::OAuthServer>(std::move(*oauth)), approvals);

  mcp::HttpServerSettings settings;
  settings.version = std::string(kServerVersion);
  settings.legacy_bearer_token = std::move(legacy);
  // Announced and published only once every start-up check has passed; from here every way out
  // removes what was published.
  RuntimeFilesRelease release_files{guard};
  std::uint16_t actual_port = 0;
  {
    std::lock_guard lock(guard->mutex);
    auto local = mcp::local_address(listener->get());
    if (!local) return unexpected("inspect MCP HTTP listener: " + local.error().text());
    actual_port = local->port;
    RuntimeListening listening;
    listening.bind = address;
    listening.port = actual_port;
    if (uses_tls) {
      listening.certificate = tls.certificate;
      listening.client_ca_file = tls.client_ca;
      listening.client_auth_required = tls.mtls;
      if (tls.mtls) {
        listening.client_certificate = approval_client.certificate;
        listening.client_key = approval_client.key;
      }
    }
    listening.base_dir = *cwd;
    TRY(write_runtime_files(*records, listening));
  }
  err("MCP server listening on " + in.bind + ":" + std::to_string(actual_port) + "\n");

  auto served = mcp::serve_mcp_http(std::move(*listener), std::move(companion),
                                    join_vault_path(in.vault_dir, store::kTokenRegistryName),
                                    settings, std::move(tls_config), hooks, options, shutdown);
  if (services.process_signals) park_while_shutting_down();
  if (!served) return unexpected("MCP HTTP: " + served.error().text());
  return {};
}

}  // namespace

Result<void, std::string> run_mcp_serve(const McpServeInputs& in, ServeServices services) {
  std::optional<core::Config> loaded;
  if (in.opened == nullptr) {
    auto read = core::load_config(join_vault_path(in.vault_dir, "config.yaml"));
    if (!read) return unexpected("load vault config: " + read.error().message());
    loaded = std::move(*read);
  }
  const core::Config* config = in.opened != nullptr ? &in.opened->config : &*loaded;
  AgentRuntimeRequest base;
  base.vault_dir = in.vault_dir;
  base.config = config;
  base.opened = in.opened;
  base.auth_method = auth_method_label(*config);
  base.identities = in.identities;
  base.keyring = in.keyring;
  base.clipboard = services.clipboard ? services.clipboard : platform::new_system_clipboard();
  base.sessions = in.sessions;
  (void)real_file_ops().unlinkat(AT_FDCWD, join_vault_path(in.vault_dir, kRuntimeTlsFile), 0);
  if (in.stdio) return serve_stdio(in, services, *config, base);
  return serve_http(in, services, *config, std::move(base));
}

}  // namespace quillbox::cli
