#include "core/session_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillbox::core {
namespace {

std::string text_of(const SecretBytes& bytes) { return std::string(as_text(bytes.span())); }

std::string opt(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "-"; }

// Test data only: the records here carry no real secrets.
std::string dump(const StoredSession& s) {
  return s.saved_at + " " + s.last_access + " " +
         (s.passphrase ? "\"" + std::string(s.passphrase->view()) + "\"" : "-") + " " +
         opt(s.encrypted_passphrase) + " " + opt(s.nonce) + " " + std::to_string(s.ttl_ns) + " " +
         std::to_string(s.max_lifetime_ns);
}

std::string dump(const StoredIdentity& s) {
  return s.saved_at + " " + s.last_access + " \"" + s.encrypted_identity + "\" \"" + s.nonce +
         "\" " + std::to_string(s.ttl_ns) + " " + std::to_string(s.max_lifetime_ns);
}

template <class T>
std::string outcome(const Result<T, std::string>& r) {
  return r ? dump(*r) : "error: " + r.error();
}

constexpr const char* kZeros = "0001-01-01T00:00:00Z 0001-01-01T00:00:00Z";

TEST(SessionRecords, WritesCompactMembersInOrder) {
  StoredSession session;
  session.saved_at = "2024-05-01T12:00:00Z";
  session.last_access = "2024-05-01T12:00:00.5Z";
  session.encrypted_passphrase = "Y3Q=";
  session.nonce = "bm9uY2Vub25jZTEy";
  session.ttl_ns = 28800000000000;
  EXPECT_EQ(text_of(write_stored_session(session)),
            R"({"saved_at":"2024-05-01T12:00:00Z","last_access":"2024-05-01T12:00:00.5Z",)"
            R"("encrypted_passphrase":"Y3Q=","nonce":"bm9uY2Vub25jZTEy","ttl_ns":28800000000000})");

  StoredSession legacy;
  legacy.passphrase = SecretString();
  legacy.ttl_ns = -1;
  legacy.max_lifetime_ns = -2;
  EXPECT_EQ(text_of(write_stored_session(legacy)),
            R"({"saved_at":"0001-01-01T00:00:00Z","last_access":"0001-01-01T00:00:00Z",)"
            R"("passphrase":"","ttl_ns":-1,"max_lifetime_ns":-2})");

  StoredIdentity identity;
  identity.max_lifetime_ns = 5;
  EXPECT_EQ(text_of(write_stored_identity(identity)),
            R"({"saved_at":"0001-01-01T00:00:00Z","last_access":"0001-01-01T00:00:00Z",)"
            R"("encrypted_identity":"","nonce":"","ttl_ns":0,"max_lifetime_ns":5})");
}

TEST(SessionRecords, PlainEscapes) {
  StoredIdentity identity;
  identity.encrypted_identity = "\"\\\b\f\n\r\t\x01\x1f\x7f<&> \u2028é";
  std::string json = text_of(write_stored_identity(identity));
  EXPECT_NE(json.find(R"("encrypted_identity":"\"\\\b\f\n\r\t\u0001\u001f)"
                      "\x7f<&> \u2028é\""),
            std::string::npos)
      << json;
  auto back = parse_stored_identity(as_bytes(json));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->encrypted_identity, identity.encrypted_identity);
}

TEST(SessionRecords, RoundTrips) {
  StoredSession session;
  session.saved_at = "2024-05-01T12:00:00Z";
  session.passphrase = SecretString(std::string_view("legacy"));
  session.encrypted_passphrase = "";
  session.nonce = "n";
  session.ttl_ns = std::numeric_limits<std::int64_t>::min();
  session.max_lifetime_ns = std::numeric_limits<std::int64_t>::max();
  auto back = parse_stored_session(write_stored_session(session).span());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(dump(*back), dump(session));
}

