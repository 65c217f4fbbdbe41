#include "mcp/guards/enroll.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "base/hex.hpp"
#include "crypto/mac.hpp"
#include "json/reader.hpp"
#include "testing/fixed_clock.hpp"
#include "testing/manual_clock.hpp"
#include "testing/random_sources.hpp"

namespace quillbox::mcp {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view kTimestamp = "2025-01-01T00:00:00Z";

std::string member(const ApprovalApiResponse& answer, std::string_view name) {
  if (!answer) return "<not handled>";
  auto value = json::parse_json(answer->body.view());
  if (!value || !value->is_object()) return "<not an object>";
  const json::JsonValue* m = value->as_object().find(name);
  return m != nullptr && m->is_string() ? m->as_string() : "<absent>";
}

struct Enrolment {
  test::ManualMonotonicClock monotonic;
  test::FixedClock wall{1735689600};
  crypto::RandomSource* random = &crypto::system_random();
  std::unique_ptr<EnrollState> state;
  std::unique_ptr<sync::DeviceSessionStore> sessions =
      sync::load_device_sessions(std::nullopt).value();
  Bytes secret = Bytes(32, 0x42);
  std::string proof = hex_encode(crypto::hmac_sha256(secret, as_bytes(kTimestamp)));

  explicit Enrolment(crypto::RandomSource* r = nullptr) {
    if (r != nullptr) random = r;
    state = std::make_unique<EnrollState>(EnrollState::Services{&monotonic, &wall, random});
  }

  ApprovalApiResponse mint(std::string_view peer = "127.0.0.1", std::string_view fingerprint = "fp",
                           bool with_proof = true) {
    LocalApprovalRequest request{peer, "POST", "/api/v1/devices/enroll-code",
                                 with_proof ? kTimestamp : std::string_view(),
                                 with_proof ? std::string_view(proof) : std::string_view()};
    return handle_enroll_code(*state, fingerprint, secret, request);
  }
  std::string mint_code() { return member(mint(), "code"); }

  ApprovalApiResponse enroll(std::string_view body) {
    return handle_device_enroll(*state, *sessions, "POST", "/api/v1/devices/enroll", body);
  }
  ApprovalApiResponse enroll_code(std::string_view code) {
    return enroll(R"({"code":")" + std::string(code) + R"(","device_name":"phone"})");
  }
};

std::uint16_t status(const ApprovalApiResponse& answer) { return answer ? answer->status : 0; }

TEST(Enroll, PairsOnceWithAMintedCode) {
  Enrolment e;
  ApprovalApiResponse minted = e.mint();
  ASSERT_EQ(status(minted), 200);
  std::string code = member(minted, "code");
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9A-V]{32}")));
  EXPECT_EQ(member(minted, "expires_at"), "2025-01-01T00:05:00Z");
  EXPECT_EQ(member(minted, "fingerprint"), "fp");
  EXPECT_TRUE(minted->body.view().starts_with("{\"code\":"));

  ApprovalApiResponse enrolled = e.enroll_code(code);
  ASSERT_EQ(status(enrolled), 200) << enrolled->body.view();
  std::string device = member(enrolled, "device_id");
  EXPECT_TRUE(std::regex_match(device, std::regex("dev-[0-9a-f]{16}")));
  EXPECT_EQ(member(enrolled, "expires_at"), "2025-04-01T00:00:00Z");
  std::string token = member(enrolled, "token");
  EXPECT_EQ(sync::check_device_session(*e.sessions, token).value(), device);
  EXPECT_EQ(e.sessions->snapshot().value().begin()->second.name, "phone");

  ApprovalApiResponse replay = e.enroll_code(code);
  EXPECT_EQ(status(replay), 401);
  EXPECT_EQ(replay->body.view(), "{\"error\":\"invalid or expired pairing code\"}\n");
  EXPECT_EQ(e.state->store.failures, 1u) << "a replay counts as a failure";
}

TEST(Enroll, FailuresLockEveryoneOut) {
  Enrolment e;
  std::string code = e.mint_code();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(status(e.enroll_code("WRONG" + std::to_string(i))), 401);
  EXPECT_EQ(status(e.enroll_code(code)), 401) << "locked out: the right code too";
  e.monotonic.advance(seconds(30) + milliseconds(1));
  EXPECT_EQ(status(e.enroll_code(code)), 200) << "the lock-out ran out, the code did not";

  Enrolment four;
  std::string second = four.mint_code();
  for (int i = 0; i < 4; ++i) four.enroll_code("WRONG");
  EXPECT_EQ(status(four.enroll_code(second)), 200);
  EXPECT_EQ(four.state->store.failures, 0u);

  Enrolment late;
  std::string old = late.mint_code();
  late.monotonic.advance(seconds(301));
  EXPECT_EQ(status(late.enroll_code(old)), 401);
  EXPECT_TRUE(late.state->store.codes.empty()) << "the expired code is removed when tried";
}

