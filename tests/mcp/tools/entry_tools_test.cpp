// The entry tools through the vault runtime: writes with their checks and auto-commit, deletes,
// fetch and the searches, value handles, one-time codes.
#include "mcp/tools/entry_tools.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "mcp/tools/tool_writes.hpp"
#include "sync/git/git_repo.hpp"
#include "testing/git_sandbox.hpp"
#include "testing/tool_runtime.hpp"

namespace quillbox::mcp {
namespace {

using test::describe;
using test::ToolRuntimeHarness;

std::string args_json(std::string_view path, std::string_view field, std::string_view value) {
  json::JsonObject o;
  o.append_unchecked("path", std::string(path));
  o.append_unchecked("field", std::string(field));
  o.append_unchecked("value", std::string(value));
  return json::to_go_json_string(json::JsonValue(std::move(o)));
}

TEST(EntryTools, SetFieldCreatesMergesAndTagsWeakPasswords) {
  ToolRuntimeHarness h;
  h.config.facts.can_write = true;
  EXPECT_EQ(describe(h.call("set_entry_field", args_json("work/new", "user", "al"))),
            "ok: Set work/new.user = ***");
  store::Entry created = h.stored("work/new");
  ASSERT_TRUE(created.data.find("user"));
  EXPECT_EQ(created.data.find("user")->as_string(), "al");
  ASSERT_EQ(created.meta.write_history.size(), 1u);
  EXPECT_EQ(created.meta.write_history[0].action, "set");

  auto weak = h.call("set_entry_field", args_json("work/new", "password", "abc"));
  ASSERT_TRUE(weak && weak->is_error) << describe(weak);
  auto parsed = json::parse_json(weak->text.view());
  ASSERT_TRUE(parsed && parsed->is_object());
  EXPECT_TRUE(parsed->as_object().find("weak")->as_bool());

  json::JsonObject forced;
  forced.append_unchecked("path", "work/new");
  forced.append_unchecked("field", "password");
  forced.append_unchecked("value", "abc");
  forced.append_unchecked("force", "true");
  EXPECT_TRUE(h.call("set_entry_field", json::to_go_json_string(json::JsonValue(forced))));
  EXPECT_EQ(h.stored("work/new").meta.tags, (std::vector<std::string>{"weak-password"}));
  EXPECT_TRUE(h.call("set_entry_field",
                     args_json("work/new", "password", "Tr0ub4dor&3-horse-battery-staple!")));
  store::Entry strong = h.stored("work/new");
  EXPECT_TRUE(strong.meta.tags.empty());
  EXPECT_EQ(strong.data.find("user")->as_string(), "al");
}

TEST(EntryTools, SetFieldChecksTotpObjects) {
  struct Case {
    const char* value;
    const char* want;
  };
  const Case cases[] = {
      {"null", "ok: Set work/t.totp = ***"},
      {"[1]",
       "error: invalid TOTP JSON: json: cannot unmarshal array into Go value of type "
       "map[string]interface {}"},
      {R"({"secret":"JBSWY3DPEHPK3PXP","digits":7})",
       "error: invalid TOTP: invalid TOTP digits 7: must be 6 or 8"},
      {R"({"secret":"JBSWY3DPEHPK3PXP","algorithm":"md5"})",
       "error: invalid TOTP: invalid TOTP algorithm \"md5\": must be SHA1, SHA256, or SHA512"},
      {R"({"secret":"JBSWY3DPEHPK3PXP","algorithm":"sha256","period":3600})",
       "ok: Set work/t.totp = ***"},
      {R"({"period":3601})",
       "error: invalid TOTP: invalid TOTP period 3601: must be 1-3600 seconds"},
  };
  ToolRuntimeHarness h;
  h.config.facts.can_write = true;
  for (const Case& c : cases) {
    EXPECT_EQ(describe(h.call("set_entry_field", args_json("work/t", "totp", c.value))), c.want)
        << c.value;
  }
}

TEST(EntryTools, FieldLengthsAndObjectMerges) {
  EXPECT_FALSE(check_field_value_lengths("f", json::JsonValue(std::string(4096, 'a'))));
  // 2049 two-byte characters: fewer than 4097 characters, more than 4096 bytes.
  std::string wide;
  for (int i = 0; i < 2049; ++i) wide += "\xc3\xa9";
  EXPECT_EQ(check_field_value_lengths("f", json::JsonValue(wide)),
            "field f exceeds maximum length of 4096 characters");
  json::JsonObject nested;
  nested.append_unchecked("inner", wide);
  EXPECT_EQ(check_field_value_lengths("outer", json::JsonValue(nested)),
            "field inner exceeds maximum length of 4096 characters");

  auto target = json::parse_json(R"({"a":{"x":1,"y":2},"b":3})");
  auto source = json::parse_json(R"({"a":{"y":5},"b":{"z":1}})");
  merge_json_objects(target->as_object(), source->as_object());
  EXPECT_EQ(json::to_go_json_string(*target), R"({"a":{"x":1,"y":5},"b":{"z":1}})");
}

TEST(EntryTools, WritesCommitToTheVaultRepository) {
  test::GitSandbox sandbox;
  ToolRuntimeHarness h;
  h.config.facts.can_write = true;
  h.config.git = sandbox.runner;
  ASSERT_TRUE(sync::init_vault_git_repo(h.vault.root.string(), sandbox.runner).has_value());
  EXPECT_TRUE(h.call("set_entry_field", args_json("work/git", "user", "al")));
  EXPECT_EQ(describe(h.call("delete_entry", R"({"path":"work/git"})")),
            "ok: Successfully deleted entry: work/git");
  EXPECT_EQ(sandbox.git(h.vault.root, {"log", "--format=%s"}),
            "Delete work/git\nUpdate work/git\n");
}

TEST(EntryTools, DeleteRefusals) {
  struct Case {
    const char* name;
    bool can_write;
    const char* mode;
    const char* tool;
    const char* args;
    const char* want;
  };
  const Case cases[] = {
      {"no write permission", false, "none", "delete_entry", "{}",
       "call: delete operations not permitted for this agent"},
      {"deny mode under the alias", true, "deny", "orvanel_delete", R"({"path":"work/x"})",
       "error: delete_entry denied: approval mode is 'deny'"},
      {"missing entry", true, "none", "delete_entry", R"({"path":"work/x"})",
       "error: entry not found: work/x"},
  };
  for (const Case& c : cases) {
    ToolRuntimeHarness h;
    h.config.facts.can_write = c.can_write;
    h.config.facts.approval_mode = c.mode;
    std::string got = describe(h.call(c.tool, c.args));
    EXPECT_TRUE(got.starts_with(c.want)) << c.name << ": " << got;
  }
}

TEST(EntryTools, FetchAnswersDocumentsAndValuesOnlyWhenAllowed) {
  ToolRuntimeHarness h;
  h.put("work/aws", R"({"data":{"password":"hunter2"},"secret_meta":{"type":"password"}})");
  h.put("work/empty", R"({"data":{}})");
  h.put("quarantine/x", R"({"data":{"a":"b"}})");
  h.config.facts.can_read_values = true;
  h.config.facts.available_tools = {"get_entry_value"};
  auto doc = h.call("fetch", R"({"id":"work/aws"})");
  ASSERT_TRUE(doc && !doc->is_error) << describe(doc);
  EXPECT_NE(doc->text.view().find("\"title\":\"aws\""), std::string_view::npos);
  EXPECT_NE(doc->text.view().find("hunter2"), std::string_view::npos);
  ASSERT_TRUE(doc->structured);
  auto empty = h.call("fetch", R"({"id":"work/empty"})");
  EXPECT_EQ(empty->text.view().find("values"), std::string_view::npos);
  EXPECT_EQ(describe(h.call("fetch", R"({"id":"work/none"})")), "error: Entry \"\" not found");
  EXPECT_EQ(describe(h.call("fetch", R"({"id":"quarantine/x"})")),
            "error: entry is in quarantine \u2014 run 'quillbox import review promote' to make it "
            "accessible");
}

TEST(EntryTools, FindEntriesListsPathMatchesFirst) {
  ToolRuntimeHarness h;
  h.put("b/github", R"({"data":{"token":"t"}})");
  h.put("a/mail", R"({"data":{"github_user":"x"}})");
  h.put("c/other", R"({"data":{"x":"y"}})");
  h.config.facts.allowed_paths = {"a", "b"};
  EXPECT_EQ(
      describe(h.call("find_entries", R"({"query":"GitHub"})")),
      R"(ok: [{"Path":"b/github","Fields":["path"]},{"Path":"a/mail","Fields":["github_user"]}])");
}

TEST(EntryTools, SearchOverValuesSkipsRedactedFields) {
  ToolRuntimeHarness h;
  h.put("work/svc", R"({"data":{"note":"magic","secret":"magic","tokens":["a","magic"]}})");
  h.config.facts.redact_fields = std::vector<std::string>{"secret"};
  auto found = h.call("search", R"({"query":"MAGIC"})");
  ASSERT_TRUE(found && !found->is_error) << describe(found);
  EXPECT_NE(found->text.view().find("Matching fields: note, tokens[1]"), std::string_view::npos)
      << found->text.view();
}

TEST(EntryTools, ClassifiedEntriesAnswerAHandle) {
  ToolRuntimeHarness h;
  h.put("work/db", R"({"data":{"user":"u","password":"p"},"classification":3})");
  auto handle = h.call("get_entry_value", R"({"path":"work/db"})");
  ASSERT_TRUE(handle && !handle->is_error) << describe(handle);
  auto parsed = json::parse_json(handle->text.view());
  EXPECT_EQ(parsed->as_object().find("handle")->as_string(), "op://work/db/password");
  EXPECT_EQ(parsed->as_object().find("classification")->as_string(), "secret");
  EXPECT_EQ(h.runtime->secrets_in_session.load(), 0);
}

TEST(EntryTools, TotpCodesGoWhereAsked) {
  ToolRuntimeHarness h;
  h.put("work/otp", R"({"data":{"totp":{"secret":"JBSWY3DPEHPK3PXP"}}})");
  h.config.facts.can_use_clipboard = true;
  h.config.clipboard_clear_seconds = 0;
  auto copied = h.call("generate_totp", R"({"path":"work/otp"})");
  EXPECT_EQ(describe(copied),
            R"(ok: {"clipboard_clears_in":0,"destination":"clipboard","success":true})");
  ASSERT_EQ(h.clipboard->copies.size(), 1u);
  EXPECT_EQ(h.clipboard->copies[0].size(), 6u);
  auto returned =
      h.call("generate_totp", R"({"path":"work/otp","destination":"return","return_code":true})");
  ASSERT_TRUE(returned && !returned->is_error) << describe(returned);
  EXPECT_NE(returned->text.view().find(h.clipboard->copies[0]), std::string_view::npos);
  EXPECT_EQ(describe(h.call("generate_totp", R"({"path":"work/otp","destination":"fax"})")),
            "error: invalid destination \"fax\": must be clipboard, autotype, or return");
  EXPECT_EQ(h.log.actions(), (std::vector<std::string>{"generate_totp.clipboard work/otp ok",
                                                       "generate_totp.return work/otp ok"}));
}

TEST(EntryTools, SanitizeReportsLengths) {
  ToolRuntimeHarness h;
  EXPECT_EQ(
      describe(h.call("sanitize_output", R"({"text":"abc"})")),
      R"(ok: {"original_length":3,"sanitized":"abc","sanitized_length":3,"was_modified":false})");
  EXPECT_EQ(json_value_as_bool(json::JsonValue("True")), std::nullopt);
  EXPECT_EQ(json_value_as_bool(json::JsonValue("false")), false);
}

}  // namespace
}  // namespace quillbox::mcp
