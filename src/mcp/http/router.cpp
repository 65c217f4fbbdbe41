#include "mcp/http/router.hpp"

#include "mcp/http/http_text.hpp"
#include "mcp/http/http_token_registry.hpp"
#include "mcp/http/mcp_front.hpp"
#include "mcp/http/side_routes.hpp"
#include "mcp/http/target.hpp"

namespace quillbox::mcp {
namespace {

NetError other(std::string text) {
  return NetError::with_message(NetErrorKind::kOther, std::move(text));
}

NetError serialize_error(std::string text) { return other("serialize: " + text); }

// Gives the in-progress slot back however the routing ends.
class InProgressSlot {
 public:
  explicit InProgressSlot(std::atomic<std::size_t>* counter) : counter_(counter) {}
  InProgressSlot(const InProgressSlot&) = delete;
  InProgressSlot& operator=(const InProgressSlot&) = delete;
  ~InProgressSlot() {
    if (counter_ != nullptr) counter_->fetch_sub(1, std::memory_order_acq_rel);
  }

  static std::optional<std::atomic<std::size_t>*> take(std::atomic<std::size_t>& counter) {
    std::size_t current = counter.load(std::memory_order_acquire);
    while (current < kMaxMcpInProgress) {
      if (counter.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel)) {
        return &counter;
      }
    }
    return std::nullopt;
  }

 private:
  std::atomic<std::size_t>* counter_;
};

// Who is calling: the legacy bearer, or a token's record.
struct Caller {
  std::optional<store::TokenRecord> token;  // none: the legacy caller
};

class RouterCall {
 public:
  RouterCall(HttpServerState& state, HttpConnection& conn, const HttpRequest& request,
             bool keep_alive)
      : state_(state), conn_(conn), request_(request), keep_(keep_alive) {}

