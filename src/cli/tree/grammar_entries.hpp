// Declarations of the entry commands (add, edit, list, get, find, set, delete, generate) and of
// init and setup. Read by table.cpp only.
#pragma once

#include "cli/tree/grammar_root.hpp"

namespace quillbox::cli::tree::grammar {

inline constexpr std::string_view kVaultKinds[] = {"main", "agent"};
inline constexpr std::string_view kRecipientTypes[] = {"hybrid", "mlkem768x25519", "x25519"};
inline constexpr ArgSpec kInitArgs[] = {
    pos("vault_dir", kPath),
    opt("auth", kText).dflt("ask"),
    opt("vault_kind", kChoice)
        .of(kVaultKinds)
        .hidden()
        .about("hidden kind selector. `~/.quillbox-agent` is detected automatically; this flag "
               "makes any other agent path explicit"),
    opt("recipient_type", kChoice)
        .of(kRecipientTypes)
        .hidden()
        .about("New vaults generate the hybrid ML-KEM-768 + X25519 identity; `x25519` keeps the "
               "classic family"),
};
inline constexpr CommandSpec kInitRows[] = {
    command("init", kInitArgs, "Initialize a new password vault").max_args(1).in_group(kEssentials),
};

inline constexpr ArgSpec kSetupArgs[] = {
    flag("keep_on_error").about("Do not rollback vault init artifacts when subsequent steps fail"),
    flag("no_resume").about("Disable setup resume after abort"),
    kIgnored,
};
inline constexpr CommandSpec kSetupRows[] = {
    command("setup", kSetupArgs, "Interactive setup wizard for Orvanel Vault")
        .agent_mode_exempt()
        .in_group(kEssentials),
};

inline constexpr std::string_view kAddAliases[] = {"new", "create"};
inline constexpr ArgSpec kAddArgs[] = {
    pos("name", kText).required(),
    opt("value", kText),
    flag("stdin_value"),
    flag("stdin_totp_secret"),
    flag("generate"),
    opt("length", kGoInt).dflt("20").hyphen().checked(FlagCheck::kGoInt),
    opt("username", kText),
    opt("url", kText),
    opt("notes", kText),
    opt("totp_secret", kText),
    opt("totp_issuer", kText),
    opt("totp_account", kText),
    flag("force"),
    flag("allow_empty"),
    opt("secret_type", kText).named("type"),
    opt("usage_hint", kText),
    flag("auto_rotate"),
    opt("expires_at", kText),
};
inline constexpr CommandSpec kAddRows[] = {
    command("add", kAddArgs, "Add a new password entry")
        .exact_args(1)
        .alias(kAddAliases)
        .describe("Add a new password entry at a path such as work/aws.\n\n"
                  "The value comes from --value, standard input (--stdin-value), the password\n"
                  "generator (--generate) or a confirmed prompt.")
        .example("  quillbox add github --username octocat --url https://github.com\n"
                 "  quillbox add work/aws --generate --length 32\n"
                 "  printf '%s' \"$TOKEN\" | quillbox add ci/token --stdin-value")
        .in_group(kEssentials)
        .completes(kCompletesEntries),
};

inline constexpr std::string_view kEditAliases[] = {"modify"};
inline constexpr ArgSpec kEditArgs[] = {
    pos("name", kText).required(),
    opt("editor", kText),
};
inline constexpr CommandSpec kEditRows[] = {
    command("edit", kEditArgs, "Edit an existing password entry")
        .exact_args(1)
        .alias(kEditAliases)
        .in_group(kEssentials)
        .completes(kCompletesEntries),
};

// `extra` of list and get collects surplus words so that the frame can answer them with the
// earlier tool's argument-count error instead of a parser error.
inline constexpr std::string_view kListAliases[] = {"ls"};
inline constexpr ArgSpec kListArgs[] = {
    pos("prefix", kText),
    pos_list("extra", kText),
};
inline constexpr CommandSpec kListRows[] = {
    command("list", kListArgs, "List password entries")
        .max_args(1)
        .alias(kListAliases)
        .in_group(kEssentials)
        .completes(kCompletesEntries),
};

inline constexpr std::string_view kGetAliases[] = {"show", "cat"};
inline constexpr ArgSpec kGetArgs[] = {
    pos("query", kText).value("PATH[.FIELD]").required(),
    pos_list("extra", kText),
    flag("_print").shorthand('p'),
    flag("length"),
    flag("digest"),
    flag("metadata"),
};
inline constexpr CommandSpec kGetRows[] = {
    command("get", kGetArgs, "Get a password entry")
        .exact_args(1)
        .alias(kGetAliases)
        .usage_words("<path[.field]>")
        .example("  quillbox get github\n"
                 "  quillbox get github.password --print\n"
                 "  quillbox get work/aws.password --metadata")
        .in_group(kEssentials)
        .completes(kCompletesEntries),
};

inline constexpr std::string_view kFindAliases[] = {"search"};
inline constexpr ArgSpec kFindArgs[] = {
    pos("query", kText),
    opt("url", kText),
    opt("scope", kText)
        .dflt("paths")
        .about("What to match: `paths` (path and field-name matches, no approval) or `values` (one "
               "`search_values` approval)"),
};
inline constexpr CommandSpec kFindRows[] = {
    command("find", kFindArgs, "Search for entries")
        .arg_rule(ArgCount::kFind)
        .alias(kFindAliases)
        .example("  quillbox find github\n"
                 "  quillbox find --url example.com --scope values")
        .in_group(kEssentials)
        .completes(kCompletesEntries),
};

// `generate` declares its own --quiet, which keeps the global one from reaching it and its
// subcommand; `generate manpages` therefore declares one too.
inline constexpr std::string_view kGenerateAliases[] = {"gen"};
inline constexpr ArgSpec kGenerateArgs[] = {
    opt("length", kGoInt).shorthand('l').dflt("20").hyphen().checked(FlagCheck::kGoInt),
    flag("symbols").shorthand('s'),
    opt("store", kText),
    flag("reveal"),
    flag("quiet"),
    kIgnored,
};
inline constexpr ArgSpec kManpagesArgs[] = {
    pos("directory", kPath).required(),
    flag("quiet").about("The persistent `--quiet` does not reach this nested command through "
                        "`generate`'s own local flag; Go accepts it and prints the result anyway"),
};
inline constexpr CommandSpec kGenerateRows[] = {
    command("generate", kGenerateArgs, "Generate a secure password")
        .alias(kGenerateAliases)
        .example("  quillbox generate --length 32 --symbols\n"
                 "  quillbox generate --store work/db --length 24")
        .in_group(kEssentials),
    command("generate manpages", kManpagesArgs, "Generate manual pages")
        .exact_args(1)
        .usage_words("<directory>"),
};

inline constexpr ArgSpec kSetArgs[] = {
    pos("query", kText).value("PATH[.FIELD]").required(),
    opt("value", kText),
    flag("stdin_value"),
    flag("allow_empty"),
    flag("force"),
    opt("totp_secret", kText),
    opt("totp_issuer", kText),
    opt("totp_account", kText),
};
inline constexpr CommandSpec kSetRows[] = {
    command("set", kSetArgs, "Set a password entry or field")
        .exact_args(1)
        .usage_words("<path[.field]>")
        .example("  quillbox set github.password --value 'correct horse'\n"
                 "  quillbox set work/aws --totp-secret JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP")
        .in_group(kEssentials)
        .completes(kCompletesEntries),
};

inline constexpr std::string_view kDeleteAliases[] = {"rm", "remove"};
inline constexpr ArgSpec kDeleteArgs[] = {
    pos("path", kText).required(),
    flag("yes").shorthand('y'),
};
inline constexpr CommandSpec kDeleteRows[] = {
    command("delete", kDeleteArgs, "Delete a password entry")
        .exact_args(1)
        .alias(kDeleteAliases)
        .usage_words("<path>")
        .in_group(kEssentials)
        .completes(kCompletesEntries),
};

}  // namespace quillbox::cli::tree::grammar
