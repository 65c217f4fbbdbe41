// Placeholders, credential placement, endpoint normalisation and answer masking.
#include "mcp/api/api_request_parts.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"

namespace quillbox::mcp {
namespace {

json::JsonObject fields(std::string_view json_text) {
  return json::parse_json(json_text)->as_object();
}

std::string header_text(const AuthPlacement& p) {
  if (p.header) return p.header->first + ": " + std::string(p.header->second.view());
  if (p.query) return p.query->first + "=" + std::string(p.query->second.view());
  return "";
}

TEST(ResolveTemplatePlaceholder, NeedsNonEmptyTextFields) {
  std::vector<ApiSubstitution> subs{{"__T__", "token", {}}};
  auto f = fields(R"({"token":"abc"})");
  EXPECT_EQ((*resolve_template_placeholder(subs, &f)).at("__T__").view(), "abc");
  const std::string error =
      "no value for placeholder \"__T__\" (expected vault entry field \"token\")";
  for (std::string_view bad : {R"({"token":123})", R"({"token":""})", R"({})"}) {
    auto b = fields(bad);
    EXPECT_EQ(resolve_template_placeholder(subs, &b).error(), error) << bad;
  }
  EXPECT_EQ(resolve_template_placeholder(subs, nullptr).error(), error);
  EXPECT_TRUE(resolve_template_placeholder({}, nullptr)->empty());
}

TEST(SubstituteTemplate, BodyAndHeadersOnlyWhereListed) {
  std::vector<ApiSubstitution> subs{
      {"__H__", "h", {"header"}}, {"__B__", "b", {"body"}}, {"__E__", "e", {}}};
  PlaceholderValues values;
  values.emplace("__H__", SecretString(std::string_view("hv")));
  values.emplace("__B__", SecretString(std::string_view("bv __H__")));
  values.emplace("__E__", SecretString(std::string_view("ev")));
  std::string body = "__B__ __H__ __E__";
  SecretBytes out = substitute_template_body(as_bytes(std::string_view(body)), subs, values);
  EXPECT_EQ(as_text(out.span()), "bv __H__ __H__ __E__");
  RequestHeaders headers;
  headers.emplace("X-A", SecretString(std::string_view("__H__/__B__/__E__")));
  substitute_template_headers(headers, subs, values);
  EXPECT_EQ(headers.at("X-A").view(), "hv/__B__/__E__");

  set_request_header(headers, "Authorization", SecretString(std::string_view("1")));
  set_request_header(headers, "authorization", SecretString(std::string_view("2")));
  EXPECT_FALSE(headers.contains("Authorization"));
  EXPECT_EQ(headers.at("authorization").view(), "2");
  RequestHeaders other;
  other.emplace("X-Key", SecretString(std::string_view("a")));
  other.emplace("x-key", SecretString(std::string_view("b")));
  merge_request_headers(headers, other);
  EXPECT_FALSE(headers.contains("X-Key"));
  EXPECT_EQ(headers.at("x-key").view(), "b");
}

TEST(ApplyTemplateAuth, PlacementByAuthType) {
  struct Case {
    std::string_view auth;
    std::string_view fields;
    std::string_view result;  // "header: value", "name=value", "" or the error
  };
  const Case cases[] = {
      {"bearer", R"({"credential":"","token":"t"})", "Authorization: Bearer t"},
      {"bearer", R"({"password":5})",
       "no bearer token found in vault entry (expected fields: credential, token, or password)"},
      {"basic", R"({"username":"u","credential":"c","password":"p"})", "Authorization: Basic dTpj"},
      {"basic", R"({"username":"","password":"p"})",
       "basic auth requires username and password fields in vault entry"},
      {"header", R"({"header_name":"X-Api-Key","token":"t"})", "X-Api-Key: t"},
      {"query_param", R"({"param_value":"v"})",
       "query_param auth requires param_name and param_value (or credential/token/password) "
       "fields in vault entry"},
      {"query_param", R"({"param_name":"key","credential":"c"})", "key=c"},
      {"none", "{}", ""},
      {"Bearer", "{}", "unsupported auth type: Bearer"},
      {"query", "{}", "unsupported auth type: query"},
  };
  for (const Case& c : cases) {
    auto f = fields(c.fields);
    auto r = apply_template_auth(c.auth, &f);
    EXPECT_EQ(r ? header_text(*r) : r.error(), c.result) << c.auth << " " << c.fields;
  }
  EXPECT_TRUE(apply_template_auth("none", nullptr));
}

TEST(NormalizeApiEndpoint, Forms) {
  struct Case {
    std::string_view endpoint;
    std::string_view result;
  };
  const Case cases[] = {
      {"/api/users", "/api/users"},
      {"//api//users/", "/api/users/"},
      {"/", "/"},
      {"///", "/"},
      {" /x ", "/x"},
      {"api/users", "endpoint must start with '/'"},
      {"   ", "endpoint is required"},
      {"/api/../admin", "dot-segments are not allowed"},
      {"/api/.", "dot-segments are not allowed"},
      {"/api/%2e%2e/admin", "dot-segments are not allowed"},
      {"/api/%2F..%2Fx", "dot-segments are not allowed"},
      {"/api/...", "/api/..."},
      {"/api/.x", "/api/.x"},
      {"/api/%2E%2Ex", "/api/%2E%2Ex"},
      {"/api/%zz", "invalid URL encoding"},
      {"/api/a%2Fb?x=1", "/api/a%2Fb?x=1"},
  };
  for (const Case& c : cases) {
    auto r = normalize_api_endpoint(c.endpoint);
    EXPECT_EQ(r ? *r : r.error(), c.result) << c.endpoint;
  }
}

TEST(RedactUpstreamResponse, KnownValuesThenDetectors) {
  KnownSecrets secrets;
  secrets.add("tok-123");
  secrets.add("");
  auto masked = redact_upstream_response("a tok-123 b tok-123", secrets);
  EXPECT_EQ(masked.text, "a *** b ***");
  EXPECT_TRUE(masked.changed);
  masked = redact_upstream_response("-----BEGIN RSA PRIVATE KEY-----", {});
  EXPECT_TRUE(masked.changed);
  EXPECT_NE(masked.text.find("***"), std::string::npos) << masked.text;
  masked = redact_upstream_response("nothing here", secrets);
  EXPECT_EQ(masked.text, "nothing here");
  EXPECT_FALSE(masked.changed);
}

}  // namespace
}  // namespace quillbox::mcp
