#include "mcp/api/api_request_parts.hpp"

#include <algorithm>
#include <memory>

#include "base/base64.hpp"
#include "base/go_quote.hpp"
#include "base/unicode_space.hpp"
#include "core/redaction.hpp"
#include "mcp/http/http_text.hpp"

namespace quillbox::mcp {
namespace {

// A field's value when it is a non-empty text.
std::optional<std::string_view> usable(const json::JsonObject* fields, std::string_view name) {
  if (fields == nullptr) return std::nullopt;
  const json::JsonValue* v = fields->find(name);
  if (v == nullptr || !v->is_string() || v->as_string().empty()) return std::nullopt;
  return std::string_view(v->as_string());
}

std::optional<std::string_view> first_usable(const json::JsonObject* fields,
                                             std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (auto v = usable(fields, name)) return v;
  }
  return std::nullopt;
}

SecretString secret(std::string_view text) { return SecretString(text); }

std::string replace_in(std::string_view text, std::span<const ApiSubstitution> substitutions,
                       const PlaceholderValues& values, std::string_view surface) {
  std::string out(text);
  for (const ApiSubstitution& s : substitutions) {
    auto value = values.find(s.placeholder);
    if (value == values.end() || !substitution_lists(s, surface)) continue;
    out = replace_all(out, s.placeholder, value->second.view());
  }
  return out;
}

bool has_dot_segment(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    if (piece == "." || piece == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

Result<PlaceholderValues, std::string> resolve_template_placeholder(
    std::span<const ApiSubstitution> substitutions, const json::JsonObject* fields) {
  PlaceholderValues out;
  for (const ApiSubstitution& s : substitutions) {
    auto value = usable(fields, s.field);
    if (!value) {
      return unexpected("no value for placeholder " + quote_go_string(s.placeholder) +
                        " (expected vault entry field " + quote_go_string(s.field) + ")");
    }
    out.insert_or_assign(s.placeholder, secret(*value));
  }
  return out;
}

SecretBytes substitute_template_body(std::span<const std::uint8_t> body,
                                     std::span<const ApiSubstitution> substitutions,
                                     const PlaceholderValues& values) {
  std::string replaced = replace_in(as_text(body), substitutions, values, "body");
  SecretBytes out(as_bytes(std::string_view(replaced)));
  std::fill(replaced.begin(), replaced.end(), '\0');
  return out;
}

void substitute_template_headers(RequestHeaders& headers,
                                 std::span<const ApiSubstitution> substitutions,
                                 const PlaceholderValues& values) {
  for (auto& [name, value] : headers) {
    std::string replaced = replace_in(value.view(), substitutions, values, "header");
    value = secret(replaced);
    std::fill(replaced.begin(), replaced.end(), '\0');
  }
}

void set_request_header(RequestHeaders& headers, std::string_view name, SecretString value) {
  std::erase_if(headers, [&](const auto& h) { return equals_ignore_ascii_case(h.first, name); });
  headers.insert_or_assign(std::string(name), std::move(value));
}

void merge_request_headers(RequestHeaders& headers, const RequestHeaders& other) {
  for (const auto& [name, value] : other) set_request_header(headers, name, secret(value.view()));
}

std::optional<std::string_view> basic_auth_password(const json::JsonObject* fields) {
  return first_usable(fields, {"credential", "password"});
}

Result<AuthPlacement, std::string> apply_template_auth(std::string_view auth_type,
                                                       const json::JsonObject* fields) {
  AuthPlacement out;
  auto value_of = [&] { return first_usable(fields, {"credential", "token", "password"}); };
  if (auth_type == "none") return out;
  if (auth_type == "bearer") {
    auto token = value_of();
    if (!token) {
      return unexpected(std::string(
          "no bearer token found in vault entry (expected fields: credential, token, or "
          "password)"));
    }
    SecretString header = secret("Bearer ");
    header.append(token->data(), token->size());
    out.header.emplace("Authorization", std::move(header));
    return out;
  }
  if (auth_type == "basic") {
    auto username = usable(fields, "username");
    auto password = basic_auth_password(fields);
    if (!username || !password) {
      return unexpected(
          std::string("basic auth requires username and password fields in vault entry"));
    }
    SecretString pair = secret(*username);
    pair.push_back(':');
    pair.append(password->data(), password->size());
    SecretString header = secret("Basic ");
    SecretString encoded = base64_encode_secret(as_bytes(pair.view()));
    header.append(encoded.span());
    out.header.emplace("Authorization", std::move(header));
    return out;
  }
  if (auth_type == "header") {
    auto name = usable(fields, "header_name");
    auto value = first_usable(fields, {"header_value", "credential", "token", "password"});
    if (!name || !value) {
      return unexpected(std::string(
          "header auth requires header_name and header_value (or credential/token/password) "
          "fields in vault entry"));
    }
    out.header.emplace(std::string(*name), secret(*value));
    return out;
  }
  if (auth_type == "query_param") {
    auto name = usable(fields, "param_name");
    auto value = first_usable(fields, {"param_value", "credential", "token", "password"});
    if (!name || !value) {
      return unexpected(std::string(
          "query_param auth requires param_name and param_value (or credential/token/password) "
          "fields in vault entry"));
    }
    out.query.emplace(std::string(*name), secret(*value));
    return out;
  }
  return unexpected("unsupported auth type: " + std::string(auth_type));
}

Result<std::string, std::string> normalize_api_endpoint(std::string_view endpoint) {
  std::string_view text = trim_unicode_space(endpoint);
  if (text.empty()) return unexpected(std::string("endpoint is required"));
  if (!text.starts_with("/")) return unexpected(std::string("endpoint must start with '/'"));
  std::string decoded = TRY(decode_template_url_text(text));
  if (has_dot_segment(text) || has_dot_segment(decoded)) {
    return unexpected(std::string("dot-segments are not allowed"));
  }
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out += "/" + std::string(text.substr(start, end - start));
    start = end + 1;
  }
  if (out.empty()) return std::string("/");
  if (text.ends_with("/")) out += "/";
  return out;
}

MaskedText redact_upstream_response(std::string_view text, const KnownSecrets& secrets) {
  std::vector<std::string_view> values = secrets.views();
  core::Redacted known = core::redact_secret_values(text, values, core::kDefaultValueReplacement);
  core::CredentialPatternDetector detector = core::build_redaction_detectors();
  detector.set_replacement(std::string(core::kDefaultValueReplacement));
  core::Redactor redactor;
  redactor.detectors.push_back(std::make_unique<core::CredentialPatternDetector>(detector));
  redactor.source = "upstream_response";
  auto detected = core::redact_detected_secrets(redactor, known.text, {});
  if (!detected) return {std::string(core::kWithheldOutput), true};
  bool changed = known.count > 0 || detected->text != known.text;
  return {std::move(detected->text), changed};
}

}  // namespace quillbox::mcp
