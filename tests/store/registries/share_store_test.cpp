#include "store/registries/share_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testing/testing.hpp"

namespace quillbox::store {
namespace {

using test::TempDir;
using test::write_file;

constexpr std::string_view kEmptyStore = "{\n  \"version\": 1,\n  \"grants\": []\n}\n";

// The store a text loads as, written back; or the load's error.
std::string reload(std::string_view text) {
  auto store = decode_share_store(text);
  if (!store) return "error: " + store.error().display();
  return encode_share_store(store->grants);
}

std::string grant_json(std::string_view members) {
  return R"({"version":1,"grants":[{"id":"g1","status":"pending")" + std::string(members) + "}]}";
}

TEST(ShareStore, WritesGoIndentedLayoutWithPlainEscapes) {
  EXPECT_EQ(encode_share_store({}), kEmptyStore);
  ShareGrant full{.id = "a:1",
                  .from_agent = "a<b&c",
                  .to_agent = "reviewer",
                  .secret_path = "work/\x01line\n",
                  .secret_field = "password",
                  .nonce = "00ff",
                  .status = "approved",
                  .created_at = "2025-01-01T00:00:00Z",
                  .expires_at = "2025-01-01T01:00:00Z",
                  .approved_at = "2025-01-01T00:30:00+02:00",
                  .revoked_at = std::nullopt,
                  .approved_by = "user \u2028",
                  .ttl = -5};
  ShareGrant bare;
  bare.id = "b";
  bare.status = "pending";
  bare.created_at = "0001-01-01T00:00:00Z";
  ShareGrant both[] = {full, bare};
  EXPECT_EQ(encode_share_store(both),
            "{\n"
            "  \"version\": 1,\n"
            "  \"grants\": [\n"
            "    {\n"
            "      \"id\": \"a:1\",\n"
            "      \"from_agent\": \"a<b&c\",\n"
            "      \"to_agent\": \"reviewer\",\n"
            "      \"secret_path\": \"work/\\u0001line\\n\",\n"
            "      \"secret_field\": \"password\",\n"
            "      \"nonce\": \"00ff\",\n"
            "      \"status\": \"approved\",\n"
            "      \"created_at\": \"2025-01-01T00:00:00Z\",\n"
            "      \"expires_at\": \"2025-01-01T01:00:00Z\",\n"
            "      \"approved_at\": \"2025-01-01T00:30:00+02:00\",\n"
            "      \"approved_by\": \"user \u2028\",\n"
            "      \"ttl\": -5\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"b\",\n"
            "      \"from_agent\": \"\",\n"
            "      \"to_agent\": \"\",\n"
            "      \"secret_path\": \"\",\n"
            "      \"status\": \"pending\",\n"
            "      \"created_at\": \"0001-01-01T00:00:00Z\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
  auto back = decode_share_store(encode_share_store(both));
  ASSERT_TRUE(back.has_value()) << back.error().display();
  ASSERT_EQ(back->grants.size(), 2u);
  EXPECT_EQ(back->grants[0], full);
  EXPECT_EQ(back->grants[1], bare);
}

TEST(ShareStore, ReadsByItsRules) {
  struct Case {
    std::string label;
    std::string text;
    std::string expected;  // the store written back, or "error: " and the message
  };
  const std::string one_grant =
      "{\n  \"version\": 1,\n  \"grants\": [\n    {\n      \"id\": \"g1\",\n      \"from_agent\": "
      "\"\",\n      \"to_agent\": \"\",\n      \"secret_path\": \"\",\n      \"status\": "
      "\"pending\",\n      \"created_at\": \"{created}\"{more}\n    }\n  ]\n}\n";
  auto with = [&](std::string created, std::string more = "") {
    std::string out = one_grant;
    out.replace(out.find("{created}"), 9, created);
    out.replace(out.find("{more}"), 6, more);
    return out;
  };
  const Case cases[] = {
      {"the document null", "null", std::string(kEmptyStore)},
      {"no grants member", R"({"version":1})", std::string(kEmptyStore)},
      {"grants null, other members ignored", R"({"grants":null,"extra":[1,{}]})",
       std::string(kEmptyStore)},
      {"any version", R"({"version":7,"grants":[]})", std::string(kEmptyStore)},
      {"null grants skipped", R"({"grants":[null,null]})", std::string(kEmptyStore)},
      {"the array form", R"([1,null])", std::string(kEmptyStore)},
      {"empty file", "",
       "error: invalid vault config: invalid share store: EOF while parsing a "
       "value at line 1 column 0"},
      {"white space only", " \n ",
       "error: invalid vault config: invalid share store: EOF while parsing a value at line 2 "
       "column 1"},
      {"text after the document", "null x",
       "error: invalid vault config: invalid share store: trailing characters at line 1 column 6"},
      {"version as a string", R"({"version":"2"})",
       "error: invalid vault config: invalid share store: invalid type: string \"2\", expected "
       "i64 at line 1 column 14"},
      {"version as a fraction", R"({"version":1.5})",
       "error: invalid vault config: invalid share store: invalid type: floating point `1.5`, "
       "expected i64 at line 1 column 14"},
      {"a key given twice", R"({"grants":[],"grants":[]})",
       "error: invalid vault config: invalid share store: duplicate field `grants` at line 1 "
       "column 21"},
      {"a top-level string", R"("x")",
       "error: invalid vault config: invalid share store: invalid type: string \"x\", expected "
       "struct RawShareStore at line 1 column 3"},
      {"a grant that is a number", R"({"grants":[5]})",
       "error: invalid vault config: invalid share store: invalid type: integer `5`, expected "
       "struct ShareGrant at line 1 column 12"},
      {"grant member twice", grant_json(R"(,"ttl":1,"ttl":2)"),
       "error: invalid vault config: invalid share store: duplicate field `ttl` at line 1 "
       "column 66"},
      {"a number for a text", grant_json(R"(,"to_agent":3)"),
       "error: invalid vault config: invalid share store: invalid type: integer `3`, expected a "
       "string at line 1 column 65"},
      {"created_at missing", grant_json(""), with("0001-01-01T00:00:00Z")},
      {"created_at null", grant_json(R"(,"created_at":null)"), with("0001-01-01T00:00:00Z")},
      {"created_at empty", grant_json(R"(,"created_at":"")"),
       "error: invalid vault config: invalid share store: empty timestamp at line 1 column 68"},
      {"created_at not a time", grant_json(R"(,"created_at":"2025-13-01T00:00:00Z")"),
       "error: invalid vault config: invalid share store: invalid vault config: invalid share "
       "created_at: parsing time \"2025-13-01T00:00:00Z\" as RFC3339 at line 1 column 88"},
      {"expires_at not a time", grant_json(R"(,"expires_at":"soon")"),
       "error: invalid vault config: invalid share store: invalid vault config: invalid share "
       "timestamp: parsing time \"soon\" as RFC3339 at line 1 column 72"},
      {"an offset of a day", grant_json(R"(,"expires_at":"2025-01-01T00:00:00+24:00")"),
       "error: invalid vault config: invalid share store: invalid vault config: invalid share "
       "timestamp: parsing time \"2025-01-01T00:00:00+24:00\": offset out of range at line 1 "
       "column 93"},
      {"times in canonical form",
       grant_json(R"(,"created_at":"2025-03-01T10:00:00.500000000+00:00",)"
                  R"("approved_at":"2025-03-01T12:00:00+02:00","revoked_at":null)"),
       with("2025-03-01T10:00:00.5Z", ",\n      \"approved_at\": \"2025-03-01T12:00:00+02:00\"")},
      {"empty texts and a zero ttl left out",
       grant_json(R"(,"secret_field":"","nonce":null,"ttl":0,"approved_by":"")"),
       with("0001-01-01T00:00:00Z")},
      {"a negative ttl kept", grant_json(R"(,"ttl":-5)"),
       with("0001-01-01T00:00:00Z", ",\n      \"ttl\": -5")},
      {"an unknown status and member", R"({"grants":[{"id":"g1","status":"odd","x":{"y":[]}}]})",
       [&] {
         std::string out = with("0001-01-01T00:00:00Z");
         out.replace(out.find("pending"), 7, "odd");
         return out;
       }()},
  };
  for (const Case& c : cases) EXPECT_EQ(reload(c.text), c.expected) << c.label;
}

TEST(ShareStore, KeepsOneGrantPerIdInIdOrder) {
  auto store = decode_share_store(
      R"({"grants":[{"id":"b","to_agent":"first"},{"id":""},{"to_agent":"no id"},)"
      R"({"id":"ab"},{"id":"b","to_agent":"second"},{"id":"a"}]})");
  ASSERT_TRUE(store.has_value()) << store.error().display();
  std::vector<std::string> ids;
  for (const ShareGrant& g : store->grants) ids.push_back(g.id + "/" + g.to_agent);
  EXPECT_EQ(ids, (std::vector<std::string>{"a/", "ab/", "b/second"}));
  EXPECT_EQ(store->version, 1);
}

TEST(ShareStore, LoadsFromTheVaultDirectory) {
  TempDir dir;
  const std::string path = (dir / "mcp-shares.json").string();
  auto missing = load_share_store(path);
  ASSERT_TRUE(missing.has_value()) << missing.error().display();
  EXPECT_TRUE(missing->grants.empty());
  auto no_dir = load_share_store((dir / "gone" / "mcp-shares.json").string());
  ASSERT_TRUE(no_dir.has_value());

  write_file(path, grant_json(""));
  auto loaded = load_share_store(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  EXPECT_EQ(loaded->grants.size(), 1u);

  struct Case {
    std::string label;
    std::function<void()> make;
    std::string expected;
  };
  const Case cases[] = {
      {"a link", [&] { std::filesystem::create_symlink(dir / "real", path); },
       "failed to read " + path + ": Too many levels of symbolic links (os error 40)"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "vault path is not a regular file: " + path},
      {"over 16 MiB", [&] { write_file(path, std::string(16777217, ' ')); },
       "vault resource limit exceeded"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path);
    write_file(dir / "real", "null");
    c.make();
    auto result = load_share_store(path);
    EXPECT_EQ(result ? "loaded" : result.error().display(), c.expected) << c.label;
  }
}

TEST(ShareStore, NormalizesTimestamps) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {"2025-03-01T10:00:00.500000000+00:00", "2025-03-01T10:00:00.5Z"},
      {"2025-03-01T10:00:00-00:00", "2025-03-01T10:00:00Z"},
      {"2025-03-01T12:00:00+02:00", "2025-03-01T12:00:00+02:00"},
      {"2025-03-01T12:00:00,000000001Z", "2025-03-01T12:00:00.000000001Z"},
      {"not a time", "not a time"},
      {"2025-03-01 12:00:00Z", "2025-03-01 12:00:00Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_share_timestamp(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace quillbox::store
