#include "mcp/guards/oauth_approval.hpp"

#include <array>

#include "base/hex.hpp"
#include "core/gate/gate_mac.hpp"
#include "core/gate/manifest_subjects.hpp"
#include "crypto/mac.hpp"
#include "crypto/random_id.hpp"
#include "json/reader.hpp"
#include "mcp/guards/oauth_flows.hpp"
#include "mcp/http/mcp_front.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::string_view kDenyOnlyDescription =
    "grant approval needs the Orvanel Vault approval prompt; run `quillbox mcp oauth approve "
    "--flow <id>` in a terminal. This page can only deny.";

std::optional<std::string_view> form_value(const FormParams& params, std::string_view name) {
  auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  return it->second.view();
}

void remove_flow(OAuthServer& server, std::string_view flow_id) {
  (void)remove_oauth_pending_file(server.vault_dir(), flow_id, *server.services().ops);
}

OAuthAnswer client_refusal(OAuthClientCheck check) {
  return write_oauth_error_code(400, oauth_client_check_code(check));
}

bool is_form_content_type(std::string_view content_type) {
  std::string_view type = content_type.substr(0, content_type.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return core::ascii_lowercase(type) == "application/x-www-form-urlencoded";
}

bool is_json_content_type(std::string_view content_type) {
  std::optional<std::string> type = parse_media_type(content_type);
  return type && *type == "application/json";
}

// A form-encoded value: unreserved bytes as they are, space as "+", the rest as %XX.
void append_form_encoded(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
}

}  // namespace

std::optional<ApprovalPost> read_approval_post(std::string_view body) {
  static constexpr std::array<std::string_view, 4> kNames{"flow_id", "manifest_sha256", "mac",
                                                          "method"};
  ApprovalPost post;
  std::array<std::string*, 4> fields{&post.flow_id, &post.manifest_sha256, &post.mac, &post.method};
  std::array<bool, 4> seen{};
  json::JsonReader r(body);
  auto kind = r.peek_kind();
  if (!kind || *kind != json::JsonKind::kObject || !r.begin_object()) return std::nullopt;
  bool first = true;
  for (;;) {
    auto more = r.has_next_key(first);
    if (!more) return std::nullopt;
    if (!*more) break;
    auto key = r.read_key();
    if (!key || !r.read_colon()) return std::nullopt;
    std::size_t index = 0;
    while (index < kNames.size() && kNames[index] != *key) ++index;
    if (index == kNames.size()) {
      if (!r.skip_value()) return std::nullopt;
      continue;
    }
    if (seen[index]) return std::nullopt;
    seen[index] = true;
    auto value_kind = r.peek_kind();
    if (!value_kind || *value_kind != json::JsonKind::kString) return std::nullopt;
    auto text = r.read_string();
    if (!text) return std::nullopt;
    *fields[index] = std::move(*text);
  }
  if (!r.end_object() || !r.finish()) return std::nullopt;
  for (bool s : seen) {
    if (!s) return std::nullopt;
  }
  return post;
}

void sweep_flow_approvals(OAuthServer& server, WallTime now) {
  auto guard = server.approvals_mutex.lock();
  if (guard.poisoned()) return;
  std::erase_if(server.approvals, [now](const auto& item) { return item.second.expires_at < now; });
}

Result<OAuthGrant, GateRefusal> check_flow_approval(const core::OAuthPendingRecord& record,
                                                    const FlowApproval& approval) {
  if (approval.flow_id != record.flow_id) return unexpected(GateRefusal::kOauthFlowInvalid);
  core::ManifestStatement manifest = TRY(core::oauth_pending_manifest_subject(
      record.flow_id, record.request, record.created_at, record.expires_at));
  crypto::Sha256Digest digest = core::gate_manifest_digest(manifest);
  if (!crypto::constant_time_equal(digest, approval.manifest_digest)) {
    return unexpected(GateRefusal::kOauthFlowChanged);
  }
  const core::OAuthRequest& request = record.request;
  return OAuthGrant{record.flow_id,         request.client_id,  request.redirect_uri,
                    request.scopes,         request.agent_name, request.state,
                    request.code_challenge, approval.method,    hex_encode(digest)};
}

