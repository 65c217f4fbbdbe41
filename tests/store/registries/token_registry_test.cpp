#include "store/registries/token_registry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testing/test_vault.hpp"
#include "testing/testing.hpp"

namespace quillbox::store {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

constexpr std::string_view kEmptyRegistry = "{\n  \"version\": 2,\n  \"tokens\": {}\n}\n";

// What a text loads as, saved again; or the load's error.
std::string resave(std::string_view text) {
  auto tokens = decode_token_registry(as_bytes(text));
  if (!tokens) return "error: " + tokens.error();
  return encode_token_registry(*tokens);
}

std::string registry_with(std::string_view record_members) {
  return R"({"version":2,"tokens":{"t":{"id":"t","hash":"h","prefix":"p","allowed_tools":[],)"
         R"("created_at":"2024-05-01T00:00:00Z")" +
         std::string(record_members) + "}}}";
}

// The saved form of a registry_with record, given the lines after "created_at".
std::string saved_with(std::string_view lines_after_created,
                       std::string_view revoked_and_after = "      \"revoked\": false\n") {
  return "{\n  \"version\": 2,\n  \"tokens\": {\n    \"t\": {\n      \"id\": \"t\",\n"
         "      \"hash\": \"h\",\n      \"prefix\": \"p\",\n      \"allowed_tools\": [],\n"
         "      \"created_at\": \"2024-05-01T00:00:00Z\",\n" +
         std::string(lines_after_created) + std::string(revoked_and_after) + "    }\n  }\n}\n";
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST(TokenRegistry, WritesTheIndentedLayout) {
  EXPECT_EQ(encode_token_registry({}), kEmptyRegistry);
  TokenRecord minimal;
  minimal.id = "tok-1";
  minimal.hash = "h";
  minimal.prefix = "abcd";
  minimal.allowed_tools = std::vector<std::string>{};
  minimal.created_at = "2024-05-01T00:00:00Z";
  TokenRecord full = minimal;
  full.id = "tok-2";
  full.label = "a<b&c\t\x01";
  full.allowed_tools = std::vector<std::string>{"*", "get_entry"};
  full.tool_registry_hash = "trh";
  full.agent_name = "claude";
  full.expires_at = "2024-06-01T00:00:00+02:00";
  full.last_used_at = "2024-05-02T00:00:00Z";
  full.revoked = true;
  full.revoked_at = "2024-05-03T00:00:00Z";
  full.refresh_token_hash = "rth";
  full.refresh_expires_at = "2024-07-01T00:00:00Z";
  full.approved_manifest_hash = "";
  TokenRecord unread = minimal;
  unread.id = "tok-3";
  unread.created_at = "";
  unread.allowed_tools.reset();
  TokenMap tokens{{"tok-2", full}, {"tok-1", minimal}, {"tok-3", unread}};
  const std::string text = encode_token_registry(tokens);
  EXPECT_EQ(text,
            "{\n  \"version\": 2,\n  \"tokens\": {\n"
            "    \"tok-1\": {\n      \"id\": \"tok-1\",\n      \"hash\": \"h\",\n"
            "      \"prefix\": \"abcd\",\n      \"allowed_tools\": [],\n"
            "      \"created_at\": \"2024-05-01T00:00:00Z\",\n      \"revoked\": false\n    },\n"
            "    \"tok-2\": {\n      \"id\": \"tok-2\",\n      \"label\": \"a<b&c\\t\\u0001\",\n"
            "      \"hash\": \"h\",\n      \"prefix\": \"abcd\",\n      \"allowed_tools\": [\n"
            "        \"*\",\n        \"get_entry\"\n      ],\n"
            "      \"tool_registry_hash\": \"trh\",\n      \"agent_name\": \"claude\",\n"
            "      \"created_at\": \"2024-05-01T00:00:00Z\",\n"
            "      \"expires_at\": \"2024-06-01T00:00:00+02:00\",\n"
            "      \"last_used_at\": \"2024-05-02T00:00:00Z\",\n      \"revoked\": true,\n"
            "      \"revoked_at\": \"2024-05-03T00:00:00Z\",\n"
            "      \"refresh_token_hash\": \"rth\",\n"
            "      \"refresh_expires_at\": \"2024-07-01T00:00:00Z\",\n"
            "      \"approved_manifest_hash\": \"\"\n    },\n"
            "    \"tok-3\": {\n      \"id\": \"tok-3\",\n      \"hash\": \"h\",\n"
            "      \"prefix\": \"abcd\",\n      \"allowed_tools\": null,\n"
            "      \"created_at\": \"0001-01-01T00:00:00Z\",\n      \"revoked\": false\n    }\n"
            "  }\n}\n");
  auto back = decode_token_registry(as_bytes(text));
  ASSERT_TRUE(back.has_value()) << back.error();
  unread.created_at = "0001-01-01T00:00:00Z";  // what a record read without one is written with
  EXPECT_EQ(*back, (TokenMap{{"tok-1", minimal}, {"tok-2", full}, {"tok-3", unread}}));
}

TEST(TokenRegistry, ReadsAsTheEarlierToolDid) {
  struct Case {
    std::string label;
    std::string text;
    std::string expected;  // the registry saved again, or "error: " and the message
  };
  const Case cases[] = {
      {"zero bytes", "", std::string(kEmptyRegistry)},
      {"the document null", " null ", std::string(kEmptyRegistry)},
      {"no tokens member", R"({"version":2})", std::string(kEmptyRegistry)},
      {"missing and negative versions", R"({"tokens":{},"version":-3})",
       std::string(kEmptyRegistry)},
      {"a null member disappears", R"({"tokens":{"t":null}})", std::string(kEmptyRegistry)},
      {"tokens then null tokens", R"({"tokens":{"t":{"id":"t"}},"tokens":null})",
       std::string(kEmptyRegistry)},
      {"other letter cases",
       R"({"Tokens":{"t":{"ID":"t","haſh":"h","prefix":"p","allowed_tools":[],)"
       R"("created_at":"2024-05-01T00:00:00Z","AGENT_NAME":"a","expires_AT":null,"x":1}}})",
       replaced(saved_with(""), "\"allowed_tools\": [],\n",
                "\"allowed_tools\": [],\n      \"agent_name\": \"a\",\n")},
      {"an offset kept", registry_with(R"(,"expires_at":"2024-06-01T09:00:00,5+02:00")"),
       saved_with("      \"expires_at\": \"2024-06-01T09:00:00,5+02:00\",\n")},
      {"null allowed tools",
       R"({"tokens":{"t":{"id":"t","hash":"h","prefix":"p",)"
       R"("created_at":"2024-05-01T00:00:00Z","allowed_tools":null}}})",
       replaced(saved_with(""), "[]", "null")},
      {"version 1.0", R"({"version":1.0})", "error: token registry version must be an integer"},
      {"version as a string", R"({"version":"2"})",
       "error: token registry version must be an integer"},
      {"version 2^63", R"({"version":9223372036854775808})",
       "error: token registry version must be an integer"},
      {"tokens as a list", R"({"tokens":[]})", "error: token registry tokens must be an object"},
      {"expiry in month 13", registry_with(R"(,"expires_at":"2024-13-01T00:00:00Z")"),
       "error: token registry entry field has the wrong type"},
      {"revoked as a string", registry_with(R"(,"revoked":"yes")"),
       "error: token registry entry field has the wrong type"},
  };
  for (const Case& c : cases) EXPECT_EQ(resave(c.text), c.expected) << c.label;
}

TEST(TokenRegistry, KeepsAGoWrittenRegistryAsItWasRead) {
  TempDir dir;
  const std::string path = (dir / "mcp-tokens.json").string();
  write_file(path, test::read_fixture("token-registry/go-written.json"));
  auto tokens = load_token_registry(path);
  ASSERT_TRUE(tokens.has_value()) << tokens.error().display();
  ASSERT_EQ(tokens->size(), 2u);
  const TokenRecord& first = tokens->at("tok-20240501-0a1b2c3d");
  EXPECT_EQ(first.hash, token_hash("test"));
  EXPECT_EQ(first.refresh_token_hash, token_hash("foo"));
  EXPECT_EQ(first.created_at, "2024-05-01T12:00:00.123456789+02:00");
  EXPECT_FALSE(tokens->at("tok-20240502-ffffffff").allowed_tools.has_value());
  EXPECT_EQ(encode_token_registry(*tokens),
            test::read_fixture("token-registry/go-written.saved.json"));

  write_file(path, test::read_fixture("token-registry/lenient.json"));
  auto lenient = load_token_registry(path);
  ASSERT_TRUE(lenient.has_value()) << lenient.error().display();
  EXPECT_EQ(lenient->size(), 3u) << "t2 is null";
  EXPECT_EQ(lenient->at("t1").allowed_tools, (std::vector<std::string>{"a", "c", ""}));
  EXPECT_EQ(lenient->at("t1").label, "ci \xef\xbf\xbd bot");
  EXPECT_TRUE(lenient->at("t1").revoked);
  EXPECT_FALSE(lenient->at("t1").approved_manifest_hash.has_value());
}

TEST(TokenRegistry, LoadFailuresNameTheirStep) {
  TempDir dir;
  const std::string path = (dir / "mcp-tokens.json").string();
  EXPECT_TRUE(load_token_registry(path).value().empty()) << "no file";
  EXPECT_TRUE(load_token_registry((dir / "gone/mcp-tokens.json").string()).value().empty());
  struct Case {
    std::string label;
    std::function<void()> make;
    std::string expected;
  };
  const Case cases[] = {
      {"a link", [&] { std::filesystem::create_symlink(dir / "real", path); },
       "invalid vault config: load token registry: read token registry: Too many levels of "
       "symbolic links (os error 40)"},
      {"a directory", [&] { std::filesystem::create_directory(path); },
       "vault path is not a regular file: " + path},
      {"over 16 MiB", [&] { write_file(path, std::string(16777217, ' ')); },
       "vault resource limit exceeded"},
      {"bad JSON", [&] { write_file(path, "{\n  \"tokens\": {,}\n}"); },
       "invalid vault config: load token registry: parse token registry: key must be a string "
       "at line 2 column 14"},
      {"too deep", [&] { write_file(path, std::string(10001, '[')); },
       "invalid vault config: load token registry: parse token registry: exceeded max depth"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(path);
    write_file(dir / "real", "null");
    c.make();
    auto result = load_token_registry(path);
    EXPECT_EQ(result ? "loaded" : result.error().display(), c.expected) << c.label;
  }
}

TEST(TokenRegistry, InspectCreatesAnEmptyRegistryOnce) {
  test::TestVault v;
  const std::string root = v.root.string();
  const std::string path = root + "/mcp-tokens.json";
  ASSERT_TRUE(inspect_token_registry(root));
  EXPECT_EQ(read_file(path), kEmptyRegistry);
  EXPECT_EQ(test::file_mode(path) & 0777, 0600u);
  write_file(path, "kept as it is");
  ASSERT_TRUE(inspect_token_registry(root));
  EXPECT_EQ(read_file(path), "kept as it is");
  auto missing = inspect_token_registry(root + "/gone");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(),
            "failed to read " + root + "/gone: No such file or directory (os error 2)");
}

TEST(TokenRegistry, TimesAsStoredAndRead) {
  struct Case {
    WallTime time;
    std::string_view text;
  } cases[] = {
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{1714564800, 500000000}, "2024-05-01T12:00:00.5Z"},
      {{1714564799, 1}, "2024-05-01T11:59:59.000000001Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_token_time(c.time), c.text);
    EXPECT_EQ(read_token_time(c.text), c.time) << c.text;
  }
  EXPECT_EQ(read_token_time("2024-05-01T14:00:00+02:00"), (WallTime{1714564800, 0}));
  EXPECT_FALSE(read_token_time("2024-05-01 12:00:00Z").has_value());
}

}  // namespace
}  // namespace quillbox::store
