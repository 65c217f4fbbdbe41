// The release gate: expiry, fingerprints, drift between check and read, the records it writes.
#include "mcp/broker/release_gate.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"

namespace quillbox::mcp {
namespace {

class SteppedClock : public MonotonicClock {
 public:
  std::chrono::nanoseconds now() const override { return at; }
  std::chrono::nanoseconds at{std::chrono::seconds(100)};
};

struct Record {
  std::string action, path, reason;
  bool ok;
  friend bool operator==(const Record&, const Record&) = default;
};

TEST(BrokerReleaseGate, RefusalsAndRecords) {
  SteppedClock clock;
  std::vector<Record> records;
  bool changed_on_read = false;
  std::string stored = "sealed-v1";
  std::vector<ApprovedCredential> approved{
      {"api/cred", false, store::entry_fingerprint(as_bytes(std::string_view(stored)))},
      {"api/later", true, 0}};
  BrokerReleaseGate gate(
      approved, MonotonicInstant{100 + kBrokerApprovalSeconds, 0},
      [&](std::string_view) -> Result<json::JsonObject, CredentialRead::Failure> {
        if (changed_on_read) return unexpected(CredentialRead::Failure::kChanged);
        return json::parse_json(R"({"token":"t"})")->as_object();
      },
      [&](std::string_view a, std::string_view p, bool ok, std::string_view r) {
        records.push_back({std::string(a), std::string(p), std::string(r), ok});
        return Result<void, std::string>();
      },
      clock);
  auto bytes = [](std::string_view s) { return as_bytes(s); };

  EXPECT_FALSE(gate.check_release("api/cred", bytes(stored)));
  EXPECT_TRUE(records.empty());
  EXPECT_TRUE(gate.release_credential("api/cred", bytes(stored)));
  EXPECT_EQ(gate.check_release("api/cred", bytes("sealed-v2")), BrokerRefusal::kChanged);
  EXPECT_EQ(gate.check_release("api/later", bytes("x")), BrokerRefusal::kNotApproved);
  EXPECT_EQ(gate.check_release("other", bytes("x")), BrokerRefusal::kNotApproved);
  changed_on_read = true;
  EXPECT_EQ(gate.release_credential("api/cred", bytes(stored)).error(), BrokerRefusal::kChanged);
  ASSERT_TRUE(gate.record_injection("api/cred"));
  clock.at += std::chrono::seconds(kBrokerApprovalSeconds + 1);
  EXPECT_EQ(gate.check_release("api/cred", bytes(stored)), BrokerRefusal::kExpired);
  EXPECT_EQ(records, (std::vector<Record>{
                         {"broker.drift", "api/cred", "credential changed since approval", false},
                         {"broker.refused", "api/later", "no approval for this credential", false},
                         {"broker.refused", "other", "no approval for this credential", false},
                         {"broker.drift", "api/cred",
                          "credential changed between approval check and release", false},
                         {"broker.injected", "api/cred", "", true},
                         {"broker.refused", "api/cred", "approval expired", false}}));
}

}  // namespace
}  // namespace quillbox::mcp
