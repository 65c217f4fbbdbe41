// Declarations of the server commands: mcp, its hidden old name serve (the same subtree under
// both), and the deprecated stubs mcp-config and mcp-token-rotate. Read by table.cpp only.
#pragma once

#include "cli/tree/grammar_root.hpp"

namespace quillbox::cli::tree::grammar {

// --stdio and --allow-locked refuse a bad word with the short message.
constexpr ArgSpec short_message_flag(std::string_view id) {
  ArgSpec a = flag(id);
  a.kind = kGoBoolShort;
  return a;
}

// The eight server options, shared by mcp, serve and the serve subcommand below each.
inline constexpr ArgSpec kMcpFlagArgs[] = {
    opt("agent", kText)
        .about("Agent name (required for --stdio; HTTP mode resolves agents "
               "per-request via X-Orvanel-Agent header)"),
    short_message_flag("stdio").about("Enable stdio transport (for MCP)"),
    opt("bind", kText).dflt("127.0.0.1").about("Bind address for HTTP server"),
    opt("port", kGoInt).dflt("8080").hyphen().about("Server port").checked(FlagCheck::kGoInt),
    opt("tls_cert", kText).dflt("").about("TLS certificate file path (overrides config)"),
    opt("tls_key", kText).dflt("").about("TLS key file path (overrides config)"),
    opt("tls_ca", kText)
        .dflt("")
        .about("CA certificate file path for mTLS client verification (enables mTLS)"),
    short_message_flag("allow_locked")
        .about("Allow the MCP server to start even when the vault is locked (stdio mode only)"),
};
inline constexpr auto kMcpArgs = append_arg(kMcpFlagArgs, kVisibleExtra);

inline constexpr ArgSpec kMcpTokenArgs[] = {
    pos_list("args", kText).value("ARGS"),
};
inline constexpr ArgSpec kMcpOauthApproveArgs[] = {
    opt("flow", kText)
        .value("FLOW_ID")
        .required()
        .about("The 64-hex flow id shown on the consent page"),
    flag("json"),
};

inline constexpr std::string_view kMcpServeAbout = "Run the MCP server over the selected transport";
inline constexpr std::string_view kMcpServeLongAbout =
    "Run the MCP server over the selected transport.\n\n"
    "Hidden because the earlier tool's serve was hidden and its mcp group listed only install, "
    "status and uninstall, so no manual page is written for it.";
inline constexpr std::string_view kMcpInstallAbout = "Install MCP server as a background service";
inline constexpr std::string_view kMcpStatusAbout = "Show MCP server service status";
inline constexpr std::string_view kMcpUninstallAbout = "Remove the MCP server background service";
inline constexpr std::string_view kMcpOauthApproveAbout =
    "Approve the flow id the consent page named";
// `mcp token` is one catch-all instead of subcommands: the earlier tool ran the group's own
// handler when `mcp token` was followed by a word it did not know, so every word after `token` is
// handed to the command.
inline constexpr std::string_view kDeprecatedToken =
    "[Deprecated v4.0, removed in v4.1] Use 'quillbox agent token <action> <name>'";
inline constexpr std::string_view kServeShort =
    "Start MCP server for agent access (deprecated: use 'quillbox mcp')";
inline constexpr std::string_view kServeDescription =
    "Start the MCP server for agent access. Deprecated: use 'quillbox mcp', which\n"
    "takes the same options. Agents, tiers and approvals are configured in\n"
    "__CONFIG_PATH__.";
inline constexpr std::string_view kMcpOauthAbout =
    "Approve one pending OAuth grant (design §5.12.3)";
inline constexpr std::string_view kMcpOauthLongAbout =
    "Approve one pending OAuth grant (design §5.12.3).\n\n"
    "This is the only route that can authorize an MCP client: it runs the Orvanel Vault approval "
    "prompt in this process and hands the approved request to the running server.";

// mcp and serve carry the same subtree.
inline constexpr CommandSpec kMcpRows[] = {
    command("mcp", kMcpArgs, "Start MCP server for agent access")
        .repeat_all()
        .describe(
            "Start the MCP server for agent access, over standard input and output (--stdio)\n"
            "or over HTTP. Agents, tiers and approvals are configured in\n"
            "__CONFIG_PATH__.")
        .example("  quillbox mcp --stdio --agent claude-code\n"
                 "  quillbox mcp --port 8080")
        .in_group(kAgents),
    command("mcp serve", kMcpFlagArgs, kMcpServeAbout)
        .hidden()
        .describe(kMcpServeLongAbout)
        .outside_document(),
    command("mcp install", kOnlyIgnored, kMcpInstallAbout),
    command("mcp status", kOnlyIgnored, kMcpStatusAbout),
    command("mcp uninstall", kOnlyIgnored, kMcpUninstallAbout),
    command("mcp token", kMcpTokenArgs, kDeprecatedToken).hidden().usage_words("[args...]"),
    command("mcp oauth", kNoArgs, kMcpOauthAbout).describe(kMcpOauthLongAbout).outside_document(),
    command("mcp oauth approve", kMcpOauthApproveArgs, kMcpOauthApproveAbout).outside_document(),
};
inline constexpr CommandSpec kServeRows[] = {
    command("serve", kMcpArgs, kServeShort).repeat_all().hidden().describe(kServeDescription),
    command("serve serve", kMcpFlagArgs, kMcpServeAbout)
        .hidden()
        .describe(kMcpServeLongAbout)
        .outside_document(),
    command("serve install", kOnlyIgnored, kMcpInstallAbout),
    command("serve status", kOnlyIgnored, kMcpStatusAbout),
    command("serve uninstall", kOnlyIgnored, kMcpUninstallAbout),
    command("serve token", kMcpTokenArgs, kDeprecatedToken).hidden().usage_words("[args...]"),
    command("serve oauth", kNoArgs, kMcpOauthAbout).describe(kMcpOauthLongAbout).outside_document(),
    command("serve oauth approve", kMcpOauthApproveArgs, kMcpOauthApproveAbout).outside_document(),
};

inline constexpr ArgSpec kMcpConfigArgs[] = {
    pos_list("_args", kText).value("AGENT"),
};
inline constexpr ArgSpec kMcpTokenRotateArgs[] = {
    pos_list("_args", kText),
};
// The deprecated stubs only print their notice.
inline constexpr CommandSpec kMcpConfigRows[] = {
    command("mcp-config", kMcpConfigArgs,
            "[Deprecated v4.0, removed in v4.1] Use 'quillbox agent install <agent> --config-only'")
        .hidden()
        .usage_words("<agent>"),
};
inline constexpr CommandSpec kMcpTokenRotateRows[] = {
    command("mcp-token-rotate", kMcpTokenRotateArgs,
            "[Deprecated v4.0, removed in v4.1] Use 'quillbox agent token rotate <name>'")
        .hidden()
        .usage_words("<name>"),
};

}  // namespace quillbox::cli::tree::grammar
