#include "cli/help/document_texts.hpp"

#include "cli/help/cobra_tables.hpp"
#include "cli/tree/extra_flags.hpp"
#include "cli/tree/table_rows.hpp"
#include "core/config_keys.hpp"

namespace quillbox::cli::authoring {
namespace {

// Options the table declares where the earlier tool's record had none: local copies of a
// global option, and the shell flag that the earlier tool put on each shell subcommand.
constexpr FlagRef kTableOnlyFlags[] = {
    {"generate manpages", "quiet"},
    {"agent install", "quiet"},
    {"agent install", "output"},
    {"completion", "no-descriptions"},
};

constexpr DocumentCommand kDocumentOnlyCommands[] = {
    {.path = "completion bash",
     .short_text = "Generate the completion script for bash",
     .long_text =
         "Generate the completion script for bash.\n\n"
         "The script needs the bash-completion package. To load completions in the\n"
         "current shell:\n\n"
         "  source <(quillbox completion bash)\n\n"
         "To load them for every new session, write the script to the completions\n"
         "directory, for example:\n\n"
         "  quillbox completion bash > ~/.local/share/bash-completion/completions/quillbox",
     .dynamic = "none"},
    {.path = "completion fish",
     .short_text = "Generate the completion script for fish",
     .long_text = "Generate the completion script for fish.\n\n"
                  "To load completions in the current shell:\n\n"
                  "  quillbox completion fish | source\n\n"
                  "To load them for every new session:\n\n"
                  "  quillbox completion fish > ~/.config/fish/completions/quillbox.fish",
     .dynamic = "none"},
    {.path = "completion powershell",
     .short_text = "Generate the completion script for PowerShell",
     .long_text = "Generate the completion script for PowerShell.\n\n"
                  "To load completions in the current shell:\n\n"
                  "  quillbox completion powershell | Out-String | Invoke-Expression\n\n"
                  "To load them for every new session, add the output of the command above to\n"
                  "your PowerShell profile.",
     .dynamic = "none"},
    {.path = "completion zsh",
     .short_text = "Generate the completion script for zsh",
     .long_text = "Generate the completion script for zsh.\n\n"
                  "Shell completion must be enabled (\"autoload -U compinit; compinit\" in\n"
                  "~/.zshrc). To load completions in the current shell:\n\n"
                  "  source <(quillbox completion zsh)\n\n"
                  "To load them for every new session, write the script into a directory of\n"
                  "$fpath, for example:\n\n"
                  "  quillbox completion zsh > \"${fpath[1]}/_quillbox\"",
     .dynamic = "none"},
    {"import review", "Review entries staged in quarantine"},
    {.path = "import review list",
     .short_text = "List entries waiting in quarantine",
     .arg_count = {tree::ArgCount::kNoArgs}},
    {.path = "import review promote",
     .short_text = "Promote a quarantined entry into the vault",
     .use = "<id>",
     .arg_count = {tree::ArgCount::kExact, 1, 1}},
    {"mcp token create", "[Deprecated v4.0, removed in v4.1] Use 'quillbox agent token new <name>'",
     true},
    {"mcp token list", "[Deprecated v4.0, removed in v4.1] Use 'quillbox agent token list <name>'",
     true},
    {"mcp token revoke",
     "[Deprecated v4.0, removed in v4.1] Use 'quillbox agent token revoke <name> <token-id>'",
     true},
    {"serve token create",
     "[Deprecated v4.0, removed in v4.1] Use 'quillbox agent token new <name>'", true},
    {"serve token list",
     "[Deprecated v4.0, removed in v4.1] Use 'quillbox agent token list <name>'", true},
    {"serve token revoke",
     "[Deprecated v4.0, removed in v4.1] Use 'quillbox agent token revoke <name> <token-id>'",
     true},
    {.path = "update apply",
     .short_text = "Download, verify and install the latest release",
     .arg_count = {tree::ArgCount::kNoArgs}},
    {.path = "update check",
     .short_text = "Check whether a newer release is available",
     .arg_count = {tree::ArgCount::kNoArgs}},
    {.path = "update info",
     .short_text = "Show how this installation was made and how to update it",
     .arg_count = {tree::ArgCount::kNoArgs}},
};

constexpr DocumentFlag kDocumentOnlyFlags[] = {
    {"profile add", "vault", "", "string"},
    {"audit", "json", "j", "bool", "", "audit-json"},
    {"auth status", "json", "", "bool"},
    {"config validate", "json", "", "bool"},
    {"doctor", "json", "", "bool"},
    {"intake", "json", "", "bool"},
    {"intake watch", "json", "", "bool"},
    {"update apply", "dry-run", "", "bool"},
    {"update apply", "force", "", "bool"},
    {"update apply", "json", "", "bool"},
    {"update check", "force", "", "bool"},
    {"update check", "json", "", "bool"},
    {"update check", "quiet", "", "bool"},
    {"update info", "json", "", "bool"},
    {"completion bash", "no-descriptions", "", "bool"},
    {"completion fish", "no-descriptions", "", "bool"},
    {"completion powershell", "no-descriptions", "", "bool"},
    {"completion zsh", "no-descriptions", "", "bool"},
};

constexpr FlagDefault kDocumentDefaults[] = {
    {"", "vault", "~/.quillbox"},
    {"", "output", "text"},
    {"dynamic generate", "ttl", "1h0m0s"},
    {"agent token new", "tools", "[*]"},
    {"agent token rotate", "tools", "[*]"},
    {"agent whoami", "output", "text"},
    {"agent profile show", "output", "yaml"},
};

constexpr FlagRef kInt64Flags[] = {
    {"file add", "max-size"},
    {"intake", "batch-limit"},
};

constexpr std::string_view kConfigKeys[] = {
    "vaultDir",
    "defaultAgent",
    "sessionTimeout",
    "authMethod",
    "useTouchID",
    "defaultProfile",
    "envAllowlist",
    "envWhitelist",
    "scan_patterns",
    "agents",
    "agents.*.tier",
    "agents.*.approvalMode",
    "agents.*.allowedPaths",
    "agents.*.redactFields",
    "agents.*.canWrite",
    "agents.*.canRunCommands",
    "agents.*.canManageConfig",
    "agents.*.canUseClipboard",
    "agents.*.canUseAutotype",
    "agents.*.canReadValues",
    "agents.*.exposeValueTools",
    "agents.*.autoUnseal",
    "agents.*.requireApproval",
    "agents.*.approvalTimeout",
    "agents.*.allowed_tools",
    "agents.*.max_reads_per_hour",
    "agents.*.max_reads_per_day",
    "agents.*.max_secrets_in_session",
    "agents.*.dynamicProviders",
    "agents.*.allowedEnvVars",
    "agents.*.allowedExecutables",
    "agents.*.promptInjectionMode",
    "agents.*.pre_call_hooks",
    "agents.*.post_call_hooks",
    "agents.*.skillPath",
    "agents.*.skillVersion",
    "vault",
    "vault.path",
    "vault.default_recipients",
    "vault.confirm_remove",
    "vault.authMethod",
    "vault.useTouchID",
    "vault.search_workers",
    "vault.search_index_cache",
    "vault.pseudonymize_paths",
    "vault.scrypt_work_factor",
    "vault.auto_migrate_kdf",
    "vault.last_rotated",
    "vault.format_version",
    "vault.legacy_mode",
    "vault.argon2id_time",
    "vault.argon2id_memory",
    "vault.argon2id_threads",
    "git",
    "git.commit_template",
    "git.auto_push",
    "git.auto_pull",
    "git.auto_pull_interval",
    "mcp",
    "mcp.bind",
    "mcp.port",
    "mcp.stdio",
    "mcp.httpTokenFile",
    "mcp.otlp_endpoint",
    "mcp.read_header_timeout",
    "mcp.read_timeout",
    "mcp.write_timeout",
    "mcp.shutdown_timeout",
    "mcp.approval_timeout",
    "mcp.rate_limit",
    "mcp.trusted_proxy_ips",
    "mcp.metrics_auth_required",
    "mcp.tls_cert_file",
    "mcp.tls_key_file",
    "mcp.tls_client_ca_file",
    "mcp.approval_tls_cert_file",
    "mcp.approval_tls_key_file",
    "mcp.mtls_enabled",
    "mcp.allow_insecure_bind",
    "update",
    "update.cache_ttl",
    "clipboard",
    "clipboard.auto_clear_duration",
    "clipboard.copyByDefault",
    "audit",
    "audit.maxSizeMb",
    "audit.maxBackups",
    "audit.maxAgeDays",
    "logging",
    "logging.level",
    "logging.format",
    "profiles",
    "profiles.*.vault",
};

// Usage texts shared by several commands.
constexpr std::string_view kYes = "Skip the confirmation prompt";
constexpr std::string_view kDryRun = "Preview the changes without writing anything";
constexpr std::string_view kTotpSecret = "Base32 TOTP secret";
constexpr std::string_view kTotpIssuer = "TOTP issuer or service name";
constexpr std::string_view kTotpAccount = "TOTP account name";
constexpr std::string_view kForceStrength = "Skip the password-strength check";
constexpr std::string_view kAllowEmpty = "Allow an empty value in a sensitive field";
constexpr std::string_view kStdinValue = "Read the value from standard input";
constexpr std::string_view kConfigFile = "path to config file (default: the active config.yaml)";
constexpr std::string_view kJsonDeprecated =
    "Output in JSON format (deprecated: use --output=json)";
constexpr std::string_view kTokenTools = "Comma-separated allowed tools, or '*' for all";
constexpr std::string_view kTokenTtl =
    "Token TTL (e.g. 24h, 7d); defaults to mcp.scoped_token_ttl from config";
constexpr std::string_view kTokenLabel = "Human-readable label";
constexpr std::string_view kMcpAgent =
    "Agent name (required for --stdio; HTTP mode resolves agents per-request via "
    "X-Orvanel-Agent header)";
constexpr std::string_view kMcpStdio = "Enable stdio transport (for MCP)";
constexpr std::string_view kMcpBind = "Bind address for HTTP server";
constexpr std::string_view kMcpPort = "Server port";
constexpr std::string_view kMcpTlsCert = "TLS certificate file path (overrides config)";
constexpr std::string_view kMcpTlsKey = "TLS key file path (overrides config)";
constexpr std::string_view kMcpTlsCa =
    "CA certificate file path for mTLS client verification (enables mTLS)";
constexpr std::string_view kMcpAllowLocked =
    "Allow the MCP server to start even when the vault is locked (stdio mode only)";
constexpr std::string_view kDeviceName = "Name for this device (defaults to hostname)";
constexpr std::string_view kNoDescriptions = "disable completion descriptions";

constexpr FlagText kFlagTexts[] = {
    {"", "color", "Colorize output: auto, always or never"},
    {"", "json", "Output in JSON format (same as --output=json)"},
    {"", "no-pipe-warning", "Do not warn when a secret is written to a pipe or file"},
    {"", "output", "Output format: text, json or yaml"},
    {"", "profile", "Vault profile to use"},
    {"", "quiet", "Suppress informational output"},
    {"", "theme", "Color theme of the terminal output"},
    {"", "vault", "Vault directory"},

    {"add", "allow-empty", kAllowEmpty},
    {"add", "auto-rotate", "Enable the rotation reminder"},
    {"add", "expires-at", "Expiry time of the secret (RFC 3339)"},
    {"add", "force", kForceStrength},
    {"add", "generate", "Generate the password"},
    {"add", "length", "Length of the generated password"},
    {"add", "notes", "Notes"},
    {"add", "stdin-totp-secret", "Read the TOTP secret from standard input"},
    {"add", "stdin-value", "Read the password from standard input"},
    {"add", "totp-account", kTotpAccount},
    {"add", "totp-issuer", kTotpIssuer},
    {"add", "totp-secret", kTotpSecret},
    {"add", "type", "Secret type (password, api-key, token, ssh-key, certificate, ...)"},
    {"add", "url", "URL"},
    {"add", "usage-hint", "How agents should use this secret"},
    {"add", "username", "Username"},
    {"add", "value", "Password value (prefer --stdin-value: arguments are visible to other users)"},

    {"agent audit", "format", "Output format (table, json)"},
    {"agent audit", "limit", "Maximum number of entries to show"},
    {"agent audit", "since", "Show entries since duration (e.g. 24h, 7d)"},
    {"agent install", "auto-detect", "Install every supported agent detected on this machine"},
    {"agent install", "config-only", "Only update the agent's MCP configuration, not its skill"},
    {"agent install", "dry-run", "Validate and render without writing anything"},
    {"agent install", "force", "Overwrite an existing agent profile"},
    {"agent install", "http", "Use HTTP transport instead of stdio"},
    {"agent install", "skill-only", "Only install the skill, not the MCP configuration"},
    {"agent install", "tier", "Permission tier: safe, standard or admin"},
    {"agent profile export", "output", "Output file path (default: stdout)"},
    {"agent profile show", "output", "Output format (yaml, json)"},
    {"agent skill export", "output", "Output file (default quillbox-<agent>-skill.tar.gz)"},
    {"agent token new", "label", kTokenLabel},
    {"agent token new", "tools", kTokenTools},
    {"agent token new", "ttl", kTokenTtl},
    {"agent token rotate", "label", kTokenLabel},
    {"agent token rotate", "tools", kTokenTools},
    {"agent token rotate", "ttl", kTokenTtl},
    {"agent uninstall", "keep-config", "Don't modify the agent config file"},
    {"agent uninstall", "keep-skill", "Don't remove the skill file"},
    {"agent uninstall", "yes", kYes},
    {"agent upgrade", "dry-run", "Show the difference without applying it"},
    {"agent upgrade", "no-biometric", "Skip biometric verification (not recommended)"},
    {"agent upgrade", "reason", "Audit reason for the upgrade (required with --yes)"},
    {"agent upgrade", "rotate-token", "Rotate the agent's MCP token on upgrade"},
    {"agent upgrade", "tier",
     "Target security tier (safe, standard, admin; 'read-only' is accepted for 'safe')"},
    {"agent upgrade", "yes", "Non-interactive mode (requires --reason)"},
    {"agent whoami", "output", "Output format (text, json)"},

    {"approval decide", "approve", "Approve the request"},
    {"approval decide", "deny", "Deny the request"},

    {"audit", "agent", "Agent whose log to show"},
    {"audit", "failed", "Show only failed actions"},
    {"audit", "json", "Output in JSON format"},
    {"audit", "since", "Show entries since duration or time (e.g. 24h, 2024-05-01)"},
    {"audit", "tail", "Number of most recent entries to show"},
    {"audit export", "action", "Only records of this action"},
    {"audit export", "agent", "Only records of this agent (default: every agent)"},
    {"audit export", "failed", "Only failed actions"},
    {"audit export", "format", "Export format (json, table)"},
    {"audit export", "output", "Output file (default: stdout)"},
    {"audit export", "redact-paths", "Redact vault paths in the export"},
    {"audit export", "since", "Only records since duration or time"},
    {"audit export", "verify-hmac", "Verify the MAC of every record"},

    {"auth rotate-passphrase", "reencrypt", "Re-encrypt the vault entries after the change"},
    {"auth rotate-passphrase", "yes", kYes},
    {"auth status", "json", kJsonDeprecated},

    {"backup", "exclude-git", "Leave the .git directory out of the archive"},

    {"broker", "addr", "Loopback address to listen on (port 0 picks a free port)"},
    {"broker", "passthrough", "Hosts to tunnel without interception (comma-separated)"},
    {"broker", "strict", "Refuse requests to hosts without a credential template"},

    {"completion bash", "no-descriptions", kNoDescriptions},
    {"completion fish", "no-descriptions", kNoDescriptions},
    {"completion powershell", "no-descriptions", kNoDescriptions},
    {"completion zsh", "no-descriptions", kNoDescriptions},

    {"config get", "file", kConfigFile},
    {"config list", "file", kConfigFile},
    {"config set", "file", kConfigFile},
    {"config validate", "fix", "Repair what can be repaired safely"},
    {"config validate", "json", "output validation result as JSON (deprecated: use --output=json)"},

    {"delete", "yes", kYes},

    {"device add", "name", kDeviceName},
    {"device add", "pair", "Pair with an existing device using QR data"},
    {"device approval-pair", "host",
     "LAN address the phone should connect to (auto-detected when omitted)"},
    {"device approval-revoke", "yes", kYes},
    {"device join", "name", kDeviceName},
    {"device join", "pairing-file",
     "Join without a git remote: path to the <token>.json invitation artifact produced by "
     "'device pair'"},
    {"device revoke", "yes", kYes},

    {"doctor", "exclude", "Skip the checks whose ids match these globs"},
    {"doctor", "fix", "Repair the issues that are safe to repair"},
    {"doctor", "fix-dry-run", "Show what --fix would change without changing anything"},
    {"doctor", "json", kJsonDeprecated},
    {"doctor", "no-network", "Skip the checks that need the network"},
    {"doctor", "only", "Run only the checks whose ids match these globs"},
    {"doctor", "quick", "Skip the slow checks"},
    {"doctor", "strict", "Return non-zero exit code for warnings (7) or failures (8)"},

    {"dynamic generate", "engine", "Secret engine type"},
    {"dynamic generate", "role", "Role or permission level"},
    {"dynamic generate", "ttl", "Lease time to live"},

    {"edit", "editor", "Editor to run instead of $EDITOR"},

    {"export", "format", "Export format: csv or json"},
    {"export", "mapping", "Column renaming (vault_field=output_header,...)"},
    {"export", "yes", "Skip the plaintext export warning"},

    {"file add", "field", "Entry field that receives the file"},
    {"file add", "from", "Source file to attach"},
    {"file add", "max-size", "Largest file accepted, in bytes"},
    {"file add", "shred", "Overwrite and remove the source file after attaching it"},
    {"file add", "type", "Secret type of the entry"},
    {"file get", "field", "Field that holds the attachment"},
    {"file get", "out", "Output file path"},
    {"file use", "as", "Environment variable that receives the file's path"},
    {"file use", "field", "Field that holds the attachment"},
    {"file use", "timeout", "Stop the command after this long (0 for no limit)"},

    {"find", "url", "Search entries matching a URL or host"},

    {"generate", "length", "Password length"},
    {"generate", "quiet", "Print nothing when --store is given"},
    {"generate", "reveal", "Print the password even when --store is given"},
    {"generate", "store", "Store the password at this entry path"},
    {"generate", "symbols", "Include symbols"},

    {"get", "digest", "Print only the SHA-256 digest prefix of the value"},
    {"get", "length", "Print only the length of the value"},
    {"get", "metadata", "Print only the entry's metadata as JSON"},
    {"get", "print", "Print the value instead of copying it to the clipboard"},

    {"import", "dry-run", "Parse the source without writing entries"},
    {"import", "format", "Import format (detected from the source when absent)"},
    {"import", "mapping", "CSV column mapping (title=col1,username=col2,...)"},
    {"import", "overwrite", "Replace existing entries"},
    {"import", "prefix", "Path prepended to every imported entry"},
    {"import", "quarantine", "Import into quarantine/ for review before agents can read it"},
    {"import", "skip-existing", "Skip entries that already exist"},

    {"init", "auth", "Unlock method: ask, passphrase or touchid"},

    {"intake", "batch-limit", "Maximum total bytes of one run"},
    {"intake", "dry-run", "Show what would be staged without writing"},
    {"intake", "json", kJsonDeprecated},
    {"intake", "max-files", "Maximum number of files of one run"},
    {"intake", "move-to-trash", "Move the source files to the trash after staging (macOS)"},
    {"intake", "ocr-text", "Text file with on-device OCR results of the images"},
    {"intake watch", "debounce", "How long a file must stay unchanged before pickup"},
    {"intake watch", "interval", "Poll interval"},
    {"intake watch", "json", kJsonDeprecated},
    {"intake watch", "once", "Scan once, then exit"},

    {"mcp", "agent", kMcpAgent},
    {"mcp", "allow-locked", kMcpAllowLocked},
    {"mcp", "bind", kMcpBind},
    {"mcp", "port", kMcpPort},
    {"mcp", "stdio", kMcpStdio},
    {"mcp", "tls-ca", kMcpTlsCa},
    {"mcp", "tls-cert", kMcpTlsCert},
    {"mcp", "tls-key", kMcpTlsKey},
    {"serve", "agent", kMcpAgent},
    {"serve", "allow-locked", kMcpAllowLocked},
    {"serve", "bind", kMcpBind},
    {"serve", "port", kMcpPort},
    {"serve", "stdio", kMcpStdio},
    {"serve", "tls-ca", kMcpTlsCa},
    {"serve", "tls-cert", kMcpTlsCert},
    {"serve", "tls-key", kMcpTlsKey},

    {"migrate kdf", "allow-legacy-kdf",
     "Allow one exclusive historical-budget read for local Argon2 policy migration"},
    {"migrate kdf", "yes", kYes},
    {"migrate pseudonymize", "yes", kYes},
    {"migrate session", "dry-run", "Preview the migration without writing"},
    {"migrate v4", "dry-run", kDryRun},
    {"migrate v4", "yes", kYes},

    {"profile add", "vault", "Vault directory of the profile"},

    {"recipients add", "reencrypt", "Re-encrypt the existing entries for the new recipient"},
    {"recipients remove", "no-reencrypt", "Do not re-encrypt the entries after the removal"},
    {"recipients remove", "yes", kYes},

    {"remote init", "name", "Name of the remote"},
    {"remote init", "path", "Path of a local bare repository (default ~/quillbox-remote.git)"},
    {"remote init", "push", "Push the vault after the setup"},

    {"run", "broker", "Route the command's HTTPS traffic through the egress credential broker"},
    {"run", "broker-passthrough", "With --broker: hosts to tunnel without interception"},
    {"run", "broker-strict", "With --broker: refuse requests to hosts without a template"},
    {"run", "env", "Inject a secret as NAME=path.field (repeatable)"},
    {"run", "env-file", "File of NAME=path.field lines to inject (repeatable)"},
    {"run", "passthrough", "Pass this variable of the parent environment on (repeatable)"},
    {"run", "timeout", "Stop the command after this long (0 for no limit)"},
    {"run", "working-dir", "Working directory of the command"},

    {"set", "allow-empty", kAllowEmpty},
    {"set", "force", kForceStrength},
    {"set", "stdin-value", kStdinValue},
    {"set", "totp-account", kTotpAccount},
    {"set", "totp-issuer", kTotpIssuer},
    {"set", "totp-secret", kTotpSecret},
    {"set", "value", "Value to store (prefer --stdin-value: arguments are visible to other users)"},

    {"setup", "keep-on-error", "keep vault init artifacts when a later step fails"},
    {"setup", "no-resume", "start afresh instead of resuming an aborted setup"},

    {"share list", "from", "Filter by source agent"},
    {"share list", "path", "Filter by secret path"},
    {"share list", "status", "Filter by status (pending, approved, revoked, expired, rejected)"},
    {"share list", "to", "Filter by target agent"},

    {"startup-profile", "count", "Number of runs to measure"},
    {"startup-profile", "top", "Number of slowest phases to show"},
    {"startup-profile", "trace", "Write a trace of the phases to this file"},

    {"sync", "force", "Push even when the remote has diverged"},
    {"sync", "push", "Push after pulling"},

    {"template generate", "dry-run", "Show the result with masked values"},
    {"template generate", "name", "Name of the generated resource"},
    {"template generate", "output", "Output file (default: stdout)"},
    {"template generate", "prefix", "Vault path prefix of the entries to use"},
    {"template generate", "type",
     "Template type: env, docker-compose, k8s-secret, github-actions or terraform"},

    {"ui", "experimental", "(deprecated, no longer needed)"},
    {"ui", "print-keybindings", "Print the key bindings and exit"},

    {"unlock", "check", "Report whether a cached session is active instead of unlocking"},
    {"unlock", "ttl", "Session duration override (for example, 30m or 1h)"},

    {"update apply", "dry-run", "Show what would be installed without installing"},
    {"update apply", "force", "Install even when the installed version is current"},
    {"update apply", "json", "Output in JSON format"},
    {"update check", "force", "Ignore the cached answer of the last check"},
    {"update check", "json", "Output in JSON format"},
    {"update check", "quiet", "Print nothing when no update is available"},
    {"update info", "json", "Output in JSON format"},

    {"verify", "rebuild", "Rebuild the manifest after the check"},
    {"verify", "rebuild-only", "Rebuild the manifest without checking"},
};

// Every text above belongs to a command: a row of the table, or one of the earlier tool's
// commands the table lacks (whose parent is one of the two); no such command is also a row.
consteval bool is_document_only(std::string_view path) {
  for (const DocumentCommand& c : kDocumentOnlyCommands) {
    if (c.path == path) return true;
  }
  return false;
}
consteval bool names_a_command(std::string_view path) {
  return tree::row_of(path).has_value() || is_document_only(path);
}
template <class Row, std::size_t N>
consteval bool all_name_commands(const Row (&rows)[N]) {
  for (const Row& row : rows) {
    if constexpr (requires { row.path; }) {
      if (!names_a_command(row.path)) return false;
    } else {
      if (!names_a_command(row)) return false;
    }
  }
  return true;
}
// The options the usage pre-flight and the merged records read must be options of their rows.
template <class Row, std::size_t N>
consteval bool all_name_row_options(const Row (&rows)[N]) {
  for (const Row& row : rows) {
    if (!tree::row_has_option(row.path, row.name)) return false;
  }
  return true;
}
consteval bool document_only_commands_are_not_rows() {
  for (const DocumentCommand& c : kDocumentOnlyCommands) {
    if (tree::row_of(c.path)) return false;
    std::string_view parent = c.path.substr(0, c.path.rfind(' '));
    if (!names_a_command(parent)) return false;
  }
  return true;
}
static_assert(document_only_commands_are_not_rows(),
              "a command of the earlier tool's document is a row, or its parent is unknown");
static_assert(all_name_commands(kFlagTexts), "an option text names a command the table lacks");
static_assert(all_name_commands(kTableOnlyFlags), "a table-only option of an unknown command");
static_assert(all_name_commands(kDocumentOnlyFlags), "a document option of an unknown command");
static_assert(all_name_commands(kDocumentDefaults), "a default of an unknown command");
static_assert(all_name_commands(kInt64Flags), "an int64 option of an unknown command");
// The keys `config get` and `config set` complete to are rows of the configuration's table.
consteval bool completed_keys_are_rows() {
  for (std::string_view key : kConfigKeys) {
    bool found = false;
    for (const core::ConfigKey& row : core::key_rows::kConfigKeyRows) found |= row.path == key;
    if (!found) return false;
  }
  return true;
}
static_assert(completed_keys_are_rows(), "a completed configuration key has no row");
// The usage pre-flight's tables too.
static_assert(all_name_commands(kRecordedPaths) && all_name_commands(kSuggestionCandidates) &&
                  all_name_commands(kGroupPaths) && all_name_commands(kRequiredFlags) &&
                  all_name_commands(kJsonRefused) && all_name_commands(kOutputRefused),
              "a usage rule names a command the table lacks");
static_assert(all_name_row_options(kRequiredFlags),
              "a usage rule names an option its command's row lacks");
static_assert(all_name_row_options(tree::kExtraArtifactFlags),
              "an added option of the records is not an option of its command's row");

}  // namespace

std::span<const FlagText> flag_texts() { return kFlagTexts; }
std::span<const FlagRef> table_only_flags() { return kTableOnlyFlags; }
std::span<const DocumentCommand> document_only_commands() { return kDocumentOnlyCommands; }
std::span<const DocumentFlag> document_only_flags() { return kDocumentOnlyFlags; }
std::span<const FlagDefault> document_defaults() { return kDocumentDefaults; }
std::span<const FlagRef> int64_flags() { return kInt64Flags; }
std::span<const std::string_view> config_keys() { return kConfigKeys; }

}  // namespace quillbox::cli::authoring
