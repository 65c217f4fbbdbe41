// The guards' entries in the HTTP server's route table: the OAuth endpoints (offered before the
// rate limit and any authentication), and the approval and enrolment APIs (after the rate limit,
// before bearer authentication). The serve process builds them once and hands them to the server
// in HttpServerHooks.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/secret.hpp"
#include "mcp/guards/approval.hpp"
#include "mcp/guards/enroll.hpp"
#include "mcp/guards/oauth.hpp"
#include "mcp/http/router.hpp"
#include "mcp/http/server.hpp"
#include "sync/devices/device_sessions.hpp"

namespace quillbox::mcp {

class OAuthHttpRoute final : public HttpRoute {
 public:
  explicit OAuthHttpRoute(std::shared_ptr<OAuthServer> server) : server_(std::move(server)) {}

  Stage stage() const override { return Stage::kOpen; }
  bool claims(std::string_view path) const override { return is_oauth_path(path); }
  Result<std::optional<RouteAnswer>, NetError> handle(const RouteRequest& request) override;

 private:
  std::shared_ptr<OAuthServer> server_;
};

// What the approval and enrolment handlers share: the queue, the vault-ownership secret, and the
// optional device sessions (the device API is offered only with them) and pairing fingerprint
// with its enrolment state (enrolment is offered only with them).
struct ApprovalRouteState {
  std::shared_ptr<ApprovalQueue> queue;
  SecretBytes ownership_secret;
  std::shared_ptr<sync::DeviceSessionStore> device_sessions;
  std::optional<std::string> pairing_fingerprint;
  std::shared_ptr<EnrollState> enroll;
  const SessionClock* clock = &system_clock();
};

class ApprovalHttpRoute final : public HttpRoute {
 public:
  explicit ApprovalHttpRoute(std::shared_ptr<ApprovalRouteState> state)
      : state_(std::move(state)) {}

  Stage stage() const override { return Stage::kLimited; }
  bool claims(std::string_view path) const override;
  Result<std::optional<RouteAnswer>, NetError> handle(const RouteRequest& request) override;

 private:
  bool enrolment_offered() const;

  std::shared_ptr<ApprovalRouteState> state_;
};

// Puts the guards into the server's hooks: the per-client rate limiter (built when the server
// starts, from the configured limit and trusted proxies), the OAuth route when there is an OAuth
// server, and the approval route.
void install_guard_hooks(HttpServerHooks& hooks, std::shared_ptr<OAuthServer> oauth,
                         std::shared_ptr<ApprovalRouteState> approvals);

}  // namespace quillbox::mcp
