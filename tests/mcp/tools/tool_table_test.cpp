// The tool table as one piece: every row complete and consistent with itself, and tools/list,
// authorisation and the dispatcher serving exactly the same rows.
#include "mcp/tools/tool_table.hpp"

#include <gtest/gtest.h>

#include <set>

#include "json/reader.hpp"
#include "mcp/tools/catalog.hpp"
#include "mcp/tools/tool_availability.hpp"
#include "testing/tool_runtime.hpp"

namespace quillbox::mcp {
namespace {

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

TEST(ToolTable, EveryRowIsCompleteAndConsistent) {
  std::set<int> registry_orders;
  for (const ToolRow& row : tool_rows()) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(find_tool_row(row.name), &row);
    EXPECT_FALSE(row.description.empty());
    auto schema = json::parse_json(row.input_schema);
    ASSERT_TRUE(schema.has_value());
    ASSERT_TRUE(schema->is_object());
    const json::JsonValue* type = schema->as_object().find("type");
    EXPECT_TRUE(type && type->is_string() && type->as_string() == "object");
    if (!row.capabilities.empty()) {
      EXPECT_TRUE(json::parse_json(row.capabilities).has_value());
    }
    if (!row.value_only_property.empty()) {
      const json::JsonValue* properties = schema->as_object().find("properties");
      EXPECT_TRUE(properties && properties->as_object().find(row.value_only_property));
    }
    EXPECT_TRUE(is_one_of(row.risk, {"low", "medium", "high", "critical"}));
    EXPECT_TRUE(is_one_of(row.tier, {"any", "standard", "admin"}));
    EXPECT_TRUE(is_one_of(row.policy_operation,
                          {"get", "run", "list", "find", "set", "delete", "generate", "read"}));

    // Some body serves the tool: the dispatcher's own, or the generic runtime's.
    EXPECT_TRUE(row.run || row.answer || row.entry);

    // An alias is deprecated and stands for a tool that has a row, held to its tier.
    if (!row.alias_for.empty()) {
      EXPECT_TRUE(row.deprecated);
      const ToolRow* target = find_tool_row(row.alias_for);
      ASSERT_NE(target, nullptr);
      EXPECT_EQ(&canonical_tool_row(row), target);
      EXPECT_TRUE(target->alias_for.empty());
    } else {
      EXPECT_EQ(&canonical_tool_row(row), &row);
    }

    // The approvals fit together: the value-release gate knows what to bind, a tool that
    // approves its own content makes a value access, and the command tools approve theirs.
    bool value_release = row.front == FrontApproval::kValueRelease ||
                         row.front == FrontApproval::kValueReleaseStrict;
    EXPECT_EQ(value_release, row.value_target != ValueTarget::kNone);
    if (!value_release && row.front != FrontApproval::kNone) {
      EXPECT_TRUE(row.access.has_value());
    }
    EXPECT_EQ(row.command_form != CommandForm::kNone, row.front == FrontApproval::kCommand);
    if (row.command_form != CommandForm::kNone) {
      EXPECT_TRUE(row.needs_command_permission);
    }
    // A preset that keeps a tool from a standard agent keeps it from a read-only one too.
    if (row.blocked_for_standard) {
      EXPECT_TRUE(row.blocked_for_read_only);
    }

    if (row.registry_order > 0) {
      EXPECT_TRUE(registry_orders.insert(row.registry_order).second);
    }
  }
  // The registry is numbered 1..n without gaps, and is what every vault runtime serves.
  ASSERT_FALSE(registry_orders.empty());
  EXPECT_EQ(*registry_orders.begin(), 1);
  EXPECT_EQ(*registry_orders.rbegin(), static_cast<int>(registry_orders.size()));
  std::vector<std::string> registered = always_registered_tools();
  ASSERT_EQ(registered.size(), registry_orders.size());
  for (std::size_t i = 0; i < registered.size(); ++i) {
    EXPECT_EQ(find_tool_row(registered[i])->registry_order, i + 1) << registered[i];
  }

  for (std::string_view name : {"", "Health", "health ", "delete", "orvanel"}) {
    EXPECT_EQ(find_tool_row(name), nullptr) << name;
  }
}

// tools/list shows every row and nothing else; each listed tool is authorised for an agent that
// may do everything and reaches a body through the call front; the vault runtime answers
// exactly the rows with an entry body when the generic runtime hands them over.
TEST(ToolTable, ListAuthorisationAndDispatchServeTheSameRows) {
  test::ToolRuntimeHarness h;
  h.config.facts.can_run_commands = true;
  h.config.registered_tools.clear();
  for (const ToolRow& row : tool_rows()) h.config.registered_tools.emplace_back(row.name);
  h.build();

  ToolAvailabilityContext everything;
  everything.api_requests_available = true;
  everything.secure_input_available = true;
  everything.request_credential_available = true;
  everything.totp_available = true;
  everything.value_access = ValueAccess::kYes;

  const ToolCatalog& catalog = **load_tool_catalog();
  std::vector<std::string_view> listed;
  for (const ToolDefinition& tool : catalog) {
    if (write_tools_list(tool, everything, /*include_all=*/true)) listed.push_back(tool.name);
  }
  std::vector<std::string_view> rows;
  for (const ToolRow& row : tool_rows()) rows.push_back(row.name);
  EXPECT_EQ(listed, rows);

  json::JsonValue no_arguments = json::JsonValue(json::JsonObject{});
  for (std::string_view name : listed) {
    SCOPED_TRACE(std::string(name));
    const ToolRow* row = find_tool_row(name);
    ASSERT_NE(row, nullptr);
    auto refused = h.authorize(name);
    EXPECT_FALSE(refused.has_value()) << (refused ? refused->text.view() : "");
    std::string answer = test::describe(h.call(name));
    EXPECT_EQ(answer.find("has no handler"), std::string::npos) << answer;
    auto handed = h.runtime->handle_entry_tool(name, no_arguments, nullptr);
    EXPECT_EQ(handed.has_value(), row->entry != nullptr);
  }

  // A name without a row is listed nowhere, refused, and answered by no body.
  EXPECT_EQ(classify_tool_availability("made_up", everything), std::nullopt);
  auto refusal = h.authorize("made_up");
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->text.view(), "tool made_up is not allowed");
  EXPECT_EQ(test::describe(h.call("made_up")),
            "call: read-only runtime has no handler for made_up");
}

}  // namespace
}  // namespace quillbox::mcp
