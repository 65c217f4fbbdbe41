#include "mcp/guards/guard_routes.hpp"

#include "mcp/guards/approval_api.hpp"
#include "mcp/guards/ratelimit.hpp"

namespace quillbox::mcp {
namespace {

std::string_view header(const std::optional<std::string>& value) {
  return value ? std::string_view(*value) : std::string_view();
}

HttpResponse to_response(ApprovalApiAnswer answer) {
  HttpResponse response;
  response.status = answer.status;
  response.headers.emplace_back("Content-Type", std::move(answer.content_type));
  response.body = std::move(answer.body);
  return response;
}

}  // namespace

Result<std::optional<RouteAnswer>, NetError> OAuthHttpRoute::handle(const RouteRequest& route) {
  const HttpRequest& request = route.request;
  std::string local = route.local.text();
  OAuthRequestView view{request.method,
                        request.target,
                        header(request.content_type),
                        header(request.host),
                        header(request.origin),
                        request.body.view(),
                        local,
                        route.tls};
  OAuthResponse response = route_oauth_request(*server_, view);
  if (auto* redirect = std::get_if<OAuthRedirect>(&response)) {
    return std::optional<RouteAnswer>(RouteRedirect{std::move(redirect->location)});
  }
  if (auto* answer = std::get_if<OAuthAnswer>(&response)) {
    HttpResponse out;
    out.status = answer->status;
    out.headers = std::move(answer->headers);
    out.body = std::move(answer->body);
    return std::optional<RouteAnswer>(std::move(out));
  }
  return std::optional<RouteAnswer>();
}

bool ApprovalHttpRoute::enrolment_offered() const {
  return state_->pairing_fingerprint.has_value() && state_->enroll != nullptr;
}

bool ApprovalHttpRoute::claims(std::string_view path) const {
  return is_local_approval_path(path) ||
         (state_->device_sessions != nullptr && is_device_approval_path(path)) ||
         (enrolment_offered() && is_device_enroll_path(path));
}

Result<std::optional<RouteAnswer>, NetError> ApprovalHttpRoute::handle(const RouteRequest& route) {
  const HttpRequest& request = route.request;
  // The raw address: an IPv4-mapped peer keeps its IPv6 form, which the local API refuses.
  std::string peer = route.peer.ip.text();
  LocalApprovalRequest local{peer, request.method, request.target, header(request.enroll_timestamp),
                             header(request.enroll_proof)};
  ApprovalApiResponse answer;
  if (is_local_approval_path(request.target)) {
    answer = handle_local_approval_api(*state_->queue, state_->ownership_secret.span(), local,
                                       *state_->clock);
  } else if (state_->device_sessions != nullptr && is_device_approval_path(request.target)) {
    std::string_view authorization =
        request.authorization ? request.authorization->view() : std::string_view();
    answer = handle_device_approval_api(*state_->queue, *state_->device_sessions, request.method,
                                        request.target, authorization);
  } else if (enrolment_offered() && is_device_enroll_path(request.target)) {
    answer = handle_enroll_code(*state_->enroll, *state_->pairing_fingerprint,
                                state_->ownership_secret.span(), local);
    if (!answer && state_->device_sessions != nullptr) {
      answer = handle_device_enroll(*state_->enroll, *state_->device_sessions, request.method,
                                    request.target, request.body.view());
    }
  }
  if (!answer) return std::optional<RouteAnswer>();
  return std::optional<RouteAnswer>(to_response(std::move(*answer)));
}

void install_guard_hooks(HttpServerHooks& hooks, std::shared_ptr<OAuthServer> oauth,
                         std::shared_ptr<ApprovalRouteState> approvals) {
  hooks.rate_limiter_factory = [](std::uint64_t limit, std::chrono::seconds window,
                                  const std::vector<std::string>& trusted,
                                  Instant now) -> std::shared_ptr<ClientRateLimiter> {
    // The server has already turned a negative limit into 60 and skips a limit of 0.
    return new_client_rate_limiter(static_cast<std::int64_t>(limit), window, trusted, now);
  };
  if (oauth) {
    hooks.routes.push_back(std::make_shared<OAuthHttpRoute>(std::move(oauth)));
    hooks.authorization_server = true;
  }
  if (approvals) hooks.routes.push_back(std::make_shared<ApprovalHttpRoute>(std::move(approvals)));
}

}  // namespace quillbox::mcp