OAuthResponse issue_authorization_code(OAuthServer& server, const OAuthGrant& grant, WallTime now) {
  auto code = crypto::random_hex_id(*server.services().random);
  if (!code) return write_oauth_error_code(500, "server_error");
  {
    auto guard = server.codes_mutex.lock();
    if (guard.poisoned()) return write_oauth_error_code(500, "server_error");
    server.codes.insert_or_assign(
        authorization_code_key(*code),
        AuthorizationCodeGrant{
            grant.client_id, grant.redirect_uri, grant.code_challenge, grant.approved_manifest_hash,
            WallTime{now.seconds + kAuthorizationCodeLifetimeSeconds, now.nanos}});
  }
  std::vector<std::pair<std::string_view, std::string_view>> params{{"code", *code}};
  if (!grant.state.empty()) params.emplace_back("state", grant.state);
  return OAuthRedirect{append_query_params(grant.redirect_uri, params)};
}

std::string append_query_params(
    std::string_view redirect_uri,
    const std::vector<std::pair<std::string_view, std::string_view>>& params) {
  std::size_t hash = redirect_uri.find('#');
  std::string_view base = redirect_uri.substr(0, hash);
  std::string out(base);
  char separator = base.find('?') == std::string_view::npos ? '?' : '&';
  for (const auto& [name, value] : params) {
    out.push_back(separator);
    separator = '&';
    out += name;
    out.push_back('=');
    append_form_encoded(out, value);
  }
  if (hash != std::string_view::npos) out += redirect_uri.substr(hash);
  return out;
}

std::string redirect_access_denied(std::string_view redirect_uri, std::string_view state) {
  std::vector<std::pair<std::string_view, std::string_view>> params{{"error", "access_denied"}};
  if (!state.empty()) params.emplace_back("state", state);
  return append_query_params(redirect_uri, params);
}

OAuthResponse handle_oauth_approval(OAuthServer& server, std::string_view content_type,
                                    std::string_view body, WallTime now) {
  if (!is_json_content_type(content_type)) return write_oauth_error_code(400, "invalid_request");
  std::optional<ApprovalPost> post = read_approval_post(body);
  if (!post) return write_oauth_error_code(400, "invalid_request");
  if (!is_oauth_flow_id(post->flow_id)) return write_oauth_error_code(400, "oauth_flow_invalid");
  std::string flow_id = core::ascii_lowercase(post->flow_id);
  bool device_password = post->method == "device_password";
  if (!device_password && post->method != "touch_id") {
    return write_oauth_error_code(403, "approval_unavailable");
  }
  const SecretBytes* key = server.approval_key();
  if (key == nullptr) return write_oauth_error_code(400, "oauth_flow_invalid");

  auto opened = open_oauth_pending_flow(server.vault_dir(), flow_id, key->span(),
                                        oauth_unix_seconds(now), *server.services().ops);
  if (!opened) {
    remove_flow(server, flow_id);
    return write_oauth_error_code(400, "oauth_flow_invalid");
  }
  OAuthClientCheck client = find_oauth_client(server.vault_dir(), opened->record.request, now,
                                              *server.services().registry.ops);
  if (client != OAuthClientCheck::kValid) {
    remove_flow(server, flow_id);
    return client_refusal(client);
  }
  // The MAC is over the flow id: the flow id stands where the approval names its subject.
  auto approved =
      core::verify_oauth_approval(opened->flow.flow_id, opened->flow.manifest, key->span(), flow_id,
                                  post->manifest_sha256, device_password, post->mac);
  if (!approved) {
    if (approved.error() == GateRefusal::kOauthFlowChanged) {
      remove_flow(server, flow_id);
      return write_oauth_error_code(409, "oauth_flow_changed");
    }
    return write_oauth_error_code(400, "oauth_flow_invalid");
  }

  sweep_flow_approvals(server, now);
  {
    auto guard = server.approvals_mutex.lock();
    if (guard.poisoned()) return write_oauth_error_code(500, "server_error");
    server.approvals.insert_or_assign(
        flow_id, FlowApproval{flow_id, approved->manifest_digest, post->method,
                              WallTime{now.seconds + kFlowApprovalLifetimeSeconds, now.nanos}});
  }
  json::JsonObject answer;
  answer.set("status", json::JsonValue("approved"));
  return write_oauth_json(200, json::JsonValue(std::move(answer)));
}

