#include "core/gate/oauth_pending.hpp"

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "core/gate/approval_key.hpp"
#include "testing/gate_fixtures.hpp"

namespace quillbox::core {
namespace {

using test::fixture_flow_id;
using test::fixture_key;
using test::fixture_request;

OAuthPendingRecord sealed_record() {
  auto record =
      seal_oauth_pending_record(fixture_request(), fixture_flow_id(), test::kFixtureCreated,
                                test::kFixtureExpires, fixture_key());
  EXPECT_TRUE(record);
  return *record;
}

std::string code_of(GateRefusal refusal) { return std::string(gate_refusal_code(refusal)); }

template <class T>
std::string outcome(const Result<T, GateRefusal>& r) {
  return r ? "ok" : code_of(r.error());
}

TEST(OAuthPending, FileRoundTripAndExactText) {
  OAuthPendingRecord record = sealed_record();
  auto text = write_oauth_pending_record(record);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"schema":2,"flow_id":")" + fixture_flow_id() +
                R"(","created_at":1767225600,"expires_at":1767226200,"request":{)"
                R"("client_id":"client-1","redirect_uri":"http://127.0.0.1:8080/callback",)"
                R"("scopes":["vault:read","vault:write"],"agent_name":"claude",)"
                R"("state":"st-1","code_challenge":"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM",)"
                R"("code_challenge_method":"S256"},"request_mac":")" +
                record.request_mac + R"("})");
  auto back = read_oauth_pending_record(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, record);
  EXPECT_TRUE(verify_oauth_pending_mac(*back, fixture_key()));

  // Only the quotation mark, the backslash and control characters are escaped.
  OAuthPendingRecord odd = record;
  odd.request.state = "a\"b\\c\x01<&>\xc3\xa9";
  auto odd_text = write_oauth_pending_record(odd);
  ASSERT_TRUE(odd_text);
  EXPECT_NE(odd_text->find(R"("state":"a\"b\\c\u0001<&>)"), std::string::npos) << *odd_text;
  odd.request.state = "\xff";
  EXPECT_EQ(outcome(write_oauth_pending_record(odd)), "oauth_flow_invalid");
}

TEST(OAuthPending, ReadAcceptsAnyOrderAndTheArrayForm) {
  OAuthPendingRecord record = sealed_record();
  std::string request_array =
      R"(["client-1","http://127.0.0.1:8080/callback",["vault:read","vault:write"],"claude",)"
      R"("st-1","E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM","S256"])";
  std::string upper_id = fixture_flow_id();
  for (char& c : upper_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string shuffled = R"( {"request_mac":")" + record.request_mac + R"(","request":)" +
                         request_array + R"(,"expires_at":1767226200,"flow_id":")" + upper_id +
                         R"(","schema":2,"created_at":1767225600} )";
  auto read = read_oauth_pending_record(shuffled);
  ASSERT_TRUE(read) << code_of(read.error());
  EXPECT_EQ(read->flow_id, fixture_flow_id()) << "read in lower case";
  EXPECT_EQ(*read, record);

  std::string array_form = "[2,\"" + fixture_flow_id() + "\",1767225600,1767226200," +
                           request_array + ",\"" + record.request_mac + "\"]";
  EXPECT_EQ(outcome(read_oauth_pending_record(array_form)), "ok");
}

TEST(OAuthPending, ReadRefusesWhatIsNotARecord) {
  OAuthPendingRecord record = sealed_record();
  std::string text = *write_oauth_pending_record(record);
  auto replaced = [&text](std::string_view from, std::string_view to) {
    std::string out = text;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  std::string id = fixture_flow_id();
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"extra key", replaced(R"({"schema":2,)", R"({"schema":2,"x":1,)")},
      {"duplicate key", replaced(R"({"schema":2,)", R"({"schema":2,"schema":2,)")},
      {"no request_mac", replaced(R"(,"request_mac":)", R"(,"request_macx":)")},
      {"flow id of 63", replaced(id, id.substr(1))},
      {"flow id of 65", replaced(id, id + "a")},
      {"flow id not hex", replaced(id, "g" + id.substr(1))},
      {"method plain", replaced("\"S256\"", "\"plain\"")},
      {"schema 3", replaced(R"("schema":2)", R"("schema":3)")},
      {"created equals expires", replaced("1767225600", "1767226200")},
      {"mac of 63", replaced(record.request_mac, record.request_mac.substr(1))},
      {"mac not hex", replaced(record.request_mac, "g" + record.request_mac.substr(1))},
      {"negative time", replaced("1767225600", "-1")},
      {"trailing text", text + "x"},
      {"array of five", "[2,\"" + id + "\",1,2,[]]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(read_oauth_pending_record(c.text)), "oauth_flow_invalid") << c.name;
  }
}

