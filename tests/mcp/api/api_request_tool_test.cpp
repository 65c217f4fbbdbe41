// The execute_api_request tool over a fake runtime and a local HTTPS server; the approvals.
#include "mcp/api/api_request_tool.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "json/reader.hpp"
#include "testing/scripted_http_server.hpp"
#include "testing/testing.hpp"

namespace quillbox::mcp {
namespace {

struct AuditLine {
  std::string action, path;
  bool success;
  friend bool operator==(const AuditLine&, const AuditLine&) = default;
};

class FakeHost : public ApiToolHost {
 public:
  std::string vault_root() const override { return root; }
  UpstreamSettings upstream_settings() const override { return settings; }
  bool path_in_allowed_scope(std::string_view path) const override { return path != "secret/x"; }
  Result<void, std::string> approve_api_request() override {
    ++approvals;
    if (approval_refusal.empty()) return {};
    return unexpected(approval_refusal);
  }
  Result<void, std::string> evaluate_tool_policy_rules(std::string_view) override { return {}; }
  Result<std::optional<json::JsonObject>, std::string> read_entry_fields(
      std::string_view path) override {
    if (path != "api/cred") return std::optional<json::JsonObject>();
    return std::optional<json::JsonObject>(json::parse_json(fields)->as_object());
  }
  void audit(std::string_view action, std::string_view path, bool success) override {
    audits.push_back({std::string(action), std::string(path), success});
  }

  std::string root;
  UpstreamSettings settings;
  std::string fields = R"({"credential":"tok-9f8e7d","user":{"id":"u-1"}})";
  std::string approval_refusal;
  int approvals = 0;
  std::vector<AuditLine> audits;
};

class ApiToolTest : public ::testing::Test {
 protected:
  void write_template(const test::ScriptedServer& server, std::string_view extra = "") {
    std::filesystem::create_directories(dir_ / "templates");
    test::write_file(dir_ / "templates" / "svc.yaml",
                     "base_url: https://localhost:" + std::to_string(server.port()) +
                         "/p/__ID__\nauth_type: bearer\nentry_ref: api/cred\nallow_private: true\n"
                         "allowed_methods: [GET, POST]\nallowed_endpoints: [\"/*\"]\n"
                         "substitutions:\n  - {placeholder: __ID__, field: credential, in: [path, "
                         "body]}\n" +
                         std::string(extra));
    host_.root = dir_.path().string();
    host_.settings.authorities = {{CaCertificate::Encoding::kPem, server.certificate()}};
  }
  ToolResult call(std::string_view args_json, bool with_record = true) {
    auto args = json::parse_json(args_json);
    return handle_execute_api_request(host_, *args, RequestContext::root(),
                                      with_record ? &record_ : nullptr);
  }

  test::TempDir dir_;
  FakeHost host_;
  ApprovedReadSet record_;
};

TEST_F(ApiToolTest, SendsWithTheCredentialAndMasksTheAnswer) {
  std::string answer = R"({"echo":"Bearer tok-9f8e7d","path":"/p/tok-9f8e7d/v1"})";
  test::ScriptedServer server(
      "HTTP/1.1 201 Created\r\nContent-type: application/json\r\n"
      "X-Echo: tok-9f8e7d\r\nSet-Cookie: s=1\r\nContent-Length: " +
          std::to_string(answer.size()) + "\r\n\r\n" + answer,
      true);
  write_template(server);
  ToolResult r = call(R"({"template":"svc","endpoint":"//v1","method":"post",)"
                      R"("body":"id=__ID__ <&>","headers":{"authorization":"mine","X-A":"1"}})");
  ASSERT_FALSE(r.is_error) << r.text.view();
  EXPECT_EQ(r.text.view(),
            R"({"body":"{\"echo\":\"Bearer ***\",\"path\":\"/p/***/v1\"}","body_truncated":false,)"
            R"("content_type":"application/json","headers":{"Content-Length":")" +
                std::to_string(answer.size()) +
                R"(","Content-Type":"application/json","X-Echo":"***"},"status_code":201})");
  std::string sent = server.request();
  EXPECT_TRUE(sent.starts_with("POST /p/tok-9f8e7d/v1 HTTP/1.1\r\n")) << sent;
  EXPECT_NE(sent.find("Authorization: Bearer tok-9f8e7d\r\n"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("mine"), std::string::npos) << sent;
  EXPECT_NE(sent.find("Content-Type: application/json\r\n"), std::string::npos) << sent;
  EXPECT_TRUE(sent.ends_with("id=tok-9f8e7d <&>")) << sent;
  EXPECT_EQ(host_.approvals, 1);
  ASSERT_EQ(host_.audits.size(), 2u);
  EXPECT_EQ(
      host_.audits[0],
      (AuditLine{"execute_api_request",
                 "template=svc, endpoint=/v1, method=POST, status=201, sanitized=true", true}));
  EXPECT_EQ(host_.audits[1].path, "template=svc, endpoint=/v1, method=POST, status=201");
}

