#include "mcp/http/http_token_registry.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "json/reader.hpp"
#include "store/registries/token_registry.hpp"
#include "testing/testing.hpp"

namespace quillbox::mcp {
namespace {

using store::TokenRecord;

TEST(DecodeTokenRecords, StrictTypesAndDefaults) {
  struct Case {
    const char* name;
    const char* tokens;
    std::string error;  // empty: decodes
  };
  const Case cases[] = {
      {"null", "null", ""},
      {"empty object", "{}", ""},
      {"array", "[]", "invalid type: sequence, expected a map"},
      {"empty record", R"({"a":{}})", ""},
      {"revoked null", R"({"a":{"revoked":null}})", "invalid type: null, expected a boolean"},
      {"expires_at null", R"({"a":{"expires_at":null}})", ""},
      {"label null", R"({"a":{"label":null}})", "invalid type: null, expected a string"},
      {"tool not a string", R"({"a":{"allowed_tools":["a",1]}})",
       "invalid type: number, expected a string"},
      {"tools not a list", R"({"a":{"allowed_tools":"x"}})",
       "invalid type: string \"x\", expected a sequence"},
      {"record a number", R"({"a":5})", "invalid type: number, expected struct TokenRecord"},
      {"record as array", R"({"a":["i","l","h"]})", ""},
      {"array too long", R"({"a":["","","","",null,"","","",null,null,false,null,"",null,null,1]})",
       "invalid length 16, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    auto value = json::parse_json(c.tokens);
    ASSERT_TRUE(value) << c.name;
    auto decoded = decode_token_records(*value);
    if (c.error.empty()) {
      EXPECT_TRUE(decoded) << c.name << ": " << decoded.error();
    } else {
      ASSERT_FALSE(decoded) << c.name;
      EXPECT_EQ(decoded.error(), c.error) << c.name;
    }
  }
}

TEST(DecodeTokenRecords, KeysByMemberNameAndIgnoresOtherMembers) {
  auto value = json::parse_json(
      R"({"k":{"id":"other","Label":"ignored","allowed_tools":[],"revoked":true},"x":["i","l"]})");
  ASSERT_TRUE(value);
  auto decoded = decode_token_records(*value);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->count("k"), 1u);
  const TokenRecord& k = decoded->at("k");
  EXPECT_EQ(k.id, "other");
  EXPECT_EQ(k.label, "");
  EXPECT_EQ(k.allowed_tools, std::vector<std::string>{});
  EXPECT_TRUE(k.revoked);
  EXPECT_FALSE(k.expires_at);
  const TokenRecord& x = decoded->at("x");
  EXPECT_EQ(x.id, "i");
  EXPECT_EQ(x.label, "l");
  EXPECT_FALSE(x.allowed_tools);
}

std::string registry_with(std::string_view secret, std::string_view agent) {
  store::TokenMap tokens;
  TokenRecord r;
  r.id = "tok-1";
  r.hash = store::token_hash(secret);
  r.prefix = std::string(secret.substr(0, 4));
  r.agent_name = std::string(agent);
  r.created_at = "2024-01-01T00:00:00Z";
  tokens.emplace(r.id, r);
  return store::encode_token_registry(tokens);
}

TEST(HttpTokenRegistry, RefusesWhatItMustNotRead) {
  test::TempDir dir;
  std::string good = registry_with("secret-one", "a");
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> prepare;
    NetErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      {"exactly 1 MiB",
       [&](const std::filesystem::path& p) {
         test::write_file(p, good + std::string(kMaxHttpTokenRegistryBytes - good.size(), ' '));
       },
       NetErrorKind::kOther, ""},
      {"one byte more",
       [&](const std::filesystem::path& p) {
         test::write_file(p, good + std::string(kMaxHttpTokenRegistryBytes + 1 - good.size(), ' '));
       },
       NetErrorKind::kInvalidData, "token registry too large"},
      {"a symbolic link",
       [&](const std::filesystem::path& p) {
         test::write_file(p.parent_path() / "real.json", good);
         std::filesystem::create_symlink("real.json", p);
       },
       NetErrorKind::kPermissionDenied, "token registry must be a regular file"},
      {"a directory", [&](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
       NetErrorKind::kPermissionDenied, "token registry must be a regular file"},
      {"registry.age beside it",
       [&](const std::filesystem::path& p) {
         test::write_file(p, good);
         test::write_file(p.parent_path() / "registry.age", "x");
       },
       NetErrorKind::kPermissionDenied, "encrypted token registry is unsupported"},
      {"not JSON", [&](const std::filesystem::path& p) { test::write_file(p, "{"); },
       NetErrorKind::kInvalidData, "EOF while parsing an object at line 1 column 1"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::filesystem::path sub = dir / std::to_string(n++);
    std::filesystem::create_directory(sub);
    std::filesystem::path path = sub / "mcp-tokens.json";
    c.prepare(path);
    auto loaded = load_http_token_registry(path.string());
    if (c.text.empty()) {
      EXPECT_TRUE(loaded) << c.name << ": " << loaded.error().text();
      continue;
    }
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error().kind, c.kind) << c.name;
    EXPECT_EQ(loaded.error().text(), c.text) << c.name;
  }
}

TEST(HttpTokenRegistry, AuthenticatesAndFallsBackToTheLastGoodRegistry) {
  test::TempDir dir;
  std::string path = (dir / "mcp-tokens.json").string();
  EXPECT_FALSE(*open_http_token_registry(path));  // no file yet
  test::write_file(path, registry_with("secret-one", "a"));
  EXPECT_TRUE(*open_http_token_registry(path));

  auto found = authenticate_http_token(path, "secret-one");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->agent_name, "a");
  EXPECT_FALSE(*authenticate_http_token(path, "secret-two"));

