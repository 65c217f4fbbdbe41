// Pairing tokens, the pairing file and the join response: their bytes, and Go's reading rules.
#include <gtest/gtest.h>

#include <string>

#include "sync/devices/pairing_file.hpp"
#include "sync/devices/pairing_token.hpp"
#include "testing/random_sources.hpp"

namespace quillbox::sync {
namespace {

class ConstantRandom final : public crypto::RandomSource {
 public:
  explicit ConstantRandom(std::uint8_t value) : value_(value) {}
  Result<void, crypto::PrimitiveError> fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = value_;
    return {};
  }

 private:
  std::uint8_t value_;
};

GoTime sample_time() {
  return GoTime{.year = 2025, .nanosecond = 500000000, .month = 1, .day = 31, .hour = 10};
}

TEST(PairingToken, Base32HexOfTwentyRandomBytes) {
  ConstantRandom zeros(0), ones(0xFF);
  EXPECT_EQ(generate_random_token(zeros)->view(), std::string(32, '0'));
  EXPECT_EQ(generate_random_token(ones)->view(), std::string(32, 'V'));

  auto token = generate_random_token();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->size(), kPairingTokenLength);
  EXPECT_TRUE(check_pairing_token(token->view()));

  test::FailingRandom failing;
  auto failed = generate_random_token(failing);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(
      failed.error().display().starts_with("parse handshake artifact: generate random token: "))
      << failed.error().display();
}

TEST(PairingToken, TypedTokenFormat) {
  struct Case {
    std::string token;
    bool valid;
  };
  const Case cases[] = {
      {"0123456789ABCDEFGHIJKLMNOPQRSTUV", true},
      {"abcdefghijklmnopqrstuv", true},  // lower case is accepted unchanged
      {"A", true},
      {std::string(64, 'V'), true},
      {std::string(65, 'V'), false},
      {"", false},
      {"ABCW", false},  // outside the alphabet
      {"AB-CD", false},
      {" ABCD", false},
  };
  for (const Case& c : cases) {
    auto checked = check_pairing_token(c.token);
    EXPECT_EQ(checked.has_value(), c.valid) << c.token;
    if (!checked) {
      EXPECT_EQ(checked.error().display(), "invalid pairing token format");
    }
  }
}

TEST(PairingToken, DigestAndRedaction) {
  // SHA-256 of "abc".
  EXPECT_EQ(pairing_token_digest("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(redact_pairing_token("laptop-TOKEN-TOKEN", "TOKEN"), "laptop-[redacted]-[redacted]");
  EXPECT_EQ(redact_pairing_token("laptop", ""), "laptop");
}

TEST(PairingFile, EncodedLayoutByteForByte) {
  PairingFile file{SecretString(std::string_view("TOK")), "age1key", sample_time()};
  auto encoded = encode_pairing_file(file);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->view(),
            "{\n"
            "  \"token\": \"TOK\",\n"
            "  \"public_key\": \"age1key\",\n"
            "  \"created_at\": \"2025-01-31T10:00:00.5Z\"\n"
            "}");

  JoinResponse response{SecretString(std::string_view("d1")), "a<b>&c\td\x1f", "age1x",
                        GoTime{.year = 2024, .offset = 3600}};
  auto joined = encode_join_response(response);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->view(),
            "{\n"
            "  \"token\": \"d1\",\n"
            "  \"name\": \"a\\u003cb\\u003e\\u0026c\\td\\u001f\",\n"
            "  \"public_key\": \"age1x\",\n"
            "  \"created_at\": \"2024-01-01T00:00:00+01:00\"\n"
            "}");
}

TEST(PairingFile, TimesGoCannotMarshalAreRefused) {
  const GoTime cases[] = {
      GoTime{.year = 10000},
      GoTime{.year = -1},
      GoTime{.year = 2025, .offset = 86400},
      GoTime{.year = 2025, .offset = -86400},
  };
  for (const GoTime& time : cases) {
    JoinResponse response{SecretString(std::string_view("t")), "n", "k", time};
    auto encoded = encode_join_response(response);
    ASSERT_FALSE(encoded) << format_rfc3339_nano(time);
    EXPECT_EQ(encoded.error().display(), "time outside the range Go can marshal");
  }
  JoinResponse edge{SecretString(std::string_view("t")), "n", "k",
                    GoTime{.year = 9999, .offset = 86399}};
  EXPECT_TRUE(encode_join_response(edge));
}

TEST(PairingFile, RoundTripsThroughTheReaders) {
  PairingFile file{SecretString(std::string_view("TOK")), "age1key", sample_time()};
  auto read = read_pairing_file(encode_pairing_file(file)->view());
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->token.view(), "TOK");
  EXPECT_EQ(read->public_key, "age1key");
  EXPECT_EQ(read->created_at, sample_time());

  JoinResponse response{SecretString(std::string_view("d")), "phone <1>", "age1x", sample_time()};
  auto back = read_join_response(encode_join_response(response)->view());
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->token.view(), "d");
  EXPECT_EQ(back->name, "phone <1>");
  EXPECT_EQ(back->public_key, "age1x");
  EXPECT_EQ(back->created_at, sample_time());
}

