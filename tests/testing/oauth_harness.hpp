// An OAuth server over a fresh test vault, with a clock the test moves, and the steps a browser,
// a client and the terminal approver take: register, authorise, approve with the approval MAC,
// poll, exchange, refresh. Header-only, for the MCP test binary.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.hpp"
#include "core/gate/approval_key.hpp"
#include "core/gate/manifest_subjects.hpp"
#include "json/reader.hpp"
#include "mcp/guards/oauth.hpp"
#include "mcp/guards/oauth_approval.hpp"
#include "mcp/guards/oauth_flows.hpp"
#include "mcp/guards/oauth_token.hpp"
#include "store/registries/token_registry.hpp"
#include "testing/fixed_clock.hpp"
#include "testing/test_vault.hpp"

namespace quillbox::test {

// RFC 7636's example pair.
inline constexpr std::string_view kPkceVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
inline constexpr std::string_view kPkceChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
inline constexpr std::string_view kRedirect = "http://127.0.0.1:8765/callback?app=1";

// "%XX" for every byte but unreserved ones, as a browser or client writes form values.
inline std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

inline std::string form(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += name + "=" + form_encode(value);
  }
  return out;
}

inline const mcp::OAuthAnswer& answer_of(const mcp::OAuthResponse& response) {
  static const mcp::OAuthAnswer kNone{0, {}, {}};
  auto* answer = std::get_if<mcp::OAuthAnswer>(&response);
  EXPECT_NE(answer, nullptr) << "expected an answer";
  return answer != nullptr ? *answer : kNone;
}

inline std::string body_of(const mcp::OAuthResponse& response) {
  return std::string(answer_of(response).body.view());
}

inline std::string location_of(const mcp::OAuthResponse& response) {
  auto* redirect = std::get_if<mcp::OAuthRedirect>(&response);
  EXPECT_NE(redirect, nullptr) << "expected a redirect, got " << body_of(response);
  return redirect != nullptr ? redirect->location : std::string();
}

// A member of a JSON answer ("" when absent).
inline std::string json_member(const mcp::OAuthResponse& response, std::string_view name) {
  auto value = json::parse_json(body_of(response));
  if (!value || !value->is_object()) return {};
  const json::JsonValue* member = value->as_object().find(name);
  if (member == nullptr) return {};
  if (member->is_string()) return member->as_string();
  if (member->is_number()) return member->as_number().text();
  return {};
}

// A query parameter of a location ("" when absent); values are plain in these tests.
inline std::string query_param(std::string_view location, std::string_view name) {
  std::size_t question = location.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = location.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    std::string_view piece = query.substr(0, query.find('&'));
    if (piece.starts_with(std::string(name) + "="))
      return std::string(piece.substr(name.size() + 1));
    if (piece.size() == query.size()) break;
    query.remove_prefix(piece.size() + 1);
  }
  return {};
}

struct OAuthHarness {
  TestVault vault;
  std::string root = vault.root.string();
  FixedClock clock{1735689600};  // 2025-01-01T00:00:00Z
  std::shared_ptr<const SecretBytes> key = std::make_shared<const SecretBytes>(
      SecretBytes(std::span<const std::uint8_t>(unhex(std::string(64, '7')))));
  std::vector<std::string> consent_asked;
  bool consent = true;
  std::unique_ptr<mcp::OAuthServer> server;