TEST_F(ApiToolTest, RefusalsAndTheirMarkers) {
  test::ScriptedServer server("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", true);
  write_template(server, "");
  struct Case {
    std::string_view args;
    std::string_view text;
    std::string_view marker;  // empty: none
    bool protocol = false;
  };
  const Case cases[] = {
      {"[]", "missing required argument \"template\"", "<invalid:missing-template>"},
      {R"({"template":"svc"})", "missing required argument \"endpoint\"",
       "<invalid:missing-endpoint>"},
      {R"({"template":"svc","endpoint":"/x","timeout":2.5})",
       "argument \"timeout\" must be a whole number of seconds", "<invalid:timeout>"},
      {R"({"template":"nosuch","endpoint":"/x"})",
       "cannot load template \"nosuch\": template nosuch not found", "<template-error:nosuch>"},
      {R"({"template":"svc","endpoint":"/api/./users"})",
       "invalid endpoint \"/api/./users\": dot-segments are not allowed", "<invalid:endpoint>"},
      {R"({"template":"svc","endpoint":"/x","method":"DELETE"})", "method not allowed: DELETE",
       "<method-denied:svc>"},
      {R"({"template":"svc","endpoint":"/x","headers":[]})",
       "argument \"headers\" must be an object", "<invalid:headers-not-object>"},
      {R"({"template":"svc","endpoint":"/x","headers":{"X-A":1}})",
       "headers[\"X-A\"] must be a string", "<invalid:header-value-not-string>"},
  };
  for (const Case& c : cases) {
    host_.audits.clear();
    ToolResult r = call(c.args);
    EXPECT_TRUE(r.is_error) << c.args;
    EXPECT_EQ(r.protocol_error, c.protocol) << c.args;
    EXPECT_EQ(r.text.view(), c.text) << c.args;
    ASSERT_EQ(host_.audits.size(), 1u) << c.args;
    EXPECT_EQ(host_.audits[0].path, c.marker) << c.args;
    EXPECT_FALSE(host_.audits[0].success);
  }
  host_.audits.clear();
  ToolResult r = call(R"({"template":"svc","endpoint":"/x"})", false);
  EXPECT_EQ(r.text.view(),
            "execute_api_request requires an approved call: value access on this vault needs an "
            "approval (design \xC2\xA7"
            "5.4)");
  host_.approval_refusal = "execute_api_request denied: approval mode is 'deny'";
  r = call(R"({"template":"svc","endpoint":"/x"})", false);
  EXPECT_TRUE(r.protocol_error);
  EXPECT_EQ(r.text.view(), host_.approval_refusal);
  host_.approval_refusal.clear();

  host_.audits.clear();
  r = call(R"({"template":"svc","endpoint":"/x"})");
  EXPECT_FALSE(r.is_error) << r.text.view();
  EXPECT_NE(r.text.view().find("\"status_code\":404"), std::string_view::npos);
  EXPECT_EQ(host_.audits.back(),
            (AuditLine{"execute_api_request", "template=svc, endpoint=/x, method=GET, status=404",
                       false}));
  host_.fields = R"({"token":"t"})";
  r = call(R"({"template":"svc","endpoint":"/x"})");
  EXPECT_EQ(r.text.view(),
            "cannot resolve substitutions for \"svc\": no value for placeholder \"__ID__\" "
            "(expected vault entry field \"credential\")");
}