TEST(SessionRecords, ReadsSessions) {
  struct Case {
    const char* json;
    std::string want;
  };
  const Case cases[] = {
      {"{}", std::string(kZeros) + " - - - 0 0"},
      {"[]", std::string(kZeros) + " - - - 0 0"},
      {" \t\r\n{ \"saved_at\" : null , \"ttl_ns\":null } \n", std::string(kZeros) + " - - - 0 0"},
      {R"({"passphrase":"","encrypted_passphrase":null,"nonce":""})",
       std::string(kZeros) + " \"\" - \"\" 0 0"},
      {R"({"saved_at":"not checked here","touch_id":{"a":[1,{"b":null}]},"ttl_ns":-5})",
       "not checked here 0001-01-01T00:00:00Z - - - -5 0"},
      {R"({"non\u0063e":"x","ttl_ns":-9223372036854775808})",
       std::string(kZeros) + " - - \"x\" -9223372036854775808 0"},
      {R"(["a","b","pw","ct","nc",7,8])", "a b \"pw\" \"ct\" \"nc\" 7 8"},
      {R"(["a",null,null,"ct"])", "a 0001-01-01T00:00:00Z - \"ct\" - 0 0"},
      // Failures.
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {"null", "error: invalid type: unit value, expected struct StoredSession at line 1 column 4"},
      {R"("text")",
       "error: invalid type: string \"text\", expected struct StoredSession at line 1 column 6"},
      {"7", "error: invalid type: integer `7`, expected struct StoredSession at line 1 column 1"},
      {R"({"saved_at":5})",
       "error: data did not match any variant of untagged enum Timestamp at line 1 column 13"},
      {R"({"last_access":[1,2]})",
       "error: data did not match any variant of untagged enum Timestamp at line 1 column 20"},
      {R"({"ttl_ns":1.5})",
       "error: invalid type: floating point `1.5`, expected i64 at line 1 column 13"},
      {R"({"ttl_ns":1e3})",
       "error: invalid type: floating point `1e3`, expected i64 at line 1 column 13"},
      {R"({"ttl_ns":9223372036854775808})",
       "error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 29"},
      {R"({"ttl_ns":"5"})", "error: invalid type: string \"5\", expected i64 at line 1 column 13"},
      {R"({"nonce":[1]})", "error: invalid type: sequence, expected a string at line 1 column 9"},
      {R"({"nonce":true})",
       "error: invalid type: boolean `true`, expected a string at line 1 column 13"},
      {R"({"nonce":{}})", "error: invalid type: map, expected a string at line 1 column 9"},
      {R"({"nonce":"a","nonce":"b"})", "error: duplicate field `nonce` at line 1 column 20"},
      {"{\n  \"ttl_ns\": true\n}",
       "error: invalid type: boolean `true`, expected i64 at line 2 column 16"},
      {R"(["a","b","c","d","e",1,2,3])", "error: trailing characters at line 1 column 26"},
      {"{} x", "error: trailing characters at line 1 column 4"},
      {R"({"nonce":"a")", "error: EOF while parsing an object at line 1 column 12"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(parse_stored_session(as_bytes(c.json))), c.want) << c.json;
  }
}

TEST(SessionRecords, ReadsIdentities) {
  struct Case {
    const char* json;
    std::string want;
  };
  const Case cases[] = {
      {"{}", std::string(kZeros) + " \"\" \"\" 0 0"},
      {R"({"encrypted_identity":null,"nonce":"","max_lifetime_ns":null,"passphrase":1})",
       std::string(kZeros) + " \"\" \"\" 0 0"},
      {R"(["s","l","ct","nc",1,2])", "s l \"ct\" \"nc\" 1 2"},
      {"[1]",
       "error: data did not match any variant of untagged enum Timestamp at line 1 column 2"},
      {"{\"nonce\":5}", "error: invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"ttl_ns":1,"ttl_ns":1})", "error: duplicate field `ttl_ns` at line 1 column 20"},
      {"[]]", "error: trailing characters at line 1 column 3"},
      {"true",
       "error: invalid type: boolean `true`, expected struct StoredIdentity at line 1 column 4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(parse_stored_identity(as_bytes(c.json))), c.want) << c.json;
  }
}

}  // namespace
}  // namespace quillbox::core
