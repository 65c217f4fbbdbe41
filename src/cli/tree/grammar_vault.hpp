// Declarations of the vault-wide commands: share, approval, policy, doctor, git, recipients,
// migrate, backup, restore, verify, sync, remote, profile, audit, import and export. Read by
// table.cpp only.
#pragma once

#include "cli/tree/grammar_root.hpp"

namespace quillbox::cli::tree::grammar {

inline constexpr ArgSpec kShareRevokeArgs[] = {
    pos("grant_id", kText).required(),
};
inline constexpr ArgSpec kShareListArgs[] = {
    opt("status", kText).dflt(""),
    opt("from", kText).dflt(""),
    opt("to", kText).dflt(""),
    opt("path", kText).dflt(""),
    kIgnored,
};
inline constexpr CommandSpec kShareRows[] = {
    command("share", kNoArgs, "Manage secret sharing between agents")
        .subcommand_required()
        .in_group(kSharing),
    command("share revoke", kShareRevokeArgs, "Revoke a share grant")
        .exact_args(1)
        .usage_words("<grant-id>"),
    command("share list", kShareListArgs, "List share grants"),
};

inline constexpr ArgSpec kApprovalDecideArgs[] = {
    pos("request_id", kText).required(),
    flag("approve"),
    flag("deny"),
};
inline constexpr CommandSpec kApprovalRows[] = {
    command("approval", kNoArgs, "List and decide pending agent approval requests")
        .subcommand_required()
        .in_group(kAgents),
    command("approval list", kOnlyIgnored, "List pending approval requests"),
    command("approval decide", kApprovalDecideArgs, "Approve or deny a pending approval request")
        .exact_args(1),
};

inline constexpr ArgSpec kPolicyFileArgs[] = {
    pos("file", kPath).required(),
};
inline constexpr ArgSpec kPolicyRemoveArgs[] = {
    pos("name", kText).required(),
};
inline constexpr CommandSpec kPolicyRows[] = {
    command("policy", kNoArgs, "Manage declarative policies")
        .agent_mode_exempt_below()
        .agent_mode_exempt()
        .subcommand_required()
        .in_group(kAccess),
    command("policy validate", kPolicyFileArgs, "Validate a policy file").exact_args(1),
    command("policy apply", kPolicyFileArgs, "Apply a policy file to the vault").exact_args(1),
    command("policy remove", kPolicyRemoveArgs, "Remove an applied policy").exact_args(1),
    command("policy list", kOnlyIgnored, "List all applied policies"),
};

inline constexpr ArgSpec kDoctorArgs[] = {
    flag("no_network").about("Skip the checks that need the network"),
    flag("strict").about("Return non-zero exit code for warnings (7) or failures (8)"),
    list_opt("only", kText)
        .hyphen()
        .about("Run only the checks whose ids match these globs")
        .checked(FlagCheck::kGoCsv),
    list_opt("exclude", kText)
        .hyphen()
        .about("Skip the checks whose ids match these globs")
        .checked(FlagCheck::kGoCsv),
    flag("fix").about("Repair the issues that are safe to repair"),
    flag("fix_dry_run").about("Show what --fix would change without changing anything"),
    flag("quick").about("Skip the slow checks"),
    kIgnored,
};
inline constexpr CommandSpec kDoctorRows[] = {
    command("doctor", kDoctorArgs, "Check vault health and configuration")
        .agent_mode_exempt()
        .example("  quillbox doctor\n"
                 "  quillbox doctor --only 'vault.*' --strict")
        .in_group(kAdministration),
};

inline constexpr ArgSpec kGitArgs[] = {
    pos("action", kText).required(),
    pos("path", kText),
};
inline constexpr CommandSpec kGitRows[] = {
    command("git", kGitArgs, "Git operations on vault")
        .args_between(1, 2)
        .usage_words("<push|pull|log> [path]")
        .in_group(kSharing),
};

inline constexpr std::string_view kRecipientsRemoveAliases[] = {"rm"};
inline constexpr ArgSpec kRecipientsAddArgs[] = {
    pos("recipient", kText).required(),
    flag("reencrypt"),
};
inline constexpr ArgSpec kRecipientsRemoveArgs[] = {
    pos("recipient", kText).required(),
    flag("yes").shorthand('y'),
    flag("no_reencrypt"),
};
inline constexpr CommandSpec kRecipientsRows[] = {
    command("recipients", kNoArgs, "Manage vault recipients for multi-user encryption")
        .subcommand_required()
        .in_group(kVault),
    command("recipients list", kOnlyIgnored, "List all recipients"),
    command("recipients add", kRecipientsAddArgs, "Add a recipient")
        .exact_args(1)
        .usage_words("<public-key>"),
    command("recipients remove", kRecipientsRemoveArgs, "Remove a recipient")
        .exact_args(1)
        .alias(kRecipientsRemoveAliases)
        .usage_words("<public-key>"),
};

inline constexpr std::string_view kMigratePathsAliases[] = {"xdg"};
inline constexpr ArgSpec kMigrateYesArgs[] = {
    flag("yes").shorthand('y'),
    kIgnored,
};
inline constexpr ArgSpec kMigrateYesDryRunArgs[] = {
    flag("yes").shorthand('y'),
    flag("dry_run"),
    kIgnored,
};
inline constexpr ArgSpec kMigrateKdfArgs[] = {
    flag("yes").shorthand('y'),
    flag("allow_legacy_kdf")
        .about("Allow one exclusive historical-budget read for local policy migration"),
    kIgnored,
};
inline constexpr ArgSpec kMigrateSessionArgs[] = {
    flag("dry_run"),
    kIgnored,
};
inline constexpr CommandSpec kMigrateRows[] = {
    command("migrate", kNoArgs, "Vault migration commands")
        .subcommand_required()
        .example("  quillbox migrate paths\n"
                 "  quillbox migrate pseudonymize --yes")
        .in_group(kVault),
    command("migrate paths", kNoArgs, "Preview the legacy path migration without writing")
        .no_args()
        .alias(kMigratePathsAliases),
    command("migrate pseudonymize", kMigrateYesArgs,
            "Migrate vault entries to pseudonymized storage paths"),
    command("migrate pq", kMigrateYesDryRunArgs,
            "Re-encrypt the vault to post-quantum hybrid (mlkem768x25519) recipients")
        .describe("Re-encrypt the vault to post-quantum hybrid (mlkem768x25519) recipients.\n\n"
                  "Writes a verified backup, keeps the previous X25519 identity in "
                  "identity-legacy.age for reading older entries, and re-encrypts every entry "
                  "plus the manifest. See docs/migration-pq.md.")
        .outside_document(),
    command("migrate kdf", kMigrateKdfArgs, "Migrate the vault identity from scrypt to argon2id"),
    command("migrate v4", kMigrateYesDryRunArgs,
            "Migrate agent profiles and config to v4.0 format"),
    command("migrate session", kMigrateSessionArgs,
            "Upgrade a cached session from the legacy plaintext format to encrypted"),
};

inline constexpr ArgSpec kBackupArgs[] = {
    pos("archive", kRaw).value("ARCHIVE_PATH").required(),
    flag("exclude_git"),
    flag("include_config")
        .hidden()
        .about("Add `config.yaml` to the archive (design §5.9.1). Hidden: the Go command tree, "
               "the help output and the generated man pages are frozen oracle fixtures, so the "
               "V1 opt-in switches stay out of `--help` and are documented in "
               "`docs/troubleshooting.md`"),
    flag("include_secrets")
        .hidden()
        .about("Add `config.yaml` and the `mcp-token*` stores, and admit plaintext secret "
               "values (design §5.9.1). Hidden for the same reason"),
};
inline constexpr CommandSpec kBackupRows[] = {
    command("backup", kBackupArgs, "Create a compressed vault backup archive")
        .exact_args(1)
        .usage_words("<archive-path>")
        .in_group(kVault),
};

inline constexpr ArgSpec kRestoreArgs[] = {
    pos("archive", kRaw).value("ARCHIVE_PATH").required(),
    flag("with_config")
        .hidden()
        .about("Write an archived `config.yaml` over the local one (design §5.9.1). Hidden for "
               "the same reason as `backup --include-config`"),
    flag("with_secrets")
        .hidden()
        .about("Write the archived `config.yaml` and `mcp-token*` stores over the local ones "
               "(design §5.9.1). Hidden for the same reason"),
};
inline constexpr CommandSpec kRestoreRows[] = {
    command("restore", kRestoreArgs, "Restore a vault from a backup archive")
        .exact_args(1)
        .usage_words("<archive-path>")
        .in_group(kVault),
};

inline constexpr ArgSpec kVerifyArgs[] = {
    flag("rebuild"),
    flag("rebuild_only"),
    kIgnored,
};
inline constexpr CommandSpec kVerifyRows[] = {
    command("verify", kVerifyArgs, "Verify or rebuild the vault entry manifest").in_group(kVault),
};

inline constexpr ArgSpec kSyncArgs[] = {
    flag("push").shorthand('p'),
    flag("force").shorthand('f'),
};
inline constexpr CommandSpec kSyncRows[] = {
    command("sync", kSyncArgs, "Synchronize encrypted vault files with the Git remote")
        .no_args()
        .in_group(kSharing),
    command("sync migrate-config", kNoArgs,
            "Untrack deny-list paths (config.yaml, token stores, runtime state) that a legacy "
            "vault committed; the working files stay on disk")
        .hidden()
        .outside_document(),
};

inline constexpr ArgSpec kRemoteInitArgs[] = {
    pos("target", kText).required(),
    opt("name", kText).shorthand('n').dflt("origin"),
    opt("path", kText).shorthand('p'),
    flag("push"),
};
inline constexpr CommandSpec kRemoteRows[] = {
    command("remote", kNoArgs, "Inspect the vault Git remote")
        .agent_mode_exempt_below()
        .agent_mode_exempt()
        .subcommand_required()
        .in_group(kSharing),
    command("remote init", kRemoteInitArgs, "Set up the vault's Git remote")
        .exact_args(1)
        .example("  quillbox remote init git@example.com:me/vault.git --push\n"
                 "  quillbox remote init me@backup.example.com --name backup --path "
                 "vaults/quillbox.git"),
    command("remote status", kOnlyIgnored, "Show the vault's Git remote and its sync state"),
};

// `profile add` takes its vault directory from the global --vault.
inline constexpr ArgSpec kProfileNameArgs[] = {
    pos("name", kText).required(),
};
inline constexpr CommandSpec kProfileRows[] = {
    command("profile", kNoArgs, "Manage named vault profiles")
        .agent_mode_exempt_below()
        .agent_mode_exempt()
        .subcommand_required()
        .in_group(kVault),
    command("profile list", kNoArgs, "List configured vault profiles").no_args(),
    command("profile add", kProfileNameArgs, "Add a profile for a vault directory")
        .exact_args(1)
        .example("  quillbox profile add work --vault ~/vaults/work"),
    command("profile use", kProfileNameArgs, "Make a profile the default").exact_args(1),
};

// `audit_json` keeps the global --json available beside -j; `output` of `audit export` names
// the export file and so takes the global --output's place there.
inline constexpr ArgSpec kAuditArgs[] = {
    opt("tail", kGoInt).shorthand('n').dflt("20").hyphen().checked(FlagCheck::kGoInt),
    flag("audit_json").shorthand('j'),
    opt("agent", kText).shorthand('a').dflt("default"),
    opt("since", kText).shorthand('s').dflt(""),
    flag("failed"),
    kIgnored,
};
inline constexpr ArgSpec kAuditExportArgs[] = {
    opt("agent", kText).dflt(""),
    opt("action", kText).dflt(""),
    opt("since", kText).dflt(""),
    flag("failed"),
    opt("output", kText).shorthand('o'),
    opt("format", kText).dflt("json"),
    flag("verify_hmac"),
    flag("redact_paths"),
    kIgnored,
};
inline constexpr CommandSpec kAuditRows[] = {
    command("audit", kAuditArgs, "View MCP audit log entries")
        .agent_mode_exempt()
        .example("  quillbox audit --agent claude-code --since 24h\n"
                 "  quillbox audit export --format json --output evidence.json")
        .in_group(kAccess),
    command("audit rotate-key", kOnlyIgnored, "Rotate the audit log HMAC key"),
    command("audit export", kAuditExportArgs, "Export local audit evidence").agent_mode_exempt(),
};

// The output file of `export` is the global --output.
inline constexpr ArgSpec kExportArgs[] = {
    opt("format", kText).required().last_wins(),
    opt("mapping", kText).dflt("").last_wins(),
    flag("yes").shorthand('y'),
};
inline constexpr CommandSpec kExportRows[] = {
    command("export", kExportArgs, "Export vault entries to CSV or JSON")
        .no_args()
        .example("  quillbox export --format csv --output vault.csv\n"
                 "  quillbox export --format json")
        .in_group(kVault),
};

// The frame routes the positional words: "review ..." to the review command, one word as the
// import source.
inline constexpr ArgSpec kImportArgs[] = {
    pos_list("args", kRaw).value("ARG"),
    opt("format", kText).last_wins(),
    flag("dry_run"),
    opt("prefix", kText).dflt("").last_wins(),
    flag("skip_existing"),
    flag("overwrite"),
    opt("mapping", kText).dflt("").last_wins(),
    flag("quarantine"),
};
inline constexpr CommandSpec kImportRows[] = {
    command("import", kImportArgs, "Import entries from another password manager")
        .exact_args(1)
        .usage_words("<source>")
        .example("  quillbox import export.csv --format csv --mapping title=name,password=pass\n"
                 "  quillbox import bitwarden.json --format bitwarden --quarantine")
        .in_group(kVault),
};

}  // namespace quillbox::cli::tree::grammar
