// The approval queue with tool calls parked on threads, and the two HTTP APIs that decide it.
#include "mcp/guards/approval.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <future>
#include <thread>

#include "base/hex.hpp"
#include "crypto/mac.hpp"
#include "mcp/guards/approval_api.hpp"
#include "testing/fixed_clock.hpp"
#include "testing/random_sources.hpp"

namespace quillbox::mcp {
namespace {

// 2025-01-01T00:00:00Z
constexpr std::int64_t kNow = 1735689600;

// A tool call blocked in request_approval_and_wait on a thread of its own.
class ParkedCall {
 public:
  ParkedCall(ApprovalQueue& queue, std::string tool, std::string path = "work/aws")
      : queue_(queue) {
    std::size_t before = pending_count();
    result_ = std::async(std::launch::async, [&queue, tool, path] {
      return request_approval_and_wait(&queue, "builder", tool, path,
                                       "agent write requires approval");
    });
    // Wait until the request shows up in the queue.
    for (int i = 0; i < 5000 && pending_count() == before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~ParkedCall() {
    // A test that failed early must not hang: deny whatever is still pending.
    if (result_.valid() && result_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      for (const ApprovalEntry& e : pending()) {
        (void)decide_approval_request(queue_, e.id, "denied", "cleanup");
      }
    }
  }

  // The call's outcome: "" for approval, else the error text (its kind kept for kind()).
  std::string outcome() {
    if (result_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "hung";
    auto r = result_.get();
    if (r) return "";
    kind_ = r.error().kind;
    return r.error().message;
  }
  std::optional<ApprovalWaitError::Kind> kind() const { return kind_; }
  bool finished() {
    return result_.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready;
  }

 private:
  std::vector<ApprovalEntry> pending() {
    auto listed = list_approval_requests(queue_);
    return listed ? std::move(*listed) : std::vector<ApprovalEntry>{};
  }
  std::size_t pending_count() { return pending().size(); }

  ApprovalQueue& queue_;
  std::future<Result<void, ApprovalWaitError>> result_;
  std::optional<ApprovalWaitError::Kind> kind_;
};

struct QueueFixture {
  test::FixedClock clock{kNow};
  test::CountingRandom random{0xa0};
  ApprovalQueue queue{clock, random};
};

TEST(ApprovalQueue, ApprovedDeniedAndDecidedOnce) {
  QueueFixture f;
  ParkedCall call(f.queue, "delete_entry");
  auto listed = list_approval_requests(f.queue).value();
  ASSERT_EQ(listed.size(), 1u);
  const ApprovalEntry& e = listed[0];
  EXPECT_EQ(e.id, "apr-a0a1a2a3a4a5");
  EXPECT_EQ(write_approval_list_json(listed),
            "{\"requests\":[{\"agent_name\":\"builder\",\"path\":\"work/aws\",\"write\":true,"
            "\"reason\":\"agent write requires approval\",\"created_at\":\"2025-01-01T00:00:00Z\","
            "\"expires_at\":\"2025-01-01T00:05:00Z\",\"id\":\"apr-a0a1a2a3a4a5\","
            "\"status\":\"pending\",\"decided_at\":\"0001-01-01T00:00:00Z\"}]}\n");

  f.clock.advance(7);
  auto decided = decide_approval_request(f.queue, e.id, "approved", "local-cli");
  ASSERT_TRUE(decided.has_value());
  EXPECT_EQ(write_approval_decision_json(*decided),
            "{\"outcome\":{\"id\":\"apr-a0a1a2a3a4a5\",\"status\":\"approved\","
            "\"decided_at\":\"2025-01-01T00:00:07Z\",\"decided_by\":\"local-cli\"}}\n");
  EXPECT_EQ(call.outcome(), "");

  auto again = decide_approval_request(f.queue, e.id, "denied", "dev-1");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().status, 409);
  EXPECT_EQ(again.error().message, "approval request apr-a0a1a2a3a4a5 already approved");
  EXPECT_EQ(decide_approval_request(f.queue, "apr-000000000000", "approved", "x").error().status,
            404);
  EXPECT_EQ(write_approval_list_json(list_approval_requests(f.queue).value()),
            "{\"requests\":[]}\n");

  ParkedCall denied(f.queue, "set_entry_field");
  std::string id = list_approval_requests(f.queue).value().at(0).id;
  ASSERT_TRUE(decide_approval_request(f.queue, id, "denied", "dev-1").has_value());
  EXPECT_EQ(denied.outcome(), "set_entry_field denied by approval device");
  EXPECT_EQ(denied.kind(), ApprovalWaitError::Kind::kDenied);
}

TEST(ApprovalQueue, ExpiresAfterFiveMinutes) {
  QueueFixture f;
  ParkedCall call(f.queue, "copy_to_clipboard");
  std::string id = list_approval_requests(f.queue).value().at(0).id;
  f.clock.advance(300);
  f.queue.wake_waiters();
  EXPECT_FALSE(call.finished()) << "at exactly expires_at it is still pending";
  f.clock.advance(1);
  f.queue.wake_waiters();
  EXPECT_EQ(call.outcome(), "copy_to_clipboard approval request expired");
  EXPECT_EQ(call.kind(), ApprovalWaitError::Kind::kExpired);

  auto late = decide_approval_request(f.queue, id, "approved", "local-cli");
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().status, 409);
  EXPECT_EQ(late.error().message, "approval request " + id + " already expired");
  auto outcome = lookup_approval_request(f.queue, id).value();
  EXPECT_EQ(outcome, (ApprovalOutcome{id, "expired", "2025-01-01T00:05:00Z", std::nullopt}));
}

TEST(ApprovalQueue, WaitersWakeForTheirOwnRequestOnly) {
  QueueFixture f;
  ParkedCall first(f.queue, "delete_entry", "a");
  f.clock.advance(1);
  ParkedCall second(f.queue, "execute_api_request", "");
  f.clock.advance(1);
  ParkedCall third(f.queue, "set_entry_field", "c");
  auto listed = list_approval_requests(f.queue).value();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].path, "a") << "oldest first";
  EXPECT_EQ(listed[1].path, "") << "an API request has no path";
  EXPECT_TRUE(listed[1].write);
  EXPECT_EQ(listed[2].path, "c");

