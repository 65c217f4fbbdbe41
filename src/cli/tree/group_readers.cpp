// The readers of the subcommand groups: agent, device, file, config, the mcp/serve group with
// its server options, and the small groups recipients, auth, profile, remote, sync, audit and
// intake watch.
#include "cli/tree/readers.hpp"

namespace quillbox::cli::tree {
namespace {

Unexpected<ParseError> unrecognized(const ArgReader& r) {
  return unexpected(unrecognized_subcommand_error(r.name(), r.command()));
}

Result<AgentTokenCommands, ParseError> agent_token_args(ArgReader group) {
  ArgReader r = TRY(group.subcommand());
  std::string_view name = r.name();
  using C = AgentTokenCommands;
  if (name == "list") return r.done<C>(Agent::Token::List{r.text("name")});
  if (name == "new") {
    return r.done<C>(
        Agent::Token::New{r.text("name"), r.texts("tools"), r.text("ttl"), r.text("label")});
  }
  if (name == "revoke") return r.done<C>(Agent::Token::Revoke{r.text("name"), r.text("token_id")});
  if (name == "rotate") {
    return r.done<C>(
        Agent::Token::Rotate{r.text("name"), r.texts("tools"), r.text("ttl"), r.text("label")});
  }
  return unrecognized(r);
}

Result<AgentProfileCommands, ParseError> agent_profile_args(ArgReader group) {
  ArgReader r = TRY(group.subcommand());
  std::string_view name = r.name();
  using C = AgentProfileCommands;
  if (name == "edit") return r.done<C>(Agent::Profile::Edit{r.text("name")});
  if (name == "export") {
    return r.done<C>(Agent::Profile::Export{r.text("name"), r.optional_text("output")});
  }
  if (name == "show")
    return r.done<C>(Agent::Profile::Show{r.text("name"), r.optional_text("output")});
  return unrecognized(r);
}

Result<AgentSkillCommands, ParseError> agent_skill_args(ArgReader group) {
  ArgReader r = TRY(group.subcommand());
  using C = AgentSkillCommands;
  if (r.name() == "export") {
    return r.done<C>(Agent::Skill::Export{r.optional_text("output"), r.texts("args")});
  }
  if (r.name() == "refresh") return r.done<C>(Agent::Skill::Refresh{r.texts("args")});
  return unrecognized(r);
}

}  // namespace

bool match_command_name(std::string_view name) {
  for (std::string_view known : {"serve", "token", "oauth", "status", "install", "uninstall"}) {
    if (name == known) return true;
  }
  return false;
}

bool is_agent_skill_subcommand(std::string_view name) {
  return name == "export" || name == "refresh";
}

Result<AgentCommands, ParseError> agent_args_from_matches(ArgReader group) {
  ArgReader r = TRY(group.subcommand());
  std::string_view name = r.name();
  using C = AgentCommands;
  if (name == "setup") return r.done<C>(Agent::Setup{r.texts("_args")});
  if (name == "list") return r.done<C>(Agent::List{r.ignored()});
  if (name == "doctor") return r.done<C>(Agent::Doctor{r.text("name")});
  if (name == "audit") {
    return r.done<C>(
        Agent::Audit{r.text("name"), r.integer("limit"), r.text("since"), r.text("format")});
  }
  if (name == "token") return C(Agent::Token{TRY(agent_token_args(r))});
  if (name == "whoami") return r.done<C>(Agent::Whoami{r.optional_text("output"), r.ignored()});
  if (name == "profile") return C(Agent::Profile{TRY(agent_profile_args(r))});
  if (name == "uninstall") {
    return r.done<C>(Agent::Uninstall{r.text("name"), r.boolean("keep_skill"),
                                      r.boolean("keep_config"), r.boolean("yes")});
  }
  if (name == "upgrade") {
    return r.done<C>(Agent::Upgrade{r.texts("args"), r.text("tier"), r.boolean("dry_run"),
                                    r.boolean("yes"), r.text("reason"), r.boolean("rotate_token"),
                                    r.boolean("no_biometric")});
  }
  if (name == "skill") {
    Agent::Skill skill;
    if (r.has_subcommand() && is_agent_skill_subcommand(r.subcommand_name())) {
      skill.command = TRY(agent_skill_args(r));
    }
    return C(std::move(skill));
  }
  if (name == "install") {
    return r.done<C>(Agent::Install{r.texts("args"), r.boolean("auto_detect"), r.text("tier"),
                                    r.boolean("http"), r.boolean("dry_run"),
                                    r.boolean("skill_only"), r.boolean("config_only"),
                                    r.boolean("force"), r.boolean("quiet"), r.text("output")});
  }
  return unrecognized(r);
}

Result<DeviceCommands, ParseError> device_args_from_matches(ArgReader group) {
  ArgReader r = TRY(group.subcommand());
  std::string_view name = r.name();
  using C = DeviceCommands;
  if (name == "pair") return r.done<C>(Device::Pair{r.ignored()});
  if (name == "join") {
    return r.done<C>(
        Device::Join{r.optional_text("name"), r.optional_path("pairing_file"), r.texts("args")});
  }
  if (name == "accept") return r.done<C>(Device::Accept{r.texts("args")});
  if (name == "list") return r.done<C>(Device::List{r.ignored()});
  if (name == "add") {
    return r.done<C>(Device::Add{r.boolean("pair"), r.optional_text("name"), r.texts("args")});
  }
  if (name == "revoke") return r.done<C>(Device::Revoke{r.boolean("yes"), r.texts("args")});
  if (name == "approval-list") return r.done<C>(Device::ApprovalList{r.ignored()});
  if (name == "approval-pair") {
    return r.done<C>(
        Device::ApprovalPair{r.optional_text("host"), r.boolean("start_server"), r.ignored()});
  }
  if (name == "approval-revoke") {
    return r.done<C>(Device::ApprovalRevoke{r.boolean("yes"), r.texts("args")});
  }
  return unrecognized(r);
}

Result<FileCommands, ParseError> file_args_from_matches(ArgReader group) {
  ArgReader r = TRY(group.subcommand());
  std::string_view name = r.name();
  using C = FileCommands;
  if (name == "add") {
    return r.done<C>(File::Add{r.text("path"), r.text("field"), r.text("source"),
                               r.text("secret_type"), r.integer("max_size"), r.boolean("shred")});
  }
  if (name == "get") {
    return r.done<C>(File::Get{r.text("query"), r.optional_text("field"), r.optional_text("out")});
  }
  if (name == "use") {
    return r.done<C>(File::Use{r.text("query"), r.optional_text("field"),
                               r.optional_text("as_name"), r.optional_text("timeout"),
                               r.texts("command")});
  }
  return unrecognized(r);
}

Result<ConfigCommands, ParseError> config_args_from_matches(ArgReader group) {
  ArgReader r = TRY(group.subcommand());
  std::string_view name = r.name();
  using C = ConfigCommands;
  if (name == "validate")
    return r.done<C>(Config::Validate{r.optional_path("path"), r.boolean("fix")});
  if (name == "get") {
    return r.done<C>(Config::Get{r.text("key"), r.optional_text("file"), r.boolean("reveal")});
  }
  if (name == "set") {
    return r.done<C>(Config::Set{r.text("key"), r.text("value"), r.optional_text("file")});
  }
  if (name == "list") return r.done<C>(Config::List{r.optional_text("file")});
  if (name == "migrate-secrets") return r.done<C>(Config::MigrateSecrets{r.boolean("json")});
  return unrecognized(r);
}

Result<McpFlags, ParseError> mcp_flags_from_matches(ArgReader r) {
  return r.done(McpFlags{r.optional_text("agent"), r.boolean("stdio"), r.text("bind"),
                         r.integer("port"), r.text("tls_cert"), r.text("tls_key"), r.text("tls_ca"),
                         r.boolean("allow_locked")});
}

Result<McpCommand, ParseError> mcp_group_args_from_matches(ArgReader group) {
  ArgReader r = TRY(group.subcommand());
  std::string_view name = r.name();
  using C = McpCommand;
  if (name == "serve") return C(McpArgs::Serve{TRY(mcp_flags_from_matches(r))});
  if (name == "install") return r.done<C>(McpArgs::Install{r.ignored()});
  if (name == "status") return r.done<C>(McpArgs::Status{r.ignored()});
  if (name == "uninstall") return r.done<C>(McpArgs::Uninstall{r.ignored()});
  if (name == "token") return r.done<C>(McpArgs::Token{r.texts("args")});
  if (name == "oauth") {
    McpArgs::Oauth oauth;
    if (r.subcommand_name() == "approve") {
      ArgReader approve = TRY(r.subcommand());
      oauth.command =
          TRY(approve.done(McpArgs::Oauth::Approve{approve.text("flow"), approve.boolean("json")}));
    }
    return C(std::move(oauth));
  }
  return unrecognized(r);
}

Result<RecipientsCommands, ParseError> recipients_args_from_matches(ArgReader group) {
  ArgReader r = TRY(group.subcommand());
  std::string_view name = r.name();
  using C = RecipientsCommands;
  if (name == "list") return r.done<C>(Recipients::List{r.ignored()});
  if (name == "add") return r.done<C>(Recipients::Add{r.text("recipient"), r.boolean("reencrypt")});
  if (name == "remove") {
    return r.done<C>(
        Recipients::Remove{r.text("recipient"), r.boolean("yes"), r.boolean("no_reencrypt")});
  }
  return unrecognized(r);
}

Result<AuthCommands, ParseError> auth_args_from_matches(ArgReader group) {
  ArgReader r = TRY(group.subcommand());
  std::string_view name = r.name();
  using C = AuthCommands;
  if (name == "status") return r.done<C>(Auth::Status{r.ignored()});
  if (name == "set") return r.done<C>(Auth::Set{r.text("method")});
  if (name == "rotate-passphrase") {
    return r.done<C>(Auth::RotatePassphrase{r.boolean("reencrypt"), r.boolean("yes"), r.ignored()});
  }
  return unrecognized(r);
}

Result<ProfileCommands, ParseError> profile_args_from_matches(ArgReader group) {
  ArgReader r = TRY(group.subcommand());
  std::string_view name = r.name();
  using C = ProfileCommands;
  if (name == "list") return C(Profile::List{});
  if (name == "add") return r.done<C>(Profile::Add{r.text("name")});
  if (name == "use") return r.done<C>(Profile::Use{r.text("name")});
  return unrecognized(r);
}

Result<RemoteCommands, ParseError> remote_args_from_matches(ArgReader group) {
  ArgReader r = TRY(group.subcommand());
  using C = RemoteCommands;
  if (r.name() == "init") {
    return r.done<C>(
        Remote::Init{r.text("target"), r.text("name"), r.optional_text("path"), r.boolean("push")});
  }
  if (r.name() == "status") return r.done<C>(Remote::Status{r.ignored()});
  return unrecognized(r);
}

Result<Sync::MigrateConfig, ParseError> sync_args_from_matches(ArgReader group) {
  ArgReader r = TRY(group.subcommand());
  if (r.name() == "migrate-config") return Sync::MigrateConfig{};
  return unrecognized(r);
}

Result<AuditCommands, ParseError> audit_args_from_matches(ArgReader group) {
  ArgReader r = TRY(group.subcommand());
  using C = AuditCommands;
  if (r.name() == "rotate-key") return r.done<C>(Audit::RotateKey{r.ignored()});
  if (r.name() == "export") {
    return r.done<C>(Audit::Export{r.text("agent"), r.text("action"), r.text("since"),
                                   r.boolean("failed"), r.optional_text("output"), r.text("format"),
                                   r.boolean("verify_hmac"), r.boolean("redact_paths"),
                                   r.ignored()});
  }
  return unrecognized(r);
}

Result<IntakeWatch, ParseError> intake_watch_args_from_matches(ArgReader group) {
  ArgReader r = TRY(group.subcommand());
  if (r.name() != "watch") return unrecognized(r);
  IntakeWatch watch{r.optional_path("directory"), r.text("interval"), r.text("debounce"),
                    r.boolean("once"), std::nullopt};
  if (r.subcommand_name() == "disable") {
    ArgReader disable = TRY(r.subcommand());
    if (disable.name() != "disable") return unrecognized(disable);
    watch.command = IntakeWatch::Disable{};
  }
  return r.done(std::move(watch));
}

}  // namespace quillbox::cli::tree
