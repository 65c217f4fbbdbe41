#include "core/gate/manifest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "base/hex.hpp"
#include "core/gate/manifest_subjects.hpp"
#include "testing/gate_fixtures.hpp"

namespace quillbox::core {
namespace {

using test::bytes_of;
using test::MemoryItemSource;

std::string refusal_text(const Result<void, GateRefusal>& r) {
  return r ? "ok" : std::string(gate_refusal_code(r.error()));
}

TEST(GateManifest, DigestIgnoresListOrderButNotContent) {
  ManifestStatement m = test::fixture_manifest();
  m.subjects.push_back({SubjectKind::kOauth, "a-subject", crypto::sha256(as_bytes("x"))});
  m.statements.push_back({"another", crypto::sha256(as_bytes("y"))});
  ManifestStatement reversed = m;
  std::reverse(reversed.targets.begin(), reversed.targets.end());
  std::reverse(reversed.subjects.begin(), reversed.subjects.end());
  std::reverse(reversed.statements.begin(), reversed.statements.end());
  EXPECT_EQ(gate_manifest_digest(m), gate_manifest_digest(reversed));

  struct Case {
    const char* name;
    std::function<void(ManifestStatement&)> change;
  };
  const Case changes[] = {
      {"operation", [](ManifestStatement& s) { s.operation = AccessOperation::kExport; }},
      {"target absent", [](ManifestStatement& s) { s.targets[0].version.reset(); }},
      {"target version", [](ManifestStatement& s) { s.targets[0].version = 1; }},
      {"subject kind", [](ManifestStatement& s) { s.subjects[0].kind = SubjectKind::kEntry; }},
      {"subject digest", [](ManifestStatement& s) { s.subjects[0].digest[31] ^= 1; }},
      {"fact moved to a subject",
       [](ManifestStatement& s) {
         s.subjects.push_back({SubjectKind::kEntry, s.statements[0].name, s.statements[0].digest});
         s.statements.erase(s.statements.begin());
       }},
      // Length prefixes keep "ab"+"c" apart from "a"+"bc".
      {"name split", [](ManifestStatement& s) { s.targets[0].name = "work/"; }},
  };
  for (const Case& c : changes) {
    ManifestStatement changed = m;
    c.change(changed);
    EXPECT_NE(gate_manifest_digest(changed), gate_manifest_digest(m)) << c.name;
  }
}

TEST(GateManifest, VerifiesAgainstTheVaultAsItIsNow) {
  auto base_vault = [] {
    MemoryItemSource vault;
    vault.entries["work/b"] = bytes_of("B-bytes");
    vault.items["config.yaml"] = bytes_of("cfg");
    return vault;
  };
  struct Case {
    const char* name;
    std::function<void(MemoryItemSource&)> change;
    const char* expected;
  };
  const Case cases[] = {
      {"unchanged", [](MemoryItemSource&) {}, "ok"},
      {"present entry rewritten",
       [](MemoryItemSource& v) { v.entries["work/b"] = bytes_of("B-bytes2"); }, "entry_changed"},
      {"present entry removed", [](MemoryItemSource& v) { v.entries.erase("work/b"); },
       "entry_changed"},
      {"absent entry created", [](MemoryItemSource& v) { v.entries["work/a"] = bytes_of("new"); },
       "entry_changed"},
      {"config changed", [](MemoryItemSource& v) { v.items["config.yaml"] = bytes_of("cfg2"); },
       "config_changed"},
      {"config removed", [](MemoryItemSource& v) { v.items.erase("config.yaml"); },
       "config_changed"},
      // reveal_entry covers the whole vault: an added entry is not part of the approval.
      {"unrelated entry added", [](MemoryItemSource& v) { v.entries["other"] = bytes_of("o"); },
       "entry_changed"},
  };
  for (const Case& c : cases) {
    MemoryItemSource vault = base_vault();
    c.change(vault);
    EXPECT_EQ(refusal_text(verify_gate_manifest(test::fixture_manifest(), vault)), c.expected)
        << c.name;
  }
}

TEST(GateManifest, OnlyWholeVaultOperationsRequireTheCompleteEntryList) {
  MemoryItemSource vault;
  vault.entries["a"] = bytes_of("A");
  vault.entries["b"] = bytes_of("B");
  ManifestStatement m;
  m.targets = {{"a", entry_short_digest(as_bytes("A"))}};
  for (AccessOperation op :
       {AccessOperation::kRevealEntry, AccessOperation::kExport, AccessOperation::kSearchValues,
        AccessOperation::kAccessGrant, AccessOperation::kBackupSecrets}) {
    m.operation = op;
    EXPECT_EQ(refusal_text(verify_gate_manifest(m, vault)), "entry_changed")
        << access_operation_name(op);
    EXPECT_EQ(refusal_text(verify_gate_manifest_subjects(m, vault)), "ok")
        << access_operation_name(op);
  }
  m.operation = AccessOperation::kReveal;
  EXPECT_EQ(refusal_text(verify_gate_manifest(m, vault)), "ok");
  m.operation = AccessOperation::kExport;
  m.targets.push_back({"b", entry_short_digest(as_bytes("B"))});
  m.targets.push_back({"c", std::nullopt});  // promised absent: not part of the list
  EXPECT_EQ(refusal_text(verify_gate_manifest(m, vault)), "ok");
}

TEST(GateManifest, SubjectsRefuseByKindAndStatementsAreNeverRead) {
  MemoryItemSource vault;
  ManifestStatement facts;
  facts.statements = {{"request", crypto::sha256(as_bytes("r"))}};
  EXPECT_EQ(refusal_text(verify_gate_manifest(facts, vault)), "ok");
  EXPECT_EQ(vault.reads, 0);

  for (auto [kind, code] : {std::pair{SubjectKind::kEntry, "entry_changed"},
                            std::pair{SubjectKind::kConfig, "config_changed"},
                            std::pair{SubjectKind::kOauth, "oauth_flow_changed"}}) {
    ManifestStatement m;
    m.subjects = {{kind, "missing", crypto::sha256(as_bytes("x"))}};
    EXPECT_EQ(refusal_text(verify_gate_manifest_digests(m, vault)), code);
  }
  EXPECT_EQ(refusal_text(verify_gate_manifest_subjects(ManifestStatement{}, vault)),
            "invalid_manifest");
}

TEST(GateManifest, LookupFieldVersionAnswersFromTheFirstTarget) {
  std::vector<ManifestTarget> targets = {{"a", 7}, {"a", 8}, {"gone", std::nullopt}};
  EXPECT_EQ(lookup_field_version(targets, "a"), std::optional<std::uint64_t>(7));
  EXPECT_EQ(lookup_field_version(targets, "gone"), std::nullopt);
  EXPECT_EQ(lookup_field_version(targets, "A"), std::nullopt);
  // The version's text is the first eight digest bytes in order.
  EXPECT_EQ(format_hex_u64(entry_short_digest(as_bytes("B-bytes"))),
            hex_encode(crypto::sha256(as_bytes("B-bytes"))).substr(0, 16));
}

TEST(GateManifest, OperationAndEventNames) {
  struct Case {
    AccessOperation op;
    ApprovalPhase phase;
    const char* name;
  };
  const Case cases[] = {
      {AccessOperation::kReveal, ApprovalPhase::kReleased, "reveal.released"},
      {AccessOperation::kOauthGrant, ApprovalPhase::kRequested, "approval.oauth_grant.requested"},
      {AccessOperation::kThirdPartySend, ApprovalPhase::kGranted,
       "approval.third_party_send.granted"},
      {AccessOperation::kHardeningPurge, ApprovalPhase::kDenied, "approval.hardening_purge.denied"},
  };
  for (const Case& c : cases) EXPECT_EQ(approval_event_name(c.op, c.phase), c.name);
  EXPECT_EQ(access_operation_name(static_cast<AccessOperation>(13)), "config_reveal");
  EXPECT_EQ(access_operation_name(static_cast<AccessOperation>(23)), "ffi_read");
}

TEST(GateManifestSubjects, AccessGrant) {
  NamedItem entries[] = {{"work/aws", as_bytes("E1")}};
  NamedItem facts[] = {{"expires", as_bytes("2026")}};
  auto m = access_grant_manifest_subject({GrantTargetKind::kDeviceId, "laptop", entries,
                                          NamedItem{"grant.json", as_bytes("G")}, facts});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->operation, AccessOperation::kAccessGrant);
  ASSERT_EQ(m->statements.size(), 2u);
  EXPECT_EQ(m->statements[0].name, "target");
  EXPECT_EQ(m->statements[0].digest, crypto::sha256(as_bytes("device_id:laptop")));
  EXPECT_EQ(m->statements[1].name, "expires");
  ASSERT_EQ(m->subjects.size(), 1u);
  EXPECT_EQ(m->subjects[0].kind, SubjectKind::kEntry);
  EXPECT_EQ(m->targets,
            (std::vector<ManifestTarget>{{"work/aws", entry_short_digest(as_bytes("E1"))}}));

