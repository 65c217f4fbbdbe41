// Command lines of each command family and the records they read into.
#include <gtest/gtest.h>

#include "cli/tree/readers.hpp"
#include "testing/command_lines.hpp"

namespace quillbox::cli::tree {
namespace {

using test::joined;
using test::parse_line;
using Words = std::vector<std::string>;

struct Case {
  Words words;
  Commands expected;
};

void expect_records(std::span<const Case> cases) {
  for (const Case& c : cases) {
    auto parsed = parse_line(c.words);
    ASSERT_TRUE(parsed.has_value()) << joined(c.words) << ": " << parsed.error().message;
    ASSERT_TRUE(parsed->command.has_value()) << joined(c.words);
    EXPECT_EQ(parsed->command->index(), c.expected.index()) << joined(c.words);
    EXPECT_TRUE(*parsed->command == c.expected) << joined(c.words);
  }
}

void expect_refused(std::span<const Words> lines) {
  for (const Words& words : lines) {
    auto parsed = parse_line(words);
    EXPECT_FALSE(parsed.has_value()) << joined(words);
    if (!parsed) {
      EXPECT_FALSE(parsed.error().is_help_request()) << joined(words);
    }
  }
}

const McpFlags kDefaultMcpFlags{.bind = "127.0.0.1", .port = 8080};
const IntakeOptions kDefaultIntake{.batch_limit = 33554432, .max_files = 100};

TEST(CommandRecords, EntryCommands) {
  const Case cases[] = {
      {{"add", "github"}, Add{.name = "github", .length = 20}},
      {{"create", "x", "--generate", "--length", "-1", "--type", "anything"},
       Add{.name = "x", .generate = true, .length = -1, .secret_type = "anything"}},
      {{"add", "x", "--force", "--force=false", "--stdin-totp-secret", "--usage-hint", "ci"},
       Add{.name = "x", .stdin_totp_secret = true, .length = 20, .usage_hint = "ci"}},
      {{"modify", "github", "--editor", "vim"}, Edit{.name = "github", .editor = "vim"}},
      {{"list", "a", "b", "c"}, List{.prefix = "a", .extra = {"b", "c"}}},
      {{"get", "work/aws", "--print", "--length", "--digest", "--metadata"},
       Get{.query = "work/aws", .print = true, .length = true, .digest = true, .metadata = true}},
      {{"get", "a", "b"}, Get{.query = "a", .extra = {"b"}}},
      {{"search", "--url", "bank"}, Find{.url = "bank", .scope = "paths"}},
      {{"find", "bank", "--scope", "anything"}, Find{.query = "bank", .scope = "anything"}},
      {{"set", "--stdin-value", "github.password", "--value", "x"},
       Set{.query = "github.password", .value = "x", .stdin_value = true}},
      {{"set", "github", "--totp-secret=-x"}, Set{.query = "github", .totp_secret = "-x"}},
      {{"rm", "github", "--yes=false"}, Delete{.path = "github"}},
      {{"remove", "github", "-y"}, Delete{.path = "github", .yes = true}},
      {{"gen"}, Generate{.length = 20}},
      {{"generate", "-s", "false", "--store", "work/new", "--reveal"},
       Generate{.length = 20,
                .symbols = true,
                .store = "work/new",
                .reveal = true,
                .ignored = {{"false"}}}},
      {{"generate", "manpages", "./man", "--quiet"},
       Generate{.length = 20, .command = Generate::Manpages{.directory = "./man", .quiet = true}}},
      {{"init"}, Init{.auth = "ask"}},
      {{"init", "~/v", "--auth", "touchid", "--vault-kind=agent", "--recipient-type", "x25519"},
       Init{.vault_dir = "~/v",
            .auth = "touchid",
            .vault_kind = "agent",
            .recipient_type = "x25519"}},
      {{"setup", "--no-resume", "false"}, tree::Setup{.no_resume = true, .ignored = {{"false"}}}},
  };
  expect_records(cases);
  const Words refused[] = {
      {"add", "x", "--value", "a", "--value", "b"},
      {"add", "a", "b"},
      {"edit", "a", "b"},
      {"edit", "github", "--editor", "vim", "--editor", "nano"},
      {"find", "a", "b"},
      {"init", "a", "b"},
      {"init", "--auth", "a", "--auth", "b"},
      {"generate", "-l", "10", "-l", "12"},
      {"generate", "manpages"},
      {"generate", "manpages", "a", "b"},
      {"delete", "github", "--yes", "false"},
      {"set"},
  };
  expect_refused(refused);
}

TEST(CommandRecords, VaultCommands) {
  const Case cases[] = {
      {{"recipients", "add", "KEY", "--reencrypt"},
       Recipients{Recipients::Add{.recipient = "KEY", .reencrypt = true}}},
      {{"recipients", "remove", "-y", "KEY", "--no-reencrypt"},
       Recipients{Recipients::Remove{.recipient = "KEY", .yes = true, .no_reencrypt = true}}},
      {{"recipients", "list", "a", "b"}, Recipients{Recipients::List{{{"a", "b"}}}}},
      {{"migrate", "pq", "-y", "--dry-run"}, Migrate{Migrate::Pq{.yes = true, .dry_run = true}}},
      {{"migrate", "kdf", "--allow-legacy-kdf=false", "--allow-legacy-kdf"},
       Migrate{Migrate::Kdf{.allow_legacy_kdf = true}}},
      {{"migrate", "v4", "--yes", "false"},
       Migrate{Migrate::V4{.yes = true, .ignored = {{"false"}}}}},
      {{"migrate", "session", "--dry-run"}, Migrate{Migrate::Session{.dry_run = true}}},
      {{"migrate", "pseudonymize"}, Migrate{Migrate::Pseudonymize{}}},
      {{"backup", "--include-config", "--include-config=false", "out.tar.gz", "--exclude-git"},
       Backup{.archive = "out.tar.gz", .exclude_git = true}},
      {{"restore", "a.tgz", "--with-secrets", "--with-config=1"},
       Restore{.archive = "a.tgz", .with_config = true, .with_secrets = true}},
      {{"verify", "--rebuild", "--rebuild-only", "extra"},
       Verify{.rebuild = true, .rebuild_only = true, .ignored = {{"extra"}}}},
      {{"sync", "--push=0"}, Sync{}},
      {{"sync", "-p", "migrate-config"}, Sync{.push = true, .command = Sync::MigrateConfig{}}},
      {{"remote", "init", "server1"}, Remote{Remote::Init{.target = "server1", .name = "origin"}}},
      {{"remote", "status", "anything", "else"}, Remote{Remote::Status{{{"anything", "else"}}}}},
      {{"profile", "list"}, Profile{Profile::List{}}},
      {{"profile", "add", "work", "--vault", "~/w"}, Profile{Profile::Add{.name = "work"}}},
      {{"profile", "use", "work"}, Profile{Profile::Use{.name = "work"}}},
      {{"audit"}, Audit{.tail = 20, .agent = "default"}},
      {{"audit", "-n", "0x10", "-j", "-a", "bot", "-s", "24h", "--failed", "--failed=false"},
       Audit{.tail = 16, .audit_json = true, .agent = "bot", .since = "24h"}},
      {{"audit", "rotate-key", "now"},
       Audit{.tail = 20, .agent = "default", .command = Audit::RotateKey{{{"now"}}}}},
      {{"audit", "export"},
       Audit{.tail = 20, .agent = "default", .command = Audit::Export{.format = "json"}}},
      {{"audit", "export", "-o", "ev.json", "--verify-hmac", "--redact-paths", "--action", "get"},
       Audit{.tail = 20,
             .agent = "default",
             .command = Audit::Export{.action = "get",
                                      .output = "ev.json",
                                      .format = "json",
                                      .verify_hmac = true,
                                      .redact_paths = true}}},
      {{"doctor", "--only", "a,b", "--only", "c", "--exclude", "-x", "--strict=true",
        "--strict=false", "words"},
       Doctor{.only = {"a,b", "c"}, .exclude = {"-x"}, .ignored = {{"words"}}}},
      {{"git", "log", "work/aws"}, Git{.action = "log", .path = "work/aws"}},
      {{"policy", "list", "foo", "bar"}, Policy{Policy::List{{{"foo", "bar"}}}}},
      {{"policy", "remove", "dev"}, Policy{Policy::Remove{.name = "dev"}}},
      {{"share", "list", "extra", "--status", "pending"},
       Share{Share::List{.status = "pending", .ignored = {{"extra"}}}}},
      {{"share", "revoke", "g1"}, Share{Share::Revoke{.grant_id = "g1"}}},
      {{"approval", "decide", "apr-1", "--approve", "--deny"},
       Approval{Approval::Decide{.request_id = "apr-1", .approve = true, .deny = true}}},
      {{"approval", "list", "anything"}, Approval{Approval::List{{{"anything"}}}}},
      {{"import", "review", "promote", "id", "--overwrite"},
       Import{.args = {"review", "promote", "id"}, .overwrite = true}},
      {{"import", "export.json", "--format", "bitwarden", "--prefix", "a", "--prefix", "b"},
       Import{.args = {"export.json"}, .format = "bitwarden", .prefix = "b"}},
      {{"export", "--format", "json", "-y", "--yes=false", "--mapping", "a=b"},
       Export{.format = "json", .mapping = "a=b"}},
  };
  expect_records(cases);
  const Words refused[] = {
      {"recipients", "add", "KEY", "--yes"},
      {"recipients", "remove", "KEY", "--yes", "false"},
      {"migrate", "session", "--yes"},
      {"migrate", "pseudonymize", "--dry-run"},
      {"backup", "--exclude-git", "false", "out.tar.gz"},
      {"backup"},
      {"restore", "a.tgz", "--with-config=yes"},
      {"remote", "init", "server1", "-n", "a", "-n", "b"},
      {"profile", "list", "extra"},
      {"profile", "use"},
      {"audit", "-a", "x", "-a", "y"},
      {"audit", "-n", "x"},
      {"git"},
      {"policy", "validate"},
      {"policy", "validate", ""},
      {"policy", "validate", "a.yaml", "b.yaml"},
      {"share", "list", "--status", "pending", "--status", "revoked"},
      {"share", "revoke"},
      {"share", "revoke", "g1", "g2"},
      {"approval", "decide", "apr-1", "--approve", "false"},
      {"export"},
      {"export", "--format", "csv", "extra"},
  };
  expect_refused(refused);
}

TEST(CommandRecords, DeliveryCommands) {
  const Case cases[] = {
      {{"run", "--timeout", "-5s", "--broker-strict", "--", "x"},
       tree::Run{.timeout = "-5s", .broker_strict = true, .command = {"x"}}},
      {{"run", "-C", "/srv", "--passthrough", "HOME", "--broker", "--broker-templates", "a, b",
        "ls"},
       tree::Run{.passthrough = {"HOME"},
                 .working_dir = "/srv",
                 .broker = true,
                 .broker_templates = {"a, b"},
                 .command = {"ls"}}},
      {{"broker"}, Broker{.addr = "127.0.0.1:0"}},
      {{"broker", "one", "two", "--addr", "a", "--addr", "b"},
       Broker{.addr = "b", .args = {"one", "two"}}},
      {{"intake"}, Intake{.options = kDefaultIntake}},
      {{"intake", "a.env", "b.png", "--dry-run"},
       Intake{.options = {.files = {"a.env", "b.png"},
                          .dry_run = true,
                          .batch_limit = 33554432,
                          .max_files = 100}}},
      {{"intake", "--max-files", "-1", "x", "--stdin-as", "work/t", "--ocr-text", "o.txt"},
       Intake{.options = {.files = {"x"},
                          .batch_limit = 33554432,
                          .max_files = -1,
                          .ocr_text = "o.txt",
                          .stdin_as = "work/t"}}},
      {{"intake", "watch"},
       Intake{.options = kDefaultIntake,
              .command = IntakeWatch{.interval = "10s", .debounce = "5s"}}},
      {{"intake", "--dry-run", "watch", "disable"},
       Intake{.options = {.dry_run = true, .batch_limit = 33554432, .max_files = 100},
              .command =
                  IntakeWatch{
                      .interval = "10s", .debounce = "5s", .command = IntakeWatch::Disable{}}}},
      {{"template", "generate", "--type", "env", "--output", "yaml", "--dry-run", "--dry-run=false",
        "--name", "n", "--prefix", "p/"},
       Template{{.kind = "env", .output = "yaml", .name = "n", .prefix = "p/"}}},
      {{"dynamic", "generate", "--engine", "postgres", "--engine", "aws-sts", "--role", "r",
        "--ttl", "1h", "extra"},
       Dynamic{{.engine = "aws-sts", .role = "r", .ttl = "1h", .ignored = {{"extra"}}}}},
      {{"ui", "--print-keybindings=false", "--experimental"}, Ui{.experimental = true}},
      {{"completion", "zsh", "--no-descriptions"},
       Completion{.shell = "zsh", .no_descriptions = true}},
      {{"completion"}, Completion{}},
  };
  expect_records(cases);
  const Words refused[] = {
      {"run"},
      {"run", "--broker=maybe", "--", "x"},
      {"intake", "--batch-limit", "1e3"},
      {"template", "generate", "--type", "env", "--type", "k8s-secret"},
      {"template", "bogus"},
      {"dynamic", "bogus"},
  };
  expect_refused(refused);
}

TEST(CommandRecords, SmallTopLevelCommands) {
  const Case cases[] = {
      {{"version", "extra"}, VersionArgs{{{"extra"}}}},
      {{"help", "agent", "token"}, Help{{"agent", "token"}}},
      {{"help"}, Help{}},
      {{"startup-profile"}, StartupProfile{.count = 10, .top = 5}},
      {{"startup-profile", "-n", "3", "--top=2", "--trace", "t.out", "x"},
       StartupProfile{.count = 3, .top = 2, .trace = "t.out", .ignored = {{"x"}}}},
      {{"lock"}, Lock{}},
      {{"unlock", "--check", "--ttl=-1h", "x"},
       Unlock{.check = true, .ttl = "-1h", .ignored = {{"x"}}}},
      {{"update"}, Update{}},
      {{"auth", "status", "extra", "words"}, Auth{Auth::Status{{{"extra", "words"}}}}},
      {{"auth", "set", "TouchID"}, Auth{Auth::Set{.method = "TouchID"}}},
      {{"auth", "rotate-passphrase"}, Auth{Auth::RotatePassphrase{}}},
      {{"auth", "rotate-passphrase", "--reencrypt=false", "-y"},
       Auth{Auth::RotatePassphrase{.reencrypt = false, .yes = true}}},
      {{"mcp-config", "claude"}, McpConfig{{"claude"}}},
      {{"mcp-token-rotate", "a", "b", "c"}, McpTokenRotate{{"a", "b", "c"}}},
  };
  expect_records(cases);
  const Words refused[] = {
      {"auth", "set"},     {"auth", "set", "a", "b"},         {"auth", "bogus"},
      {"unlock", "--ttl"}, {"startup-profile", "--top", "x"}, {"mcp-config", "--agent", "x"},
  };
  expect_refused(refused);
}

TEST(CommandRecords, AgentGroup) {
  const Case cases[] = {
      {{"agent", "setup"}, Agent{Agent::Setup{}}},
      {{"agent", "setup", "a", "b"}, Agent{Agent::Setup{{"a", "b"}}}},
      {{"agent", "list", "x", "y"}, Agent{Agent::List{{{"x", "y"}}}}},
      {{"agent", "doctor", "bot"}, Agent{Agent::Doctor{"bot"}}},
      {{"agent", "audit", "bot"},
       Agent{Agent::Audit{.name = "bot", .limit = 50, .format = "table"}}},
      {{"agent", "audit", "bot", "--limit", "-5", "--since=-1h"},
       Agent{Agent::Audit{.name = "bot", .limit = -5, .since = "-1h", .format = "table"}}},
      {{"agent", "token", "new", "bot", "--tools", "a,b", "--tools", "c"},
       Agent{Agent::Token{Agent::Token::New{.name = "bot", .tools = {"a,b", "c"}}}}},
      {{"agent", "token", "rotate", "bot", "--ttl", "24h", "--label", "ci"},
       Agent{Agent::Token{Agent::Token::Rotate{.name = "bot", .ttl = "24h", .label = "ci"}}}},
      {{"agent", "token", "revoke", "bot", "tok-1"},
       Agent{Agent::Token{Agent::Token::Revoke{.name = "bot", .token_id = "tok-1"}}}},
      {{"agent", "token", "list", "bot"}, Agent{Agent::Token{Agent::Token::List{"bot"}}}},
      {{"agent", "whoami", "-o", "json", "x"},
       Agent{Agent::Whoami{.output = "json", .ignored = {{"x"}}}}},
      {{"agent", "whoami"}, Agent{Agent::Whoami{}}},
      {{"agent", "profile", "show", "bot", "-o", "json"},
       Agent{Agent::Profile{Agent::Profile::Show{.name = "bot", .output = "json"}}}},
      {{"agent", "profile", "export", "bot"},
       Agent{Agent::Profile{Agent::Profile::Export{.name = "bot"}}}},
      {{"agent", "profile", "edit", "bot"}, Agent{Agent::Profile{Agent::Profile::Edit{"bot"}}}},
      {{"agent", "uninstall", "hermes", "--yes", "--yes=false", "--keep-skill"},
       Agent{Agent::Uninstall{.name = "hermes", .keep_skill = true}}},
      {{"agent", "upgrade", "hermes", "--yes", "false", "--dry-run", "--dry-run"},
       Agent{Agent::Upgrade{.args = {"hermes", "false"}, .dry_run = true, .yes = true}}},
      {{"agent", "upgrade", "hermes", "--reason=-x"},
       Agent{Agent::Upgrade{.args = {"hermes"}, .reason = "-x"}}},
      {{"agent", "skill"}, Agent{Agent::Skill{}}},
      {{"agent", "skill", "export", "codex", "-oout.tgz"},
       Agent{Agent::Skill{Agent::Skill::Export{.output = "out.tgz", .args = {"codex"}}}}},
      {{"agent", "skill", "refresh", "codex", "--output", "json"},
       Agent{Agent::Skill{Agent::Skill::Refresh{{"codex"}}}}},
      {{"agent", "install"}, Agent{Agent::Install{.tier = "safe", .output = "text"}}},
      {{"agent", "install", "opencode", "--output", "json", "--quiet"},
       Agent{
           Agent::Install{.args = {"opencode"}, .tier = "safe", .quiet = true, .output = "json"}}},
  };
  expect_records(cases);
  const Words refused[] = {
      {"agent", "audit", "bot", "--limit", "1e3"},
      {"agent", "audit", "bot", "--since", "-1h"},
      {"agent", "audit", "bot", "--format", "json", "--format", "table"},
      {"agent", "upgrade", "hermes", "--tier", "admin", "--tier", "safe"},
      {"agent", "upgrade", "hermes", "--reason", "-x"},
      {"agent", "uninstall"},
      {"agent", "uninstall", "a", "b"},
      {"agent", "uninstall", "x", "--yes=maybe"},
      {"agent", "skill", "refresh", "codex", "-o", "json"},
      {"agent", "token", "revoke", "bot"},
      {"agent", "bogus"},
  };
  expect_refused(refused);
}

TEST(CommandRecords, DeviceFileAndConfigGroups) {
  const Case cases[] = {
      {{"device", "join", "--pairing-file", "t.json", "tok"},
       Device{Device::Join{.pairing_file = "t.json", .args = {"tok"}}}},
      {{"device", "join", "url", "tok", "--name=laptop"},
       Device{Device::Join{.name = "laptop", .args = {"url", "tok"}}}},
      {{"device", "revoke", "--yes", "false", "phone"},
       Device{Device::Revoke{.yes = true, .args = {"false", "phone"}}}},
      {{"device", "add", "--pair", "qr"}, Device{Device::Add{.pair = true, .args = {"qr"}}}},
      {{"device", "pair", "a", "b"}, Device{Device::Pair{{{"a", "b"}}}}},
      {{"device", "approval-pair"}, Device{Device::ApprovalPair{}}},
      {{"device", "approval-pair", "--start-server", "--host", "10.0.0.2"},
       Device{Device::ApprovalPair{.host = "10.0.0.2", .start_server = true}}},
      {{"device", "approval-revoke", "-y", "d1"},
       Device{Device::ApprovalRevoke{.yes = true, .args = {"d1"}}}},
      {{"file", "add", "p"},
       File{File::Add{.path = "p", .secret_type = "certificate", .max_size = 1048576}}},
      {{"file", "add", "p", "--field", "-x", "--type", "a", "--type", "b", "--max-size", "010",
        "--shred"},
       File{File::Add{
           .path = "p", .field = "-x", .secret_type = "b", .max_size = 8, .shred = true}}},
      {{"file", "get", "p", "--out", ""}, File{File::Get{.query = "p", .out = ""}}},
      {{"file", "get", "p", "--field=-x"}, File{File::Get{.query = "p", .field = "-x"}}},
      {{"file", "use", "p#f", "--as", "key.pem", "--timeout", "-1s", "--", "cat"},
       File{File::Use{.query = "p#f", .as_name = "key.pem", .timeout = "-1s", .command = {"cat"}}}},
      {{"config", "validate"}, Config{Config::Validate{}}},
      {{"config", "validate", "--fix", "false"},
       Config{Config::Validate{.path = "false", .fix = true}}},
      {{"config", "get", "vaultDir", "--reveal=0"}, Config{Config::Get{.key = "vaultDir"}}},
      {{"config", "set", "mcp.port", "9090", "--file", "c.yaml"},
       Config{Config::Set{.key = "mcp.port", .value = "9090", .file = "c.yaml"}}},
      {{"config", "list", "--file", "c.yaml"}, Config{Config::List{.file = "c.yaml"}}},
      {{"config", "migrate-secrets", "--json"}, Config{Config::MigrateSecrets{.json = true}}},
  };
  expect_records(cases);
  const Words refused[] = {
      {"device", "revoke", "--yes=nope", "d"},
      {"device", "bogus"},
      {"file", "get", "p", "--field", "-x"},
      {"file", "get", "p", "--out", "a", "--out", "b"},
      {"file", "add", "p", "--max-size", "1e3"},
      {"file", "add", "p", "--shred", "false"},
      {"file", "use", "p"},
      {"config", "set", "k"},
      {"config", "list", "--file", "a", "--file", "b"},
      {"config", "migrate-secrets", "--json", "--json"},
  };
  expect_refused(refused);

  // --json on validate is the global option, not the command's.
  auto validate = parse_line({"config", "validate", "--json"});
  ASSERT_TRUE(validate.has_value());
  EXPECT_TRUE(validate->json);
  auto migrate = parse_line({"config", "migrate-secrets", "--json"});
  ASSERT_TRUE(migrate.has_value());
  EXPECT_FALSE(migrate->json);
}

TEST(CommandRecords, McpAndServe) {
  const Case cases[] = {
      {{"mcp"}, Mcp{McpArgs{.flags = kDefaultMcpFlags}}},
      {{"mcp", "--stdio", "--agent", "codex"},
       Mcp{McpArgs{.flags = {.agent = "codex", .stdio = true, .bind = "127.0.0.1", .port = 8080}}}},
      {{"mcp", "--stdio", "false"},
       Mcp{McpArgs{.flags = {.stdio = true, .bind = "127.0.0.1", .port = 8080},
                   .ignored = {{"false"}}}}},
      {{"mcp", "--port", "-1", "--allow-locked", "--allow-locked=False"},
       Mcp{McpArgs{.flags = {.bind = "127.0.0.1", .port = -1}}}},
      {{"serve", "--stdio"},
       Serve{McpArgs{.flags = {.stdio = true, .bind = "127.0.0.1", .port = 8080}}}},
      {{"mcp", "serve", "--port", "9000"},
       Mcp{McpArgs{.command = McpArgs::Serve{{.bind = "127.0.0.1", .port = 9000}},
                   .flags = kDefaultMcpFlags}}},
      {{"serve", "serve"},
       Serve{McpArgs{.command = McpArgs::Serve{kDefaultMcpFlags}, .flags = kDefaultMcpFlags}}},
      {{"serve", "install"},
       Serve{McpArgs{.command = McpArgs::Install{}, .flags = kDefaultMcpFlags}}},
      {{"mcp", "status", "x", "y"},
       Mcp{McpArgs{.command = McpArgs::Status{{{"x", "y"}}}, .flags = kDefaultMcpFlags}}},
      {{"mcp", "token"}, Mcp{McpArgs{.command = McpArgs::Token{}, .flags = kDefaultMcpFlags}}},
      {{"mcp", "token", "create", "x"},
       Mcp{McpArgs{.command = McpArgs::Token{{"create", "x"}}, .flags = kDefaultMcpFlags}}},
      {{"mcp", "oauth"}, Mcp{McpArgs{.command = McpArgs::Oauth{}, .flags = kDefaultMcpFlags}}},
      {{"mcp", "oauth", "approve", "--flow", "F", "--json"},
       Mcp{McpArgs{.command = McpArgs::Oauth{McpArgs::Oauth::Approve{"F", true}},
                   .flags = kDefaultMcpFlags}}},
  };
  expect_records(cases);
  const Words refused[] = {
      {"mcp", "--stdio=on"},
      {"mcp", "--bind"},
      {"mcp", "oauth", "approve"},
      {"mcp", "--unknown"},
  };
  expect_refused(refused);

  // The oauth approval's --json is its own; the global one stays false.
  auto approve = parse_line({"mcp", "oauth", "approve", "--flow", "F", "--json"});
  ASSERT_TRUE(approve.has_value());
  EXPECT_FALSE(approve->json);
}

}  // namespace
}  // namespace quillbox::cli::tree
