// API templates: reading, entry references, validation, built-ins and the loader on real files.
#include "mcp/api/api_template.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "mcp/api/template_loader.hpp"
#include "testing/testing.hpp"

namespace quillbox::mcp {
namespace {

TEST(ParseApiTemplateYaml, ReadsEveryField) {
  auto t = parse_api_template_yaml(R"(base_url: https://h/api
auth_type: header
entry_ref: op:///x
allowed_endpoints: ["/a/*"]
allowed_methods: [GET]
default_headers: {X-B: "2", X-A: 1, X-A: "3"}
substitutions:
  - {placeholder: __T__, field: credential, in: [path, query]}
allow_private: true
)");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->base_url, "https://h/api");
  EXPECT_EQ(t->default_headers, (std::map<std::string, std::string>{{"X-A", "3"}, {"X-B", "2"}}));
  ASSERT_EQ(t->substitutions.size(), 1u);
  EXPECT_EQ(t->substitutions[0].in, (std::vector<std::string>{"path", "query"}));
  EXPECT_TRUE(t->allow_private);
  auto empty = parse_api_template_yaml("---\n");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, ApiTemplateDefinition{});
}

TEST(ParseApiTemplateYaml, RefusalsNameTheField) {
  struct Case {
    std::string_view text;
    std::string_view error_start;
  };
  const std::string deep = "a: " + std::string(200, '[');
  const Case cases[] = {
      {"", "EOF while parsing a value"},
      {"# only a comment\n", "EOF while parsing a value"},
      {"a: 1\n---\nb: 2\n", "deserializing from YAML containing more than one document"},
      {"base_url: x\nBase_URL: y\n",
       "unknown field `Base_URL`, expected one of `base_url`, `auth_type`, `entry_ref`, "
       "`allowed_endpoints`, `allowed_methods`, `default_headers`, `substitutions`, "
       "`allow_private` at line 2 column 1"},
      {"base_url: x\nbase_url: y\n", "duplicate field `base_url`"},
      {"substitutions:\n  - {placeholder: __T__, in: [path]}\n",
       "substitutions[0]: missing field `field`"},
      {"substitutions:\n  - {placeholder: __T__, field: f, where: x}\n",
       "substitutions[0]: unknown field `where`, expected one of `placeholder`, `field`, `in`"},
      {"base_url: [a]\n", "base_url: invalid type: sequence, expected a string"},
      {"allow_private: yes please\n",
       "allow_private: invalid type: string \"yes please\", expected a boolean"},
      {"- a\n", "invalid type: sequence, expected struct ApiTemplateDefinition"},
      {"substitutions: [1]\n",
       "substitutions[0]: invalid type: integer `1`, expected struct ApiSubstitution"},
      {deep, "recursion limit exceeded"},
  };
  for (const Case& c : cases) {
    auto t = parse_api_template_yaml(c.text);
    ASSERT_FALSE(t) << c.text;
    EXPECT_TRUE(t.error().starts_with(c.error_start)) << c.text << " -> " << t.error();
  }
}

TEST(ParseEntryRef, Forms) {
  struct Case {
    std::string_view ref;
    std::string_view result;  // the path, or the error
    bool ok;
  };
  const Case cases[] = {
      {"op:///slack", "slack", true},
      {"op://team/slack", "slack", true},
      {"  work/aws ", "work/aws", true},
      {"a b/c d", "a b/c d", true},
      {"op:/x", "op:/x", true},
      {"op://team/", "entry_ref must reference an entry", false},
      {"op://team", "expected at least vault/entry", false},
      {"op://", "expected at least vault/entry", false},
      {"op://team/slack/token", "entry_ref must reference an entry, not a field", false},
      {"   ", "entry_ref is required", false},
      {"/work/aws", "entry_ref must be a normalized vault entry path", false},
      {"work\\aws", "entry_ref must be a normalized vault entry path", false},
      {"work//aws", "entry_ref must be a normalized vault entry path", false},
      {"./work", "entry_ref must be a normalized vault entry path", false},
      {"work/..", "entry_ref must be a normalized vault entry path", false},
      {"work/", "entry_ref must be a normalized vault entry path", false},
  };
  for (const Case& c : cases) {
    auto r = parse_entry_ref(c.ref);
    ASSERT_EQ(r.has_value(), c.ok) << c.ref;
    EXPECT_EQ(c.ok ? *r : r.error(), c.result) << c.ref;
  }
}

TEST(ValidateApiTemplate, ChecksInOrder) {
  auto with = [](std::string_view placeholder, std::string field = "f",
                 std::vector<std::string> in = {}) {
    ApiTemplateDefinition t{.base_url = "https://h", .auth_type = "none", .entry_ref = "e"};
    t.substitutions.push_back({std::string(placeholder), std::move(field), std::move(in)});
    return t;
  };
  struct Case {
    ApiTemplateDefinition t;
    std::string_view error;  // empty: passes
  };
  ApiTemplateDefinition dup = with("__T__");
  dup.substitutions.push_back(dup.substitutions[0]);
  const Case cases[] = {
      {{.base_url = "https://h"}, "auth_type is required"},
      {{}, "base_url is required"},
      {{.base_url = " ", .auth_type = "bearer", .entry_ref = "   "}, "entry_ref is required"},
      {{.base_url = "h", .auth_type = "none", .entry_ref = "e"},
       "auth_type \"none\" requires at least one substitution"},
      {{.base_url = "h", .auth_type = "None", .entry_ref = "e"}, ""},
      {with("abc"), "substitutions[0]: invalid placeholder abc"},
      {with("____"), "substitutions[0]: invalid placeholder ____"},
      {with("{{token}}"), "substitutions[0]: invalid placeholder {{token}}"},
      {with("TOKEN_X"), "substitutions[0]: invalid placeholder TOKEN_X"},
      {with("TOKEN_X", ""), "substitutions[0]: invalid placeholder TOKEN_X"},
      {with("TOKEN__X"), ""},
      {with("__a_"), ""},
      {with("a.b~"), ""},
      {dup, "substitutions[1]: duplicate placeholder __T__"},
      {with("__T__", ""), "substitutions[0]: field is required for placeholder __T__"},
      {with("__T__", "f", {"Path"}), "substitutions[0]: unsupported substitution surface"},
  };
  for (const Case& c : cases) {
    auto r = validate_api_template(c.t);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.t.base_url << " " << r.error();
    } else {
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(BuiltinApiTemplates, AllParseAndValidate) {
  ASSERT_EQ(builtin_api_template_names().size(), 17u);
  for (std::string_view name : builtin_api_template_names()) {
    auto t = builtin_api_templates(name);
    ASSERT_TRUE(t) << name << ": " << t.error();
    EXPECT_TRUE(validate_api_template(*t)) << name;
    EXPECT_EQ(*parse_entry_ref(t->entry_ref), name);
    EXPECT_TRUE(t->base_url.starts_with("https://")) << name;
  }
  EXPECT_EQ(builtin_api_templates("GitHub").error(), "template GitHub not found");
  auto telegram = *builtin_api_templates("telegram");
  EXPECT_EQ(telegram.substitutions[0].in, std::vector<std::string>{"path"});
  EXPECT_EQ(builtin_api_templates("perplexity")->default_headers.at("Content-Type"),
            "application/json");
}

class TemplateLoaderTest : public ::testing::Test {
 protected:
  std::string root() const { return dir_.path().string(); }
  std::filesystem::path templates() const { return dir_ / "templates"; }
  test::TempDir dir_;
  test::TempDir outside_;
};

TEST_F(TemplateLoaderTest, BuiltinsWithoutADirectoryAndFilesInsteadOfThem) {
  EXPECT_EQ(load_api_template_file(root(), "github")->base_url, "https://api.github.com");
  EXPECT_EQ(load_api_template_file(root(), "nosuch").error(), "template nosuch not found");
  auto builtin = load_api_template_with_source(root(), "github");
  ASSERT_TRUE(builtin);
  EXPECT_FALSE(builtin->source);

  std::filesystem::create_directory(templates());
  std::string text = "base_url: https://mine\nauth_type: bearer\nentry_ref: x\n";
  test::write_file(templates() / "github.yaml", text);
  test::write_file(templates() / "a.b.yaml", text);
  EXPECT_EQ(load_api_template_file(root(), "github")->base_url, "https://mine");
  EXPECT_EQ(load_api_template_with_source(root(), "a.b")->source, text);
  EXPECT_EQ(read_template_item_bytes(root(), "template:a.b"), text);
  EXPECT_FALSE(read_template_item_bytes(root(), "template:"));
  EXPECT_FALSE(read_template_item_bytes(root(), "config.yaml"));
  test::write_file(templates() / "empty.yaml", "");
  EXPECT_EQ(load_api_template_file(root(), "empty").error(),
            "parse template: EOF while parsing a value");
}

TEST_F(TemplateLoaderTest, RefusesNamesLinksAndLargeFiles) {
  for (std::string_view name : {"", "../x", "a..b", "a/b", "a\\b"}) {
    EXPECT_EQ(load_api_template_file(root(), name).error(),
              "invalid template name: " + std::string(name));
  }
  std::filesystem::create_directory_symlink(outside_.path(), templates());
  EXPECT_EQ(load_api_template_file(root(), "github").error(),
            "template directory escapes the vault root");
  std::filesystem::remove(templates());
  std::filesystem::create_directory_symlink(dir_ / "gone", templates());
  EXPECT_EQ(load_api_template_file(root(), "github").error(), "template directory is unavailable");
  std::filesystem::remove(templates());

  std::filesystem::create_directory(templates());
  test::write_file(templates() / "real.yaml", "base_url: x\n");
  std::filesystem::create_symlink(templates() / "real.yaml", templates() / "x.yaml");
  EXPECT_EQ(load_api_template_file(root(), "x").error(), "template must be a regular file");
  std::filesystem::create_directory(templates() / "d.yaml");
  EXPECT_EQ(load_api_template_file(root(), "d").error(), "template must be a regular file");

  std::string fits = "#" + std::string(kMaxTemplateBytes - 2, 'x') + "\n";
  test::write_file(templates() / "fits.yaml", fits + "");
  EXPECT_EQ(load_api_template_file(root(), "fits").error(),
            "parse template: EOF while parsing a value");
  test::write_file(templates() / "big.yaml", fits + "\n");
  EXPECT_EQ(load_api_template_file(root(), "big").error(), "template exceeds the 65536-byte limit");
}

}  // namespace
}  // namespace quillbox::mcp