  OAuthHarness() {
    mcp::OAuthSettings settings;
    settings.vault_dir = root;
    settings.agent_name = "claude";
    settings.consent = [this](std::string_view client, std::string_view redirect) {
      consent_asked.push_back(std::string(client) + " " + std::string(redirect));
      return consent;
    };
    settings.approval_key = key;
    settings.services.clock = &clock;
    auto built =
        mcp::new_oauth_settings(std::move(settings), core::ConfigDuration::from_seconds(86400),
                                core::ConfigDuration::from_seconds(2592000));
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error());
    if (built) server = std::move(*built);
  }

  WallTime now() const { return clock.now(); }

  std::string register_client(std::string_view redirect = kRedirect) {
    auto response = mcp::handle_oauth_register(
        *server, "application/json", R"({"redirect_uris":[")" + std::string(redirect) + R"("]})",
        now());
    EXPECT_EQ(answer_of(response).status, 201) << body_of(response);
    return json_member(response, "client_id");
  }

  mcp::OAuthResponse authorize_query(const std::string& query, bool head = false) {
    return mcp::handle_oauth_authorize(*server, query, now(), head);
  }

  std::string authorize_query_for(std::string_view client, std::string_view redirect = kRedirect,
                                  std::string_view state = "xyz") {
    return form({{"response_type", "code"},
                 {"client_id", std::string(client)},
                 {"redirect_uri", std::string(redirect)},
                 {"code_challenge", std::string(kPkceChallenge)},
                 {"code_challenge_method", "S256"},
                 {"state", std::string(state)}});
  }

  // The flow ids in the pending directory.
  std::vector<std::string> pending_flows() const {
    std::vector<std::string> ids;
    std::filesystem::path dir = vault.root / ".oauth-pending";
    if (!std::filesystem::exists(dir)) return ids;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      std::string name = e.path().filename().string();
      if (mcp::is_oauth_flow_file_name(name)) ids.push_back(name.substr(0, 64));
    }
    return ids;
  }

  // Starts a flow and returns its id.
  std::string start_flow(std::string_view client, std::string_view redirect = kRedirect,
                         std::string_view state = "xyz") {
    std::vector<std::string> before = pending_flows();
    auto response = authorize_query(authorize_query_for(client, redirect, state));
    EXPECT_EQ(answer_of(response).status, 200) << body_of(response);
    for (const std::string& id : pending_flows()) {
      if (std::find(before.begin(), before.end(), id) == before.end()) return id;
    }
    ADD_FAILURE() << "no flow file was written";
    return {};
  }

  // The flow's manifest digest as the approver computes it from the file.
  std::string flow_digest(std::string_view flow_id) const {
    std::string text = read_file(vault.root / ".oauth-pending" / (std::string(flow_id) + ".json"));
    auto record = core::read_oauth_pending_record(text);
    EXPECT_TRUE(record.has_value());
    if (!record) return {};
    auto manifest = core::oauth_pending_manifest_subject(record->flow_id, record->request,
                                                         record->created_at, record->expires_at);
    EXPECT_TRUE(manifest.has_value());
    return hex_encode(core::gate_manifest_digest(*manifest));
  }

  std::string approval_body(std::string_view flow_id, std::string_view digest,
                            std::string_view method = "device_password",
                            std::optional<std::string> mac = std::nullopt) {
    if (!mac) {
      auto computed = core::compute_oauth_approval_mac(key->span(), flow_id, digest,
                                                       method == "device_password");
      EXPECT_TRUE(computed.has_value());
      mac = computed.value_or("");
    }
    return R"({"flow_id":")" + std::string(flow_id) + R"(","manifest_sha256":")" +
           std::string(digest) + R"(","method":")" + std::string(method) + R"(","mac":")" + *mac +
           R"("})";
  }

  mcp::OAuthResponse approve(std::string_view flow_id) {
    return mcp::handle_oauth_approval(*server, "application/json",
                                      approval_body(flow_id, flow_digest(flow_id)), now());
  }

  mcp::OAuthResponse poll(std::string_view flow_id) {
    return mcp::handle_oauth_poll(*server, "flow_id=" + std::string(flow_id), now());
  }

  // Register, authorise, approve and poll: the code.
  std::string obtain_code(std::string_view redirect = kRedirect) {
    std::string client = register_client(redirect);
    std::string flow = start_flow(client, redirect);
    EXPECT_EQ(answer_of(approve(flow)).status, 200);
    return query_param(location_of(poll(flow)), "code");
  }

  mcp::OAuthResponse exchange(std::string_view code,
                              std::optional<std::string_view> verifier = kPkceVerifier,
                              std::optional<std::string_view> redirect = kRedirect) {
    std::vector<std::pair<std::string, std::string>> pairs{{"grant_type", "authorization_code"},
                                                           {"code", std::string(code)}};
    if (verifier) pairs.emplace_back("code_verifier", std::string(*verifier));
    if (redirect) pairs.emplace_back("redirect_uri", std::string(*redirect));
    return mcp::handle_oauth_token(*server, form(pairs), now());
  }

  mcp::OAuthResponse refresh(std::string_view refresh_token) {
    return mcp::handle_oauth_token(
        *server,
        form({{"grant_type", "refresh_token"}, {"refresh_token", std::string(refresh_token)}}),
        now());
  }

  store::TokenMap tokens() const {
    return store::load_token_registry(root + "/mcp-tokens.json").value();
  }
};

}  // namespace quillbox::test
