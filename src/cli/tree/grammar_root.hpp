// Declarations of the root with its global options, the shared catch-all of ignored words, and
// the small top-level commands: ui, completion, version, help, startup-profile, lock, unlock,
// update and auth. Read by table.cpp only.
#pragma once

#include "cli/tree/table.hpp"

namespace quillbox::cli::tree::grammar {

using enum ValueKind;

// The eight global options; "--vault" is a path that must be UTF-8 and may be empty.
inline constexpr ArgSpec kGlobalArgs[] = {
    opt("vault", kUtf8Path).with(kGlobal),
    flag("quiet").with(kGlobal),
    opt("_profile", kText).with(kGlobal),
    opt("output", kText).with(kGlobal),
    flag("json").with(kGlobal),
    flag("_no_pipe_warning").with(kGlobal),
    opt("_color", kText).dflt("auto").with(kGlobal),
    opt("_theme", kText).with(kGlobal),
};

// The sections of the root's help page that visible top-level commands are listed in.
inline constexpr std::string_view kEssentials = "Essentials:";
inline constexpr std::string_view kVault = "Vault:";
inline constexpr std::string_view kSharing = "Sharing & Sync:";
inline constexpr std::string_view kAgents = "Agents & MCP:";
inline constexpr std::string_view kAccess = "Auth & Access:";
inline constexpr std::string_view kAdministration = "Administration:";
inline constexpr std::string_view kAdditional = "Additional Commands:";

// How a command's positionals complete (see CommandSpec::completion).
inline constexpr std::string_view kCompletesEntries = "entries";
inline constexpr std::string_view kCompletesConfig = "config";
inline constexpr std::string_view kCompletesNothing = "none";
inline constexpr std::string_view kCompletesCommands = "help";

inline constexpr std::string_view kRootDescription =
    "Orvanel Vault keeps passwords, API keys, tokens, SSH keys, TOTP seeds, notes and files\n"
    "in a vault of individually age-encrypted entries that several devices can share\n"
    "through git. AI agents use the vault through an MCP server and a credential-injecting\n"
    "egress broker, limited by profiles, tiers, approvals and an authenticated audit log.";
inline constexpr CommandSpec kRootRows[] = {
    command("", kGlobalArgs, "A secrets manager for the command line").describe(kRootDescription),
};

// The earlier tool accepted and ignored positional words on commands without an argument
// check ("quillbox lock x" locks the vault): a Cobra command without an argument validator takes
// any number of positional words and its handler never reads them, while this parser refuses an
// unexpected word unless the command declares a positional. Those commands keep a hidden
// catch-all so that the same lines still parse, with help and usage unchanged.
inline constexpr ArgSpec kIgnored = pos_list("_extra", kRaw).value("ARG").hidden();
// The same catch-all declared as a command's own, visible argument.
inline constexpr ArgSpec kVisibleExtra = pos_list("_extra", kRaw).value("ARG");
inline constexpr ArgSpec kOnlyIgnored[] = {kIgnored};
inline constexpr ArgSpec kOnlyVisibleExtra[] = {kVisibleExtra};
inline constexpr std::span<const ArgSpec> kNoArgs{};

inline constexpr ArgSpec kUiArgs[] = {
    flag("print_keybindings"),
    flag("experimental"),
};
inline constexpr CommandSpec kUiRows[] = {
    command("ui", kUiArgs, "Launch the interactive terminal UI")
        .no_args()
        .in_group(kAdministration),
};

inline constexpr std::string_view kShells[] = {"bash", "zsh", "fish", "powershell"};
inline constexpr ArgSpec kCompletionArgs[] = {
    pos("shell", kChoice).of(kShells),
    flag("no_descriptions"),
};
inline constexpr CommandSpec kCompletionRows[] = {
    command("completion", kCompletionArgs, "Generate a shell completion script")
        .describe("Generate a completion script for quillbox for the given shell.\n\n"
                  "See each shell's help for how to load the script.")
        .in_group(kAdditional)
        .completes(kCompletesNothing),
};

inline constexpr CommandSpec kVersionRows[] = {
    command("version", kOnlyVisibleExtra, "Print the version of Orvanel Vault")
        .agent_mode_exempt()
        .in_group(kAdditional),
};

inline constexpr ArgSpec kHelpArgs[] = {
    pos_list("path", kText).value("COMMAND"),
};
inline constexpr CommandSpec kHelpRows[] = {
    command("help", kHelpArgs, "Help about any command")
        .describe("Help provides help for any command of quillbox.\n"
                  "Type quillbox help followed by the path of a command for its full details.")
        .usage_words("[command]")
        .in_group(kAdditional)
        .completes(kCompletesCommands),
};

inline constexpr ArgSpec kStartupProfileArgs[] = {
    opt("count", kGoInt).shorthand('n').dflt("10").hyphen().checked(FlagCheck::kGoInt),
    opt("top", kGoInt).dflt("5").hyphen().checked(FlagCheck::kGoInt),
    opt("trace", kRaw),
    kVisibleExtra,
};
inline constexpr CommandSpec kStartupProfileRows[] = {
    command("startup-profile", kStartupProfileArgs, "Measure and report CLI startup time")
        .agent_mode_exempt()
        .in_group(kAdministration),
};

inline constexpr CommandSpec kLockRows[] = {
    command("lock", kOnlyIgnored, "Lock the vault (clear session)").in_group(kEssentials),
};

inline constexpr ArgSpec kUnlockArgs[] = {
    flag("check"),
    opt("ttl", kText)
        .value("DURATION")
        .last_wins()
        .hyphen()
        .about("Session duration override (for example, 30m or 1h)")
        .checked(FlagCheck::kGoDuration),
    kIgnored,
};
inline constexpr CommandSpec kUnlockRows[] = {
    command("unlock", kUnlockArgs, "Unlock the vault and cache the passphrase")
        .in_group(kEssentials),
};

// The update forms ("check", "info", "apply" and their options) are read by the update command
// itself: every word from the first one on is handed over unchanged.
inline constexpr ArgSpec kUpdateArgs[] = {
    pos_list("args", kRaw).value("COMMAND").with(kHyphenValues | kGreedy),
};
inline constexpr CommandSpec kUpdateRows[] = {
    command("update", kUpdateArgs, "Check for Orvanel Vault updates")
        .agent_mode_exempt_below()
        .agent_mode_exempt()
        .no_args()
        .in_group(kAdministration),
};

inline constexpr ArgSpec kAuthSetArgs[] = {
    pos("method", kText).value("passphrase|touchid").required(),
};
inline constexpr ArgSpec kRotatePassphraseArgs[] = {
    flag("reencrypt").dflt("true"),
    flag("yes").shorthand('y'),
    kIgnored,
};
inline constexpr CommandSpec kAuthRows[] = {
    command("auth", kNoArgs, "Manage vault unlock authentication")
        .subcommand_required()
        .in_group(kAccess),
    command("auth status", kOnlyIgnored, "Show vault unlock authentication status"),
    command("auth set", kAuthSetArgs, "Set the vault unlock authentication method")
        .usage_words("<passphrase|touchid>"),
    command("auth rotate-passphrase", kRotatePassphraseArgs, "Change the vault master passphrase"),
};

}  // namespace quillbox::cli::tree::grammar
