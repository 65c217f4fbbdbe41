// Declarations of the commands that hand secrets to programs or stage them: run, broker,
// intake, template and dynamic. Read by table.cpp only.
#pragma once

#include "cli/tree/grammar_root.hpp"

namespace quillbox::cli::tree::grammar {

// Options may repeat (the last one winning); the child's program and its arguments follow
// "--", so its own options pass through.
inline constexpr ArgSpec kRunArgs[] = {
    list_opt("env", kText).shorthand('e'),
    list_opt("env_file", kPath).shorthand('f'),
    list_opt("passthrough", kText),
    opt("working_dir", kPath).shorthand('C'),
    opt("timeout", kText).shorthand('t').hyphen().checked(FlagCheck::kGoDuration),
    flag("broker"),
    flag("broker_strict"),
    list_opt("broker_passthrough", kText).hyphen().checked(FlagCheck::kGoCsv),
    list_opt("broker_templates", kText).hyphen(),
    pos_list("command", kText).required(),
};
inline constexpr CommandSpec kRunRows[] = {
    command("run", kRunArgs, "Run a command with secrets injected as environment variables")
        .min_args(1)
        .repeat_all()
        .usage_words("-- <command> [args...]")
        .example("  quillbox run --env DB_PASSWORD=work/db.password -- ./migrate.sh\n"
                 "  quillbox run --env-file .env.quillbox --broker -- npm test")
        .in_group(kAgents),
};

inline constexpr ArgSpec kBrokerArgs[] = {
    opt("addr", kText).dflt("127.0.0.1:0"),
    flag("strict"),
    list_opt("passthrough", kText).hyphen().checked(FlagCheck::kGoCsv),
    list_opt("templates", kText).hyphen(),
    pos_list("_args", kText).hidden(),
};
inline constexpr CommandSpec kBrokerRows[] = {
    command("broker", kBrokerArgs, "Run the egress credential broker (loopback MITM proxy)")
        .repeat_all()
        .describe("Run the egress credential broker: a loopback HTTP proxy that intercepts\n"
                  "agents' outgoing HTTPS requests and places credentials into them by template.")
        .in_group(kAgents),
};

// A first positional word "watch" selects the subcommand; every other word is a file.
inline constexpr ArgSpec kIntakeArgs[] = {
    pos_list("files", kPath).value("FILE"),
    flag("dry_run"),
    opt("batch_limit", kGoInt).dflt("33554432").hyphen().checked(FlagCheck::kGoInt),
    opt("max_files", kGoInt).dflt("100").hyphen().checked(FlagCheck::kGoInt),
    flag("move_to_trash"),
    opt("ocr_text", kPath),
    opt("stdin_as", kText).hyphen(),
};
inline constexpr ArgSpec kIntakeWatchArgs[] = {
    pos("directory", kPath),
    opt("interval", kText).dflt("10s").hyphen().checked(FlagCheck::kGoDuration),
    opt("debounce", kText).dflt("5s").hyphen().checked(FlagCheck::kGoDuration),
    flag("once"),
};
inline constexpr CommandSpec kIntakeRows[] = {
    command("intake", kIntakeArgs, "Review-gated credential intake from loose files")
        .arg_rule(ArgCount::kIntake)
        .repeat_all()
        .usage_words("<file>...")
        .example("  quillbox intake ~/Downloads/credentials.env --dry-run\n"
                 "  wl-paste | quillbox intake --stdin-as work/new-token")
        .in_group(kVault),
    command("intake watch", kIntakeWatchArgs,
            "Watch a folder for new credential files and stage quarantined batches")
        .exact_args(1)
        .usage_words("<directory>"),
    command("intake watch disable", kNoArgs, "Disable an intake watch LaunchAgent (macOS)")
        .no_args(),
};

// `output` names the file to write and so takes the global --output's place here.
inline constexpr ArgSpec kTemplateGenerateArgs[] = {
    opt("kind", kText).named("type").required(),
    opt("output", kText),
    flag("dry_run"),
    opt("name", kText).dflt("app"),
    opt("prefix", kText).dflt(""),
    pos_list("refs", kText),
};
inline constexpr CommandSpec kTemplateRows[] = {
    command("template", kNoArgs, "Generate configuration files from built-in templates")
        .subcommand_required()
        .in_group(kVault),
    command("template generate", kTemplateGenerateArgs,
            "Render a configuration file from a built-in template")
        .usage_words("[path...]")
        .example(
            "  quillbox template generate --type env --prefix work/ --output .env\n"
            "  quillbox template generate --type k8s-secret --name app --prefix work/ --dry-run"),
};

// The pre-flight requires --engine and --role and checks --ttl as a duration; the command reads
// none of them.
inline constexpr ArgSpec kDynamicGenerateArgs[] = {
    opt("_engine", kText).hyphen(),
    opt("_role", kText).hyphen(),
    opt("_ttl", kText).hyphen().checked(FlagCheck::kGoDuration),
    kIgnored,
};
inline constexpr CommandSpec kDynamicRows[] = {
    command("dynamic", kNoArgs, "Generate dynamic secrets with time-limited leases")
        .subcommand_required()
        .in_group(kVault),
    command("dynamic generate", kDynamicGenerateArgs, "Generate a dynamic secret").repeat_all(),
};

}  // namespace quillbox::cli::tree::grammar