TEST(Enroll, LockOutBookkeeping) {
  PairingCodeStore store;
  insert_pairing_code(store, "GOOD", "", 0);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(take_pairing_code(store, "BAD", 1000));
  EXPECT_EQ(store.failures, 5u);
  EXPECT_EQ(store.lockout_end, 31000);
  EXPECT_FALSE(take_pairing_code(store, "BAD", 20000));
  EXPECT_EQ(store.failures, 5u) << "a failure during the lock-out changes nothing";
  EXPECT_EQ(store.lockout_end, 31000);
  EXPECT_FALSE(take_pairing_code(store, "BAD", 31001));
  EXPECT_EQ(store.failures, 1u) << "a run-out lock-out starts a new count";
  EXPECT_TRUE(take_pairing_code(store, "GOOD", 31002));
  EXPECT_EQ(store.failures, 0u);
  EXPECT_FALSE(store.lockout_end);

  insert_pairing_code(store, "A", "", 0);
  insert_pairing_code(store, "B", "", 200000);
  purge_pairing_codes(store, 300001);
  ASSERT_EQ(store.codes.size(), 1u);
  EXPECT_EQ(store.codes[0].code.view(), "B");
}

TEST(Enroll, CodeMintingIsForTheOwnerOnly) {
  struct Case {
    const char* label;
    std::string_view peer;
    std::string_view fingerprint;
    bool proof;
    std::uint16_t status;
    std::string_view body;
  };
  const Case cases[] = {
      {"IPv4 loopback", "127.0.0.2", "fp", true, 200, ""},
      {"IPv6 loopback", "::1", "fp", true, 200, ""},
      {"IPv4-mapped loopback", "::ffff:127.0.0.1", "fp", true, 200, ""},
      {"LAN address", "192.168.1.20", "fp", true, 403,
       "{\"error\":\"device pairing codes can only be minted from localhost\"}\n"},
      {"mapped LAN address", "::ffff:192.168.1.20", "fp", true, 403,
       "{\"error\":\"device pairing codes can only be minted from localhost\"}\n"},
      {"no proof", "127.0.0.1", "fp", false, 401,
       "{\"error\":\"missing or invalid proof of vault-directory ownership\"}\n"},
      {"no TLS", "127.0.0.1", "", true, 503,
       "{\"error\":\"TLS is not configured; device pairing requires TLS\"}\n"},
  };
  for (const Case& c : cases) {
    Enrolment e;
    ApprovalApiResponse answer = e.mint(c.peer, c.fingerprint, c.proof);
    EXPECT_EQ(status(answer), c.status) << c.label;
    if (!c.body.empty()) {
      EXPECT_EQ(answer->body.view(), c.body) << c.label;
    }
  }

  Enrolment e;
  LocalApprovalRequest get{"127.0.0.1", "GET", "/api/v1/devices/enroll-code", kTimestamp, e.proof};
  EXPECT_FALSE(handle_enroll_code(*e.state, "fp", e.secret, get)) << "not handled";
  EXPECT_FALSE(handle_device_enroll(*e.state, *e.sessions, "PUT", "/api/v1/devices/enroll", "{}"));

  test::FailingRandom broken;
  Enrolment failing(&broken);
  EXPECT_EQ(failing.mint()->body.view(), "{\"error\":\"generate pairing code\"}\n");
}

TEST(Enroll, RequestBodies) {
  const std::string deep = std::string(10001, '[') + std::string(10001, ']');
  const std::string nested_ok =
      R"({"x":)" + std::string(9999, '[') + std::string(9999, ']') + R"(,"code":"NOPE"})";
  struct Case {
    const char* label;
    std::string body;
    std::uint16_t status;
    std::string_view error;
  };
  const Case cases[] = {
      {"null", "null", 400, "missing pairing code"},
      {"empty object", "{}", 400, "missing pairing code"},
      {"null code", R"({"code":null})", 400, "missing pairing code"},
      {"empty code", R"({"code":""})", 400, "missing pairing code"},
      {"array", "[]", 400, "malformed request body"},
      {"string", R"("code")", 400, "malformed request body"},
      {"numeric code", R"({"code":1})", 400, "malformed request body"},
      {"numeric name", R"({"code":"X","device_name":2})", 400, "malformed request body"},
      {"not JSON", "code=X", 400, "malformed request body"},
      {"empty body", "", 400, "malformed request body"},
      {"too deep", deep, 400, "malformed request body"},
      {"key in upper case", R"({"CODE":"NOPE"})", 401, "invalid or expired pairing code"},
      {"deep but allowed", nested_ok, 401, "invalid or expired pairing code"},
      {"bracket in a string", R"({"code":"[[[[","x":"\"{"})", 401,
       "invalid or expired pairing code"},
  };
  for (const Case& c : cases) {
    Enrolment e;
    ApprovalApiResponse answer = e.enroll(c.body);
    EXPECT_EQ(status(answer), c.status) << c.label;
    EXPECT_EQ(member(answer, "error"), c.error) << c.label;
  }

  Enrolment e;
  std::string code = e.mint_code();
  EXPECT_EQ(status(e.enroll(R"({"Code":"stale","code":")" + code + R"("})")), 200)
      << "the last of a repeated key wins";
}

TEST(Enroll, ACodeStaysSpentWhenEnrolmentFails) {
  test::FailingRandom random(1);  // the code's 20 bytes, then nothing
  Enrolment e(&random);
  std::string code = e.mint_code();
  ApprovalApiResponse failed = e.enroll_code(code);
  EXPECT_EQ(status(failed), 500);
  EXPECT_EQ(failed->body.view(), "{\"error\":\"generate device id\"}\n");
  EXPECT_EQ(status(e.enroll_code(code)), 401);
}

}  // namespace
}  // namespace quillbox::mcp