  const std::string nul_name("a\0b", 3);
  NamedItem bad_entry[] = {{nul_name, as_bytes("E")}};
  NamedItem empty_fact[] = {{"", as_bytes("F")}};
  struct Case {
    const char* name;
    GrantRequest request;
  };
  const Case refused[] = {
      {"nothing bound", {GrantTargetKind::kTokenId, "t", {}, std::nullopt, {}}},
      {"empty target", {GrantTargetKind::kTokenId, "", entries, std::nullopt, {}}},
      {"target with NUL", {GrantTargetKind::kTokenId, nul_name, entries, std::nullopt, {}}},
      {"entry with NUL", {GrantTargetKind::kTokenId, "t", bad_entry, std::nullopt, {}}},
      {"empty fact name", {GrantTargetKind::kTokenId, "t", {}, std::nullopt, empty_fact}},
  };
  for (const Case& c : refused) {
    auto r = access_grant_manifest_subject(c.request);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), GateRefusal::kInvalidManifest) << c.name;
  }
}

TEST(GateManifestSubjects, Templates) {
  NamedItem entries[] = {{"db", as_bytes("D")}};
  auto builtin = template_manifest_subject("env", true, as_bytes("{{.x}}"), entries);
  ASSERT_TRUE(builtin);
  EXPECT_EQ(builtin->operation, AccessOperation::kTemplateRender);
  ASSERT_EQ(builtin->statements.size(), 1u);
  EXPECT_EQ(builtin->statements[0].name, "template:env");
  EXPECT_TRUE(builtin->subjects.empty());

  auto user = template_manifest_subject("/home/u/t/app.tmpl", false, as_bytes("{{.x}}"), entries);
  ASSERT_TRUE(user);
  ASSERT_EQ(user->subjects.size(), 1u);
  EXPECT_EQ(user->subjects[0].name, "/home/u/t/app.tmpl");
  EXPECT_EQ(user->targets.size(), 1u);

  EXPECT_FALSE(template_manifest_subject("env", true, {}, entries));
  EXPECT_FALSE(template_manifest_subject("", true, as_bytes("x"), entries));
}