OAuthResponse handle_oauth_poll(OAuthServer& server, std::string_view query, WallTime now) {
  sweep_flow_approvals(server, now);
  std::optional<FormParams> params = parse_form_query(query);
  if (!params) return write_oauth_error_code(400, "invalid_request");
  std::optional<std::string_view> given = form_value(*params, "flow_id");
  if (!given || !is_oauth_flow_id(*given)) return write_oauth_error_code(400, "invalid_request");
  std::string flow_id = core::ascii_lowercase(*given);
  const SecretBytes* key = server.approval_key();
  if (key == nullptr) return write_oauth_error_code(400, "invalid_request");
  FileOps& ops = *server.services().ops;
  std::uint64_t now_seconds = oauth_unix_seconds(now);
  sweep_oauth_pending_flows(server.vault_dir(), now_seconds, flow_id, ops);

  // Taken out here: spent whatever becomes of this poll.
  std::optional<FlowApproval> approval;
  {
    auto guard = server.approvals_mutex.lock();
    if (!guard.poisoned()) {
      if (auto it = server.approvals.find(flow_id); it != server.approvals.end()) {
        approval = std::move(it->second);
        server.approvals.erase(it);
      }
    }
  }

  auto invalid = [&] {
    remove_flow(server, flow_id);
    return write_oauth_error_code(400, "invalid_request");
  };
  auto text = read_oauth_pending_file(server.vault_dir(), flow_id, ops);
  if (!text) return invalid();
  auto record = core::read_oauth_pending_record(*text);
  if (!record) return invalid();
  if (!core::verify_oauth_pending_mac(*record, key->span()) || record->flow_id != flow_id) {
    return invalid();
  }
  if (now_seconds >= record->expires_at) {
    remove_flow(server, flow_id);
    return OAuthRedirect{
        redirect_access_denied(record->request.redirect_uri, record->request.state)};
  }
  OAuthClientCheck client =
      find_oauth_client(server.vault_dir(), record->request, now, *server.services().registry.ops);
  if (client != OAuthClientCheck::kValid) {
    remove_flow(server, flow_id);
    return client_refusal(client);
  }
  if (!approval) return write_oauth_pending();
  auto grant = check_flow_approval(*record, *approval);
  if (!grant) {
    remove_flow(server, flow_id);
    return write_oauth_error_code(409, gate_refusal_code(grant.error()));
  }
  if (!remove_oauth_pending_file(server.vault_dir(), flow_id, ops)) {
    return write_oauth_error_code(500, "server_error");
  }
  return issue_authorization_code(server, *grant, now);
}

OAuthResponse handle_oauth_confirm(OAuthServer& server, std::string_view content_type,
                                   std::string_view body, WallTime) {
  if (!is_form_content_type(content_type)) return write_oauth_error_code(400, "invalid_request");
  std::optional<FormParams> params = parse_form_query(body);
  if (!params) return write_oauth_error_code(400, "invalid_request");
  std::optional<std::string_view> decision = form_value(*params, "decision");
  if (decision && *decision != "deny" && *decision != "approve") {
    return write_oauth_error_code(400, "invalid_request");
  }
  std::optional<std::string_view> given = form_value(*params, "flow_id");
  if (!given || !is_oauth_flow_id(*given)) return write_oauth_error_code(400, "invalid_request");
  std::string flow_id = core::ascii_lowercase(*given);
  const SecretBytes* key = server.approval_key();
  if (key == nullptr) return write_oauth_error_code(400, "invalid_request");
  auto text = read_oauth_pending_file(server.vault_dir(), flow_id, *server.services().ops);
  if (!text) return write_oauth_error_code(400, "invalid_request");
  auto record = core::read_oauth_pending_record(*text);
  if (!record || !core::verify_oauth_pending_mac(*record, key->span()) ||
      record->flow_id != flow_id) {
    remove_flow(server, flow_id);
    return write_oauth_error_code(400, "invalid_request");
  }
  if (decision == "deny") {
    remove_flow(server, flow_id);
    return OAuthRedirect{
        redirect_access_denied(record->request.redirect_uri, record->request.state)};
  }
  return write_oauth_error(403, "access_denied", kDenyOnlyDescription);
}

}  // namespace quillbox::mcp