TEST(OAuthPending, MacBindsEveryField) {
  OAuthPendingRecord record = sealed_record();
  EXPECT_TRUE(verify_oauth_pending_mac(record, fixture_key()));
  struct Case {
    const char* name;
    std::function<void(OAuthPendingRecord&)> change;
  };
  const Case cases[] = {
      {"scope added", [](OAuthPendingRecord& r) { r.request.scopes.push_back("admin"); }},
      {"redirect", [](OAuthPendingRecord& r) { r.request.redirect_uri += "x"; }},
      {"expiry", [](OAuthPendingRecord& r) { ++r.expires_at; }},
      {"flow id in upper case",
       [](OAuthPendingRecord& r) { r.flow_id[0] = static_cast<char>(std::toupper(r.flow_id[0])); }},
      {"schema 3", [](OAuthPendingRecord& r) { r.schema = 3; }},
      {"mac flipped",
       [](OAuthPendingRecord& r) { r.request_mac[0] = r.request_mac[0] == '0' ? '1' : '0'; }},
      {"mac not hex", [](OAuthPendingRecord& r) { r.request_mac = "zz"; }},
  };
  for (const Case& c : cases) {
    OAuthPendingRecord changed = record;
    c.change(changed);
    EXPECT_EQ(outcome(verify_oauth_pending_mac(changed, fixture_key())), "oauth_flow_invalid")
        << c.name;
  }
  Bytes other_key = fixture_key();
  other_key[0] ^= 1;
  EXPECT_FALSE(verify_oauth_pending_mac(record, other_key));
  // The MAC may be given in upper case.
  OAuthPendingRecord upper = record;
  for (char& c : upper.request_mac)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(verify_oauth_pending_mac(upper, fixture_key()));
}

TEST(OAuthPending, SealAndOpen) {
  EXPECT_EQ(
      outcome(seal_oauth_pending_record(fixture_request(), fixture_flow_id(), 5, 5, fixture_key())),
      "oauth_flow_invalid");
  EXPECT_EQ(outcome(seal_oauth_pending_record(fixture_request(), "", 5, 6, fixture_key())),
            "oauth_flow_invalid");

  OAuthPendingRecord record = sealed_record();
  auto opened = open_oauth_pending_record(record, fixture_key(), test::kFixtureExpires - 1,
                                          fixture_flow_id());
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->flow_id, fixture_flow_id());
  EXPECT_EQ(opened->expires_at, test::kFixtureExpires);
  EXPECT_EQ(opened->manifest.subjects.at(0).name, "oauth-pending");
  EXPECT_EQ(
      opened->manifest.subjects.at(0).digest,
      crypto::sha256(encode_oauth_pending_envelope(fixture_request(), fixture_flow_id(),
                                                   test::kFixtureCreated, test::kFixtureExpires)));

  EXPECT_EQ(outcome(open_oauth_pending_record(record, fixture_key(), test::kFixtureExpires,
                                              std::nullopt)),
            "oauth_flow_invalid")
      << "dead from expires_at on";
  EXPECT_EQ(outcome(open_oauth_pending_record(record, fixture_key(), 0, std::string(64, 'c'))),
            "oauth_flow_invalid")
      << "another flow id";
  OAuthPendingRecord schema3 = record;
  schema3.schema = 3;
  EXPECT_EQ(outcome(open_oauth_pending_record(schema3, fixture_key(), 0, std::nullopt)),
            "oauth_flow_invalid");
}

TEST(OAuthPending, ApprovalIsCheckedAgainstTheFlow) {
  OAuthPendingRecord record = sealed_record();
  auto opened = open_oauth_pending_record(record, fixture_key(), 0, std::nullopt);
  ASSERT_TRUE(opened);
  std::string client(64, 'c');
  std::string digest = hex_encode(gate_manifest_digest(opened->manifest));
  auto mac = compute_oauth_approval_mac(fixture_key(), client, digest, true);
  ASSERT_TRUE(mac);

  std::string upper_digest = digest;
  for (char& c : upper_digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto approved = verify_oauth_approval(client, opened->manifest, fixture_key(), client,
                                        upper_digest, true, *mac);
  ASSERT_TRUE(approved) << code_of(approved.error());
  EXPECT_EQ(approved->client_id, client);
  EXPECT_EQ(hex_encode(approved->manifest_digest), digest);
  EXPECT_TRUE(approved->device_password);

  // A manifest made before the flow was altered no longer matches.
  OAuthPendingRecord altered = record;
  altered.request.scopes.push_back("admin");
  auto altered_manifest = *open_oauth_pending_record(
      *seal_oauth_pending_record(altered.request, altered.flow_id, altered.created_at,
                                 altered.expires_at, fixture_key()),
      fixture_key(), 0, std::nullopt);

  struct Case {
    const char* name;
    std::string flow_client;
    const ManifestStatement* manifest;
    std::string client;
    std::string digest;
    bool device_password;
    std::string mac;
    const char* expected;
  };
  const Case cases[] = {
      {"other client", client, &opened->manifest, std::string(64, 'd'), digest, true, *mac,
       "oauth_flow_invalid"},
      {"stale manifest", client, &altered_manifest.manifest, client, digest, true, *mac,
       "oauth_flow_changed"},
      {"other method", client, &opened->manifest, client, digest, false, *mac,
       "oauth_flow_invalid"},
      {"short mac", client, &opened->manifest, client, digest, true, mac->substr(1),
       "oauth_flow_invalid"},
      {"client id not hex", "client-1", &opened->manifest, "client-1", digest, true, *mac,
       "oauth_flow_invalid"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(verify_oauth_approval(c.flow_client, *c.manifest, fixture_key(), c.client,
                                            c.digest, c.device_password, c.mac)),
              c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace quillbox::core
