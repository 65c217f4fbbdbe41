#include "mcp/http/server.hpp"

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "base/files.hpp"
#include "mcp/http/http_text.hpp"
#include "mcp/http/http_token_registry.hpp"
#include "mcp/http/side_routes.hpp"
#include "mcp/http/target.hpp"
#include "mcp/http/thread_scope.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::uint64_t kGoMaxSeconds = 9223372036;
constexpr std::uint32_t kGoMaxNanos = 854775807;

NetError invalid_input(std::string_view text) {
  return NetError::with_message(NetErrorKind::kInvalidInput, std::string(text));
}

// A checked timeout: within Go's time.Duration, zero replaced by the default.
Result<Duration, NetError> checked_timeout(const core::ConfigDuration& value, Duration fallback) {
  if (value.seconds > kGoMaxSeconds ||
      (value.seconds == kGoMaxSeconds && value.nanos > kGoMaxNanos)) {
    return unexpected(invalid_input(kTimeoutRangeText));
  }
  if (value.is_zero()) return fallback;
  return std::chrono::seconds(value.seconds) + std::chrono::nanoseconds(value.nanos);
}

void write_stderr(const std::string& text) {
  flockfile(stderr);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  funlockfile(stderr);
}

std::string diagnostic(std::string_view what, const NetError& error) {
  return std::string(what) + ": kind=" + std::string(net_error_kind_name(error.kind)) +
         ", os=" + error.os_code_text() + "\n";
}

