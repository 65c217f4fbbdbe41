#include "store/registries/oauth_clients.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "base/secret.hpp"
#include "testing/random_sources.hpp"
#include "testing/test_vault.hpp"
#include "testing/testing.hpp"

namespace quillbox::store {
namespace {

using test::read_file;
using test::write_file;

constexpr WallTime kNow{1735689600, 0};  // 2025-01-01T00:00:00Z

struct ClientVault {
  test::TestVault vault;
  std::string root = vault.root.string();
  std::string file() const { return root + "/mcp-oauth-clients.json"; }
};

std::string lookup(const ClientVault& v, std::string_view id, WallTime now = kNow) {
  auto client = load_oauth_clients(v.root, id, now);
  if (!client) return "error: " + client.error().display();
  return *client ? (*client)->client_id : "none";
}

TEST(OAuthClients, RegistersIntoTheFile) {
  ClientVault v;
  EXPECT_EQ(lookup(v, "abc"), "none") << "no file";
  auto first = register_oauth_client(v.root, {"http://127.0.0.1:9/cb", "app:/x"}, kNow);
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_TRUE(std::regex_match(first->client_id, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(read_file(v.file()), "{\n  \"version\": 1,\n  \"clients\": {\n    \"" +
                                     first->client_id + "\": {\n      \"client_id\": \"" +
                                     first->client_id +
                                     "\",\n      \"redirect_uris\": [\n"
                                     "        \"http://127.0.0.1:9/cb\",\n"
                                     "        \"app:/x\"\n      ],\n"
                                     "      \"created_at\": \"2025-01-01T00:00:00Z\"\n"
                                     "    }\n  }\n}\n");
  EXPECT_EQ(test::file_mode(v.file()) & 0777, 0600u);
  EXPECT_EQ(lookup(v, first->client_id), first->client_id);

  // A client written elsewhere keeps its lifetime members through the next registration.
  OAuthClientMap clients = read_oauth_client_file(v.file()).value();
  clients.at(first->client_id)->ttl_seconds = 600;
  clients.at(first->client_id)->expires_at = "2025-01-01T00:10:00+00:00";
  clients["gone"] = std::nullopt;
  write_file(v.file(), encode_oauth_client_file(clients));
  auto second = register_oauth_client(v.root, {}, kNow);
  ASSERT_TRUE(second.has_value()) << second.error().display();
  EXPECT_NE(second->client_id, first->client_id);
  OAuthClientMap after = read_oauth_client_file(v.file()).value();
  EXPECT_EQ(after.size(), 3u);
  EXPECT_EQ(after.at(first->client_id), clients.at(first->client_id));
  EXPECT_FALSE(after.at("gone").has_value());
  EXPECT_EQ(after.at(second->client_id)->redirect_uris, std::vector<std::string>{});
  EXPECT_NE(read_file(v.file()).find("\"gone\": null"), std::string::npos);
  EXPECT_EQ(lookup(v, "gone"), "none");
}

TEST(OAuthClients, LookupHonoursTheExpiry) {
  ClientVault v;
  write_file(v.file(), R"({"clients":{
    "a":{"client_id":"a","redirect_uris":[],"created_at":"x","expires_at":"2025-01-01T00:00:00Z"},
    "b":{"client_id":"b","redirect_uris":[],"created_at":"x","expires_at":"2025-01-01T01:00:00+02:00"},
    "c":{"client_id":"c","redirect_uris":[],"created_at":"x","ttl_seconds":null,"expires_at":null},
    "d":{"client_id":"d","redirect_uris":[],"created_at":"x","expires_at":"next week"},
    "e":["e",[],"x",5,null]
  },"version":1})");
  const std::string before = read_file(v.file());
  struct Case {
    std::string id;
    std::string expected;
  } cases[] = {
      {"a", "a"},
      {"b", "none"},
      {"c", "c"},
      {"e", "e"},
      {"A", "none"},
      {"d",
       "error: invalid vault config: invalid OAuth client expiry: the 'year' component could "
       "not be parsed"},
  };
  for (const Case& c : cases) EXPECT_EQ(lookup(v, c.id), c.expected) << c.id;
  EXPECT_EQ(lookup(v, "a", WallTime{kNow.seconds, 1}), "none") << "one nanosecond later";
  EXPECT_EQ(read_file(v.file()), before) << "expired clients stay";
}

TEST(OAuthClients, ParseFailures) {
  struct Case {
    std::string label;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"zero bytes", "", "EOF while parsing a value at line 1 column 0"},
      {"no version", R"({"clients":{}})", "missing field `version` at line 1 column 14"},
      {"no clients", R"({"version":1})", "missing field `clients` at line 1 column 13"},
      {"version as a fraction", R"({"version":1.5,"clients":{}})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 14"},
      {"a key twice", R"({"version":1,"version":1,"clients":{}})",
       "duplicate field `version` at line 1 column 22"},
      {"a short file array", "[1]",
       "invalid length 1, expected struct OAuthClientFile with 2 elements at line 1 column 3"},
      {"a short client array", R"({"version":1,"clients":{"a":["a",[]]}})",
       "invalid length 2, expected struct OAuthClient with 5 elements at line 1 column 36"},
      {"a client that is text", R"({"version":1,"clients":{"a":"a"}})",
       "invalid type: string \"a\", expected struct OAuthClient at line 1 column 31"},
      {"a client without its ID",
       R"({"version":1,"clients":{"a":{"redirect_uris":[],"created_at":""}}})",
       "missing field `client_id` at line 1 column 64"},
      {"text after the file", R"({"version":1,"clients":{}} x)",
       "trailing characters at line 1 column 28"},
  };
  for (const Case& c : cases) {
    auto clients = decode_oauth_client_file(c.text);
    EXPECT_EQ(clients ? "read" : clients.error(), c.expected) << c.label;
  }
  ClientVault v;
  write_file(v.file(), "");
  EXPECT_EQ(lookup(v, "a"),
            "error: invalid vault config: parse OAuth client store: EOF while "
            "parsing a value at line 1 column 0");
  auto refused = register_oauth_client(v.root, {}, kNow);
  EXPECT_EQ(refused.error().display(),
            "invalid vault config: parse OAuth client store: EOF while "
            "parsing a value at line 1 column 0");
  EXPECT_EQ(read_file(v.file()), "");
}

TEST(OAuthClients, RegistrationFailuresLeaveTheFile) {
  ClientVault v;
  ASSERT_TRUE(register_oauth_client(v.root, {"a"}, kNow));
  const std::string before = read_file(v.file());
  test::FailingRandom failing;
  EXPECT_EQ(register_oauth_client(v.root, {"b"}, kNow, {.random = &failing}).error().display(),
            "invalid vault config: register oauth client: random source unavailable");
  // Only the new redirect URI's length varies, so one length lands the file on exactly 1 MiB.
  auto sized = [&](std::size_t uri_size) {
    return register_oauth_client(v.root, {std::string(uri_size, 'u')}, kNow);
  };
  OAuthClientMap with_empty_uri = read_oauth_client_file(v.file()).value();
  with_empty_uri[std::string(32, '0')] =
      OAuthClient{std::string(32, '0'), {""}, "2025-01-01T00:00:00Z", std::nullopt, std::nullopt};
  std::size_t exact = kOAuthClientFileLimit - (encode_oauth_client_file(with_empty_uri).size() - 1);
  auto at_limit = sized(exact);
  ASSERT_FALSE(at_limit.has_value());
  EXPECT_EQ(at_limit.error().display(), "vault resource limit exceeded");
  EXPECT_EQ(read_file(v.file()), before);
  EXPECT_TRUE(sized(exact - 1)) << "one byte less fits";
  EXPECT_EQ(register_oauth_client(v.root + "/gone", {}, kNow).error().display(),
            "failed to read " + v.root + "/gone: No such file or directory (os error 2)");
}

TEST(OAuthClients, PkceS256) {
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";  // RFC 7636 B
  const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  struct Case {
    std::string label;
    std::string verifier;
    std::string challenge;
    bool expected;
  } cases[] = {
      {"RFC 7636 example", verifier, challenge, true},
      {"42-byte verifier", verifier.substr(0, 42), challenge, false},
      {"129-byte verifier", std::string(129, 'a'), challenge, false},
      {"verifier with +", verifier.substr(0, 42) + "+", challenge, false},
      {"verifier with =", verifier.substr(0, 42) + "=", challenge, false},
      {"empty challenge", verifier, "", false},
      {"padded challenge", verifier, challenge + "=", false},
      {"other challenge", verifier, "F" + challenge.substr(1), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verify_pkce_s256(as_bytes(c.verifier), as_bytes(c.challenge)), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace quillbox::store