  // A rewrite takes effect at once; a broken file leaves the last good registry in force.
  test::write_file(path, registry_with("secret-two", "b"));
  EXPECT_TRUE(*authenticate_http_token(path, "secret-two"));
  test::write_file(path, "{broken");
  EXPECT_TRUE(*authenticate_http_token(path, "secret-two"));
  EXPECT_FALSE(*authenticate_http_token(path, "secret-one"));

  // A path never read successfully has nothing to fall back on.
  auto unknown = authenticate_http_token((dir / "none.json").string(), "secret-two");
  EXPECT_FALSE(unknown);
}

TEST(HttpTokenRegistry, ReloaderReportsABrokenFileOnce) {
  test::TempDir dir;
  std::string path = (dir / "mcp-tokens.json").string();
  test::write_file(path, registry_with("s-1234", "a"));
  StopSignal stop;
  testing::internal::CaptureStderr();
  std::thread reloader([&] { reload_token_registry(path, stop, std::chrono::milliseconds(5)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // Replaced whole, as the program writes the registry: a file written in place could be read
  // empty between its truncation and its write, which is a broken file of its own.
  test::write_file(path + ".new", "{broken");
  std::filesystem::rename(path + ".new", path);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  stop.raise();
  reloader.join();
  std::string err = testing::internal::GetCapturedStderr();
  std::string line =
      "error reloading token registry from " + path + ": key must be a string at line 1 column 2\n";
  EXPECT_EQ(err, line);
}

TEST(BearerTokenEquals, ComparesWholeTokens) {
  EXPECT_TRUE(bearer_token_equals("abcd", "abcd"));
  EXPECT_FALSE(bearer_token_equals("abcd", "abc"));
  EXPECT_FALSE(bearer_token_equals("abcd", "abcde"));
  EXPECT_FALSE(bearer_token_equals("abcd", "abce"));
  EXPECT_FALSE(bearer_token_equals("abc", std::string_view("abc\0", 4)));
  EXPECT_TRUE(bearer_token_equals("", ""));
}

}  // namespace
}  // namespace quillbox::mcp
