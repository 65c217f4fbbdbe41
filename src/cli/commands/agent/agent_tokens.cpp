#include "cli/commands/agent/agent_tokens.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "base/files.hpp"
#include "base/go_duration.hpp"
#include "base/go_quote.hpp"
#include "base/go_time.hpp"
#include "cli/commands/agent/table_text.hpp"
#include "cli/commands/agent/token_view.hpp"
#include "cli/help/cobra_usage.hpp"
#include "mcp/tools/catalog.hpp"
#include "store/registries/go_registry.hpp"
#include "store/registries/token_registry.hpp"
#include "store/store_error.hpp"

namespace quillbox::cli {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kNanosPerSecond = 1000000000;
constexpr std::uint64_t kRegistryApprovalLimit = 64ULL * 1024 * 1024;

std::string trim_ascii_space(std::string_view text) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

Result<store::TokenDuration, std::string> parse_ttl_inner(std::string_view typed) {
  if (typed.empty()) return store::TokenDuration{kSecondsPerDay, 0};
  std::string text = trim_ascii_space(typed);
  if (text.empty()) return unexpected(std::string("empty duration"));
  if (text.back() == 'd') {
    std::string_view count = std::string_view(text).substr(0, text.size() - 1);
    std::size_t at = 0;
    bool negative = false;
    if (at < count.size() && (count[at] == '+' || count[at] == '-')) {
      negative = count[at] == '-';
      ++at;
    }
    std::size_t digits_end = at;
    while (digits_end < count.size() && count[digits_end] >= '0' && count[digits_end] <= '9') {
      ++digits_end;
    }
    std::int64_t days = 0;
    std::string_view digits = count.substr(at, digits_end - at);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), days);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
      return unexpected("invalid number " + quote_go_string(count));
    }
    if (negative && days != 0) return unexpected(std::string("negative duration"));
    if (days > std::numeric_limits<std::int64_t>::max() / kSecondsPerDay) {
      return unexpected("day count " + std::string(digits) + " is out of range");
    }
    return store::TokenDuration{days * kSecondsPerDay, 0};
  }
  auto nanos = parse_go_duration(text);
  if (!nanos) return unexpected("time: invalid duration " + quote_go_string(text));
  if (*nanos < 0) return unexpected(std::string("negative duration"));
  return store::TokenDuration{*nanos / kNanosPerSecond,
                              static_cast<std::int32_t>(*nanos % kNanosPerSecond)};
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// Over 26 bytes: the first 23 and "...", unless the cut would split a character.
std::string tools_column(const std::optional<std::vector<std::string>>& tools) {
  std::string joined = tools ? join(*tools, ", ") : std::string();
  if (joined.size() <= 26) return joined;
  if ((static_cast<unsigned char>(joined[23]) & 0xC0) == 0x80) return joined;
  return joined.substr(0, 23) + "...";
}

std::string expires_column(const std::optional<std::string>& expires_at) {
  if (!expires_at) return "never";
  return store::format_registry_time(*expires_at).value_or(std::string());
}

CommandError as_error(std::string text) { return CommandError(std::move(text)); }

Result<void, CommandError> write_out(std::string_view text) {
  if (!write_stdout(text)) return unexpected(CommandError(IoError::from_errno(errno).text()));
  return {};
}

}  // namespace

Result<store::TokenDuration, std::string> parse_token_ttl(std::string_view text) {
  auto parsed = parse_ttl_inner(text);
  if (!parsed) return unexpected("invalid TTL " + quote_go_string(text) + ": " + parsed.error());
  return *parsed;
}

std::string format_utc_whole_seconds(std::string_view text) {
  auto parsed = parse_rfc3339_time(text);
  if (!parsed) return std::string(text);
  GoTime utc = go_time_from_unix(unix_seconds(*parsed), 0);
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02u:%02u:%02uZ", utc.year, unsigned{utc.month},
                unsigned{utc.day}, unsigned{utc.hour}, unsigned{utc.minute}, unsigned{utc.second});
  return out;
}