TEST(ApiRequestTimeout, Forms) {
  struct Case {
    std::string_view json;
    std::string_view result;
  };
  const Case cases[] = {
      {"0", "1"},
      {"-5", "1"},
      {"\"0\"", "1"},
      {"1e9", "300"},
      {"\"12\"", "12"},
      {"2.5", "argument \"timeout\" must be a whole number of seconds"},
      {"\"2.5\"", "argument \"timeout\" must be a whole number of seconds"},
      {"\" 12\"", "argument \"timeout\" must be numeric"},
      {"true", "argument \"timeout\" must be numeric"},
      {"null", "argument \"timeout\" must be numeric"},
      {"\"NaN\"", "argument \"timeout\" must be a finite number"},
  };
  for (const Case& c : cases) {
    auto v = json::parse_json(c.json);
    auto r = api_request_timeout(&*v);
    EXPECT_EQ(r ? std::to_string(*r) : r.error(), c.result) << c.json;
  }
  EXPECT_EQ(*api_request_timeout(nullptr), 30u);
}

class ScriptedDialog : public platform::ApprovalDialog {
 public:
  bool terminal_is_available() const override { return available; }
  Result<platform::ApprovalPromptOutcome, platform::ApprovalPromptError> ask(
      const platform::ApprovalPromptRequest& request) override {
    asked = request;
    return platform::ApprovalPromptOutcome{approve, false};
  }
  bool available = true;
  bool approve = true;
  std::optional<platform::ApprovalPromptRequest> asked;
};

TEST(ApproveRequests, ModesAndAudits) {
  ScriptedDialog dialog;
  std::atomic<std::uint64_t> counter{0};
  std::vector<AuditLine> audits;
  ApprovalInputs in;
  in.agent = "bot";
  in.dialog = &dialog;
  in.approvals_granted = &counter;
  in.audit = [&](std::string_view a, std::string_view p, bool s) {
    audits.push_back({std::string(a), std::string(p), s});
  };
  struct Case {
    std::string mode;
    bool available, approve;
    std::string_view result;  // empty: granted
  };
  const Case cases[] = {
      {"none", false, false, ""},
      {"auto", false, false, ""},
      {"deny", true, true, "execute_api_request denied: approval mode is 'deny'"},
      {"Prompt", true, true, "execute_api_request denied: unknown approval mode \"Prompt\""},
      {"prompt", false, true,
       "execute_api_request requires approval but no TTY or GUI dialog available"},
      {"prompt", true, false, "execute_api_request denied: user did not approve"},
      {"prompt", true, true, ""},
  };
  for (const Case& c : cases) {
    in.mode = c.mode;
    dialog.available = c.available;
    dialog.approve = c.approve;
    auto r = approve_api_request(in);
    EXPECT_EQ(r ? "" : r.error(), c.result) << c.mode;
  }
  EXPECT_EQ(counter.load(), 1u);
  EXPECT_EQ(dialog.asked->details, "agent \"bot\" requests to execute an API request");
  EXPECT_EQ(dialog.asked->risk, platform::RiskLevel::kCritical);
  EXPECT_EQ(audits.back(), (AuditLine{"approval.execute_api_request.granted", "", true}));

  RequestContext cancelled = RequestContext::root();
  cancelled.cancel();
  in.mode = "none";
  EXPECT_EQ(approve_payment_request(in, "cards/visa", "x", cancelled).error(), "context canceled");
  in.mode = "prompt";
  ASSERT_TRUE(approve_payment_request(in, "cards/visa", "Pay \x1b[31m5 EUR\x1b]0;t\x07",
                                      RequestContext::root()));
  EXPECT_EQ(dialog.asked->details, "Pay 5 EUR");
  EXPECT_EQ(audits.back(), (AuditLine{"approval.prepare_payment.granted", "cards/visa", true}));
}

}  // namespace
}  // namespace quillbox::mcp
