// The tools that reach the person or the desktop, end to end through the runtime: secret_unseal,
// autotype, copy_to_clipboard, secure input, the share tools, the audit read-back and the
// authentication method.
#include <gtest/gtest.h>

#include <thread>

#include "store/registries/share_store.hpp"
#include "testing/tool_runtime.hpp"

namespace quillbox::mcp {
namespace {

using test::describe;
using test::ToolRuntimeHarness;

TEST(SecretUnseal, RevealsScalarsWithinTheCap) {
  ToolRuntimeHarness h;
  h.put("work/aws", R"({"data":{"password":"pw","port":42,"off":false,"nested":{"a":1}}})");
  h.config.facts.max_secrets_in_session = 2;
  struct Case {
    const char* handle;
    const char* want;
  };
  const Case cases[] = {
      {"op://work/aws/password", "ok: pw"},
      {"op://work/aws/nested",
       "error: field \"nested\" in entry work/aws is not a scalar string \u2014 use a leaf field "
       "handle (e.g. work/aws/nested/<subfield>)"},
      {"op://work/aws/", "error: secret_unseal requires a field handle"},
      {"op:///work", "error: invalid handle format: op:///work"},
      {"op://work/aws/port", "ok: 42"},
      {"op://work/aws/off", "error: max secrets per session exceeded (2/2)"},
  };
  for (const Case& c : cases) {
    std::string args = std::string(R"({"handle":")") + c.handle + "\"}";
    EXPECT_EQ(describe(h.call("secret_unseal", args)), c.want) << c.handle;
  }
}

TEST(SecretUnseal, DenyModeWritesTwoRecords) {
  ToolRuntimeHarness h;
  h.put("work/aws", R"({"data":{"password":"pw"}})");
  h.config.facts.approval_mode = "deny";
  EXPECT_EQ(describe(h.call("secret_unseal", R"({"handle":"op://work/aws/password"})")),
            "error: secret_unseal denied: approval mode is 'deny'");
  EXPECT_EQ(h.log.actions(),
            (std::vector<std::string>{"approval.secret_unseal.denied work/aws/password refused",
                                      "secret_unseal work/aws/password refused"}));
}

TEST(SecretUnseal, PromptAsksOnceWhenRemembered) {
  ToolRuntimeHarness h;
  h.put("work/aws", R"({"data":{"password":"pw"}})");
  h.config.facts.approval_mode = "prompt";
  h.dialog->answer = {true, true};
  EXPECT_EQ(describe(h.call("secret_unseal", R"({"handle":"op://work/aws/password"})")), "ok: pw");
  EXPECT_EQ(describe(h.call("secret_unseal", R"({"handle":"op://work/aws/password"})")), "ok: pw");
  EXPECT_EQ(h.dialog->asked.size(), 1u);
  EXPECT_EQ(h.dialog->asked[0].details, "unseal secret on op://work/aws/password");
}

class FakeTyper final : public platform::Autotyper {
 public:
  Result<void, platform::AutotypeError> type_text(ByteView text) override {
    typed.emplace_back(reinterpret_cast<const char*>(text.data()), text.size());
    return {};
  }
  std::vector<std::string> typed;
};

TEST(Autotype, TypesTheFieldWithoutShowingIt) {
  ToolRuntimeHarness h;
  h.put("web/login", R"({"data":{"password":"pw","pin":1234}})");
  auto typer = std::make_shared<FakeTyper>();
  h.config.autotyper = typer;
  h.config.facts.can_use_autotype = true;
  EXPECT_EQ(describe(h.call("autotype", R"({"path":"web/login"})")), "ok: {\"success\": true}");
  EXPECT_EQ(typer->typed, (std::vector<std::string>{"pw"}));
  EXPECT_EQ(describe(h.call("autotype", R"({"path":"web/login","field":"pin"})")),
            "error: field \"pin\" is not a string");
  EXPECT_EQ(describe(h.call("autotype", R"({"path":"web/login","field":"a\nb"})")),
            "error: field \"a\\nb\" not found in entry web/login");
}

TEST(Autotype, PromptModeIsRefusedBeforeTheStore) {
  ToolRuntimeHarness h;
  h.config.facts.can_use_autotype = true;
  h.config.facts.approval_mode = "prompt";
  EXPECT_EQ(describe(h.call("autotype", R"({"path":"web/none"})")),
            "call: autotype denied: approval required but cannot be granted");
}

TEST(ClipboardCopy, CopiesThePasswordOrSaysWhy) {
  ToolRuntimeHarness h;
  h.put("web/a", R"({"data":{"password":"pw"}})");
  h.put("web/n", R"({"data":{"password":7}})");
  h.config.facts.can_use_clipboard = true;
  EXPECT_EQ(describe(h.call("copy_to_clipboard", R"({"path":"web/a"})")),
            "ok: {\"success\": true}");
  EXPECT_EQ(h.clipboard->copies, (std::vector<std::string>{"pw"}));
  EXPECT_EQ(describe(h.call("copy_to_clipboard", R"({"path":"web/n"})")),
            "error: password field is not a string");
  h.clipboard->failure = "no display";
  EXPECT_EQ(describe(h.call("copy_to_clipboard", R"({"path":"web/a"})")),
            "error: clipboard copy failed: no display");
}

TEST(ClipboardCopy, ANewerCopyTakesOverTheClear) {
  ToolRuntimeHarness h;
  h.put("web/a", R"({"data":{"password":"pw"}})");
  h.config.facts.can_use_clipboard = true;
  h.config.clipboard_clear_seconds = 1;
  EXPECT_TRUE(h.call("copy_to_clipboard", R"({"path":"web/a"})"));
  EXPECT_TRUE(h.call("copy_to_clipboard", R"({"path":"web/a"})"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  EXPECT_EQ(h.clipboard->taken(), (std::vector<std::string>{"pw", "pw", ""}));
}

class FakeSecureInput final : public platform::SecureInputDialog {
 public:
  bool terminal_is_available() const override { return true; }
  Result<SecretString, platform::SecureInputError> ask(
      const platform::SecureInputRequest& request) override {
    asked.push_back(request);
    if (failure) return unexpected(*failure);
    return SecretString(std::string_view(value));
  }
  std::string value;
  std::optional<platform::SecureInputError> failure;
  std::vector<platform::SecureInputRequest> asked;
};

TEST(SecureInput, StoresTheTrimmedValue) {
  ToolRuntimeHarness h;
  auto input = std::make_shared<FakeSecureInput>();
  input->value = "  typed-secret\n";
  h.config.secure_input_dialog = input;
  h.config.facts.can_write = true;
  EXPECT_EQ(describe(h.call("request_credential",
                            R"({"path":"svc/db","field":"password","reason":"deploy"})")),
            "ok: Securely stored svc/db.password = *** (value hidden from agent)");
  EXPECT_EQ(h.stored("svc/db").data.find("password")->as_string(), "typed-secret");
  EXPECT_EQ(input->asked[0].title, "Orvanel Vault: Agent requesting credential");
  EXPECT_EQ(input->asked[0].details, "deploy");
  input->value = " \t ";
  EXPECT_EQ(describe(h.call("secure_input", R"({"path":"svc/db","field":"password"})")),
            "error: secure input canceled: empty value provided");
  EXPECT_EQ(describe(h.call("secure_input", R"({"path":5,"field":"x"})")),
            "error: argument \"path\" is not a string");
  std::vector<std::string> actions = h.log.actions();
  EXPECT_EQ(actions.back(), "secure_input <invalid> refused");
}

// Two agents of one vault: "builder" asks, "reviewer" approves.
TEST(ShareTools, RequestApproveListRevoke) {
  ToolRuntimeHarness asker;
  asker.put("work/aws", R"({"data":{"password":"pw"}})");
  asker.config.grant_signing_key = SecretBytes(as_bytes(std::string_view("k3y-bytes")));
  auto requested =
      asker.call("request_share", R"({"to_agent":"reviewer","secret_path":"work/aws","ttl":"1h"})");
  ASSERT_TRUE(requested && !requested->is_error) << describe(requested);
  auto answer = json::parse_json(requested->text.view());
  std::string id = answer->as_object().find("grant_id")->as_string();
  EXPECT_EQ(describe(asker.call("approve_share", "{\"grant_id\":\"" + id + "\"}")),
            "error: the requesting agent cannot approve its own share request");

  test::ToolRuntimeHarness& vault = asker;
  mcp::StoreRuntimeConfig reviewer_config;
  reviewer_config.facts = vault.runtime->config().facts;
  reviewer_config.facts.agent_name = "reviewer";
  reviewer_config.adapter = vault.runtime->config().adapter;
  reviewer_config.value_gate = vault.gate;
  reviewer_config.approval_dialog = vault.dialog;
  reviewer_config.grant_signing_key = SecretBytes(as_bytes(std::string_view("k3y-bytes")));
  reviewer_config.clock = &vault.clock;
  reviewer_config.fixed_clock = 1735732800;
  auto reviewer = *new_store_runtime(std::move(reviewer_config));
  auto approved =
      reviewer->call("approve_share", *json::parse_json("{\"grant_id\":\"" + id + "\"}"));
  EXPECT_EQ(describe(approved), "ok: Share grant " + id + " approved");
  ASSERT_EQ(vault.dialog->asked.size(), 1u);
  EXPECT_NE(vault.dialog->asked[0].details.find("builder \u2192 reviewer, path: work/aws"),
            std::string::npos);
  EXPECT_NE(vault.dialog->asked[0].details.find(", ttl: 1h0m0s"), std::string::npos);

  auto listed = asker.call("list_shares", R"({"status":"approved"})");
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->text.view().find("\"approved_by\":\"reviewer\""), std::string_view::npos);
  EXPECT_NE(listed->text.view().find("\"ttl\":3600000000000"), std::string_view::npos);
  EXPECT_EQ(
      describe(reviewer->call("revoke_share", *json::parse_json("{\"grant_id\":\"" + id + "\"}"))),
      "error: only the source agent \"builder\" can revoke this share");
  EXPECT_EQ(describe(asker.call("revoke_share", "{\"grant_id\":\"" + id + "\"}")),
            "ok: Share grant " + id + " revoked");
  EXPECT_EQ(describe(asker.call("revoke_share", R"({"grant_id":"nope"})")),
            "error: share grant \"nope\" not found");
}

TEST(ShareTools, ATamperedGrantIsNotApproved) {
  ToolRuntimeHarness h;
  h.config.facts.agent_name = "reviewer";
  h.config.grant_signing_key = SecretBytes(as_bytes(std::string_view("k3y-bytes")));
  store::ShareGrant forged;
  forged.id = "00112233445566778899aabbccddeeff:" + std::string(64, '0');
  forged.nonce = "00112233445566778899aabbccddeeff";
  forged.from_agent = "builder";
  forged.to_agent = "reviewer";
  forged.secret_path = "work/aws";
  forged.status = "pending";
  forged.created_at = "2025-01-01T00:00:00Z";
  test::write_file(h.vault.root / "mcp-shares.json", store::encode_share_store({&forged, 1}));
  EXPECT_EQ(describe(h.call("approve_share", "{\"grant_id\":\"" + forged.id + "\"}")),
            "error: share grant \"" + forged.id + "\" has an invalid signature");
  EXPECT_TRUE(h.dialog->asked.empty());
}

TEST(Payment, TypesTheFieldsOfAnApprovedPayment) {
  ToolRuntimeHarness h;
  h.put("work/card", R"({"data":{"card_number":"4111","expiry_month":"01","expiry_year":"30"},)"
                     R"("secret_meta":{"type":"payment"}})");
  h.put("work/bank", R"({"data":{"iban":"DE00","subtype":"bank_account"},)"
                     R"("secret_meta":{"type":"payment"}})");
  h.put("work/pw", R"({"data":{"password":"x"},"secret_meta":{"type":"password"}})");
  auto typer = std::make_shared<FakeTyper>();
  h.config.autotyper = typer;
  auto pay = [&](std::string_view path, std::string_view extra = R"(,"currency":"EUR")") {
    return describe(h.call("prepare_payment", std::string(R"({"entry_path":")") +
                                                  std::string(path) +
                                                  R"(","merchant":"shop","amount":"9.50")" +
                                                  std::string(extra) + "}"));
  };
  EXPECT_EQ(pay("work/card", ""), "error: missing string argument \"currency\"");
  EXPECT_EQ(pay("work/pw"), "error: entry work/pw is not a payment entry (type: password)");
  EXPECT_EQ(pay("work/card"), "error: payment field \"cvc\" not found in entry work/card");
  EXPECT_EQ(typer->typed, (std::vector<std::string>{"4111", "01", "30"}));
  EXPECT_EQ(pay("work/bank"), "ok: {\"success\": true}");
  EXPECT_EQ(typer->typed.back(), "DE00");
  std::vector<std::string> actions = h.log.actions();
  EXPECT_EQ(actions.front(), "payment.requested work/card refused");
  EXPECT_EQ(actions.back(), "payment.typed work/bank ok");
}

TEST(Payment, PromptModeAsksWithTheDescription) {
  ToolRuntimeHarness h;
  h.put("work/bank", R"({"data":{"iban":"DE00","subtype":"bank_account"},)"
                     R"("secret_meta":{"type":"payment"}})");
  h.config.facts.approval_mode = "prompt";
  h.dialog->answer = {false, false};
  EXPECT_EQ(describe(h.call("prepare_payment",
                            R"({"entry_path":"work/bank","merchant":"shop","amount":"5",)"
                            R"("currency":"EUR","description":"books\u001b[31m"})")),
            "call: payment denied: prepare_payment denied: user did not approve");
  ASSERT_EQ(h.dialog->asked.size(), 1u);
  EXPECT_EQ(h.dialog->asked[0].details, "Allow payment of 5 EUR to shop?\nDescription: books");
}

TEST(AuditSelf, ReadsBackTheNewestRecords) {
  ToolRuntimeHarness h;
  h.build();
  std::string lines;
  for (int i = 1; i <= 7; ++i) {
    lines += R"({"TS":"t)" + std::to_string(i) + R"(","Action":"a","OK":true})" + "\r\n";
  }
  lines += "null\n42\n{\"ts\":\"x\",\"reason\":\"why\",\"path\":\"p\"}\n";
  test::write_file(h.log.path, lines);
  EXPECT_EQ(describe(h.call("orvanel_audit_self", R"({"limit":"3"})")),
            R"(ok: [{"ts":"t7","tool":"a","status":"ok"},{"ts":"","tool":"","status":"error"},)"
            R"({"ts":"x","tool":"","path":"p","status":"error","code":"why"}])");
  EXPECT_EQ(describe(h.call("orvanel_audit_self", R"({"limit":0.5})")), "ok: []");
  test::write_file(h.log.path, std::string(65536, 'a'));
  EXPECT_EQ(describe(h.call("orvanel_audit_self")),
            "error: error reading audit log: bufio.Scanner: token too long");
}

TEST(AuthMethod, SwitchesToThePassphraseAfterApproval) {
  ToolRuntimeHarness h;
  h.config.can_manage_config = true;
  h.config.facts.auth_method = "touchid";
  EXPECT_EQ(describe(h.call("set_auth_method", R"({"method":"Touch-ID"})")),
            "error: Touch ID cannot be enabled over MCP, and this platform has no Touch ID");
  EXPECT_EQ(describe(h.call("set_auth_method", R"({"method":"pin"})")),
            "error: invalid authMethod \"pin\" (valid: passphrase, touchid)");
  EXPECT_EQ(describe(h.call("set_auth_method", R"({"method":"  PassPhrase "})")),
            "ok: Auth method set to passphrase");
  auto status = h.call("get_auth_status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->text.view().find("\"method\":\"passphrase\""), std::string_view::npos);
}

TEST(AuthMethod, RefusedWithoutPermission) {
  ToolRuntimeHarness h;
  EXPECT_EQ(describe(h.call("set_auth_method", R"({"method":"passphrase"})")),
            "call: agent \"builder\" cannot manage Orvanel Vault configuration");
}

}  // namespace
}  // namespace quillbox::mcp
