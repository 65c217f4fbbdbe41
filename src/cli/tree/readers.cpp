// The record readers: one `read_record` per record, taking its fields out of its level as one
// braced list in declaration order. No list says which record a level holds: the subcommands of
// a command are, in table order, the alternatives of its record's `command` member
// (row_records.hpp), so a chosen subcommand is read as the alternative at its position among its
// siblings. Readers come before the groups that hold their records.
#include "cli/tree/readers.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "cli/tree/parser.hpp"
#include "cli/tree/row_records.hpp"

namespace quillbox::cli::tree {
namespace {

template <class Record>
struct Kind {};

Unexpected<ParseError> unrecognized(const ArgReader& r) {
  return unexpected(unrecognized_subcommand_error(r.name(), r.command()));
}

// The position of the chosen level's command among the group's subcommands; nothing when it is
// not one of them.
std::optional<std::size_t> chosen_position(const ArgReader& group, const ArgReader& chosen) {
  std::span<const CommandIndex> siblings = subcommands_of(group.command());
  for (std::size_t i = 0; i < siblings.size(); ++i) {
    if (siblings[i] == chosen.command()) return i;
  }
  return std::nullopt;
}

// A group's one subcommand record.
template <class Slot>
struct SlotReader {
  static Result<Slot, ParseError> read(const ArgReader& group) {
    ArgReader chosen = TRY(group.subcommand());
    if (chosen_position(group, chosen) != std::size_t{0}) return unrecognized(chosen);
    return read_record(chosen, Kind<Slot>{});
  }
};

// The alternative at the chosen subcommand's position.
template <class... Records>
struct SlotReader<std::variant<Records...>> {
  using Slot = std::variant<Records...>;

  template <std::size_t I>
  static Result<Slot, ParseError> alternative(const ArgReader& chosen) {
    using Record = std::variant_alternative_t<I, Slot>;
    return Slot(std::in_place_index<I>, TRY(read_record(chosen, Kind<Record>{})));
  }
  template <std::size_t... I>
  static constexpr auto alternatives(std::index_sequence<I...>) {
    return std::array<Result<Slot, ParseError> (*)(const ArgReader&), sizeof...(I)>{
        &alternative<I>...};
  }

