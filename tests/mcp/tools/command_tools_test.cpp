// The command tools: argument reading, secret references, and run_command and
// execute_with_secret end to end through the runtime with a recording executor.
#include <gtest/gtest.h>

#include "mcp/tools/command_args.hpp"
#include "mcp/tools/secret_refs.hpp"
#include "testing/tool_runtime.hpp"

namespace quillbox::mcp {
namespace {

using test::describe;
using test::ToolRuntimeHarness;

std::string parse_outcome(std::string_view tool, std::string_view arguments,
                          const std::vector<std::string>& allowed = {}) {
  auto args = json::parse_json(arguments);
  EXPECT_TRUE(args.has_value()) << arguments;
  auto parsed = parse_run_command_args(tool, *args, allowed);
  if (parsed) return "ok " + std::to_string(parsed->timeout_seconds);
  return (parsed.error().kind == CommandArgError::Kind::kDenied ? "denied " : "invalid ") +
         parsed.error().message + " @" + parsed.error().audit_path.value_or("none");
}

TEST(CommandArgs, ReadsEveryArgumentInOrder) {
  struct Case {
    const char* tool;
    const char* args;
    const char* want;
  };
  const Case cases[] = {
      {"run_command", "[]", "invalid missing required argument \"command\" @<invalid>"},
      {"execute_with_secret", "{}",
       "invalid missing required argument \"command\" @<invalid:missing-command>"},
      {"run_command", R"({"command":null})",
       "invalid argument \"command\" must be an array @<invalid>"},
      {"run_command", R"({"command":[]})", "invalid command array must not be empty @<invalid>"},
      {"execute_with_secret", R"({"command":["a",1]})",
       "invalid command[1] must be a string @<invalid:command-type>"},
      {"run_command", R"({"command":["a"],"timeout":"45"})", "ok 45"},
      {"run_command", R"({"command":["a"],"timeout":45.0})", "ok 45"},
      {"run_command", R"({"command":["a"]})", "ok 30"},
      {"run_command", R"({"command":["a"],"timeout":45.5})",
       "invalid argument \"timeout\" must be a whole number of seconds @<invalid:timeout>"},
      {"run_command", R"({"command":["a"],"timeout":301})",
       "invalid argument \"timeout\" must be between 1 and 300 seconds @<invalid:timeout>"},
      {"run_command", R"({"command":["a"],"timeout":true})",
       "invalid argument \"timeout\" must be numeric @<invalid:timeout>"},
      {"run_command", R"({"command":["a"],"timeout":1e400})",
       "invalid argument \"timeout\" must be numeric @<invalid:timeout>"},
      {"run_command", R"({"command":["a"],"timeout":"inf"})",
       "invalid argument \"timeout\" must be a finite number @<invalid:timeout>"},
      {"run_command", R"({"command":["a"],"env":{"PATH":"x.y"}})",
       "invalid env contains denied keys: PATH @<validation-denied-env>"},
      {"execute_with_secret",
       R"({"command":["a"],"secret_refs":[],"env_vars":{"LD_PRELOAD":"1","BASH_ENV":"2"}})",
       "invalid env_vars contains denied keys: BASH_ENV, LD_PRELOAD @<validation-denied-env>"},
      {"run_command", R"({"command":["a"],"env":{"K":3}})",
       "invalid env.K value must be a string secret reference @none"},
      {"run_command", R"({"command":["a"],"files":{"f":{"ref":"a.b","encoding":"hex"}}})",
       "invalid files.f: unsupported encoding \"hex\" (supported: base64) @<invalid>"},
      {"execute_with_secret", R"({"command":["a"],"secret_refs":["op://v/db/pw","op://w/db/pw"]})",
       "invalid duplicate environment variable name \"DB_PW\" from secret ref \"op://w/db/pw\" "
       "@op://w/db/pw"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_outcome(c.tool, c.args), c.want) << c.args;
}

TEST(CommandArgs, AllowListComparesTheProgramName) {
  EXPECT_EQ(
      parse_outcome("run_command", R"({"command":["/usr/local/bin/terraform"]})", {"terraform"}),
      "ok 30");
  EXPECT_EQ(parse_outcome("run_command", R"({"command":["terraform-wrapper"]})", {"terraform"}),
            "denied terraform-wrapper @none");
  EXPECT_EQ(parse_outcome("execute_with_secret", R"({"command":["./tf"],"secret_refs":[]})",
                          {"terraform"}),
            "denied tf @./tf");
}

TEST(CommandArgs, NamesAndReferenceTexts) {
  EXPECT_EQ(derive_secret_env_name("aws", "access_key"), "AWS_ACCESS_KEY");
  EXPECT_EQ(derive_secret_env_name("team/db", "url"), "TEAM_DB_URL");
  EXPECT_EQ(derive_secret_env_name("my-app", ""), "MY_APP");
  auto ref = parse_op_field_ref("op://vault/team/db/url");
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->path, "team/db");
  EXPECT_EQ(ref->field, "url");
  EXPECT_EQ(parse_op_field_ref("op://vault").error(), "expected at least vault/entry");
  EXPECT_EQ(secret_ref_path_prefix("a.b.c"), "a.b");
  EXPECT_EQ(secret_ref_path_prefix(".env"), ".env");
  EXPECT_EQ(argv_fact_text({"git", "status"}), "3:git6:status");
  EXPECT_EQ(render_go_value(*json::parse_json(R"({"b":2,"a":[true,null,"x"]})")).view(),
            "map[a:[true <nil> x] b:2]");
}

// A vault with "db" (two fields), "api.key" (one field) and "a" with a field "b" beside "a.b".
struct RefVault {
  ToolRuntimeHarness h;
  ApprovedReadSet approved;
  CallStoreHandle opened;