TEST(GateManifestSubjects, ConfigChange) {
  ConfigChange change{"authMethod", as_bytes("touchid"), std::nullopt};
  Bytes expected = {0x01, 0, 0, 0, 0, 0, 0, 0, 10};
  for (char c : std::string_view("authMethod")) expected.push_back(static_cast<std::uint8_t>(c));
  expected.insert(expected.end(), {0x01, 0, 0, 0, 0, 0, 0, 0, 7});
  for (char c : std::string_view("touchid")) expected.push_back(static_cast<std::uint8_t>(c));
  expected.push_back(0x00);
  EXPECT_EQ(encode_config_change(change), expected);

  auto m = auth_change_manifest_subject(as_bytes("vault: {}\n"), change);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->operation, AccessOperation::kAuthChange);
  ASSERT_EQ(m->subjects.size(), 1u);
  EXPECT_EQ(m->subjects[0].name, "config.yaml");
  EXPECT_EQ(m->subjects[0].kind, SubjectKind::kConfig);
  ASSERT_EQ(m->statements.size(), 1u);
  EXPECT_EQ(m->statements[0].digest, crypto::sha256(expected));

  EXPECT_FALSE(auth_change_manifest_subject({}, change)) << "empty config.yaml";
  EXPECT_FALSE(auth_change_manifest_subject(as_bytes("x"), {"authMethod", {}, {}})) << "no values";
  EXPECT_FALSE(auth_change_manifest_subject(as_bytes("x"), {"", as_bytes("a"), {}})) << "no key";
}

TEST(GateManifestSubjects, OAuthPendingFlowNeedsALifetime) {
  auto request = test::fixture_request();
  auto m = oauth_pending_manifest_subject("id", request, 10, 11);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->operation, AccessOperation::kOauthGrant);
  EXPECT_TRUE(m->targets.empty());
  std::vector<std::string> names;
  for (const auto& s : m->statements) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"request", "flow.id", "flow.expiry"}));
  EXPECT_EQ(m->statements[2].digest, crypto::sha256(as_bytes("11")));
  auto same = oauth_pending_manifest_subject("id", request, 10, 10);
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(), GateRefusal::kInvalidManifest);
}

}  // namespace
}  // namespace quillbox::core