Result<MintApproval, CommandError> approve_token_mint(const TokenMint& mint) {
  std::string path = store::join_vault_path(mint.vault_dir, store::kTokenRegistryName);
  std::string tools = join(mint.tools, ",");
  std::string ttl = std::to_string(mint.ttl_seconds);
  ValueAccessRequest request;
  request.operation = AccessOperation::kAccessGrant;
  request.entry_path = std::string(store::kTokenRegistryName);
  request.detail = mint.reason;
  // The approval covers the registry as it is now; a registry that cannot be read binds nothing.
  if (auto bytes = read_file_bounded(path, kRegistryApprovalLimit); bytes && *bytes) {
    request.attached.push_back(AttachedFile{std::string(store::kTokenRegistryName), path,
                                            Bytes((*bytes)->begin(), (*bytes)->end()),
                                            GateRefusal::kEntryChanged});
  }
  auto document = [&](std::string_view name, std::string_view value) {
    request.documents.push_back({std::string(name), Bytes(value.begin(), value.end())});
  };
  document("agent_name", mint.agent);
  document("agent", mint.agent);
  document("tools", tools);
  document("ttl_seconds", ttl);
  document("tool_registry_hash", mint.tool_registry_hash);
  if (!mint.label.empty()) document("label", mint.label);
  request.lines = {"Agent: " + mint.agent, "Tools: " + tools,
                   mint.ttl_seconds > 0 ? "TTL: " + ttl + "s" : std::string("TTL: never")};
  // A NUL byte cannot be bound by name; the manifest refuses it.
  if (mint.agent.find('\0') != std::string::npos) {
    return unexpected(report_gate_refusal(mint.vault_dir, GateRefusal::kInvalidManifest));
  }
  CommandValueGate gate = open_value_gate_for_directory(mint.vault_dir);
  auto approval = approve_vault_operation(gate, request);
  if (!approval) return unexpected(report_gate_refusal(mint.vault_dir, approval.error()));
  return MintApproval{std::move(gate), std::move(*approval)};
}

std::string issued_token_text(std::string_view headline, const store::IssuedToken& token,
                              bool with_agent_line, bool storage_warning) {
  const store::TokenRecord& record = token.record;
  std::string out(headline);
  out += "\n  ID:    " + record.id + "\n  Label: " + record.label + "\n";
  if (!with_agent_line || !record.agent_name.empty()) {
    out += "  Agent: " + record.agent_name + "\n";
  }
  out += "  Tools: " + (record.allowed_tools ? join(*record.allowed_tools, ", ") : "") + "\n";
  out +=
      "  Expires: " + (record.expires_at ? format_utc_whole_seconds(*record.expires_at) : "never") +
      "\n";
  out += "\nRaw token (copy now \u2014 shown once): ";
  out += token.secret.view();
  out += "\n\nWarning: This is the only time the raw token is displayed.\n";
  if (storage_warning) {
    out += "         Store it securely \u2014 it cannot be retrieved later.\n";
  }
  return out;
}

