#include "core/gate/approval_key.hpp"

#include <gtest/gtest.h>

#include "core/gate/prompt_text.hpp"
#include "core/gate/setting_reports.hpp"
#include "core/session_cache.hpp"
#include "testing/random_sources.hpp"

namespace quillbox::core {
namespace {

// A keyring whose every operation fails as told.
class BrokenKeyring final : public KeyringBackend {
 public:
  Result<SecretBytes, SessionError> get(std::string_view) override {
    return unexpected(SessionError::keyring_unavailable("locked"));
  }
  Result<void, SessionError> set(std::string_view, ByteView) override {
    return unexpected(SessionError::keyring_unavailable("read-only"));
  }
  Result<void, SessionError> remove(std::string_view) override { return {}; }
};

std::string error_text(const Result<SecretBytes, SessionError>& r) {
  return r ? "ok" : r.error().message();
}

TEST(ApprovalKey, CreatedOnceThenReturnedUnchanged) {
  MemoryKeyring keyring;
  std::string item = session_item_name("/v", kGateKeyItem);
  EXPECT_EQ(item, "quillbox:/v|gate-key");
  test::CountingRandom random(9);
  auto first = load_or_create_approval_key(keyring, item, random);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 32u);
  EXPECT_EQ((*first)[0], 9);
  auto second = load_or_create_approval_key(keyring, item, random);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->view(), first->view()) << "the stored key, not a new one";
}

TEST(ApprovalKey, NeverReplacesAStoredKeyOfAnotherLength) {
  for (std::size_t size : {0u, 31u, 33u}) {
    MemoryKeyring keyring;
    ASSERT_TRUE(keyring.set("k|gate-key", Bytes(size, 1)));
    EXPECT_EQ(error_text(load_or_create_approval_key(keyring, "k|gate-key")),
              "session payload is malformed: the approval key is not 32 bytes")
        << size;
    EXPECT_EQ(keyring.get("k|gate-key")->size(), size) << "left as it was";
  }
  MemoryKeyring keyring;
  test::FailingRandom failing;
  EXPECT_EQ(error_text(load_or_create_approval_key(keyring, "k|gate-key", failing)),
            "keyring unavailable: the approval key could not be generated");
  EXPECT_FALSE(keyring.get("k|gate-key"));
  BrokenKeyring broken;
  EXPECT_EQ(error_text(load_or_create_approval_key(broken, "k|gate-key")),
            "keyring unavailable: locked");
}

TEST(OAuthApprovalMac, CaseInsensitiveInputsAndDistinctMethods) {
  Bytes key(32, 7);
  std::string id(64, 'a');
  std::string digest(64, 'b');
  auto touch = compute_oauth_approval_mac(key, id, digest, false);
  auto device = compute_oauth_approval_mac(key, id, digest, true);
  auto upper = compute_oauth_approval_mac(key, std::string(64, 'A'), std::string(64, 'B'), false);
  ASSERT_TRUE(touch && device && upper);
  EXPECT_EQ(*touch, *upper);
  EXPECT_NE(*touch, *device);
  EXPECT_EQ(touch->size(), 64u);
  for (std::string bad : {std::string(63, 'a'), std::string(65, 'a'), "g" + std::string(63, 'a')}) {
    auto r = compute_oauth_approval_mac(key, bad, digest, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), GateRefusal::kOauthFlowInvalid);
    EXPECT_FALSE(compute_oauth_approval_mac(key, id, bad, false));
  }
}

TEST(PromptText, CleansAndShortens) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t max;
    std::string expected;
  };
  std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
  std::string digest = short_text_digest(as_bytes(thirty));
  std::string path(150, 'p');
  path.replace(0, 5, "start");
  path.replace(145, 5, "final");
  std::string path_digest = short_text_digest(as_bytes(path));
  const Case cases[] = {
      {"fits", "work/aws", 64, "work/aws"},
      {"hidden characters removed", "a\u202eb\u200dc\td\ne\u0085f\ufeff", 64, "abcdef"},
      {"max 20", thirty, 20, "abcde…" + digest + "…z0123"},
      {"max 13", thirty, 13, "ab…" + digest + "…3"},
      {"max 12", thirty, 12, "abcdefghijk…"},
      {"max 0", thirty, 0, "…"},
      {"path of 150 at 120", path, 120,
       path.substr(0, 55) + "…" + path_digest + "…" + path.substr(95)},
      {"counts characters, not bytes", "ééé", 3, "ééé"},
      {"invalid UTF-8 shows U+FFFD", "a\xffz", 64, "a\ufffdz"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_prompt_text(c.text, c.max), c.expected) << c.name;
}

TEST(SettingReports, Texts) {
  EXPECT_EQ(approval_unavailable_message("work"),
            "value access on vault \"work\" needs approval at this computer (vault passphrase on "
            "a terminal). Unattended callers must use a vault with security.value_approval: off "
            "— see docs/access-approval.md#agent-vault.");

  auto methods = describe_approval_methods(ApprovalMethod::kNone, std::nullopt);
  EXPECT_EQ(methods, (SettingReport{"unavailable (no approval method is usable here)", std::nullopt,
                                    "security.approval", "approval", true}));
  EXPECT_EQ(describe_approval_methods(ApprovalMethod::kNone, "no tty").value,
            "unavailable (no tty)");
  EXPECT_EQ(describe_approval_methods(ApprovalMethod::kDevicePassword, std::nullopt).warn, true);
  EXPECT_EQ(describe_approval_methods(ApprovalMethod::kPassphraseTty, std::nullopt).value,
            "passphrase_tty (/dev/tty)");

  using O = GateSettingOrigin;
  struct GateCase {
    ValueGateMode mode;
    const char* value;
    bool warn;
  };
  const GateCase gate_cases[] = {
      {{true, O::kConfigured, true}, "off (unauthenticated)", true},
      {{false, O::kSealFailed, true}, "off (unauthenticated)", true},
      {{true, O::kPlatformDefault, true}, "off (platform default)", false},
      {{true, O::kConfigured, false}, "off (authenticated)", false},
      {{false, O::kConfigured, true}, "required", false},
  };
  for (const GateCase& c : gate_cases) {
    SettingReport r = describe_value_gate_setting(c.mode);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.warn, c.warn) << c.value;
    EXPECT_EQ(r.id, "security.value_gate");
  }

  struct ApprovalCase {
    bool off;
    O origin;
    bool advice;
    const char* value;
    bool has_hint;
    bool warn;
  };
  const ApprovalCase approval_cases[] = {
      {true, O::kSealFailed, true, "required (the configured off state could not be authenticated)",
       false, false},
      {false, O::kConfigured, true, "required", false, false},
      {true, O::kPlatformDefault, false, "off (default on this platform; values are not gated)",
       true, true},
      {true, O::kConfigured, true, "off (configured; unattended vault)", true, true},
      {true, O::kConfigured, false, "off (configured; unattended vault)", false, false},
  };
  for (const ApprovalCase& c : approval_cases) {
    SettingReport r = describe_value_approval_setting(c.off, c.origin, c.advice);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.hint.has_value(), c.has_hint) << c.value;
    EXPECT_EQ(r.warn, c.warn) << c.value;
    EXPECT_EQ(r.name, "value_approval");
  }
}

}  // namespace
}  // namespace quillbox::core