  static Result<Slot, ParseError> read(const ArgReader& group) {
    ArgReader chosen = TRY(group.subcommand());
    std::optional<std::size_t> position = chosen_position(group, chosen);
    if (!position || *position >= sizeof...(Records)) return unrecognized(chosen);
    static constexpr auto kAlternatives = alternatives(std::index_sequence_for<Records...>());
    return kAlternatives[*position](chosen);
  }
};

// Empty when no subcommand was given.
template <class Held>
struct SlotReader<std::optional<Held>> {
  static Result<std::optional<Held>, ParseError> read(const ArgReader& group) {
    if (!group.has_subcommand()) return std::optional<Held>();
    return std::optional<Held>(TRY(SlotReader<Held>::read(group)));
  }
};

// The record's subcommand member, of the record's type.
template <class Record>
Result<row_records::SubcommandSlot<Record>, ParseError> read_subcommand(const ArgReader& group) {
  return SlotReader<row_records::SubcommandSlot<Record>>::read(group);
}

Result<Ui, ParseError> read_record(ArgReader r, Kind<Ui>) {
  return r.done(Ui{r.boolean("print_keybindings"), r.boolean("experimental")});
}

Result<IntakeWatch::Disable, ParseError> read_record(ArgReader, Kind<IntakeWatch::Disable>) {
  return IntakeWatch::Disable{};
}

Result<IntakeWatch, ParseError> read_record(ArgReader r, Kind<IntakeWatch>) {
  return r.done(IntakeWatch{r.optional_path("directory"), r.text("interval"), r.text("debounce"),
                            r.boolean("once"), TRY(read_subcommand<IntakeWatch>(r))});
}

Result<Intake, ParseError> read_record(ArgReader r, Kind<Intake>) {
  return r.done(Intake{
      {r.paths("files"), r.boolean("dry_run"), r.integer("batch_limit"), r.integer("max_files"),
       r.boolean("move_to_trash"), r.optional_path("ocr_text"), r.optional_text("stdin_as")},
      TRY(read_subcommand<Intake>(r))});
}

Result<Completion, ParseError> read_record(ArgReader r, Kind<Completion>) {
  return r.done(Completion{r.optional_text("shell"), r.boolean("no_descriptions")});
}

Result<Run, ParseError> read_record(ArgReader r, Kind<Run>) {
  return r.done(Run{r.texts("env"), r.paths("env_file"), r.texts("passthrough"),
                    r.optional_path("working_dir"), r.optional_text("timeout"), r.boolean("broker"),
                    r.boolean("broker_strict"), r.texts("broker_passthrough"),
                    r.texts("broker_templates"), r.texts("command")});
}

Result<Broker, ParseError> read_record(ArgReader r, Kind<Broker>) {
  return r.done(Broker{r.text("addr"), r.boolean("strict"), r.texts("passthrough"),
                       r.texts("templates"), r.texts("_args")});
}

Result<Share::Revoke, ParseError> read_record(ArgReader r, Kind<Share::Revoke>) {
  return r.done(Share::Revoke{r.text("grant_id")});
}

Result<Share::List, ParseError> read_record(ArgReader r, Kind<Share::List>) {
  return r.done(
      Share::List{r.text("status"), r.text("from"), r.text("to"), r.text("path"), r.ignored()});
}

Result<Share, ParseError> read_record(ArgReader r, Kind<Share>) {
  return Share{TRY(read_subcommand<Share>(r))};
}

Result<Approval::List, ParseError> read_record(ArgReader r, Kind<Approval::List>) {
  return r.done(Approval::List{r.ignored()});
}

Result<Approval::Decide, ParseError> read_record(ArgReader r, Kind<Approval::Decide>) {
  return r.done(Approval::Decide{r.text("request_id"), r.boolean("approve"), r.boolean("deny")});
}

Result<Approval, ParseError> read_record(ArgReader r, Kind<Approval>) {
  return Approval{TRY(read_subcommand<Approval>(r))};
}

Result<Policy::Validate, ParseError> read_record(ArgReader r, Kind<Policy::Validate>) {
  return r.done(Policy::Validate{r.path("file")});
}

Result<Policy::Apply, ParseError> read_record(ArgReader r, Kind<Policy::Apply>) {
  return r.done(Policy::Apply{r.path("file")});
}

Result<Policy::Remove, ParseError> read_record(ArgReader r, Kind<Policy::Remove>) {
  return r.done(Policy::Remove{r.text("name")});
}

Result<Policy::List, ParseError> read_record(ArgReader r, Kind<Policy::List>) {
  return r.done(Policy::List{r.ignored()});
}

Result<Policy, ParseError> read_record(ArgReader r, Kind<Policy>) {
  return Policy{TRY(read_subcommand<Policy>(r))};
}

Result<Agent::Setup, ParseError> read_record(ArgReader r, Kind<Agent::Setup>) {
  return r.done(Agent::Setup{r.texts("_args")});
}

Result<Agent::List, ParseError> read_record(ArgReader r, Kind<Agent::List>) {
  return r.done(Agent::List{r.ignored()});
}

Result<Agent::Doctor, ParseError> read_record(ArgReader r, Kind<Agent::Doctor>) {
  return r.done(Agent::Doctor{r.text("name")});
}

Result<Agent::Audit, ParseError> read_record(ArgReader r, Kind<Agent::Audit>) {
  return r.done(
      Agent::Audit{r.text("name"), r.integer("limit"), r.text("since"), r.text("format")});
}

Result<Agent::Token::List, ParseError> read_record(ArgReader r, Kind<Agent::Token::List>) {
  return r.done(Agent::Token::List{r.text("name")});
}

Result<Agent::Token::New, ParseError> read_record(ArgReader r, Kind<Agent::Token::New>) {
  return r.done(
      Agent::Token::New{r.text("name"), r.texts("tools"), r.text("ttl"), r.text("label")});
}

Result<Agent::Token::Revoke, ParseError> read_record(ArgReader r, Kind<Agent::Token::Revoke>) {
  return r.done(Agent::Token::Revoke{r.text("name"), r.text("token_id")});
}

Result<Agent::Token::Rotate, ParseError> read_record(ArgReader r, Kind<Agent::Token::Rotate>) {
  return r.done(
      Agent::Token::Rotate{r.text("name"), r.texts("tools"), r.text("ttl"), r.text("label")});
}

Result<Agent::Token, ParseError> read_record(ArgReader r, Kind<Agent::Token>) {
  return Agent::Token{TRY(read_subcommand<Agent::Token>(r))};
}

Result<Agent::Whoami, ParseError> read_record(ArgReader r, Kind<Agent::Whoami>) {
  return r.done(Agent::Whoami{r.optional_text("output"), r.ignored()});
}

Result<Agent::Profile::Edit, ParseError> read_record(ArgReader r, Kind<Agent::Profile::Edit>) {
  return r.done(Agent::Profile::Edit{r.text("name")});
}

Result<Agent::Profile::Export, ParseError> read_record(ArgReader r, Kind<Agent::Profile::Export>) {
  return r.done(Agent::Profile::Export{r.text("name"), r.optional_text("output")});
}

Result<Agent::Profile::Show, ParseError> read_record(ArgReader r, Kind<Agent::Profile::Show>) {
  return r.done(Agent::Profile::Show{r.text("name"), r.optional_text("output")});
}

Result<Agent::Profile, ParseError> read_record(ArgReader r, Kind<Agent::Profile>) {
  return Agent::Profile{TRY(read_subcommand<Agent::Profile>(r))};
}

Result<Agent::Uninstall, ParseError> read_record(ArgReader r, Kind<Agent::Uninstall>) {
  return r.done(Agent::Uninstall{r.text("name"), r.boolean("keep_skill"), r.boolean("keep_config"),
                                 r.boolean("yes")});
}

Result<Agent::Upgrade, ParseError> read_record(ArgReader r, Kind<Agent::Upgrade>) {
  return r.done(Agent::Upgrade{r.texts("args"), r.text("tier"), r.boolean("dry_run"),
                               r.boolean("yes"), r.text("reason"), r.boolean("rotate_token"),
                               r.boolean("no_biometric")});
}

Result<Agent::Skill::Export, ParseError> read_record(ArgReader r, Kind<Agent::Skill::Export>) {
  return r.done(Agent::Skill::Export{r.optional_text("output"), r.texts("args")});
}

Result<Agent::Skill::Refresh, ParseError> read_record(ArgReader r, Kind<Agent::Skill::Refresh>) {
  return r.done(Agent::Skill::Refresh{r.texts("args")});
}

Result<Agent::Skill, ParseError> read_record(ArgReader r, Kind<Agent::Skill>) {
  return Agent::Skill{TRY(read_subcommand<Agent::Skill>(r))};
}

Result<Agent::Install, ParseError> read_record(ArgReader r, Kind<Agent::Install>) {
  return r.done(Agent::Install{r.texts("args"), r.boolean("auto_detect"), r.text("tier"),
                               r.boolean("http"), r.boolean("dry_run"), r.boolean("skill_only"),
                               r.boolean("config_only"), r.boolean("force"), r.boolean("quiet"),
                               r.text("output")});
}

Result<Agent, ParseError> read_record(ArgReader r, Kind<Agent>) {
  return Agent{TRY(read_subcommand<Agent>(r))};
}

Result<Init, ParseError> read_record(ArgReader r, Kind<Init>) {
  return r.done(Init{r.optional_path("vault_dir"), r.text("auth"), r.optional_text("vault_kind"),
                     r.optional_text("recipient_type")});
}

Result<Setup, ParseError> read_record(ArgReader r, Kind<Setup>) {
  return r.done(Setup{r.boolean("keep_on_error"), r.boolean("no_resume"), r.ignored()});
}

Result<Add, ParseError> read_record(ArgReader r, Kind<Add>) {
  return r.done(Add{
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

Result<Edit, ParseError> read_record(ArgReader r, Kind<Edit>) {
  return r.done(Edit{r.text("name"), r.optional_text("editor")});
}

Result<List, ParseError> read_record(ArgReader r, Kind<List>) {
  return r.done(List{r.optional_text("prefix"), r.texts("extra")});
}

Result<Get, ParseError> read_record(ArgReader r, Kind<Get>) {
  return r.done(Get{r.text("query"), r.texts("extra"), r.boolean("_print"), r.boolean("length"),
                    r.boolean("digest"), r.boolean("metadata")});
}

Result<Find, ParseError> read_record(ArgReader r, Kind<Find>) {
  return r.done(Find{r.optional_text("query"), r.optional_text("url"), r.text("scope")});
}

Result<Generate::Manpages, ParseError> read_record(ArgReader r, Kind<Generate::Manpages>) {
  return r.done(Generate::Manpages{r.path("directory"), r.boolean("quiet")});
}

Result<Generate, ParseError> read_record(ArgReader r, Kind<Generate>) {
  return r.done(Generate{r.integer("length"), r.boolean("symbols"), r.optional_text("store"),
                         r.boolean("reveal"), r.boolean("quiet"), TRY(read_subcommand<Generate>(r)),
                         r.ignored()});
}

Result<Doctor, ParseError> read_record(ArgReader r, Kind<Doctor>) {
  return r.done(Doctor{r.boolean("no_network"), r.boolean("strict"), r.texts("only"),
                       r.texts("exclude"), r.boolean("fix"), r.boolean("fix_dry_run"),
                       r.boolean("quick"), r.ignored()});
}

Result<Git, ParseError> read_record(ArgReader r, Kind<Git>) {
  return r.done(Git{r.text("action"), r.optional_text("path")});
}

Result<Recipients::List, ParseError> read_record(ArgReader r, Kind<Recipients::List>) {
  return r.done(Recipients::List{r.ignored()});
}

Result<Recipients::Add, ParseError> read_record(ArgReader r, Kind<Recipients::Add>) {
  return r.done(Recipients::Add{r.text("recipient"), r.boolean("reencrypt")});
}

Result<Recipients::Remove, ParseError> read_record(ArgReader r, Kind<Recipients::Remove>) {
  return r.done(
      Recipients::Remove{r.text("recipient"), r.boolean("yes"), r.boolean("no_reencrypt")});
}

Result<Recipients, ParseError> read_record(ArgReader r, Kind<Recipients>) {
  return Recipients{TRY(read_subcommand<Recipients>(r))};
}

Result<Migrate::Paths, ParseError> read_record(ArgReader r, Kind<Migrate::Paths>) {
  return r.done(Migrate::Paths{});
}

Result<Migrate::Pseudonymize, ParseError> read_record(ArgReader r, Kind<Migrate::Pseudonymize>) {
  return r.done(Migrate::Pseudonymize{r.boolean("yes"), r.ignored()});
}

Result<Migrate::Pq, ParseError> read_record(ArgReader r, Kind<Migrate::Pq>) {
  return r.done(Migrate::Pq{r.boolean("yes"), r.boolean("dry_run"), r.ignored()});
}

Result<Migrate::Kdf, ParseError> read_record(ArgReader r, Kind<Migrate::Kdf>) {
  return r.done(Migrate::Kdf{r.boolean("yes"), r.boolean("allow_legacy_kdf"), r.ignored()});
}

Result<Migrate::V4, ParseError> read_record(ArgReader r, Kind<Migrate::V4>) {
  return r.done(Migrate::V4{r.boolean("yes"), r.boolean("dry_run"), r.ignored()});
}

Result<Migrate::Session, ParseError> read_record(ArgReader r, Kind<Migrate::Session>) {
  return r.done(Migrate::Session{r.boolean("dry_run"), r.ignored()});
}

Result<Migrate, ParseError> read_record(ArgReader r, Kind<Migrate>) {
  return Migrate{TRY(read_subcommand<Migrate>(r))};
}

Result<Dynamic::Generate, ParseError> read_record(ArgReader r, Kind<Dynamic::Generate>) {
  return r.done(Dynamic::Generate{r.optional_text("_engine"), r.optional_text("_role"),
                                  r.optional_text("_ttl"), r.ignored()});
}

Result<Dynamic, ParseError> read_record(ArgReader r, Kind<Dynamic>) {
  return Dynamic{TRY(read_subcommand<Dynamic>(r))};
}

Result<Template::Generate, ParseError> read_record(ArgReader r, Kind<Template::Generate>) {
  return r.done(Template::Generate{r.text("kind"), r.optional_text("output"), r.boolean("dry_run"),
                                   r.text("name"), r.text("prefix"), r.texts("refs")});
}

Result<Template, ParseError> read_record(ArgReader r, Kind<Template>) {
  return Template{TRY(read_subcommand<Template>(r))};
}

Result<Backup, ParseError> read_record(ArgReader r, Kind<Backup>) {
  return r.done(Backup{r.raw("archive"), r.boolean("exclude_git"), r.boolean("include_config"),
                       r.boolean("include_secrets")});
}

Result<Restore, ParseError> read_record(ArgReader r, Kind<Restore>) {
  return r.done(Restore{r.raw("archive"), r.boolean("with_config"), r.boolean("with_secrets")});
}

Result<File::Add, ParseError> read_record(ArgReader r, Kind<File::Add>) {
  return r.done(File::Add{r.text("path"), r.text("field"), r.text("source"), r.text("secret_type"),
                          r.integer("max_size"), r.boolean("shred")});
}

Result<File::Get, ParseError> read_record(ArgReader r, Kind<File::Get>) {
  return r.done(File::Get{r.text("query"), r.optional_text("field"), r.optional_text("out"),
                          r.boolean("force")});
}

Result<File::Use, ParseError> read_record(ArgReader r, Kind<File::Use>) {
  return r.done(File::Use{r.text("query"), r.optional_text("field"), r.optional_text("as_name"),
                          r.optional_text("timeout"), r.texts("command")});
}

Result<File, ParseError> read_record(ArgReader r, Kind<File>) {
  return File{TRY(read_subcommand<File>(r))};
}

Result<Verify, ParseError> read_record(ArgReader r, Kind<Verify>) {
  return r.done(Verify{r.boolean("rebuild"), r.boolean("rebuild_only"), r.ignored()});
}

Result<Sync::MigrateConfig, ParseError> read_record(ArgReader, Kind<Sync::MigrateConfig>) {
  return Sync::MigrateConfig{};
}

Result<Sync, ParseError> read_record(ArgReader r, Kind<Sync>) {
  return r.done(Sync{r.boolean("push"), r.boolean("force"), TRY(read_subcommand<Sync>(r))});
}

Result<Remote::Init, ParseError> read_record(ArgReader r, Kind<Remote::Init>) {
  return r.done(
      Remote::Init{r.text("target"), r.text("name"), r.optional_text("path"), r.boolean("push")});
}

Result<Remote::Status, ParseError> read_record(ArgReader r, Kind<Remote::Status>) {
  return r.done(Remote::Status{r.ignored()});
}

Result<Remote, ParseError> read_record(ArgReader r, Kind<Remote>) {
  return Remote{TRY(read_subcommand<Remote>(r))};
}

Result<Profile::List, ParseError> read_record(ArgReader, Kind<Profile::List>) {
  return Profile::List{};
}

Result<Profile::Add, ParseError> read_record(ArgReader r, Kind<Profile::Add>) {
  return r.done(Profile::Add{r.text("name")});
}

Result<Profile::Use, ParseError> read_record(ArgReader r, Kind<Profile::Use>) {
  return r.done(Profile::Use{r.text("name")});
}

Result<Profile, ParseError> read_record(ArgReader r, Kind<Profile>) {
  return Profile{TRY(read_subcommand<Profile>(r))};
}

Result<Audit::RotateKey, ParseError> read_record(ArgReader r, Kind<Audit::RotateKey>) {
  return r.done(Audit::RotateKey{r.ignored()});
}

Result<Audit::Export, ParseError> read_record(ArgReader r, Kind<Audit::Export>) {
  return r.done(Audit::Export{r.text("agent"), r.text("action"), r.text("since"),
                              r.boolean("failed"), r.optional_text("output"), r.text("format"),
                              r.boolean("verify_hmac"), r.boolean("redact_paths"), r.ignored()});
}

Result<Audit, ParseError> read_record(ArgReader r, Kind<Audit>) {
  return r.done(Audit{r.integer("tail"), r.boolean("audit_json"), r.text("agent"), r.text("since"),
                      r.boolean("failed"), TRY(read_subcommand<Audit>(r)), r.ignored()});
}

Result<Export, ParseError> read_record(ArgReader r, Kind<Export>) {
  return r.done(Export{r.text("format"), r.text("mapping"), r.boolean("yes")});
}

Result<StartupProfile, ParseError> read_record(ArgReader r, Kind<StartupProfile>) {
  return r.done(
      StartupProfile{r.integer("count"), r.integer("top"), r.optional_raw("trace"), r.ignored()});
}

// The server options of mcp, serve and the serve subcommand below each.
Result<McpFlags, ParseError> read_server_flags(ArgReader r) {
  return r.done(McpFlags{r.optional_text("agent"), r.boolean("stdio"), r.text("bind"),
                         r.integer("port"), r.text("tls_cert"), r.text("tls_key"), r.text("tls_ca"),
                         r.boolean("allow_locked")});
}

Result<McpArgs::Serve, ParseError> read_record(ArgReader r, Kind<McpArgs::Serve>) {
  return McpArgs::Serve{TRY(read_server_flags(r))};
}

Result<McpArgs::Install, ParseError> read_record(ArgReader r, Kind<McpArgs::Install>) {
  return r.done(McpArgs::Install{r.ignored()});
}

Result<McpArgs::Status, ParseError> read_record(ArgReader r, Kind<McpArgs::Status>) {
  return r.done(McpArgs::Status{r.ignored()});
}

Result<McpArgs::Uninstall, ParseError> read_record(ArgReader r, Kind<McpArgs::Uninstall>) {
  return r.done(McpArgs::Uninstall{r.ignored()});
}

Result<McpArgs::Token, ParseError> read_record(ArgReader r, Kind<McpArgs::Token>) {
  return r.done(McpArgs::Token{r.texts("args")});
}

Result<McpArgs::Oauth::Approve, ParseError> read_record(ArgReader r,
                                                        Kind<McpArgs::Oauth::Approve>) {
  return r.done(McpArgs::Oauth::Approve{r.text("flow"), r.boolean("json")});
}

Result<McpArgs::Oauth, ParseError> read_record(ArgReader r, Kind<McpArgs::Oauth>) {
  return McpArgs::Oauth{TRY(read_subcommand<McpArgs::Oauth>(r))};
}

// mcp and its old name serve.
template <class Record>
Result<Record, ParseError> read_server(ArgReader r) {
  Record record;
  record.command = TRY(read_subcommand<Record>(r));
  record.flags = TRY(read_server_flags(r));
  record.ignored = r.ignored();
  return r.done(std::move(record));
}

Result<Mcp, ParseError> read_record(ArgReader r, Kind<Mcp>) { return read_server<Mcp>(r); }

Result<Serve, ParseError> read_record(ArgReader r, Kind<Serve>) { return read_server<Serve>(r); }

Result<McpConfig, ParseError> read_record(ArgReader r, Kind<McpConfig>) {
  return r.done(McpConfig{r.texts("_args")});
}

Result<McpTokenRotate, ParseError> read_record(ArgReader r, Kind<McpTokenRotate>) {
  return r.done(McpTokenRotate{r.texts("_args")});
}

Result<Set, ParseError> read_record(ArgReader r, Kind<Set>) {
  return r.done(Set{r.text("query"), r.optional_text("value"), r.boolean("stdin_value"),
                    r.boolean("allow_empty"), r.boolean("force"), r.optional_text("totp_secret"),
                    r.optional_text("totp_issuer"), r.optional_text("totp_account")});
}

Result<Delete, ParseError> read_record(ArgReader r, Kind<Delete>) {
  return r.done(Delete{r.text("path"), r.boolean("yes")});
}

Result<Import, ParseError> read_record(ArgReader r, Kind<Import>) {
  return r.done(Import{r.raws("args"), r.optional_text("format"), r.boolean("dry_run"),
                       r.text("prefix"), r.boolean("skip_existing"), r.boolean("overwrite"),
                       r.text("mapping"), r.boolean("quarantine")});
}

Result<VersionArgs, ParseError> read_record(ArgReader r, Kind<VersionArgs>) {
  return r.done(VersionArgs{r.ignored()});
}

Result<Help, ParseError> read_record(ArgReader r, Kind<Help>) {
  return r.done(Help{r.texts("path")});
}

Result<Device::Pair, ParseError> read_record(ArgReader r, Kind<Device::Pair>) {
  return r.done(Device::Pair{r.ignored()});
}

Result<Device::Join, ParseError> read_record(ArgReader r, Kind<Device::Join>) {
  return r.done(
      Device::Join{r.optional_text("name"), r.optional_path("pairing_file"), r.texts("args")});
}

Result<Device::Accept, ParseError> read_record(ArgReader r, Kind<Device::Accept>) {
  return r.done(Device::Accept{r.texts("args")});
}

Result<Device::List, ParseError> read_record(ArgReader r, Kind<Device::List>) {
  return r.done(Device::List{r.ignored()});
}

Result<Device::Add, ParseError> read_record(ArgReader r, Kind<Device::Add>) {
  return r.done(Device::Add{r.boolean("pair"), r.optional_text("name"), r.texts("args")});
}

Result<Device::Revoke, ParseError> read_record(ArgReader r, Kind<Device::Revoke>) {
  return r.done(Device::Revoke{r.boolean("yes"), r.texts("args")});
}

Result<Device::ApprovalList, ParseError> read_record(ArgReader r, Kind<Device::ApprovalList>) {
  return r.done(Device::ApprovalList{r.ignored()});
}

Result<Device::ApprovalPair, ParseError> read_record(ArgReader r, Kind<Device::ApprovalPair>) {
  return r.done(
      Device::ApprovalPair{r.optional_text("host"), r.boolean("start_server"), r.ignored()});
}

Result<Device::ApprovalRevoke, ParseError> read_record(ArgReader r, Kind<Device::ApprovalRevoke>) {
  return r.done(Device::ApprovalRevoke{r.boolean("yes"), r.texts("args")});
}

Result<Device, ParseError> read_record(ArgReader r, Kind<Device>) {
  return Device{TRY(read_subcommand<Device>(r))};
}

Result<Config::Validate, ParseError> read_record(ArgReader r, Kind<Config::Validate>) {
  return r.done(Config::Validate{r.optional_path("path"), r.boolean("fix")});
}

Result<Config::Get, ParseError> read_record(ArgReader r, Kind<Config::Get>) {
  return r.done(Config::Get{r.text("key"), r.optional_text("file"), r.boolean("reveal")});
}

Result<Config::Set, ParseError> read_record(ArgReader r, Kind<Config::Set>) {
  return r.done(Config::Set{r.text("key"), r.text("value"), r.optional_text("file")});
}

Result<Config::List, ParseError> read_record(ArgReader r, Kind<Config::List>) {
  return r.done(Config::List{r.optional_text("file")});
}

Result<Config::MigrateSecrets, ParseError> read_record(ArgReader r, Kind<Config::MigrateSecrets>) {
  return r.done(Config::MigrateSecrets{r.boolean("json")});
}

Result<Config, ParseError> read_record(ArgReader r, Kind<Config>) {
  return Config{TRY(read_subcommand<Config>(r))};
}

Result<Lock, ParseError> read_record(ArgReader r, Kind<Lock>) { return r.done(Lock{r.ignored()}); }

Result<Unlock, ParseError> read_record(ArgReader r, Kind<Unlock>) {
  return r.done(Unlock{r.boolean("check"), r.optional_text("ttl"), r.ignored()});
}

Result<Update, ParseError> read_record(ArgReader r, Kind<Update>) {
  return r.done(Update{r.raws("args")});
}

Result<Auth::Status, ParseError> read_record(ArgReader r, Kind<Auth::Status>) {
  return r.done(Auth::Status{r.ignored()});
}

Result<Auth::Set, ParseError> read_record(ArgReader r, Kind<Auth::Set>) {
  return r.done(Auth::Set{r.text("method")});
}

Result<Auth::RotatePassphrase, ParseError> read_record(ArgReader r, Kind<Auth::RotatePassphrase>) {
  return r.done(Auth::RotatePassphrase{r.boolean("reencrypt"), r.boolean("yes"), r.ignored()});
}

Result<Auth, ParseError> read_record(ArgReader r, Kind<Auth>) {
  return Auth{TRY(read_subcommand<Auth>(r))};
}

// Every row's record has a reader; instantiating them all here also checks the records against
// the rows (row_records.hpp) for the commands no reader above reaches by itself.
template <class Record>
constexpr bool kHasReader = requires(ArgReader r) {
  read_record(r, Kind<Record>{});
};
template <std::size_t... Row>
consteval bool every_row_has_a_reader(std::index_sequence<0, Row...>) {
  return (kHasReader<RowRecordT<Row>> && ...);
}
static_assert(every_row_has_a_reader(std::make_index_sequence<kCommandRows.size()>()),
              "a command's record has no reader");

}  // namespace

Result<Cli, ParseError> parse_command_line(std::span<const std::string> args) {
  Matches matches = TRY(parse_words(args.empty() ? args : args.subspan(1)));
  return cli_from_matches(matches);
}

Result<Cli, ParseError> cli_from_matches(Matches& matches) {
  ArgReader root(matches, 0);
  return root.done(Cli{root.optional_path("vault"), root.boolean("quiet"),
                       root.optional_text("_profile"), root.optional_text("output"),
                       root.boolean("json"), root.boolean("_no_pipe_warning"), root.text("_color"),
                       root.optional_text("_theme"), TRY(read_subcommand<Cli>(root))});
}

Result<Commands, ParseError> commands_from_matches(Matches& matches) {
  return SlotReader<Commands>::read(ArgReader(matches, 0));
}

}  // namespace quillbox::cli::tree