  RefVault() {
    h.put("db", R"({"data":{"password":"pw","user":"u"}})");
    h.put("api.key", R"({"data":{"token":"tok"}})");
    h.put("a", R"({"data":{"b":"from-a"}})");
    h.put("a.b", R"({"data":{"only":"from-a.b"}})");
    h.build();
    for (const char* name : {"db", "api.key", "a", "a.b"}) {
      auto bytes = h.runtime->adapter().read_entry_bytes_for_tool(name);
      approved.targets.push_back({name, false, crypto::sha256(**bytes)});
    }
    opened = *h.runtime->adapter().open_unlocked_store();
  }

  std::string resolve(std::string_view reference) {
    StoreAdapter& adapter = h.runtime->adapter();
    auto path = secret_ref_entry_path(adapter, *opened, approved, reference);
    if (!path) return "path error: " + path.error();
    auto value = resolve_secret_ref(adapter, *opened, approved, reference, *path);
    if (!value) return *path + " error: " + value.error();
    return *path + " = " + std::string(value->view());
  }
};

TEST(SecretRefs, SplitByWhatTheVaultHolds) {
  RefVault v;
  EXPECT_EQ(v.resolve("db.password"), "db = pw");
  EXPECT_EQ(v.resolve("db"),
            "db error: secret ref \"db\" names no field; the entry has fields: password, user "
            "(use db.<field>)");
  EXPECT_EQ(v.resolve("api.key"), "api.key = tok");
  EXPECT_EQ(v.resolve("a.b"), "a = from-a");
  EXPECT_EQ(v.resolve("db."), "db. error: secret ref not found: db.");
  StoreAdapter& adapter = v.h.runtime->adapter();
  EXPECT_EQ(resolve_secret_ref(adapter, *v.opened, v.approved, "a.b", "a.b").error(),
            "secret ref target changed during resolution");
}

class RecordingExecutor final : public platform::CommandExecutor {
 public:
  Result<platform::ExecOutput, std::string> run(
      const platform::ExecRequest& request) const override {
    argv = request.argv;
    env.clear();
    for (const auto& [name, value] : request.secret_vars) env[name] = std::string(value.view());
    files = request.files.size();
    platform::ExecOutput out;
    out.stdout_text = SecretString(std::string_view(stdout_text));
    out.exit_code = exit_code;
    out.timed_out = timed_out;
    return out;
  }
  mutable std::vector<std::string> argv;
  mutable std::map<std::string, std::string> env;
  mutable std::size_t files = 0;
  // What the program prints, here unmasked: the tool masks again what it resolved.
  std::string stdout_text;
  int exit_code = 0;
  bool timed_out = false;
};

TEST(CommandTools, RunCommandResolvesMasksAndRecords) {
  ToolRuntimeHarness h;
  h.put("work/db", R"({"data":{"password":"s3cret","cert":"aGVsbG8="}})");
  auto executor = std::make_shared<RecordingExecutor>();
  executor->stdout_text = "pw=s3cret <b>";
  executor->exit_code = 3;
  h.config.command_executor = executor;
  h.config.facts.can_run_commands = true;
  auto ran = h.call("run_command", R"({"command":["psql"],"env":{"PGPASSWORD":"work/db.password"},
      "files":{"z.pem":{"ref":"work/db.cert","encoding":"base64"},"a.txt":"work/db.password"}})");
  ASSERT_TRUE(ran && !ran->is_error) << describe(ran);
  EXPECT_EQ(executor->env.at("PGPASSWORD"), "s3cret");
  EXPECT_EQ(executor->files, 2u);
  EXPECT_EQ(ran->text.view().find("s3cret"), std::string_view::npos) << ran->text.view();
  EXPECT_NE(ran->text.view().find("\"exit_code\":3"), std::string_view::npos);
  EXPECT_NE(ran->text.view().find("\\u003c!-- DATA_"), std::string_view::npos);
  EXPECT_EQ(h.log.actions().front(),
            "run_command <command>, files=[a.txt:work/db.password, z.pem:work/db.cert] ok");
}

TEST(CommandTools, RunCommandRefusals) {
  struct Case {
    const char* name;
    std::vector<std::string> allowed_paths;
    const char* mode;
    const char* args;
    const char* want;
  };
  const Case cases[] = {
      {"outside scope",
       {"work"},
       "none",
       R"({"command":["x"],"env":{"K":"prod/db.password"}})",
       "call: access denied: secret ref path \"prod/db\" outside allowed scope"},
      {"missing value",
       {"*"},
       "none",
       R"({"command":["x"],"env":{"K":"work/db.nope"}})",
       "error: cannot resolve secret ref \"work/db.nope\": secret ref not found: work/db.nope"},
      {"approval needed",
       {"*"},
       "prompt",
       R"({"command":["x"]})",
       "call: run_command denied: approval required but cannot be granted"},
  };
  for (const Case& c : cases) {
    ToolRuntimeHarness h;
    h.put("work/db", R"({"data":{"password":"s3cret"}})");
    h.config.command_executor = std::make_shared<RecordingExecutor>();
    h.config.facts.can_run_commands = true;
    h.config.facts.allowed_paths = c.allowed_paths;
    h.config.facts.approval_mode = c.mode;
    EXPECT_EQ(describe(h.call("run_command", c.args)), c.want) << c.name;
  }
}

TEST(CommandTools, ExecuteWithSecretAsksAndPlainVariablesWin) {
  ToolRuntimeHarness h;
  h.put("aws", R"({"data":{"access_key":"AKIA123","region":"eu"}})");
  auto executor = std::make_shared<RecordingExecutor>();
  executor->timed_out = true;
  executor->exit_code = -1;
  h.config.command_executor = executor;
  h.config.facts.can_run_commands = true;
  h.config.facts.approval_mode = "prompt";
  h.dialog->answer = {true, true};
  auto ran = h.call("execute_with_secret",
                    R"({"command":["aws","--key=AKIA123"],"timeout":5,
                        "secret_refs":["op://v/aws/access_key","op://v/aws/region"],
                        "env_vars":{"AWS_REGION":"us"}})");
  ASSERT_TRUE(ran && ran->is_error) << describe(ran);
  EXPECT_TRUE(ran->text.view().starts_with("command timed out after 5s\nExit code: -1\n"));
  EXPECT_EQ(executor->env.at("AWS_ACCESS_KEY"), "AKIA123");
  EXPECT_EQ(executor->env.at("AWS_REGION"), "us");
  ASSERT_EQ(h.dialog->asked.size(), 1u);
  EXPECT_EQ(h.dialog->asked[0].details,
            "agent \"builder\" requests to execute command [aws --key=[REDACTED]] with secret "
            "injection (env vars: [AWS_ACCESS_KEY AWS_REGION])");
  // Remembered: the next command is granted without a question.
  EXPECT_TRUE(h.call("execute_with_secret", R"({"command":["env"],"secret_refs":[]})"));
  EXPECT_EQ(h.dialog->asked.size(), 1u);
  std::vector<std::string> actions = h.log.actions();
  EXPECT_NE(std::find(actions.begin(), actions.end(),
                      "execute_with_secret command=[aws --key=[REDACTED]], refs=[aws.access_key "
                      "aws.region], exit=-1 refused"),
            actions.end());
}

TEST(ApiRequest, RunsThroughTheApiToolWithTheRuntimeAsHost) {
  ToolRuntimeHarness h;
  h.config.facts.can_run_commands = true;
  auto answer = h.call("execute_api_request", R"({"template":"no-such-template","endpoint":"/x"})");
  ASSERT_TRUE(answer && answer->is_error) << describe(answer);
  EXPECT_EQ(answer->text.view().find("not available in this build"), std::string_view::npos);
  EXPECT_TRUE(h.approver.asked.empty());
}

TEST(CommandTools, NoExecutorIsACallFailureBeforeArguments) {
  ToolRuntimeHarness h;
  h.config.facts.can_run_commands = true;
  EXPECT_EQ(describe(h.call("execute_with_secret", "7")),
            "call: execute_with_secret has no configured command executor");
}

}  // namespace
}  // namespace quillbox::mcp
