// The steps that turn an agent's API request and a template's credential entry into the request
// that leaves the machine, shared by the execute_api_request tool and the egress broker:
// placeholders resolved from the entry's fields and substituted into body and header values,
// the credential placed by the template's auth type, the endpoint normalised, and the answer
// masked with every known secret value and the built-in credential detectors.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "json/value.hpp"
#include "mcp/api/api_template.hpp"
#include "mcp/api/template_url.hpp"
#include "mcp/api/upstream_policy.hpp"

namespace quillbox::mcp {

// Every placeholder mapped to its entry field's non-empty text; fields is the entry's "data"
// object, or none.
Result<PlaceholderValues, std::string> resolve_template_placeholder(
    std::span<const ApiSubstitution> substitutions, const json::JsonObject* fields);

// Placeholders replaced where the substitution lists "body" (or "header") explicitly.
SecretBytes substitute_template_body(std::span<const std::uint8_t> body,
                                     std::span<const ApiSubstitution> substitutions,
                                     const PlaceholderValues& values);
void substitute_template_headers(RequestHeaders& headers,
                                 std::span<const ApiSubstitution> substitutions,
                                 const PlaceholderValues& values);

// Replaces every header of that name in any ASCII case.
void set_request_header(RequestHeaders& headers, std::string_view name, SecretString value);
void merge_request_headers(RequestHeaders& headers, const RequestHeaders& other);

struct AuthPlacement {
  std::optional<std::pair<std::string, SecretString>> header;
  std::optional<std::pair<std::string, SecretString>> query;
};

// The credential's place by auth type ("none", "bearer", "basic", "header", "query_param").
// Errors name fields, never values.
Result<AuthPlacement, std::string> apply_template_auth(std::string_view auth_type,
                                                       const json::JsonObject* fields);
// "credential", else "password", when a non-empty text.
std::optional<std::string_view> basic_auth_password(const json::JsonObject* fields);

// The endpoint an agent asked for, checked for dot segments (also when percent-encoded) and
// with empty pieces dropped; escapes, query and case are kept.
Result<std::string, std::string> normalize_api_endpoint(std::string_view endpoint);

struct MaskedText {
  std::string text;
  bool changed = false;
};
// Known values, then the built-in credential detectors, replaced by "***"; a failing detector
// withholds the whole text.
MaskedText redact_upstream_response(std::string_view text, const KnownSecrets& secrets);

}  // namespace quillbox::mcp
