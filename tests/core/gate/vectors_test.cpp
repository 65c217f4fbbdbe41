// The gate's digests and MACs against the frozen values of tests/fixtures/gate/vectors.json,
// computed apart from this code (see the README there).
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "base/hex.hpp"
#include "core/gate/approval_key.hpp"
#include "core/gate/manifest.hpp"
#include "core/gate/manifest_subjects.hpp"
#include "core/gate/oauth_pending.hpp"
#include "core/gate/state_seal.hpp"
#include "testing/gate_fixtures.hpp"
#include "testing/json_records.hpp"

namespace quillbox::core {
namespace {

using test::fixture_flow_id;
using test::fixture_key;
using test::fixture_request;

std::string flow_manifest_digest() {
  auto manifest = oauth_pending_manifest_subject(fixture_flow_id(), fixture_request(),
                                                 test::kFixtureCreated, test::kFixtureExpires);
  return manifest ? hex_encode(gate_manifest_digest(*manifest)) : "refused";
}

std::string approval_mac(bool device_password) {
  auto mac = compute_oauth_approval_mac(fixture_key(), fixture_flow_id(), flow_manifest_digest(),
                                        device_password);
  return mac ? *mac : "refused";
}

GateState fixture_gate_state() {
  return GateState{"0123456789abcdef", ValueApprovalMode::kRequired,
                   ApprovalFallback::kPassphraseTty, 7};
}

TEST(GateVectors, MatchTheFrozenValues) {
  const std::map<std::string, std::function<std::string()>> compute = {
      {"manifest_digest",
       [] { return hex_encode(gate_manifest_digest(test::fixture_manifest())); }},
      {"gate_state_input", [] { return hex_encode(gate_state_mac_input(fixture_gate_state())); }},
      {"gate_state_seal",
       [] {
         ValueApproval approval;
         approval.operation = AccessOperation::kConfigDowngrade;
         GateState before = fixture_gate_state();
         before.counter = 6;
         auto sealed = compute_gate_state_mac(approval, before, fixture_key());
         return sealed ? sealed->mac : "refused";
       }},
      {"oauth_request_sha256",
       [] { return hex_encode(crypto::sha256(encode_oauth_request(fixture_request()))); }},
      {"oauth_envelope_sha256",
       [] {
         return hex_encode(crypto::sha256(encode_oauth_pending_envelope(
             fixture_request(), fixture_flow_id(), test::kFixtureCreated, test::kFixtureExpires)));
       }},
      {"oauth_flow_mac",
       [] {
         auto record =
             seal_oauth_pending_record(fixture_request(), fixture_flow_id(), test::kFixtureCreated,
                                       test::kFixtureExpires, fixture_key());
         return record ? record->request_mac : "refused";
       }},
      {"oauth_flow_manifest_digest", flow_manifest_digest},
      {"oauth_approval_mac_device_password", [] { return approval_mac(true); }},
      {"oauth_approval_mac_touch_id", [] { return approval_mac(false); }},
  };
  auto records = test::read_json_records("gate/vectors.json");
  ASSERT_EQ(records.size(), compute.size());
  for (const auto& record : records) {
    const std::string& name = record.at("name");
    auto it = compute.find(name);
    ASSERT_NE(it, compute.end()) << "no computation for vector " << name;
    EXPECT_EQ(it->second(), record.at("hex")) << name;
  }
}

}  // namespace
}  // namespace quillbox::core
