#include "cli/commands/agent/skill_templates.hpp"

#include <array>

namespace quillbox::cli::agent {

const std::string_view kBaseSkillTemplate = R"TPL({{define "orvanel-skill" -}}
# Orvanel Vault ({{.AgentName}})

Orvanel Vault is the credential store. Use native MCP tools when they are available.
Do not use terminal commands for credential reads or writes unless the user explicitly asks
for CLI debugging.

## Bootstrap

First, call `{{.ToolPrefix}}orvanel_whoami` to learn your permissions and which
vault you are connected to.

Vault path: `{{.VaultPath}}`
Agent profile: **{{.AgentName}}** (tier: {{.ProfileTier}})

## Preferred Tools

Canonical Orvanel Vault MCP tool names ({{.AgentName}} prefix: `{{.ToolPrefix}}`):

- `{{.ToolPrefix}}list_entries`
- `{{.ToolPrefix}}find_entries`
- `{{.ToolPrefix}}get_entry`
- `{{.ToolPrefix}}get_entry_metadata` — metadata only, no secrets
- `{{.ToolPrefix}}set_entry_field`
- `{{.ToolPrefix}}generate_password`
- `{{.ToolPrefix}}generate_totp`
- `{{.ToolPrefix}}delete_entry`
- `{{.ToolPrefix}}copy_to_clipboard`
- `{{.ToolPrefix}}execute_with_secret`
- `{{.ToolPrefix}}request_credential`

Some MCP clients prepend an additional namespace to these names. Map the client's tool list to
the canonical names above.

## Permissions

Your current profile tier is **{{.ProfileTier}}**.
{{if eq .ProfileTier "safe"}}
Limited access: you may use the metadata tools only. To widen access, ask the user to run:
`orvanel agent upgrade {{.AgentName}} --tier standard`
{{else if eq .ProfileTier "standard"}}
You may read entries, generate passwords and generate TOTP codes. You may not write or delete
entries. This is the default profile for AI agents.
{{else if eq .ProfileTier "admin"}}
You have full read and write access. Confirm with the user before overwriting an entry.
{{else if eq .ProfileTier "custom"}}
Your profile has custom permission overrides. Call `{{.ToolPrefix}}orvanel_whoami` to see them.
{{end}}
## Cache Validation

Before using a cached credential, check that it is still current with `{{.ToolPrefix}}get_entry_metadata`:

1. Call `{{.ToolPrefix}}get_entry_metadata` with the entry path.
2. Compare the returned version with the version you cached.
3. If they match, use the cached value.
4. If they differ, read the entry again.

```
metadata.version == cached.version  ->  use the cached value
metadata.version != cached.version  ->  read the entry again
```

## Decision Matrix: CLI vs MCP

| Situation | Recommended | Why |
|---|---|---|
| Reading a credential | `{{.ToolPrefix}}get_entry` | Audited, scoped to your profile |
| Writing a credential | `{{.ToolPrefix}}set_entry_field` | Audited, validated |
| Generating a password | `{{.ToolPrefix}}generate_password` | The value never passes through chat |
| Bulk import or export | Terminal `orvanel add/get` | Meant for the user, not for agents |
| Debugging | Terminal `orvanel doctor` | Diagnoses the installation |
| Full vault search | `{{.ToolPrefix}}find_entries` / `{{.ToolPrefix}}list_entries` | Returns paths, not secrets |

## Error Code Map

| Error | Meaning | Agent action |
|---|---|---|
| `ERR_AUTH_FAILED` | The token or session was refused | Call `{{.ToolPrefix}}orvanel_whoami` |
| `ERR_NOT_FOUND` | No entry at that path | Search with `{{.ToolPrefix}}find_entries` |
| `ERR_PERMISSION` | Your tier does not allow this | Ask the user to upgrade the tier |
| `ERR_INVALID_INPUT` | The request was malformed | Check the entry shape with `{{.ToolPrefix}}get_entry` |

## Usage Rules

- Search or list before reading an entry.
- Read only what the task needs.
- Write with `{{.ToolPrefix}}set_entry_field`.
- Generate passwords with `{{.ToolPrefix}}generate_password`.
- Generate TOTP codes with `{{.ToolPrefix}}generate_totp`.
- Never echo secrets in chat unless the user asks for it.

## Missing Credentials

Never ask the user to type a secret in chat. Call `{{.ToolPrefix}}request_credential` with the
target path, the field name and a one-sentence reason.
Orvanel Vault opens a native dialog. You receive only a confirmation, never the
value itself.
Then continue with `{{.ToolPrefix}}execute_with_secret`, `{{.ToolPrefix}}copy_to_clipboard` or
`{{.ToolPrefix}}autotype`.

## Expected Entry Shape

Entries commonly hold the fields `username`, `password`, `url`, `notes` and `totp`. Use
`{{.ToolPrefix}}generate_totp` instead of reading the stored TOTP secret.

## Anti-Patterns

- Never echo a secret value back to the user.
- Never read vault files with `cat` or any other file tool.
- Never run `git log` on the vault directory.
- Never share credentials through chat.
- Never ask the user to type a secret into the conversation.
{{if .SlashPrefix -}}

## Slash Commands

This agent supports slash commands via `{{.SlashPrefix}}` prefix. Available
commands can be discovered through the agent's native command discovery.
{{- end}}
{{end}}
)TPL";