CommandResult run_agent_token_list(const VaultSelection& vault, bool quiet,
                                   std::string_view agent) {
  std::string dir = TRY_MAP(resolve_vault_path(vault), as_error);
  auto entries = read_token_registry_file(dir);
  if (!entries) return unexpected(CommandError(entries.error()));
  std::vector<const TokenEntry*> kept;
  for (const TokenEntry& entry : *entries) {
    if (entry.hash.empty() || entry.agent_name != agent) continue;
    if (is_token_expired(entry.expires_at)) continue;
    kept.push_back(&entry);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const TokenEntry* a, const TokenEntry* b) { return a->id < b->id; });
  if (quiet) return {};
  if (kept.empty()) {
    return write_out("No tokens found for agent " + quote_go_string(agent) + ".\n");
  }
  std::string out = pad_column("ID", 22) + " " + pad_column("LABEL", 16) + " " +
                    pad_column("AGENT", 14) + " " + pad_column("TOOLS", 28) + " " +
                    pad_column("EXPIRES AT", 20) + " STATUS\n";
  for (const TokenEntry* entry : kept) {
    out += pad_column(entry->id, 22) + " ";
    out += pad_column(entry->label.empty() ? "-" : entry->label, 16) + " ";
    out += pad_column(entry->agent_name.empty() ? "-" : entry->agent_name, 14) + " ";
    out += pad_column(tools_column(entry->allowed_tools), 28) + " ";
    out += pad_column(expires_column(entry->expires_at), 20) + " ";
    out += entry->revoked ? "revoked\n" : "active\n";
  }
  return write_out(out);
}

CommandResult run_agent_token_mint(const VaultSelection& vault, bool quiet,
                                   const TokenMintOptions& options) {
  std::string dir = TRY_MAP(resolve_vault_path(vault), as_error);
  const std::vector<std::string> all_tools = {"*"};
  std::vector<std::string> tools = parse_string_slice_flag(options.tools, all_tools);
  if (tools.empty() || (tools.size() == 1 && tools.front().empty())) {
    return unexpected(CommandError("at least one tool must be specified (use --tools '*')"));
  }
  auto ttl = parse_token_ttl(options.ttl);
  if (!ttl) return unexpected(CommandError(ttl.error()));
  auto hash = mcp::tool_registry_hash();
  if (!hash) return unexpected(CommandError("compute tool registry hash: " + hash.error()));
  {
    auto opened = store::open_token_registry_dir(dir);
    if (!opened) return unexpected(CommandError(opened.error().display()));
  }
  TokenMint mint{dir,
                 options.agent,
                 tools,
                 ttl->seconds,
                 options.label,
                 *hash,
                 options.rotate ? "rotate every MCP token of this agent"
                                : "mint a new MCP token for this agent"};
  MintApproval approved = TRY(approve_token_mint(mint));

  store::TokenRequest request;
  request.allowed_tools = tools;
  request.ttl = *ttl;
  request.label = options.label;
  request.agent_name = options.agent;
  request.tool_registry_hash = *hash;
  WallTime now = system_clock().now();
  auto issued = options.rotate ? store::rotate_agent_token(dir, request, now)
                               : store::issue_agent_token(dir, request, now);
  if (!issued) return unexpected(CommandError(issued.error().display()));
  TRY(check_value_gate(dir, approved.gate.audit(), approved.approval));

  // Quiet still hands over the raw token, alone on its line: a token nobody saw cannot be used,
  // and it is never shown again.
  if (quiet) {
    std::string line(issued->secret.view());
    line += "\n";
    auto written = write_out(line);
    std::fill(line.begin(), line.end(), '\0');
    return written;
  }
  std::string text = options.rotate
                         ? issued_token_text("Token rotated successfully.", *issued, false, false)
                         : issued_token_text("Token created successfully.", *issued, true, true);
  auto written = write_out(text);
  std::fill(text.begin(), text.end(), '\0');
  return written;
}

CommandResult run_agent_token_revoke(const VaultSelection& vault, bool quiet,
                                     std::string_view agent, std::string_view token_id) {
  std::string dir = TRY_MAP(resolve_vault_path(vault), as_error);
  auto revoked = store::revoke_agent_token_by_id(dir, agent, token_id, system_clock().now());
  if (!revoked) return unexpected(CommandError(revoked.error().display()));
  if (!*revoked) {
    return unexpected(
        CommandError("token " + quote_go_string(token_id) + " not found or already revoked"));
  }
  if (quiet) return {};
  return write_out("Token " + std::string(token_id) + " revoked successfully.\n");
}

}  // namespace quillbox::cli
