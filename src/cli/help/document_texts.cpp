#include "cli/help/document_texts.hpp"

namespace quillbox::cli::authoring {
namespace {

constexpr std::string_view kTableOnlyCommands[] = {
    // Working commands the earlier tool's document never listed.
    "mcp serve",   "mcp oauth",           "mcp oauth approve",   "serve serve",
    "serve oauth", "serve oauth approve", "sync migrate-config", "config migrate-secrets",
    "migrate pq",
};

// Options the table declares where the earlier tool's record had none: local copies of a
// global option, and the shell flag that the earlier tool put on each shell subcommand.
constexpr FlagRef kTableOnlyFlags[] = {
    {"generate manpages", "quiet"},
    {"agent install", "quiet"},
    {"agent install", "output"},
    {"completion", "no-descriptions"},
};

constexpr DocumentCommand kDocumentOnlyCommands[] = {
    {"completion bash", "Generate the completion script for bash"},
    {"completion fish", "Generate the completion script for fish"},
    {"completion powershell", "Generate the completion script for PowerShell"},
    {"completion zsh", "Generate the completion script for zsh"},
    {"import review", "Review entries staged in quarantine"},
    {"import review list", "List entries waiting in quarantine"},
    {"import review promote", "Promote a quarantined entry into the vault"},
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
    {"update apply", "Download, verify and install the latest release"},
    {"update check", "Check whether a newer release is available"},
    {"update info", "Show how this installation was made and how to update it"},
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

// Group titles of the root's help page.
constexpr std::string_view kEssentials = "Essentials:";
constexpr std::string_view kVault = "Vault:";
constexpr std::string_view kSharing = "Sharing & Sync:";
constexpr std::string_view kAgents = "Agents & MCP:";
constexpr std::string_view kAccess = "Auth & Access:";
constexpr std::string_view kAdministration = "Administration:";
constexpr std::string_view kAdditional = "Additional Commands:";

constexpr std::string_view kDeprecatedToken =
    "[Deprecated v4.0, removed in v4.1] Use 'quillbox agent token <action> <name>'";
constexpr std::string_view kServeShort =
    "Start MCP server for agent access (deprecated: use 'quillbox mcp')";

constexpr CommandText kCommandTexts[] = {
    {.path = "",
     .short_text = "A secrets manager for the command line",
     .long_text =
         "Orvanel Vault keeps passwords, API keys, tokens, SSH keys, TOTP seeds, notes and files\n"
         "in a vault of individually age-encrypted entries that several devices can share\n"
         "through git. AI agents use the vault through an MCP server and a credential-injecting\n"
         "egress broker, limited by profiles, tiers, approvals and an authenticated audit log."},
    {.path = "add",
     .long_text = "Add a new password entry at a path such as work/aws.\n\n"
                  "The value comes from --value, standard input (--stdin-value), the password\n"
                  "generator (--generate) or a confirmed prompt.",
     .example = "  quillbox add github --username octocat --url https://github.com\n"
                "  quillbox add work/aws --generate --length 32\n"
                "  printf '%s' \"$TOKEN\" | quillbox add ci/token --stdin-value",
     .group = kEssentials,
     .dynamic = "entries"},
    {.path = "agent", .group = kAgents},
    {.path = "agent audit", .short_text = "Show the audit log of an agent"},
    {.path = "agent doctor", .short_text = "Check an agent's installation and configuration"},
    {.path = "agent install",
     .use = "[name]",
     .example = "  quillbox agent install claude-code\n"
                "  quillbox agent install codex --tier standard\n"
                "  quillbox agent install --auto-detect"},
    {.path = "agent list", .short_text = "List configured agent profiles"},
    {.path = "agent profile", .short_text = "Inspect and edit agent profiles"},
    {.path = "agent profile edit", .short_text = "Edit an agent profile in an external editor"},
    {.path = "agent profile export", .short_text = "Export an agent profile as YAML"},
    {.path = "agent profile show", .short_text = "Show an agent profile"},
    {.path = "agent setup",
     .short_text = "[Deprecated v4.0, removed in v4.1] Use 'quillbox agent install <name>'",
     .use = "<name>"},
    {.path = "agent skill export", .use = "<agent>"},
    {.path = "agent skill refresh", .use = "<agent>"},
    {.path = "agent token", .short_text = "Manage scoped MCP tokens of agents"},
    {.path = "agent token list", .short_text = "List the tokens of an agent"},
    {.path = "agent token new", .short_text = "Issue a new scoped token for an agent"},
    {.path = "agent token revoke",
     .short_text = "Revoke one token of an agent",
     .use = "<name> <token-id>"},
    {.path = "agent token rotate", .short_text = "Replace the tokens of an agent with a new one"},
    {.path = "agent uninstall",
     .short_text = "Remove an agent's MCP configuration, skill and profile"},
    {.path = "agent upgrade", .use = "<name>"},
    {.path = "agent whoami", .short_text = "Show the agent identity of the current environment"},
    {.path = "approval",
     .short_text = "List and decide pending agent approval requests",
     .group = kAgents},
    {.path = "approval decide", .short_text = "Approve or deny a pending approval request"},
    {.path = "audit",
     .example = "  quillbox audit --agent claude-code --since 24h\n"
                "  quillbox audit export --format json --output evidence.json",
     .group = kAccess},
    {.path = "auth", .short_text = "Manage vault unlock authentication", .group = kAccess},
    {.path = "auth set", .use = "<passphrase|touchid>"},
    {.path = "auth status", .short_text = "Show vault unlock authentication status"},
    {.path = "backup", .use = "<archive-path>", .group = kVault},
    {.path = "broker",
     .long_text = "Run the egress credential broker: a loopback HTTP proxy that intercepts\n"
                  "agents' outgoing HTTPS requests and places credentials into them by template.",
     .group = kAgents},
    {.path = "completion",
     .long_text = "Generate a completion script for quillbox for the given shell.\n\n"
                  "See each shell's help for how to load the script.",
     .group = kAdditional,
     .dynamic = "none"},
    {.path = "completion bash",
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
     .long_text = "Generate the completion script for fish.\n\n"
                  "To load completions in the current shell:\n\n"
                  "  quillbox completion fish | source\n\n"
                  "To load them for every new session:\n\n"
                  "  quillbox completion fish > ~/.config/fish/completions/quillbox.fish",
     .dynamic = "none"},
    {.path = "completion powershell",
     .long_text = "Generate the completion script for PowerShell.\n\n"
                  "To load completions in the current shell:\n\n"
                  "  quillbox completion powershell | Out-String | Invoke-Expression\n\n"
                  "To load them for every new session, add the output of the command above to\n"
                  "your PowerShell profile.",
     .dynamic = "none"},
    {.path = "completion zsh",
     .long_text = "Generate the completion script for zsh.\n\n"
                  "Shell completion must be enabled (\"autoload -U compinit; compinit\" in\n"
                  "~/.zshrc). To load completions in the current shell:\n\n"
                  "  source <(quillbox completion zsh)\n\n"
                  "To load them for every new session, write the script into a directory of\n"
                  "$fpath, for example:\n\n"
                  "  quillbox completion zsh > \"${fpath[1]}/_quillbox\"",
     .dynamic = "none"},
    {.path = "config", .short_text = "Manage Orvanel Vault configuration", .group = kVault},
    {.path = "config get",
     .short_text = "Get a configuration value",
     .use = "<dotted.path>",
     .dynamic = "config"},
    {.path = "config list", .short_text = "Show all configuration values"},
    {.path = "config set",
     .short_text = "Set a configuration value",
     .use = "<dotted.path> <value>",
     .example = "  quillbox config set clipboard.auto_clear_duration 30s\n"
                "  quillbox config set git.auto_push true",
     .dynamic = "config"},
    {.path = "config validate", .use = "[path]"},
    {.path = "delete", .use = "<path>", .group = kEssentials, .dynamic = "entries"},
    {.path = "device", .group = kSharing},
    {.path = "device accept", .use = "<token>"},
    {.path = "device add", .use = "[name]"},
    {.path = "device approval-revoke", .use = "<device-id>"},
    {.path = "device join",
     .use = "<remote-url> <token>",
     .example = "  quillbox device join git@example.com:me/vault.git 7f3a9c\n"
                "  quillbox device join --pairing-file 7f3a9c.json 7f3a9c"},
    {.path = "device list", .short_text = "List all devices"},
    {.path = "device revoke", .use = "<name>"},
    {.path = "doctor",
     .example = "  quillbox doctor\n"
                "  quillbox doctor --only 'vault.*' --strict",
     .group = kAdministration},
    {.path = "dynamic", .group = kVault},
    {.path = "edit",
     .short_text = "Edit an existing password entry",
     .group = kEssentials,
     .dynamic = "entries"},
    {.path = "export",
     .example = "  quillbox export --format csv --output vault.csv\n"
                "  quillbox export --format json",
     .group = kVault},
    {.path = "file",
     .short_text = "Store, export, and consume file attachments in the vault",
     .group = kVault},
    {.path = "file add",
     .short_text = "Attach a certificate/key file to a vault entry",
     .use = "<path>",
     .example = "  quillbox file add certs/api --field cert --from ./api.pem"},
    {.path = "file get",
     .short_text = "Export a stored file attachment to disk",
     .use = "<path>[#field]"},
    {.path = "file use",
     .short_text = "Run a command with a stored file attachment materialized to an ephemeral path",
     .use = "<path>[#field] -- <command> [args...]",
     .example = "  quillbox file use certs/api#cert --as CERT_FILE -- curl --cert \"$CERT_FILE\" "
                "https://example.com"},
    {.path = "find",
     .short_text = "Search for entries",
     .example = "  quillbox find github\n"
                "  quillbox find --url example.com",
     .group = kEssentials,
     .dynamic = "entries"},
    {.path = "generate",
     .example = "  quillbox generate --length 32 --symbols\n"
                "  quillbox generate --store work/db --length 24",
     .group = kEssentials},
    {.path = "generate manpages", .use = "<directory>"},
    {.path = "get",
     .short_text = "Get a password entry",
     .use = "<path[.field]>",
     .example = "  quillbox get github\n"
                "  quillbox get github.password --print\n"
                "  quillbox get work/aws --metadata",
     .group = kEssentials,
     .dynamic = "entries"},
    {.path = "git",
     .short_text = "Git operations on vault",
     .use = "<push|pull|log> [path]",
     .group = kSharing},
    {.path = "help",
     .use = "[command]",
     .long_text = "Help provides help for any command of quillbox.\n"
                  "Type quillbox help followed by the path of a command for its full details.",
     .group = kAdditional,
     .dynamic = "help"},
    {.path = "import",
     .use = "<source>",
     .example = "  quillbox import export.csv --format csv --mapping title=name,password=pass\n"
                "  quillbox import bitwarden.json --quarantine",
     .group = kVault},
    {.path = "import review promote", .use = "<id>"},
    {.path = "init", .group = kEssentials},
    {.path = "intake",
     .use = "<file>...",
     .example = "  quillbox intake ~/Downloads/credentials.env --dry-run\n"
                "  wl-paste | quillbox intake --stdin-as work/new-token",
     .group = kVault},
    {.path = "intake watch", .use = "<directory>"},
    {.path = "list", .group = kEssentials, .dynamic = "entries"},
    {.path = "lock", .short_text = "Lock the vault (clear session)", .group = kEssentials},
    {.path = "mcp",
     .short_text = "Start MCP server for agent access",
     .long_text =
         "Start the MCP server for agent access, over standard input and output (--stdio)\n"
         "or over HTTP. Agents, tiers and approvals are configured in\n"
         "__CONFIG_PATH__.",
     .example = "  quillbox mcp --stdio --agent claude-code\n"
                "  quillbox mcp --port 8080",
     .group = kAgents},
    {.path = "mcp token", .short_text = kDeprecatedToken, .use = "[args...]"},
    {.path = "mcp-config",
     .short_text =
         "[Deprecated v4.0, removed in v4.1] Use 'quillbox agent install <agent> --config-only'",
     .use = "<agent>"},
    {.path = "mcp-token-rotate",
     .short_text = "[Deprecated v4.0, removed in v4.1] Use 'quillbox agent token rotate <name>'",
     .use = "<name>"},
    {.path = "migrate",
     .short_text = "Vault migration commands",
     .example = "  quillbox migrate paths\n"
                "  quillbox migrate pseudonymize --yes",
     .group = kVault},
    {.path = "migrate kdf", .short_text = "Migrate the vault identity from scrypt to argon2id"},
    {.path = "migrate paths", .short_text = "Preview the legacy path migration without writing"},
    {.path = "migrate session",
     .short_text = "Upgrade a cached session from the legacy plaintext format to encrypted"},
    {.path = "migrate v4", .short_text = "Migrate agent profiles and config to v4.0 format"},
    {.path = "policy", .short_text = "Manage declarative policies", .group = kAccess},
    {.path = "policy apply", .short_text = "Apply a policy file to the vault"},
    {.path = "policy list", .short_text = "List all applied policies"},
    {.path = "policy remove", .short_text = "Remove an applied policy"},
    {.path = "policy validate", .short_text = "Validate a policy file"},
    {.path = "profile", .short_text = "Manage named vault profiles", .group = kVault},
    {.path = "profile add",
     .short_text = "Add a profile for a vault directory",
     .example = "  quillbox profile add work --vault ~/vaults/work"},
    {.path = "profile list", .short_text = "List configured vault profiles"},
    {.path = "profile use", .short_text = "Make a profile the default"},
    {.path = "recipients",
     .short_text = "Manage vault recipients for multi-user encryption",
     .group = kVault},
    {.path = "recipients add", .short_text = "Add a recipient", .use = "<public-key>"},
    {.path = "recipients list", .short_text = "List all recipients"},
    {.path = "recipients remove", .short_text = "Remove a recipient", .use = "<public-key>"},
    {.path = "remote", .group = kSharing},
    {.path = "remote init",
     .short_text = "Set up the vault's Git remote",
     .example = "  quillbox remote init git@example.com:me/vault.git --push\n"
                "  quillbox remote init local --path ~/quillbox-remote.git"},
    {.path = "remote status", .short_text = "Show the vault's Git remote and its sync state"},
    {.path = "restore", .use = "<archive-path>", .group = kVault},
    {.path = "run",
     .use = "-- <command> [args...]",
     .example = "  quillbox run --env DB_PASSWORD=work/db.password -- ./migrate.sh\n"
                "  quillbox run --env-file .env.quillbox --broker -- npm test",
     .group = kAgents},
    {.path = "serve",
     .short_text = kServeShort,
     .long_text = "Start the MCP server for agent access. Deprecated: use 'quillbox mcp', which\n"
                  "takes the same options. Agents, tiers and approvals are configured in\n"
                  "__CONFIG_PATH__."},
    {.path = "serve token", .short_text = kDeprecatedToken, .use = "[args...]"},
    {.path = "set",
     .use = "<path[.field]>",
     .example = "  quillbox set github.password --value 'correct horse'\n"
                "  quillbox set work/aws.totp --totp-secret JBSWY3DPEHPK3PXP",
     .group = kEssentials,
     .dynamic = "entries"},
    {.path = "setup", .group = kEssentials},
    {.path = "share", .group = kSharing},
    {.path = "share revoke", .use = "<grant-id>"},
    {.path = "startup-profile", .group = kAdministration},
    {.path = "sync", .group = kSharing},
    {.path = "template", .group = kVault},
    {.path = "template generate",
     .short_text = "Render a configuration file from a built-in template",
     .use = "[path...]",
     .example = "  quillbox template generate --type env --prefix work/ --output .env\n"
                "  quillbox template generate --type k8s-secret --name app --dry-run"},
    {.path = "ui", .group = kAdministration},
    {.path = "unlock",
     .short_text = "Unlock the vault and cache the passphrase",
     .group = kEssentials},
    {.path = "update", .short_text = "Check for Orvanel Vault updates", .group = kAdministration},
    {.path = "verify", .group = kVault},
    {.path = "version", .group = kAdditional},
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

}  // namespace

std::span<const CommandText> command_texts() { return kCommandTexts; }
std::span<const FlagText> flag_texts() { return kFlagTexts; }
std::span<const std::string_view> table_only_commands() { return kTableOnlyCommands; }
std::span<const FlagRef> table_only_flags() { return kTableOnlyFlags; }
std::span<const DocumentCommand> document_only_commands() { return kDocumentOnlyCommands; }
std::span<const DocumentFlag> document_only_flags() { return kDocumentOnlyFlags; }
std::span<const FlagDefault> document_defaults() { return kDocumentDefaults; }
std::span<const FlagRef> int64_flags() { return kInt64Flags; }
std::span<const std::string_view> config_keys() { return kConfigKeys; }

}  // namespace quillbox::cli::authoring
