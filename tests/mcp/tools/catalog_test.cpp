#include "mcp/tools/catalog.hpp"

#include <gtest/gtest.h>

#include "json/go_json.hpp"
#include "mcp/tools/tool_availability.hpp"
#include "mcp/tools/tool_search.hpp"
#include "testing/testing.hpp"

namespace quillbox::mcp {
namespace {

const ToolCatalog& catalog() { return **load_tool_catalog(); }

TEST(ToolCatalog, BuiltInCatalogIsTheStoredOne) {
  // The catalog agents have been shown, as tools/list writes it: the table must give exactly
  // this, in this order.
  std::string text = test::read_fixture("mcp/tool_catalog.json");
  EXPECT_EQ(text.size(), 15244u);
  auto stored = parse_tool_catalog(text);
  ASSERT_TRUE(stored.has_value()) << stored.error();
  ASSERT_TRUE(load_tool_catalog().has_value()) << load_tool_catalog().error();
  ASSERT_EQ(catalog().size(), stored->size());
  for (std::size_t i = 0; i < stored->size(); ++i) {
    const ToolDefinition& built = catalog()[i];
    const ToolDefinition& want = (*stored)[i];
    EXPECT_EQ(built.name, want.name) << i;
    EXPECT_EQ(built.description, want.description) << want.name;
    EXPECT_EQ(built.input_schema, want.input_schema) << want.name;
    EXPECT_EQ(built.read_only_hint, want.read_only_hint) << want.name;
    EXPECT_EQ(built.destructive_hint, want.destructive_hint) << want.name;
    EXPECT_EQ(built.deprecated, want.deprecated) << want.name;
    EXPECT_EQ(built.alias_for, want.alias_for) << want.name;
    EXPECT_EQ(built.capabilities, want.capabilities) << want.name;
  }
  ASSERT_EQ(catalog().size(), 35u);
  EXPECT_EQ(catalog().front().name, "get_auth_status");
  EXPECT_EQ(catalog().back().name, "orvanel_whoami");
  const ToolDefinition* alias = find_tool(catalog(), "orvanel_delete");
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(alias->alias_for, "delete_entry");
  EXPECT_EQ(alias->deprecated, true);
  EXPECT_EQ(find_tool(catalog(), "Health"), nullptr);
  // Every process sees one catalog.
  EXPECT_EQ(*load_tool_catalog(), *load_tool_catalog());
}

TEST(ToolCatalog, ParseFailuresKeepTheReadersText) {
  struct Case {
    std::string_view text;
    std::string error;
  };
  const Case cases[] = {
      {R"([{"name":"a","description":"d"}])", "missing field `inputSchema` at line 1 column 31"},
      {R"([{"name":"a","name":"b"}])", "duplicate field `name` at line 1 column 19"},
      {R"([{"name":1}])", "invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"({})", "invalid type: map, expected a sequence at line 1 column 0"},
      {R"([)", "EOF while parsing a list at line 1 column 1"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_tool_catalog(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(ToolRegistryHash, IsAFixedDigestOfTheCatalog) {
  // Tokens record this value; it changes only when a tool's name, description, schema or hints
  // change.
  EXPECT_EQ(*tool_registry_hash(),
            "727161cd8f106f90f2ee475115e633003611c6d3fc0165fd24c45466e41dbe66");
  EXPECT_EQ(compute_tool_registry_hash(catalog()), *tool_registry_hash());
  EXPECT_EQ(tool_registry_line(*find_tool(catalog(), "set_auth_method")),
            "set_auth_method|Set Orvanel Vault unlock authentication method (requires "
            "canManageConfig)|{\"properties\":{\"method\":{\"description\":\"Authentication "
            "method: passphrase or touchid\",\"type\":\"string\"}},\"required\":[\"method\"],"
            "\"type\":\"object\"}|false|true\n");
}

TEST(ToolRegistryHash, CoversNamesDescriptionsSchemasAndHintsOnly) {
  const std::string base = compute_tool_registry_hash(catalog());
  auto changed = [&](auto edit) {
    ToolCatalog copy = catalog();
    edit(copy);
    return compute_tool_registry_hash(copy);
  };
  EXPECT_NE(changed([](ToolCatalog& c) { c[0].description += "."; }), base);
  EXPECT_NE(changed([](ToolCatalog& c) { c[0].read_only_hint = false; }), base);
  EXPECT_NE(changed([](ToolCatalog& c) { c[1].destructive_hint.reset(); }), base);
  EXPECT_NE(changed([](ToolCatalog& c) { c[1].input_schema.as_object().erase("required"); }), base);
  EXPECT_EQ(changed([](ToolCatalog& c) {
              c[0].read_only_hint.reset();
              c[0].read_only_hint = true;
            }),
            base);
  EXPECT_EQ(changed([](ToolCatalog& c) { c[7].deprecated.reset(); }), base);
  EXPECT_EQ(changed([](ToolCatalog& c) { c[7].alias_for = "x"; }), base);
  EXPECT_EQ(changed([](ToolCatalog& c) { c[19].capabilities.reset(); }), base);
  // An absent hint counts as false; the catalog order does not matter.
  EXPECT_EQ(changed([](ToolCatalog& c) { c[1].read_only_hint = false; }), base);
  EXPECT_EQ(changed([](ToolCatalog& c) { std::reverse(c.begin(), c.end()); }), base);
}

ToolAvailabilityContext context(std::optional<std::string> tier,
                                ValueAccess values = ValueAccess::kUnset,
                                std::vector<std::string> allowed = {}) {
  ToolAvailabilityContext c;
  c.tier = std::move(tier);
  c.value_access = values;
  c.allowed_tools = std::move(allowed);
  return c;
}

TEST(ToolAvailability, ClassifiesByAllowListEnvironmentTierAndValueAccess) {
  struct Case {
    std::string name;
    ToolAvailabilityContext context;
    std::string tool;
    std::optional<ToolUnavailable> expected;
  };
  auto blocked = [](std::string reason) {
    return ToolUnavailable{"blocked_by_agent", std::move(reason)};
  };
  ToolAvailabilityContext api_context;
  api_context.api_requests_available = true;
  const ToolUnavailable missing{"not_available",
                                "mcp.Tool is not available in the current environment"};
  const Case cases[] = {
      {"allow list is exact", context(std::nullopt, ValueAccess::kUnset, {"delete_entry"}),
       "orvanel_delete", blocked(R"(tool "orvanel_delete" is not allowed)")},
      {"allow list admits", context(std::nullopt, ValueAccess::kUnset, {"health"}), "health",
       std::nullopt},
      {"environment before tier", context("admin"), "generate_totp", missing},
      {"standard tier", context("standard"), "run_command",
       blocked(R"(Tool "run_command" requires tier "admin")")},
      {"read-only tier", context("read-only"), "set_entry_field",
       blocked(R"(Tool "set_entry_field" requires tier "standard")")},
      {"alias judged by its own name", context("standard"), "orvanel_delete", std::nullopt},
      {"unknown tier blocks nothing", context("Standard"), "run_command", std::nullopt},
      {"values unset, standard", context("standard"), "get_entry_value",
       blocked(R"(Tool "get_entry_value" requires tier "standard")")},
      {"values yes", context("standard", ValueAccess::kYes), "get_entry_value", std::nullopt},
      {"values no, admin", context("admin", ValueAccess::kNo), "get_entry_value",
       blocked(R"(Tool "get_entry_value" requires tier "standard")")},
      {"no tier may read values", context(std::nullopt), "get_entry_value", std::nullopt},
      {"api requests", api_context, "execute_api_request", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_tool_availability(c.tool, c.context), c.expected) << c.name;
  }
  EXPECT_EQ(tool_risk_tier("get_entry").risk, "medium");
  EXPECT_EQ(tool_risk_tier("get_entry").tier, "standard");
  EXPECT_EQ(tool_risk_tier("no_such_tool").risk, "low");
  EXPECT_EQ(tool_risk_tier("no_such_tool").tier, "any");
  EXPECT_FALSE(tier_blocks_tool(std::nullopt, "run_command"));
}

TEST(ToolAvailability, SummaryListsTheCatalogWithoutDeprecatedTools) {
  ToolAvailabilityContext read_only = context("read-only");
  read_only.totp_available = true;
  std::string summary = json::to_go_json_string(*tool_availability_summary(read_only));
  EXPECT_EQ(summary.find("orvanel_delete"), std::string::npos);
  EXPECT_TRUE(summary.starts_with(R"({"available":["get_auth_status","set_auth_method",)"))
      << summary;
  EXPECT_NE(
      summary.find(
          R"({"code":"blocked_by_agent","name":"autotype","reason":"Tool \"autotype\" requires tier \"standard\""})"),
      std::string::npos)
      << summary;
}

TEST(ToolAvailability, AllowedListTreatsAliasesAsTheirTool) {
  struct Case {
    std::vector<std::string> allowed;
    std::string tool;
    bool allowed_expected;
  };
  const Case cases[] = {
      {{"*"}, "run_command", true},
      {{"delete_entry"}, "delete_entry", true},
      {{"delete_entry"}, "orvanel_delete", true},
      {{"orvanel_delete"}, "delete_entry", true},
      {{"delete_entry"}, "get_entry", false},
      {{}, "health", false},
      {{"health"}, "no_such_tool", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(*tool_in_allowed_list(c.allowed, c.tool), c.allowed_expected) << c.tool;
  }
}

TEST(ToolSearch, MatchesNamesAndDescriptionsInCatalogOrder) {
  auto names = [](std::string_view intent, std::optional<std::string_view> mode = "names") {
    return *cli_usage_hint(intent, mode);
  };
  EXPECT_EQ(names("ENTRY"),
            R"(["autotype","prepare_payment","copy_to_clipboard","delete_entry","get_entry",)"
            R"("get_entry_value","get_entry_metadata","perplexity_ask","request_credential",)"
            R"("search","fetch","set_entry_field","generate_totp"])");
  EXPECT_EQ(names("password"), R"(["copy_to_clipboard","delete_entry","generate_password"])");
  EXPECT_EQ(names("zzz"), "[]");
  EXPECT_EQ(names("", "names").find("orvanel_delete"), std::string::npos);

  std::string spec = *cli_usage_hint("get_entry_metadata", std::nullopt);
  EXPECT_EQ(
      spec,
      R"([{"name":"get_entry_metadata","description":"Get metadata for a vault entry without retrieving sensitive data","input_schema":{"properties":{"path":{"description":"Entry path","type":"string"}},"required":["path"],"type":"object"},"risk_level":"medium","cli_alternative":"quillbox get <path>","tier_required":"standard"}])");
  EXPECT_EQ(*cli_usage_hint("get_entry_metadata", "NAMES"), spec);
  std::string search = *cli_usage_hint("Search vault entries by query", "spec");
  EXPECT_EQ(search.find("cli_alternative"), std::string::npos) << search;
  EXPECT_NE(search.find(R"("risk_level":"low","tier_required":"any")"), std::string::npos);
}

}  // namespace
}  // namespace quillbox::mcp
