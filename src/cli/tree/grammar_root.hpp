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

inline constexpr CommandSpec kRootRows[] = {
    command("", kGlobalArgs, "Orvanel Vault is a Go CLI password manager"),
};

// The earlier tool accepted and ignored positional words on commands without an argument
// check ("quillbox lock x" locks the vault); those commands keep a hidden catch-all so that
// the same lines still parse.
inline constexpr ArgSpec kIgnored = pos_list("_extra", kRaw).value("ARG").hidden();
// The same catch-all declared as a command's own, visible argument.
inline constexpr ArgSpec kVisibleExtra = pos_list("_extra", kRaw).value("ARG");
inline constexpr ArgSpec kOnlyIgnored[] = {kIgnored};
inline constexpr ArgSpec kOnlyVisibleExtra[] = {kVisibleExtra};
inline constexpr std::span<const ArgSpec> kNoArgs{};

// The about texts the catch-all's builder leaves on commands that set none of their own.
inline constexpr std::string_view kIgnoredAbout = "Positionals that cobra accepts and ignores";
inline constexpr std::string_view kIgnoredLongAbout =
    "Positionals that cobra accepts and ignores.\n\n"
    "A cobra command without an argument validator accepts any number of positional words and "
    "its handler never reads them (`quillbox lock x` locks the vault), while this parser "
    "refuses an unexpected word unless the command declares a positional. The hidden catch-all "
    "keeps help and usage unchanged.";

inline constexpr ArgSpec kUiArgs[] = {
    flag("print_keybindings"),
    flag("experimental"),
};
inline constexpr CommandSpec kUiRows[] = {
    command("ui", kUiArgs, "Launch the interactive terminal UI"),
};

inline constexpr std::string_view kShells[] = {"bash", "zsh", "fish", "powershell"};
inline constexpr ArgSpec kCompletionArgs[] = {
    pos("shell", kChoice).of(kShells),
    flag("no_descriptions"),
};
inline constexpr CommandSpec kCompletionRows[] = {
    command("completion", kCompletionArgs, "Generate a shell completion script"),
};

inline constexpr CommandSpec kVersionRows[] = {
    command("version", kOnlyVisibleExtra, "Print the version of Orvanel Vault"),
};

inline constexpr ArgSpec kHelpArgs[] = {
    pos_list("path", kText).value("COMMAND"),
};
inline constexpr CommandSpec kHelpRows[] = {
    command("help", kHelpArgs, "Help about any command"),
};

inline constexpr ArgSpec kStartupProfileArgs[] = {
    opt("count", kGoInt).shorthand('n').dflt("10").hyphen(),
    opt("top", kGoInt).dflt("5").hyphen(),
    opt("trace", kRaw),
    kVisibleExtra,
};
inline constexpr CommandSpec kStartupProfileRows[] = {
    command("startup-profile", kStartupProfileArgs, "Measure and report CLI startup time"),
};

inline constexpr CommandSpec kLockRows[] = {
    command("lock", kOnlyIgnored, "Lock the vault by clearing its cached session"),
};

inline constexpr ArgSpec kUnlockArgs[] = {
    flag("check"),
    opt("ttl", kText)
        .value("DURATION")
        .last_wins()
        .hyphen()
        .about("Session duration override (for example, 30m or 1h)"),
    kIgnored,
};
inline constexpr CommandSpec kUnlockRows[] = {
    command("unlock", kUnlockArgs, "Unlock the vault or check whether a cached session is active"),
};

// The update forms ("check", "info", "apply" and their options) are read by the update command
// itself: every word from the first one on is handed over unchanged.
inline constexpr ArgSpec kUpdateArgs[] = {
    pos_list("args", kRaw).value("COMMAND").with(kHyphenValues | kGreedy),
};
inline constexpr CommandSpec kUpdateRows[] = {
    command("update", kUpdateArgs,
            "Check for Orvanel Vault updates or show installation-method info"),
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
    command("auth", kNoArgs, "Manage vault authentication and session status")
        .subcommand_required(),
    command("auth status", kOnlyIgnored, "Show authentication method and session-cache status"),
    command("auth set", kAuthSetArgs, "Set the vault unlock authentication method"),
    command("auth rotate-passphrase", kRotatePassphraseArgs, "Change the vault master passphrase"),
};

}  // namespace quillbox::cli::tree::grammar