// Failures of accept that belong to the connection being accepted, not to the listener: the
// peer reset or the network dropped before the accept. They are skipped, so a client cannot
// stop the server by resetting its connection early.
bool is_transient_accept_error(const NetError& error) {
  switch (error.os_code) {
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Waits up to the shutdown poll interval (or, without a shutdown state, until a listener is
// ready) for a connection to arrive.
void wait_for_listeners(std::span<const int> listeners, bool bounded) {
  std::vector<pollfd> fds;
  for (int fd : listeners) fds.push_back(pollfd{fd, POLLIN, 0});
  int timeout = bounded ? static_cast<int>(kShutdownPollInterval.count()) : -1;
  ::poll(fds.data(), fds.size(), timeout);
}

struct ServeTimeouts {
  HttpTimeouts request;
  Duration handshake;
};

// One connection thread's work.
class ConnectionTask {
 public:
  ConnectionTask(std::unique_ptr<HttpConnection> conn, const ServeTimeouts& timeouts,
                 HttpServerState& state, std::atomic<std::size_t>& slots)
      : conn_(std::move(conn)), timeouts_(timeouts), state_(state), slots_(slots) {}
  ConnectionTask(const ConnectionTask&) = delete;
  ConnectionTask& operator=(const ConnectionTask&) = delete;
  ~ConnectionTask() {
    conn_.reset();  // unregisters and closes
    slots_.fetch_sub(1, std::memory_order_acq_rel);
  }

  Result<void, NetError> run() {
    auto served = serve();
    linger_before_close(*conn_);
    return served;
  }

 private:
  Result<void, NetError> serve() {
    HttpConnection& conn = *conn_;
    int fd = conn.stream().socket();
    SocketAddress peer = TRY(peer_address(fd));
    SocketAddress local = TRY(local_address(fd));
    if (!conn.is_tls() && (!is_loopback_ip(peer.ip) || !is_loopback_ip(local.ip))) {
      return write_plain_status(conn, 403, "forbidden");
    }
    TRY(conn.set_write_timeout(timeouts_.request.write));
    TRY(conn.complete_tls_handshake(timeouts_.handshake));

    for (bool first = true;; first = false) {
      if (!first && conn.registration) {
        conn.registration->set_idle(true);
        auto closing = connection_should_close(*conn.registration->state());
        if (!closing || *closing) return {};
      }
      Duration wait = first ? timeouts_.request.header : timeouts_.request.idle;
      auto read = read_http_request(conn, wait, timeouts_.request, first);
      if (!read) {
        const NetError& error = read.error();
        TRY(answer_request_error(conn, error));
        if (error.is(NetErrorKind::kInvalidData) || error.is(NetErrorKind::kWouldBlock) ||
            error.is(NetErrorKind::kTimedOut) || error.is(NetErrorKind::kUnexpectedEof)) {
          return {};
        }
        return unexpected(std::move(read).error());
      }
      if (!*read) return {};
      HttpRequest& request = **read;
      if (!TRY(serve_request(conn, request, local))) return {};
    }
  }

  // Answers one request; whether the connection stays open.
  Result<bool, NetError> serve_request(HttpConnection& conn, HttpRequest& request,
                                       const SocketAddress& local) {
    bool keep = request_keeps_alive(request);
    TargetOutcome target = normalize_request_target(request.target);
    if (auto* redirect = std::get_if<TargetRedirect>(&target)) {
      TRY(write_temporary_redirect(conn, redirect->location, request.method, request.version,
                                   keep));
      return keep;
    }
    if (std::holds_alternative<TargetInvalid>(target)) {
      TRY(write_plain_status(conn, 400, "bad request"));
      return false;
    }
    request.target = std::move(std::get<TargetRoute>(target).target);
    bool head = request.method == "HEAD";
    std::optional<HttpResponse> side =
        handle_health_route(request, local, state_.version, *state_.wall_clock);
    if (!side)
      side = write_protected_resource_metadata(request, local, conn.is_tls(),
                                               state_.authorization_server);
    if (side) {
      TRY(write_http_response(conn, *side, request.version, keep, head));
      return keep;
    }
    return route_mcp_http_request(state_, conn, request, keep);
  }

  std::unique_ptr<HttpConnection> conn_;
  ServeTimeouts timeouts_;
  HttpServerState& state_;
  std::atomic<std::size_t>& slots_;
};

}  // namespace

bool request_keeps_alive(const HttpRequest& request) {
  if (request.preset_answer) return false;
  std::string_view connection = request.connection ? std::string_view(*request.connection) : "";
  bool close = request.connection && header_has_token(connection, "close");
  bool keep_alive = request.connection && header_has_token(connection, "keep-alive");
  if (request.version == "HTTP/1.1") return !close;
  return keep_alive && !close;
}

Result<void, NetError> answer_request_error(HttpConnection& conn, const NetError& error) {
  if (!error.is(NetErrorKind::kInvalidData)) return {};
  auto jsonrpc = [&](std::uint16_t status, std::string_view message) -> Result<void, NetError> {
    auto response = jsonrpc_error_response(status, std::nullopt, kParseError, message);
    if (!response) {
      return unexpected(NetError::with_message(NetErrorKind::kOther, response.error()));
    }
    return write_http_response(conn, *response, "HTTP/1.1", false, false);
  };
  switch (error.fault) {
    case HttpFault::kBodyTooLarge:
      return jsonrpc(413, "request body too large");
    case HttpFault::kExpectationFailed:
      return write_http_response(conn, HttpResponse{417, {}, {}}, "HTTP/1.1", false, false);
    case HttpFault::kInvalidJson:
      return jsonrpc(400, "invalid JSON");
    case HttpFault::kTooLarge:
      return write_plain_status(conn, 413, "request too large");
    case HttpFault::kNone:
      break;
  }
  return write_plain_status(conn, 400, "bad request");
}

Result<void, NetError> serve_mcp_http(
    UniqueFd listener, std::optional<UniqueFd> companion, const std::string& token_registry_path,
    const HttpServerSettings& settings, std::optional<TlsServerConfig> tls,
    const HttpServerHooks& hooks, const HttpServerOptions& options, HttpShutdownHandle shutdown) {
  ServeTimeouts timeouts;
  timeouts.request.header =
      TRY(checked_timeout(options.read_header_timeout, std::chrono::seconds(5)));
  timeouts.request.body = TRY(checked_timeout(options.read_timeout, std::chrono::seconds(10)));
  timeouts.request.write = TRY(checked_timeout(options.write_timeout, std::chrono::seconds(10)));
  timeouts.request.idle = options.idle_timeout;
  timeouts.handshake =
      std::min({timeouts.request.header, timeouts.request.body, timeouts.request.write});

  HttpServerState state;
  if (options.rate_limit != 0 && hooks.rate_limiter_factory) {
    std::uint64_t limit =
        options.rate_limit < 0 ? 60 : static_cast<std::uint64_t>(options.rate_limit);
    state.rate_limiter = hooks.rate_limiter_factory(
        limit, std::chrono::seconds(60), options.trusted_proxy_ips, monotonic_clock().now());
  }
  state.routes = hooks.routes;
  if (hooks.route_factory) {
    HttpRouteSetup setup{parent_directory(token_registry_path), options};
    for (auto& route : TRY(hooks.route_factory(setup))) state.routes.push_back(std::move(route));
  }

  SocketAddress address = TRY(local_address(listener.get()));
  if (is_unspecified_ip(address.ip)) {
    return unexpected(
        NetError::with_message(NetErrorKind::kPermissionDenied, std::string(kWildcardBindText)));
  }
  if (!tls && !is_loopback_ip(address.ip)) {
    return unexpected(NetError::with_message(NetErrorKind::kPermissionDenied,
                                             std::string(kPlainOffLoopbackText)));
  }
  if (companion) {
    SocketAddress second = TRY(local_address(companion->get()));
    if (!is_loopback_ip(second.ip)) return unexpected(invalid_input(kCompanionText));
  }
  TRY(load_http_token_registry(token_registry_path));

  std::vector<int> listeners{listener.get()};
  if (companion) listeners.push_back(companion->get());
  for (int fd : listeners) TRY(set_nonblocking(fd, true));

  state.token_registry_path = token_registry_path;
  state.legacy_token =
      settings.legacy_bearer_token ? &*settings.legacy_bearer_token : legacy_bearer_token();
  state.handler_factory = hooks.handler_factory;
  state.limit_mcp_in_progress = hooks.agent_services;
  state.authorization_server = hooks.authorization_server;
  state.version = settings.version;
  state.wall_clock = settings.wall_clock;
  if (shutdown) state.context = RequestContext::with_flag(shutdown->cancel_flag());

  std::atomic<std::size_t> slots{0};
  StopSignal stop_reloader;
  Result<void, NetError> outcome;
  bool failed = false;
  {
    ThreadScope threads;
    if (!threads.spawn("mcp-tokens",
                       [&] { reload_token_registry(token_registry_path, stop_reloader); })) {
      return unexpected(NetError::from_errno(EAGAIN));
    }
    std::size_t cursor = 0;
    for (;;) {
      threads.reap();
      if (shutdown) {
        auto closing = connection_should_close(*shutdown);
        if (!closing) {
          outcome = unexpected(std::move(closing).error());
          break;
        }
        if (*closing) break;
      }
      auto accepted = accept_round_robin(listeners, cursor);
      if (!accepted) {
        const NetError& error = accepted.error();
        if (error.is(NetErrorKind::kInterrupted) || is_transient_accept_error(error)) continue;
        if (error.is(NetErrorKind::kWouldBlock)) {
          wait_for_listeners(listeners, shutdown != nullptr);
          continue;
        }
        write_stderr(diagnostic("HTTP listener accept failed", error));
        outcome = unexpected(std::move(accepted).error());
        break;
      }
      UniqueFd socket = std::move(*accepted);
      int fd = socket.get();
      std::unique_ptr<ConnectionStream> stream;
      if (tls) {
        auto wrapped = make_tls_server_stream(std::move(socket), *tls);
        if (!wrapped) {
          outcome = unexpected(std::move(wrapped).error());
          break;
        }
        stream = std::move(*wrapped);
      } else {
        stream = make_socket_stream(std::move(socket), shutdown);
      }
      auto conn = std::make_unique<HttpConnection>(std::move(stream));
      if (auto set = conn->set_read_timeout(timeouts.request.header); !set) {
        outcome = std::move(set);
        break;
      }
      if (auto set = conn->set_write_timeout(timeouts.request.write); !set) {
        outcome = std::move(set);
        break;
      }
      if (shutdown) {
        auto registered = register_http_connection(shutdown, fd);
        if (!registered) {
          outcome = unexpected(std::move(registered).error());
          break;
        }
        if (!*registered) break;
        conn->registration = std::move(**registered);
      }

      std::size_t in_use = slots.load(std::memory_order_acquire);
      bool reserved = false;
      while (in_use < kMaxHttpConnections) {
        if (slots.compare_exchange_weak(in_use, in_use + 1, std::memory_order_acq_rel)) {
          reserved = true;
          break;
        }
      }
      if (!reserved) {
        if (auto busy = write_plain_status(*conn, 503, "server busy"); !busy) {
          if (shutdown) {
            auto started = http_shutdown_started(*shutdown);
            if (!started) {
              outcome = unexpected(std::move(started).error());
              break;
            }
            if (*started) break;
          }
          write_stderr(diagnostic("HTTP busy response write failed", busy.error()));
        } else {
          linger_before_close(*conn);
        }
        continue;  // the connection's destructor unregisters and closes it
      }
      auto task = std::make_shared<ConnectionTask>(std::move(conn), timeouts, state, slots);
      if (!threads.spawn("mcp-http-conn", [task]() mutable {
            (void)task->run();
            task.reset();
          })) {
        outcome = unexpected(NetError::from_errno(EAGAIN));
        break;
      }
    }

    listener.reset();
    if (companion) companion->reset();
    stop_reloader.raise();
    if (shutdown) stop_http_server_unless_draining(*shutdown);
    failed = threads.join_all();
  }
  if (failed) {
    return unexpected(NetError::with_message(NetErrorKind::kOther, "HTTP server thread failed"));
  }
  return outcome;
}

}  // namespace quillbox::mcp