TEST(PairingFile, GoDecodingRules) {
  struct Case {
    const char* name;
    std::string json;
    const char* token;
    const char* key;
  };
  const Case cases[] = {
      {"upper-case key", R"({"TOKEN":"X"})", "X", ""},
      {"null leaves the field", R"({"token":null})", "", ""},
      {"Kelvin sign folds to k", "{\"to\u212Aen\":\"K\"}", "K", ""},
      {"other non-ASCII letters match nothing", "{\"t\u00F6ken\":\"X\"}", "", ""},
      {"later member wins", R"({"token":"a","token":"b"})", "b", ""},
      {"unknown keys and vault_branch skipped",
       R"({"vault_branch":"refs/heads/main","x":[1,{}],"public_key":"age1k"})", "", "age1k"},
      {"empty object", "{}", "", ""},
      {"white space around", " \t\r\n{\"token\":\"t\"}\n ", "t", ""},
  };
  for (const Case& c : cases) {
    auto read = read_pairing_file(c.json);
    ASSERT_TRUE(read) << c.name << ": " << read.error().display();
    EXPECT_EQ(read->token.view(), c.token) << c.name;
    EXPECT_EQ(read->public_key, c.key) << c.name;
    EXPECT_EQ(read->created_at, GoTime{}) << c.name;
  }
}

TEST(PairingFile, ReadFailuresByKind) {
  struct Case {
    const char* name;
    std::string json;
    PairingArtifactErrorKind kind;
    const char* text;  // the whole display, or its start when it ends in "..."
  };
  const Case cases[] = {
      {"number", R"({"token":5})", PairingArtifactErrorKind::kTypeMismatch,
       "parse handshake artifact: cannot unmarshal number into PairingFile.token"},
      {"field named as declared", R"({"PUBLIC_KEY":true})", PairingArtifactErrorKind::kTypeMismatch,
       "parse handshake artifact: cannot unmarshal bool into PairingFile.public_key"},
      {"time as object", R"({"created_at":{}})", PairingArtifactErrorKind::kTypeMismatch,
       "parse handshake artifact: cannot unmarshal object into PairingFile.created_at"},
      {"date without time", R"({"created_at":"2025-01-31"})", PairingArtifactErrorKind::kTimeText,
       "parse handshake artifact: parsing time \"2025-01-31\" as RFC3339"},
      {"array", "[]", PairingArtifactErrorKind::kMessage, "parse handshake artifact: ..."},
      {"bare null", "null", PairingArtifactErrorKind::kMessage, "parse handshake artifact: ..."},
      {"empty", "", PairingArtifactErrorKind::kMessage, "parse handshake artifact: ..."},
      {"trailing data", "{} x", PairingArtifactErrorKind::kMessage,
       "parse handshake artifact: ..."},
      {"syntax error after a type error", R"({"token":5,)", PairingArtifactErrorKind::kMessage,
       "parse handshake artifact: ..."},
  };
  for (const Case& c : cases) {
    auto read = read_pairing_file(c.json);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().kind, c.kind) << c.name;
    std::string text = c.text;
    if (text.ends_with("...")) {
      EXPECT_TRUE(read.error().display().starts_with(text.substr(0, text.size() - 3)))
          << c.name << ": " << read.error().display();
      EXPECT_NE(read.error().display().find(" at line "), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(read.error().display(), text) << c.name;
    }
  }
  auto response = read_join_response(R"({"Name":[1]})");
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().display(),
            "parse handshake artifact: cannot unmarshal array into JoinResponse.name");
}

TEST(PairingFile, ResponseFileNames) {
  auto [joined, response] = join_response_file_names("abc");
  EXPECT_EQ(joined, "abc-joined.json");
  EXPECT_EQ(response, "abc-response.json");
}

TEST(GitInvitation, CompactSortedMembersAndTheBranchBack) {
  PairingFile file{SecretString(std::string_view("digest")), "age1<k>", sample_time()};
  auto encoded = encode_git_invitation(file, "refs/heads/main");
  ASSERT_TRUE(encoded);
  EXPECT_EQ(*encoded, R"({"created_at":"2025-01-31T10:00:00.5Z","public_key":"age1\u003ck\u003e",)"
                      R"("token":"digest","vault_branch":"refs/heads/main"})");
  EXPECT_EQ(parse_git_invitation(*encoded).value(), "refs/heads/main");
  auto as_file = read_pairing_file(*encoded);
  ASSERT_TRUE(as_file);
  EXPECT_EQ(as_file->token.view(), "digest");

  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"token":"d"})",
       "Git pairing invitation is missing the vault branch; reissue the invitation"},
      {R"({"vault_branch":null})",
       "Git pairing invitation is missing the vault branch; reissue the invitation"},
      {R"({"vault_branch":"a","vault_branch":"b"})", "invalid Git pairing invitation"},
      {R"({"vault_branch":5})", "invalid Git pairing invitation"},
      {R"(["vault_branch"])", "invalid Git pairing invitation"},
      {R"({"vault_branch":"a"} {})", "invalid Git pairing invitation"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_git_invitation(c.json);
    ASSERT_FALSE(parsed) << c.json;
    EXPECT_EQ(parsed.error(), c.error) << c.json;
  }
}

}  // namespace
}  // namespace quillbox::sync