namespace {

constexpr std::string_view kHermes = R"TPL({{template "orvanel-skill" .}}
## Agent-Specific: Hermes

Hermes uses the `mcp_orvanel_` tool prefix and `/orvanel:` slash prefix.

To verify MCP connectivity:

```
hermes mcp test orvanel
```

Hermes supports scoped tokens via `orvanel mcp token create --agent hermes`.
)TPL";

constexpr std::string_view kClaudeCode = R"TPL({{template "orvanel-skill" .}}
## Agent-Specific: Claude Code

Claude Code uses the `mcp__orvanel__` tool prefix and `/mcp__orvanel__`
slash prefix.

To install Orvanel Vault MCP in Claude Code:

```
orvanel mcp-config claude-code
```

Claude Code supports native MCP tool discovery. If tools are missing,
re-run the configuration command above.
)TPL";

constexpr std::string_view kCodex = R"TPL({{template "orvanel-skill" .}}
## Agent-Specific: Codex

Codex uses `{{.ToolPrefix}}` as the tool prefix with no slash command support.

Codex agents should discover available tools on connection. Supported operations
follow the canonical tool list above.
)TPL";

constexpr std::string_view kOpenCode = R"TPL({{template "orvanel-skill" .}}
## Agent-Specific: OpenCode

OpenCode uses `{{.ToolPrefix}}` as the tool prefix and `{{.SlashPrefix}}` for
slash commands.

To connect Orvanel Vault to OpenCode:

```
orvanel mcp-config opencode
```

Use OpenCode's native MCP configuration for tool discovery and management.
)TPL";

constexpr std::string_view kOpenClaw = R"TPL({{template "orvanel-skill" .}}
## Agent-Specific: OpenClaw

OpenClaw uses `{{.ToolPrefix}}` as the tool prefix and `{{.SlashPrefix}}` for
slash commands.

OpenClaw supports native MCP tool discovery. Configure via the standard MCP
server setup in OpenClaw's configuration.
)TPL";

constexpr std::array<SkillTemplate, 5> kCatalogue = {{
    {"hermes", "SKILL.md", kHermes},
    {"claude-code", "SKILL.md", kClaudeCode},
    {"codex", "AGENTS.md", kCodex},
    {"opencode", "SKILL.md", kOpenCode},
    {"openclaw", "SKILL.md", kOpenClaw},
}};

}  // namespace

std::optional<SkillTemplate> template_for_agent(std::string_view agent) {
  for (const SkillTemplate& entry : kCatalogue) {
    if (entry.agent == agent) return entry;
  }
  return std::nullopt;
}

}  // namespace quillbox::cli::agent