  ASSERT_TRUE(decide_approval_request(f.queue, listed[1].id, "approved", "dev-9").has_value());
  EXPECT_EQ(second.outcome(), "");
  EXPECT_FALSE(first.finished()) << "woken, found its own request pending, waits again";
  EXPECT_FALSE(third.finished());
  ASSERT_TRUE(decide_approval_request(f.queue, listed[0].id, "approved", "dev-9").has_value());
  ASSERT_TRUE(decide_approval_request(f.queue, listed[2].id, "denied", "dev-9").has_value());
  EXPECT_EQ(first.outcome(), "");
  EXPECT_EQ(third.outcome(), "set_entry_field denied by approval device");
}

TEST(ApprovalQueue, Unavailable) {
  // Failures of the wait, not refusals: the audit records no denial for them.
  ApprovalWaitError none =
      request_approval_and_wait(nullptr, "builder", "delete_entry", "a", "r").error();
  EXPECT_EQ(none.message, "delete_entry requires approval but no TTY or GUI dialog available");
  EXPECT_FALSE(none.refused());
  test::FixedClock clock{kNow};
  test::FailingRandom random;
  ApprovalQueue queue{clock, random};
  ApprovalWaitError error =
      request_approval_and_wait(&queue, "builder", "delete_entry", "a", "r").error();
  EXPECT_TRUE(
      error.message.starts_with("delete_entry approval queue unavailable: generate approval id: "))
      << error.message;
  EXPECT_FALSE(error.refused());
  EXPECT_EQ(format_approval_timestamp(WallTime{253402300800, 0}).error(),
            "format approval timestamp: year outside 0..9999");
  EXPECT_EQ(format_approval_timestamp(WallTime{kNow, 120000000}).value(),
            "2025-01-01T00:00:00.12Z");
}

std::string upper_hex(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string proof_for(ByteView secret, std::string_view text) {
  return hex_encode(crypto::hmac_sha256(secret, as_bytes(text)));
}

TEST(ApprovalApi, VaultOwnershipProof) {
  test::FixedClock clock{kNow};
  Bytes secret(32, 0x5a);
  std::string whole = "2025-01-01T00:00:00Z";
  struct Case {
    const char* label;
    std::string timestamp;
    std::string proof;
    bool valid;
  };
  const Case cases[] = {
      {"current", whole, proof_for(secret, whole), true},
      {"30 seconds old", "2024-12-31T23:59:30Z", proof_for(secret, "2024-12-31T23:59:30Z"), true},
      {"31 seconds old", "2024-12-31T23:59:29Z", proof_for(secret, "2024-12-31T23:59:29Z"), false},
      {"30 seconds ahead", "2025-01-01T00:00:30Z", proof_for(secret, "2025-01-01T00:00:30Z"), true},
      {"offset and fraction, MAC over whole-second UTC", "2025-01-01T01:00:05.75+01:00",
       proof_for(secret, "2025-01-01T00:00:05Z"), true},
      {"MAC over the text as sent", "2025-01-01T01:00:05+01:00",
       proof_for(secret, "2025-01-01T01:00:05+01:00"), false},
      {"upper-case proof", whole, upper_hex(proof_for(secret, whole)), false},
      {"short proof", whole, proof_for(secret, whole).substr(1), false},
      {"other secret", whole, proof_for(Bytes(32, 0x5b), whole), false},
      {"not a time", "yesterday", proof_for(secret, "yesterday"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verify_vault_ownership_proof(secret, c.timestamp, c.proof, clock), c.valid)
        << c.label;
  }
  EXPECT_FALSE(verify_vault_ownership_proof({}, whole, proof_for({}, whole), clock))
      << "an empty secret proves nothing";
}

TEST(ApprovalApi, LocalApi) {
  QueueFixture f;
  Bytes secret(32, 0x11);
  std::string ts = "2025-01-01T00:00:00Z";
  std::string proof = proof_for(secret, ts);
  ParkedCall call(f.queue, "delete_entry");
  std::string id = list_approval_requests(f.queue).value().at(0).id;

  struct Case {
    const char* label;
    std::string peer;
    std::string method;
    std::string target;
    bool with_proof;
    std::uint16_t status;  // 0: not handled
    std::string body;
  };
  const std::string base = "/api/v1/local/approvals";
  const Case cases[] = {
      {"other path", "127.0.0.1", "GET", "/api/v1/local/approvalsx", true, 0, ""},
      {"list path with a slash", "127.0.0.1", "GET", base + "/", true, 404, "404 page not found\n"},
      {"POST on the list", "127.0.0.1", "POST", base, true, 404, "404 page not found\n"},
      {"LAN peer", "192.168.1.5", "GET", base, true, 403,
       "{\"error\":\"local approval API requires a loopback connection\"}\n"},
      {"mapped loopback", "::ffff:127.0.0.1", "GET", base, true, 403,
       "{\"error\":\"local approval API requires a loopback connection\"}\n"},
      {"no proof", "127.0.0.1", "GET", base, false, 401,
       "{\"error\":\"missing or invalid proof of vault-directory ownership\"}\n"},
      {"no action", "::1", "POST", base + "/" + id, true, 404,
       "{\"error\":\"unknown approval action\"}\n"},
      {"action with a slash after", "::1", "POST", base + "/" + id + "/approve/", true, 404,
       "{\"error\":\"unknown approval action\"}\n"},
      {"word without a slash", "::1", "POST", base + "/approve", true, 404,
       "{\"error\":\"unknown approval action\"}\n"},
      {"empty id", "::1", "POST", base + "//approve", true, 404,
       "{\"error\":\"approval request not found\"}\n"},
      {"unknown id", "::1", "POST", base + "/apr-ffffffffffff/deny", true, 404,
       "{\"error\":\"approval request not found\"}\n"},
  };
  for (const Case& c : cases) {
    std::string_view sent_ts = c.with_proof ? std::string_view(ts) : std::string_view();
    std::string_view sent_proof = c.with_proof ? std::string_view(proof) : std::string_view();
    LocalApprovalRequest request{c.peer, c.method, c.target, sent_ts, sent_proof};
    ApprovalApiResponse answer = handle_local_approval_api(f.queue, secret, request, f.clock);
    ASSERT_EQ(answer.has_value(), c.status != 0) << c.label;
    if (!answer) continue;
    EXPECT_EQ(answer->status, c.status) << c.label;
    EXPECT_EQ(answer->body.view(), c.body) << c.label;
    EXPECT_EQ(answer->content_type,
              c.body.starts_with("404 page") ? "text/plain; charset=utf-8" : "application/json")
        << c.label;
  }

  std::string list_target = base + "?verbose=1";
  LocalApprovalRequest list{"127.0.0.1", "GET", list_target, ts, proof};
  ApprovalApiResponse listed = handle_local_approval_api(f.queue, secret, list, f.clock);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->status, 200);
  EXPECT_NE(listed->body.view().find(id), std::string_view::npos);

  // An id followed by two slashes is the same id.
  std::string approve_target = base + "/" + id + "//approve";
  LocalApprovalRequest approve{"127.0.0.1", "POST", approve_target, ts, proof};
  ApprovalApiResponse decided = handle_local_approval_api(f.queue, secret, approve, f.clock);
  ASSERT_TRUE(decided);
  EXPECT_EQ(decided->status, 200);
  EXPECT_EQ(decided->body.view(),
            "{\"outcome\":{\"id\":\"" + id +
                "\",\"status\":\"approved\",\"decided_at\":\"2025-01-01T00:00:00Z\","
                "\"decided_by\":\"local-cli\"}}\n");
  EXPECT_EQ(call.outcome(), "");
  ApprovalApiResponse twice = handle_local_approval_api(f.queue, secret, approve, f.clock);
  EXPECT_EQ(twice->status, 409);
}

TEST(ApprovalApi, DeviceApi) {
  QueueFixture f;
  auto sessions = sync::load_device_sessions(std::nullopt).value();
  std::string token(sync::issue_device_session(*sessions, "dev-7", "phone", "").value().view());
  std::string bearer = "Bearer " + token;
  ParkedCall call(f.queue, "copy_to_clipboard");
  std::string id = list_approval_requests(f.queue).value().at(0).id;

  struct Case {
    const char* label;
    std::string method;
    std::string target;
    std::string authorization;
    std::uint16_t status;  // 0: not handled
    std::string body;
  };
  const std::string base = "/api/v1/approvals";
  const std::string unauthorized = "{\"error\":\"unauthorized: valid device token required\"}\n";
  const Case cases[] = {
      {"GET on a decision path", "GET", base + "/" + id, bearer, 0, ""},
      {"POST on the list", "POST", base, bearer, 0, ""},
      {"no token", "GET", base, "", 401, unauthorized},
      {"lower-case scheme", "GET", base, "bearer " + token, 401, unauthorized},
      {"scheme only", "GET", base, "Bearer ", 401, unauthorized},
      {"unknown token", "GET", base, "Bearer " + std::string(32, 'A'), 401, unauthorized},
      {"missing id", "POST", base + "/", bearer, 400,
       "{\"error\":\"missing approval request id\"}\n"},
      {"missing id, two slashes", "POST", base + "//", bearer, 400,
       "{\"error\":\"missing approval request id\"}\n"},
      {"short rest", "POST", base + "/abc", bearer, 404,
       "{\"error\":\"unknown approval action\"}\n"},
      {"other action", "POST", base + "/" + id + "/maybe", bearer, 404,
       "{\"error\":\"unknown approval action\"}\n"},
      {"empty id reaches the queue", "POST", base + "//deny", bearer, 404,
       "{\"error\":\"approval request not found\"}\n"},
  };
  for (const Case& c : cases) {
    ApprovalApiResponse answer =
        handle_device_approval_api(f.queue, *sessions, c.method, c.target, c.authorization);
    ASSERT_EQ(answer.has_value(), c.status != 0) << c.label;
    if (!answer) continue;
    EXPECT_EQ(answer->status, c.status) << c.label;
    EXPECT_EQ(answer->body.view(), c.body) << c.label;
  }

  // The device API takes a trailing slash after the action.
  ApprovalApiResponse decided =
      handle_device_approval_api(f.queue, *sessions, "POST", base + "/" + id + "/deny/", bearer);
  ASSERT_TRUE(decided);
  EXPECT_EQ(decided->status, 200);
  EXPECT_NE(decided->body.view().find("\"decided_by\":\"dev-7\""), std::string_view::npos);
  EXPECT_EQ(call.outcome(), "copy_to_clipboard denied by approval device");
}

TEST(ApprovalApi, RouteTests) {
  EXPECT_TRUE(is_local_approval_path("/api/v1/local/approvals?x"));
  EXPECT_TRUE(is_local_approval_path("/api/v1/local/approvals/a/approve"));
  EXPECT_FALSE(is_local_approval_path("/api/v1/local/approvalsx"));
  EXPECT_TRUE(is_device_approval_path("/api/v1/approvals/"));
  EXPECT_FALSE(is_device_approval_path("/api/v1/approval"));
  EXPECT_TRUE(is_device_enroll_path("/api/v1/devices/enroll-code?x=1"));
  EXPECT_FALSE(is_device_enroll_path("/api/v1/devices/enroll/"));
}

}  // namespace
}  // namespace quillbox::mcp
