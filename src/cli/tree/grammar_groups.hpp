// Declarations of the agent, device, file and config groups. Positional counts and the rules
// between options are the pre-flight's and the command bodies': most lists here take any number
// of words. Read by table.cpp only.
#pragma once

#include "cli/tree/grammar_root.hpp"

namespace quillbox::cli::tree::grammar {

inline constexpr ArgSpec kAgentNameArgs[] = {
    pos("name", kText).required(),
};
inline constexpr ArgSpec kAgentSetupArgs[] = {
    pos_list("_args", kText).value("NAME"),
};
inline constexpr ArgSpec kAgentAuditArgs[] = {
    pos("name", kText).required(),
    opt("limit", kGoInt).dflt("50").hyphen().checked(FlagCheck::kGoInt),
    opt("since", kText).dflt(""),
    opt("format", kText).dflt("table"),
};
// --tools keeps one unsplit value per occurrence; the command reads them as a Go string slice.
inline constexpr ArgSpec kAgentTokenNewArgs[] = {
    pos("name", kText).required(),
    list_opt("tools", kText).hyphen().checked(FlagCheck::kGoCsv),
    opt("ttl", kText).dflt(""),
    opt("label", kText).dflt(""),
};
inline constexpr ArgSpec kAgentTokenRevokeArgs[] = {
    pos("name", kText).required(),
    pos("token_id", kText).required(),
};
// A local --output (with -o) shadows the global one on these commands.
inline constexpr ArgSpec kAgentWhoamiArgs[] = {
    opt("output", kText).shorthand('o'),
    kIgnored,
};
inline constexpr ArgSpec kAgentProfileOutputArgs[] = {
    pos("name", kText).required(),
    opt("output", kText).shorthand('o'),
};
inline constexpr ArgSpec kAgentUninstallArgs[] = {
    pos("name", kText).required(),
    flag("keep_skill").about("Don't remove the skill file"),
    flag("keep_config").about("Don't modify the agent config file"),
    flag("yes").about("Skip confirmation prompt"),
};
// The bodies of upgrade, skill and install count their words themselves, so that their messages
// match the earlier tool's argument checks.
inline constexpr std::string_view kCountedByBody =
    "The command body counts these words itself so that its message matches the earlier tool's "
    "argument check";
inline constexpr ArgSpec kAgentUpgradeArgs[] = {
    pos_list("args", kText).value("ARG").about(kCountedByBody),
    opt("tier", kText)
        .dflt("")
        .about("Target security tier (safe, standard, admin; 'read-only' accepted as alias for "
               "'safe')"),
    flag("dry_run").about("Show diff without applying changes"),
    flag("yes").about("Non-interactive mode (requires --reason)"),
    opt("reason", kText).dflt("").about("Audit reason for the upgrade (required with --yes)"),
    flag("rotate_token").about("Rotate the agent's MCP token on upgrade"),
    flag("no_biometric").about("Skip biometric verification (not recommended)"),
};
inline constexpr ArgSpec kAgentSkillExportArgs[] = {
    opt("output", kText)
        .shorthand('o')
        .about("Output file (default quillbox-<agent>-skill.tar.gz)"),
    pos_list("args", kText).value("ARG").about(kCountedByBody),
};
inline constexpr ArgSpec kAgentSkillRefreshArgs[] = {
    pos_list("args", kText).value("ARG"),
};
// install declares its own --quiet and --output (no -o); the global ones do not reach it.
inline constexpr ArgSpec kAgentInstallArgs[] = {
    pos_list("args", kText)
        .value("ARG")
        .about("The command body judges these words itself: exactly one agent name, or none "
               "together with --auto-detect"),
    flag("auto_detect").about("Install every supported agent that is detected on this machine"),
    opt("tier", kText)
        .dflt("safe")
        .about("Permission tier: safe, standard or admin (default safe)"),
    flag("http").about("Use HTTP transport instead of stdio"),
    flag("dry_run").about("Validate and render, but do not write anything"),
    flag("skill_only").about("Skip the agent's MCP config file and only install the skill"),
    flag("config_only").about("Skip the skill file and only update the agent's MCP config"),
    flag("force").about("Overwrite an existing agent profile in the vault config"),
    flag("quiet").about("Suppress the success line"),
    opt("output", kText).dflt("text").about("Output format: text, json or yaml (default text)"),
};
inline constexpr CommandSpec kAgentRows[] = {
    command("agent", kNoArgs, "Manage agent profiles").subcommand_required().in_group(kAgents),
    // Kept hidden as in the earlier tool; it only prints the deprecation notice. The earlier tool
    // accepted any number of positional words, none included, and they still parse.
    command("agent setup", kAgentSetupArgs,
            "[Deprecated v4.0, removed in v4.1] Use 'quillbox agent install <name>'")
        .hidden()
        .usage_words("<name>"),
    command("agent list", kOnlyIgnored, "List configured agent profiles").agent_mode_exempt(),
    command("agent doctor", kAgentNameArgs, "Check an agent's installation and configuration")
        .exact_args(1),
    command("agent audit", kAgentAuditArgs, "Show the audit log of an agent").exact_args(1),
    command("agent token", kNoArgs, "Manage scoped MCP tokens of agents").subcommand_required(),
    command("agent token list", kAgentNameArgs, "List the tokens of an agent").exact_args(1),
    command("agent token new", kAgentTokenNewArgs, "Issue a new scoped token for an agent")
        .exact_args(1),
    command("agent token revoke", kAgentTokenRevokeArgs, "Revoke one token of an agent")
        .exact_args(2)
        .usage_words("<name> <token-id>"),
    command("agent token rotate", kAgentTokenNewArgs,
            "Replace the tokens of an agent with a new one")
        .exact_args(1),
    command("agent whoami", kAgentWhoamiArgs, "Show the agent identity of the current environment")
        .agent_mode_exempt(),
    command("agent profile", kNoArgs, "Inspect and edit agent profiles").subcommand_required(),
    command("agent profile edit", kAgentNameArgs, "Edit an agent profile in an external editor")
        .exact_args(1),
    command("agent profile export", kAgentProfileOutputArgs, "Export an agent profile as YAML")
        .exact_args(1),
    command("agent profile show", kAgentProfileOutputArgs, "Show an agent profile").exact_args(1),
    command("agent uninstall", kAgentUninstallArgs,
            "Remove an agent's MCP configuration, skill and profile")
        .agent_mode_exempt()
        .exact_args(1),
    command("agent upgrade", kAgentUpgradeArgs,
            "Upgrade an agent's security tier with interactive confirmation")
        .agent_mode_exempt()
        .exact_args(1)
        .usage_words("<name>"),
    // No subcommand required: a bare `agent skill` parses without an action.
    command("agent skill", kNoArgs, "Export or refresh embedded skill packages for AI agents"),
    command("agent skill export", kAgentSkillExportArgs,
            "Write the skill package as a tar.gz archive")
        .exact_args(1)
        .usage_words("<agent>"),
    command("agent skill refresh", kAgentSkillRefreshArgs,
            "Re-render an installed skill file in place")
        .exact_args(1)
        .usage_words("<agent>"),
    command("agent install", kAgentInstallArgs,
            "Install the MCP server entry, skill package and token for an AI agent")
        .agent_mode_exempt()
        .usage_words("[name]")
        .example("  quillbox agent install claude-code\n"
                 "  quillbox agent install codex --tier standard\n"
                 "  quillbox agent install --auto-detect"),
};

inline constexpr ArgSpec kDeviceArgsOnly[] = {
    pos_list("args", kText).value("ARG"),
};
inline constexpr ArgSpec kDeviceJoinArgs[] = {
    opt("name", kText).about("Name for this device (defaults to hostname)"),
    opt("pairing_file", kPath)
        .about("Join without a git remote: path to the <token>.json invitation artifact"),
    pos_list("args", kText)
        .value("ARG")
        .about("Arguments: either `<remote-url> <token>` or `<token>` (with --pairing-file)"),
};
inline constexpr ArgSpec kDeviceAddArgs[] = {
    flag("pair").about("Pair with an existing device using QR data"),
    opt("name", kText).about("Name for this device (defaults to hostname)"),
    pos_list("args", kText).value("ARG"),
};
inline constexpr ArgSpec kDeviceRevokeArgs[] = {
    flag("yes").shorthand('y').about("Skip confirmation prompt"),
    pos_list("args", kText).value("ARG"),
};
inline constexpr ArgSpec kDeviceApprovalPairArgs[] = {
    opt("host", kText)
        .about("LAN address the phone should connect to (auto-detected when omitted)"),
    flag("start_server")
        .about("Start 'quillbox serve' in the background when none is running for this vault, "
               "then pair against it"),
    kIgnored,
};
inline constexpr CommandSpec kDeviceRows[] = {
    command("device", kNoArgs, "Manage paired devices for multi-device vault access")
        .subcommand_required()
        .in_group(kSharing),
    command("device pair", kOnlyVisibleExtra, "Generate a pairing token for a new device"),
    command("device join", kDeviceJoinArgs, "Join an existing vault as a new device")
        .arg_rule(ArgCount::kDeviceJoin)
        .usage_words("<remote-url> <token>")
        .example("  quillbox device join git@example.com:me/vault.git 7f3a9c\n"
                 "  quillbox device join --pairing-file 7f3a9c.json 7f3a9c"),
    command("device accept", kDeviceArgsOnly,
            "Accept a join request and re-encrypt entries for the new device")
        .exact_args(1)
        .usage_words("<token>"),
    command("device list", kOnlyVisibleExtra, "List all devices"),
    command("device add", kDeviceAddArgs, "Add this device to an existing multi-device vault")
        .usage_words("[name]"),
    command("device revoke", kDeviceRevokeArgs, "Revoke a device and re-encrypt all entries")
        .exact_args(1)
        .usage_words("<name>"),
    command("device approval-list", kOnlyVisibleExtra, "List devices enrolled as approval devices"),
    command("device approval-pair", kDeviceApprovalPairArgs,
            "Pair a phone as an approval device for agent credential requests"),
    command("device approval-revoke", kDeviceRevokeArgs,
            "Revoke an approval device's ability to approve/deny requests")
        .exact_args(1)
        .usage_words("<device-id>"),
};

// The options of `file add`, and --timeout of `file use`, take a next word that begins with
// "-" as their value, as the earlier tool's flag library did.
inline constexpr ArgSpec kFileAddArgs[] = {
    pos("path", kText).required(),
    opt("field", kText).dflt("").hyphen(),
    opt("source", kText).named("from").dflt("").hyphen(),
    opt("secret_type", kText).named("type").dflt("certificate").hyphen(),
    opt("max_size", kGoInt).dflt("1048576").hyphen().checked(FlagCheck::kGoInt),
    flag("shred"),
};
inline constexpr ArgSpec kFileGetArgs[] = {
    pos("query", kText).value("PATH[#FIELD]").required(),
    opt("field", kText),
    opt("out", kText)
        .about("Optional text rather than a required argument, so that an explicitly empty value "
               "reaches the command, which then reports that --out is required"),
    flag("force").about("Replace the output file if it exists"),
};
inline constexpr ArgSpec kFileUseArgs[] = {
    pos("query", kText).value("PATH[#FIELD]").required(),
    opt("field", kText),
    opt("as_name", kText).named("as"),
    opt("timeout", kText).shorthand('t').hyphen().checked(FlagCheck::kGoDuration),
    pos_list("command", kText).required(),
};
inline constexpr CommandSpec kFileRows[] = {
    command("file", kNoArgs, "Store, export, and consume file attachments in the vault")
        .subcommand_required()
        .in_group(kVault),
    // The earlier tool checked --field and --from in the command body and read the source file
    // before it opened the vault, so neither is required here; its flag library took a next word
    // beginning with "-" as an option's value and kept the last of repeated options; --max-size
    // is a signed 64-bit integer read with Go's base prefixes.
    command("file add", kFileAddArgs, "Attach a certificate/key file to a vault entry")
        .exact_args(1)
        .repeat_all()
        .usage_words("<path>")
        .example("  quillbox file add certs/api --field cert --from ./api.pem"),
    command("file get", kFileGetArgs, "Export a stored file attachment to disk")
        .exact_args(1)
        .usage_words("<path>[#field]"),
    command("file use", kFileUseArgs,
            "Run a command with a stored file attachment materialized to an ephemeral path")
        .min_args(2)
        .repeat_all()
        .usage_words("<path>[#field] -- <command> [args...]")
        .example("  quillbox file use certs/api#cert --as CERT -- sh -c 'curl --cert "
                 "\"$QUILLBOX_FILE_CERT\" https://example.com'"),
};

// migrate-secrets declares its own --json; validate reads the global one.
inline constexpr ArgSpec kConfigValidateArgs[] = {
    pos("path", kPath),
    flag("fix"),
};
inline constexpr ArgSpec kConfigGetArgs[] = {
    pos("key", kText).value("DOTTED.PATH").required(),
    opt("file", kText),
    flag("reveal").hidden().once(),
};
inline constexpr ArgSpec kConfigSetArgs[] = {
    pos("key", kText).value("DOTTED.PATH").required(),
    pos("value", kText).required(),
    opt("file", kText),
};
inline constexpr ArgSpec kConfigListArgs[] = {
    opt("file", kText),
};
inline constexpr ArgSpec kConfigMigrateSecretsArgs[] = {
    flag("json").once(),
};
inline constexpr CommandSpec kConfigRows[] = {
    command("config", kNoArgs, "Manage Orvanel Vault configuration")
        .agent_mode_exempt_below()
        .agent_mode_exempt()
        .subcommand_required()
        .in_group(kVault),
    command("config validate", kConfigValidateArgs, "Validate the configuration file")
        .max_args(1)
        .usage_words("[path]"),
    command("config get", kConfigGetArgs, "Get a configuration value")
        .exact_args(1)
        .usage_words("<dotted.path>")
        .completes(kCompletesConfig),
    command("config set", kConfigSetArgs, "Set a configuration value")
        .exact_args(2)
        .usage_words("<dotted.path> <value>")
        .example("  quillbox config set clipboard.auto_clear_duration 30\n"
                 "  quillbox config set git.auto_push true")
        .completes(kCompletesConfig),
    command("config list", kConfigListArgs, "Show all configuration values").no_args(),
    command("config migrate-secrets", kConfigMigrateSecretsArgs,
            "Move every secret-bearing config.yaml value into the vault. Hidden because the "
            "earlier tool's command tree has no such command, so the frozen help pages, manual "
            "pages and completion stay byte-identical; the same migration also runs "
            "automatically on the first command of any kind")
        .hidden()
        .outside_document(),
};

}  // namespace quillbox::cli::tree::grammar
