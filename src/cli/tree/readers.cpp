#include "cli/tree/readers.hpp"

#include "base/panic.hpp"
#include "cli/tree/parser.hpp"

namespace quillbox::cli::tree {
namespace {

using CommandReader = Result<Commands, ParseError> (*)(ArgReader);

Result<Commands, ParseError> read_ui(ArgReader r) {
  return r.done<Commands>(Ui{r.boolean("print_keybindings"), r.boolean("experimental")});
}

Result<Commands, ParseError> read_intake(ArgReader r) {
  Intake intake;
  intake.options = {r.paths("files"),           r.boolean("dry_run"),
                    r.integer("batch_limit"),   r.integer("max_files"),
                    r.boolean("move_to_trash"), r.optional_path("ocr_text"),
                    r.optional_text("stdin_as")};
  if (r.subcommand_name() == "watch") intake.command = TRY(intake_watch_args_from_matches(r));
  return r.done<Commands>(std::move(intake));
}

Result<Commands, ParseError> read_completion(ArgReader r) {
  return r.done<Commands>(Completion{r.optional_text("shell"), r.boolean("no_descriptions")});
}

Result<Commands, ParseError> read_run(ArgReader r) {
  return r.done<Commands>(Run{
      r.texts("env"), r.paths("env_file"), r.texts("passthrough"), r.optional_path("working_dir"),
      r.optional_text("timeout"), r.boolean("broker"), r.boolean("broker_strict"),
      r.texts("broker_passthrough"), r.texts("broker_templates"), r.texts("command")});
}

Result<Commands, ParseError> read_broker(ArgReader r) {
  return r.done<Commands>(Broker{r.text("addr"), r.boolean("strict"), r.texts("passthrough"),
                                 r.texts("templates"), r.texts("_args")});
}

Result<Commands, ParseError> read_share(ArgReader group) {
  ArgReader r = TRY(group.subcommand());
  if (r.name() == "revoke") return r.done<Commands>(Share{Share::Revoke{r.text("grant_id")}});
  if (r.name() == "list") {
    return r.done<Commands>(Share{
        Share::List{r.text("status"), r.text("from"), r.text("to"), r.text("path"), r.ignored()}});
  }
  return unexpected(unrecognized_subcommand_error(r.name(), r.command()));
}

Result<Commands, ParseError> read_approval(ArgReader group) {
  ArgReader r = TRY(group.subcommand());
  if (r.name() == "list") return r.done<Commands>(Approval{Approval::List{r.ignored()}});
  if (r.name() == "decide") {
    return r.done<Commands>(
        Approval{Approval::Decide{r.text("request_id"), r.boolean("approve"), r.boolean("deny")}});
  }
  return unexpected(unrecognized_subcommand_error(r.name(), r.command()));
}

Result<Commands, ParseError> read_policy(ArgReader group) {
  ArgReader r = TRY(group.subcommand());
  std::string_view name = r.name();
  if (name == "validate") return r.done<Commands>(Policy{Policy::Validate{r.path("file")}});
  if (name == "apply") return r.done<Commands>(Policy{Policy::Apply{r.path("file")}});
  if (name == "remove") return r.done<Commands>(Policy{Policy::Remove{r.text("name")}});
  if (name == "list") return r.done<Commands>(Policy{Policy::List{r.ignored()}});
  return unexpected(unrecognized_subcommand_error(name, r.command()));
}

Result<Commands, ParseError> read_agent(ArgReader r) {
  return Commands(Agent{TRY(agent_args_from_matches(r))});
}

Result<Commands, ParseError> read_init(ArgReader r) {
  return r.done<Commands>(Init{r.optional_path("vault_dir"), r.text("auth"),
                               r.optional_text("vault_kind"), r.optional_text("recipient_type")});
}

Result<Commands, ParseError> read_setup(ArgReader r) {
  return r.done<Commands>(Setup{r.boolean("keep_on_error"), r.boolean("no_resume"), r.ignored()});
}

Result<Commands, ParseError> read_add(ArgReader r) {
  return r.done<Commands>(Add{
      r.text("name"),
      r.optional_text("value"),
      r.boolean("stdin_value"),
      r.boolean("stdin_totp_secret"),
      r.boolean("generate"),
      r.integer("length"),
      r.optional_text("username"),
      r.optional_text("url"),
      r.optional_text("notes"),
      r.optional_text("totp_secret"),
      r.optional_text("totp_issuer"),
      r.optional_text("totp_account"),
      r.boolean("force"),
      r.boolean("allow_empty"),
      r.optional_text("secret_type"),
      r.optional_text("usage_hint"),
      r.boolean("auto_rotate"),
      r.optional_text("expires_at"),
  });
}

Result<Commands, ParseError> read_edit(ArgReader r) {
  return r.done<Commands>(Edit{r.text("name"), r.optional_text("editor")});
}

Result<Commands, ParseError> read_list(ArgReader r) {
  return r.done<Commands>(List{r.optional_text("prefix"), r.texts("extra")});
}

Result<Commands, ParseError> read_get(ArgReader r) {
  return r.done<Commands>(Get{r.text("query"), r.texts("extra"), r.boolean("_print"),
                              r.boolean("length"), r.boolean("digest"), r.boolean("metadata")});
}

Result<Commands, ParseError> read_find(ArgReader r) {
  return r.done<Commands>(Find{r.optional_text("query"), r.optional_text("url"), r.text("scope")});
}

Result<Commands, ParseError> read_generate(ArgReader r) {
  Generate generate{r.integer("length"),
                    r.boolean("symbols"),
                    r.optional_text("store"),
                    r.boolean("reveal"),
                    r.boolean("quiet"),
                    {},
                    {}};
  if (r.subcommand_name() == "manpages") generate.command = TRY(manpages_args_from_matches(r));
  generate.ignored = r.ignored();
  return r.done<Commands>(std::move(generate));
}

Result<Commands, ParseError> read_doctor(ArgReader r) {
  return r.done<Commands>(Doctor{r.boolean("no_network"), r.boolean("strict"), r.texts("only"),
                                 r.texts("exclude"), r.boolean("fix"), r.boolean("fix_dry_run"),
                                 r.boolean("quick"), r.ignored()});
}

Result<Commands, ParseError> read_git(ArgReader r) {
  return r.done<Commands>(Git{r.text("action"), r.optional_text("path")});
}

Result<Commands, ParseError> read_recipients(ArgReader r) {
  return Commands(Recipients{TRY(recipients_args_from_matches(r))});
}

Result<Commands, ParseError> read_migrate(ArgReader r) {
  return Commands(Migrate{TRY(migrate_args_from_matches(r))});
}

Result<Commands, ParseError> read_dynamic(ArgReader r) {
  return Commands(Dynamic{TRY(dynamic_args_from_matches(r))});
}

Result<Commands, ParseError> read_template(ArgReader r) {
  return Commands(Template{TRY(template_args_from_matches(r))});
}

Result<Commands, ParseError> read_backup(ArgReader r) {
  return r.done<Commands>(Backup{r.raw("archive"), r.boolean("exclude_git"),
                                 r.boolean("include_config"), r.boolean("include_secrets")});
}

Result<Commands, ParseError> read_restore(ArgReader r) {
  return r.done<Commands>(
      Restore{r.raw("archive"), r.boolean("with_config"), r.boolean("with_secrets")});
}

Result<Commands, ParseError> read_file(ArgReader r) {
  return Commands(File{TRY(file_args_from_matches(r))});
}

Result<Commands, ParseError> read_verify(ArgReader r) {
  return r.done<Commands>(Verify{r.boolean("rebuild"), r.boolean("rebuild_only"), r.ignored()});
}

Result<Commands, ParseError> read_sync(ArgReader r) {
  Sync sync{r.boolean("push"), r.boolean("force"), std::nullopt};
  if (r.subcommand_name() == "migrate-config") sync.command = TRY(sync_args_from_matches(r));
  return r.done<Commands>(sync);
}

Result<Commands, ParseError> read_remote(ArgReader r) {
  return Commands(Remote{TRY(remote_args_from_matches(r))});
}

Result<Commands, ParseError> read_profile(ArgReader r) {
  return Commands(Profile{TRY(profile_args_from_matches(r))});
}

Result<Commands, ParseError> read_audit(ArgReader r) {
  Audit audit;
  audit.tail = r.integer("tail");
  audit.audit_json = r.boolean("audit_json");
  audit.agent = r.text("agent");
  audit.since = r.text("since");
  audit.failed = r.boolean("failed");
  std::string_view sub = r.subcommand_name();
  if (sub == "rotate-key" || sub == "export") audit.command = TRY(audit_args_from_matches(r));
  audit.ignored = r.ignored();
  return r.done<Commands>(std::move(audit));
}

Result<Commands, ParseError> read_export(ArgReader r) {
  return r.done<Commands>(Export{r.text("format"), r.text("mapping"), r.boolean("yes")});
}

Result<Commands, ParseError> read_startup_profile(ArgReader r) {
  return r.done<Commands>(
      StartupProfile{r.integer("count"), r.integer("top"), r.optional_raw("trace"), r.ignored()});
}

template <class Record>
Result<Commands, ParseError> read_mcp_like(ArgReader r) {
  Record record;
  if (r.has_subcommand() && match_command_name(r.subcommand_name())) {
    record.command = TRY(mcp_group_args_from_matches(r));
  }
  record.flags = TRY(mcp_flags_from_matches(r));
  record.ignored = r.ignored();
  return r.done<Commands>(std::move(record));
}

Result<Commands, ParseError> read_mcp_config(ArgReader r) {
  return r.done<Commands>(McpConfig{r.texts("_args")});
}

Result<Commands, ParseError> read_mcp_token_rotate(ArgReader r) {
  return r.done<Commands>(McpTokenRotate{r.texts("_args")});
}

Result<Commands, ParseError> read_set(ArgReader r) {
  return r.done<Commands>(Set{r.text("query"), r.optional_text("value"), r.boolean("stdin_value"),
                              r.boolean("allow_empty"), r.boolean("force"),
                              r.optional_text("totp_secret"), r.optional_text("totp_issuer"),
                              r.optional_text("totp_account")});
}

Result<Commands, ParseError> read_delete(ArgReader r) {
  return r.done<Commands>(Delete{r.text("path"), r.boolean("yes")});
}

Result<Commands, ParseError> read_import(ArgReader r) {
  return r.done<Commands>(Import{r.raws("args"), r.optional_text("format"), r.boolean("dry_run"),
                                 r.text("prefix"), r.boolean("skip_existing"),
                                 r.boolean("overwrite"), r.text("mapping"),
                                 r.boolean("quarantine")});
}

Result<Commands, ParseError> read_version(ArgReader r) {
  return r.done<Commands>(VersionArgs{r.ignored()});
}

Result<Commands, ParseError> read_help(ArgReader r) {
  return r.done<Commands>(Help{r.texts("path")});
}

Result<Commands, ParseError> read_device(ArgReader r) {
  return Commands(Device{TRY(device_args_from_matches(r))});
}

Result<Commands, ParseError> read_config(ArgReader r) {
  return Commands(Config{TRY(config_args_from_matches(r))});
}

Result<Commands, ParseError> read_lock(ArgReader r) { return r.done<Commands>(Lock{r.ignored()}); }

Result<Commands, ParseError> read_unlock(ArgReader r) {
  return r.done<Commands>(Unlock{r.boolean("check"), r.optional_text("ttl"), r.ignored()});
}

Result<Commands, ParseError> read_update(ArgReader r) {
  return r.done<Commands>(Update{r.raws("args")});
}

Result<Commands, ParseError> read_auth(ArgReader r) {
  return Commands(Auth{TRY(auth_args_from_matches(r))});
}

struct TopLevelReader {
  std::string_view name;
  CommandReader read;
};

// One reader per top-level command, in the order of `Commands` (and of the table).
constexpr TopLevelReader kTopLevelReaders[] = {
    {"ui", read_ui},
    {"intake", read_intake},
    {"completion", read_completion},
    {"run", read_run},
    {"broker", read_broker},
    {"share", read_share},
    {"approval", read_approval},
    {"policy", read_policy},
    {"agent", read_agent},
    {"init", read_init},
    {"setup", read_setup},
    {"add", read_add},
    {"edit", read_edit},
    {"list", read_list},
    {"get", read_get},
    {"find", read_find},
    {"generate", read_generate},
    {"doctor", read_doctor},
    {"git", read_git},
    {"recipients", read_recipients},
    {"migrate", read_migrate},
    {"dynamic", read_dynamic},
    {"template", read_template},
    {"backup", read_backup},
    {"restore", read_restore},
    {"file", read_file},
    {"verify", read_verify},
    {"sync", read_sync},
    {"remote", read_remote},
    {"profile", read_profile},
    {"audit", read_audit},
    {"export", read_export},
    {"startup-profile", read_startup_profile},
    {"mcp", read_mcp_like<Mcp>},
    {"serve", read_mcp_like<Serve>},
    {"mcp-config", read_mcp_config},
    {"mcp-token-rotate", read_mcp_token_rotate},
    {"set", read_set},
    {"delete", read_delete},
    {"import", read_import},
    {"version", read_version},
    {"help", read_help},
    {"device", read_device},
    {"config", read_config},
    {"lock", read_lock},
    {"unlock", read_unlock},
    {"update", read_update},
    {"auth", read_auth},
};
static_assert(std::size(kTopLevelReaders) == std::variant_size_v<Commands>);

}  // namespace

Result<Cli, ParseError> parse_command_line(std::span<const std::string> args) {
  Matches matches = TRY(parse_words(args.empty() ? args : args.subspan(1)));
  return cli_from_matches(matches);
}

Result<Cli, ParseError> cli_from_matches(Matches& matches) {
  ArgReader root(matches, 0);
  Cli cli{
      root.optional_path("vault"),  root.boolean("quiet"),        root.optional_text("_profile"),
      root.optional_text("output"), root.boolean("json"),         root.boolean("_no_pipe_warning"),
      root.text("_color"),          root.optional_text("_theme"), std::nullopt};
  if (root.has_subcommand()) cli.command = TRY(commands_from_matches(matches));
  return root.done(std::move(cli));
}

Result<Commands, ParseError> commands_from_matches(Matches& matches) {
  ArgReader root(matches, 0);
  ArgReader command = TRY(root.subcommand());
  for (const TopLevelReader& reader : kTopLevelReaders) {
    if (reader.name == command.name()) return reader.read(command);
  }
  return unexpected(unrecognized_subcommand_error(command.name(), command.command()));
}

Result<Migrate::Command, ParseError> migrate_args_from_matches(ArgReader group) {
  ArgReader r = TRY(group.subcommand());
  std::string_view name = r.name();
  using C = Migrate::Command;
  if (name == "pq")
    return r.done<C>(Migrate::Pq{r.boolean("yes"), r.boolean("dry_run"), r.ignored()});
  if (name == "v4")
    return r.done<C>(Migrate::V4{r.boolean("yes"), r.boolean("dry_run"), r.ignored()});
  if (name == "kdf") {
    return r.done<C>(Migrate::Kdf{r.boolean("yes"), r.boolean("allow_legacy_kdf"), r.ignored()});
  }
  if (name == "paths") return r.done<C>(Migrate::Paths{});
  if (name == "session") return r.done<C>(Migrate::Session{r.boolean("dry_run"), r.ignored()});
  if (name == "pseudonymize") {
    return r.done<C>(Migrate::Pseudonymize{r.boolean("yes"), r.ignored()});
  }
  return unexpected(unrecognized_subcommand_error(name, r.command()));
}

Result<Template::Generate, ParseError> template_args_from_matches(ArgReader group) {
  ArgReader r = TRY(group.subcommand());
  if (r.name() != "generate")
    return unexpected(unrecognized_subcommand_error(r.name(), r.command()));
  return r.done(Template::Generate{r.text("kind"), r.optional_text("output"), r.boolean("dry_run"),
                                   r.text("name"), r.text("prefix"), r.texts("refs")});
}

Result<Dynamic::Generate, ParseError> dynamic_args_from_matches(ArgReader group) {
  ArgReader r = TRY(group.subcommand());
  if (r.name() != "generate")
    return unexpected(unrecognized_subcommand_error(r.name(), r.command()));
  return r.done(Dynamic::Generate{r.optional_text("_engine"), r.optional_text("_role"),
                                  r.optional_text("_ttl"), r.ignored()});
}

Result<GenerateCommand, ParseError> manpages_args_from_matches(ArgReader generate) {
  ArgReader r = TRY(generate.subcommand());
  if (r.name() != "manpages")
    return unexpected(unrecognized_subcommand_error(r.name(), r.command()));
  return r.done(Generate::Manpages{r.path("directory"), r.boolean("quiet")});
}

}  // namespace quillbox::cli::tree