  Result<bool, NetError> run() {
    std::string_view path = request_.path();
    if (TRY(offer_routes(HttpRoute::Stage::kOpen, path))) return keep_;
    if (state_.rate_limiter && is_limited(path) && !TRY(admit_client())) {
      TRY(write(HttpResponse::text(
          429,
          {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
          "too many requests\n")));
      return keep_;
    }
    if (TRY(offer_routes(HttpRoute::Stage::kLimited, path))) return keep_;
    if (path != "/mcp") {
      TRY(write(HttpResponse::text(
          404,
          {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
          "404 page not found\n")));
      return keep_;
    }
    return serve_mcp();
  }

 private:
  bool is_limited(std::string_view path) const {
    if (path == "/mcp") return true;
    for (const auto& route : state_.routes) {
      if (route->stage() == HttpRoute::Stage::kLimited && route->claims(path)) return true;
    }
    return false;
  }

  Result<bool, NetError> admit_client() {
    SocketAddress peer = TRY(peer_address(conn_.stream().socket()));
    std::string key = state_.rate_limiter->client_key(
        peer_ip_text(peer.ip), request_.forwarded_for.value_or(""), request_.real_ip.value_or(""));
    return state_.rate_limiter->check(key, conn_.now());
  }

  Result<bool, NetError> offer_routes(HttpRoute::Stage stage, std::string_view path) {
    std::optional<RouteRequest> route_request;
    for (const auto& route : state_.routes) {
      if (route->stage() != stage || !route->claims(path)) continue;
      if (!route_request) {
        int fd = conn_.stream().socket();
        route_request.emplace(
            RouteRequest{request_, TRY(peer_address(fd)), TRY(local_address(fd)), conn_.is_tls()});
      }
      std::optional<RouteAnswer> answer = TRY(route->handle(*route_request));
      if (!answer) continue;
      if (auto* redirect = std::get_if<RouteRedirect>(&*answer)) {
        TRY(write_found_redirect(conn_, redirect->location, request_.version, keep_));
      } else {
        TRY(write_http_response(conn_, std::get<HttpResponse>(*answer), request_.version, keep_,
                                request_.method == "HEAD"));
      }
      return true;
    }
    return false;
  }

  Result<void, NetError> write(const HttpResponse& response) {
    return write_http_response(conn_, response, request_.version, keep_, false);
  }

  Result<void, NetError> write_status(std::uint16_t status, std::string_view message, bool keep) {
    return write_plain_status_keepalive(conn_, status, message, request_.version, keep);
  }

  Result<bool, NetError> answer_jsonrpc(std::uint16_t status, std::optional<std::string> id,
                                        std::int64_t code, std::string_view message) {
    auto response = jsonrpc_error_response(status, std::move(id), code, message);
    if (!response) return unexpected(serialize_error(std::move(response).error()));
    TRY(write(*response));
    return keep_;
  }

  Result<bool, NetError> refuse(std::uint16_t status, std::string_view message) {
    TRY(write_status(status, message, keep_));
    return keep_;
  }

  // 401 with the challenge that tells a standard client where the protected-resource metadata,
  // and through it the authorization server, are.
  Result<bool, NetError> refuse_unauthenticated() {
    SocketAddress local = TRY(local_address(conn_.stream().socket()));
    std::string challenge = "Bearer resource_metadata=\"" +
                            protected_resource_metadata_url(local, conn_.is_tls()) + "\"";
    TRY(write(HttpResponse::text(401,
                                 {{"Content-Type", "text/plain; charset=utf-8"},
                                  {"X-Content-Type-Options", "nosniff"},
                                  {"WWW-Authenticate", std::move(challenge)}},
                                 "unauthorized\n")));
    return keep_;
  }

  // The bearer caller, or none when the request is refused with 401.
  Result<std::optional<Caller>, NetError> authenticate() {
    constexpr std::string_view kBearer = "Bearer ";
    if (!request_.authorization || request_.authorization->size() < kBearer.size() ||
        !request_.authorization->view().starts_with(kBearer)) {
      return std::optional<Caller>();
    }
    std::string_view token = request_.authorization->view().substr(kBearer.size());
    if (state_.legacy_token != nullptr && bearer_token_equals(state_.legacy_token->view(), token)) {
      return std::optional<Caller>(Caller{});
    }
    auto record = authenticate_http_token(state_.token_registry_path, token, *state_.wall_clock);
    // A registry that cannot be read (and was never read) admits nobody.
    if (!record || !*record) return std::optional<Caller>();
    return std::optional<Caller>(Caller{std::move(**record)});
  }

  Result<bool, NetError> serve_mcp() {
    std::optional<InProgressSlot> slot;
    if (state_.limit_mcp_in_progress) {
      auto taken = InProgressSlot::take(state_.mcp_in_progress);
      if (!taken) {
        TRY(write_status(503, "server busy", false));
        return false;
      }
      slot.emplace(*taken);
    }
    if (!origin_allowed(request_.origin.value_or(""), request_.host.value_or(""), conn_.is_tls())) {
      TRY(write_jsonrpc_forbidden(conn_, 403, "invalid Origin header", request_.version, keep_));
      return keep_;
    }
    std::optional<Caller> caller = TRY(authenticate());
    if (!caller) return refuse_unauthenticated();
    std::string_view agent = request_.agent ? std::string_view(*request_.agent) : "";
    if (agent.empty()) return refuse(403, "forbidden: missing X-Orvanel-Agent header");
    if (caller->token && !caller->token->agent_name.empty() && caller->token->agent_name != agent) {
      return refuse(403, "forbidden: token agent does not match X-Orvanel-Agent header");
    }

    auto rejected = reject_mcp_request(request_);
    if (!rejected) return unexpected(serialize_error(std::move(rejected).error()));
    if (*rejected) {
      TRY(write_http_response(conn_, **rejected, request_.version, keep_,
                              request_.method == "HEAD"));
      return keep_;
    }
    if (request_.preset_answer) {
      return answer_jsonrpc(request_.preset_answer->status, std::nullopt, kParseError,
                            request_.preset_answer->message);
    }
    std::optional<JsonRpcMessage> peeked = decode_jsonrpc_body(request_.body.view());
    std::optional<std::string> id = peeked ? peeked->id : std::nullopt;
    if (request_.mcp_protocol_version && peeked) {
      std::string_view version = trim_http_whitespace(*request_.mcp_protocol_version);
      if (!version.empty() && !is_supported_protocol_version(version)) {
        return answer_jsonrpc(400, id, kInvalidRequest, "unsupported MCP-Protocol-Version");
      }
    }
    if (auto text = context_error_text(state_.context)) {
      return answer_jsonrpc(403, id, kInternalError, *text);
    }

    std::shared_ptr<HttpSessionSlot> session;
    {
      auto guard = state_.mutex.lock();
      if (guard.poisoned()) return unexpected(other("MCP HTTP state poisoned"));
      auto handler = state_.handlers.find(agent);
      if (handler == state_.handlers.end()) {
        auto built = state_.handler_factory->build_agent_handler(agent);
        if (!built) return answer_jsonrpc(403, id, kInternalError, built.error());
        if (state_.handlers.size() >= kMaxAgentHandlers) {
          return refuse(503, "too many MCP agent handlers");
        }
        handler = state_.handlers.emplace(std::string(agent), std::move(*built)).first;
      }
      std::string key = (caller->token ? caller->token->id : std::string(kLegacyBearerId)) + ":" +
                        std::string(agent);
      auto found = state_.sessions.find(key);
      if (found == state_.sessions.end()) {
        if (state_.sessions.size() >= kMaxMcpSessions) return refuse(503, "too many MCP sessions");
        auto created = std::make_shared<HttpSessionSlot>();
        created->session = new_agent_session(*handler->second);
        found = state_.sessions.emplace(std::move(key), std::move(created)).first;
      }
      session = found->second;
    }

    std::optional<HttpResponse> response;
    {
      auto guard = session->mutex.lock();
      if (guard.poisoned()) return unexpected(other("MCP HTTP session poisoned"));
      McpSession& s = session->session;
      if (caller->token) {
        set_session_tool_scope(s,
                               caller->token->allowed_tools.value_or(std::vector<std::string>{}));
        set_session_registry_hash(s, caller->token->tool_registry_hash);
        set_session_audit_label(s, caller->token->id);
      } else {
        set_session_tool_scope(s, {"*"});
        set_session_registry_hash(s, "");
        s.audit_label.reset();
      }
      s.cancel_flag = state_.context.cancel_flag;
      auto posted = handle_mcp_post(request_, s);
      if (!posted) return unexpected(other(std::move(posted).error()));
      response = std::move(*posted);
    }
    TRY(write_http_response(conn_, *response, request_.version, keep_, false));
    return keep_;
  }

  HttpServerState& state_;
  HttpConnection& conn_;
  const HttpRequest& request_;
  bool keep_;
};

}  // namespace

Result<bool, NetError> route_mcp_http_request(HttpServerState& state, HttpConnection& conn,
                                              const HttpRequest& request, bool keep_alive) {
  return RouterCall(state, conn, request, keep_alive).run();
}

}  // namespace quillbox::mcp
