// The tool table: one constant row per MCP tool, holding everything the server decides about a
// tool by its name. tools/list and the registry hash (catalog.hpp), availability and tiers
// (tool_availability.hpp), authorisation, the call front, value release, the dispatcher, the
// audit records and the approval questions all read the rows; no other code compares a tool
// name.
//
//   const ToolRow* row = find_tool_row(name);   // null for a name the server does not offer
//   if (row && row->run) outcome = row->run(call);
//
// The table is a constant array with a sorted index built at compile time: looking a name up
// costs a binary search and nothing is built at start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/gate/manifest.hpp"
#include "crypto/random.hpp"
#include "json/value.hpp"
#include "mcp/api/web_search.hpp"
#include "mcp/runtime/call.hpp"
#include "mcp/server/request_context.hpp"

namespace quillbox::mcp {

class StoreRuntime;

// What the server's environment must offer before an agent may see the tool.
enum class ToolEnvironment : std::uint8_t {
  kAlways,
  kApiRequests,        // an HTTP client for the API tool
  kSecureInput,        // a terminal or dialog to type into
  kRequestCredential,  // the same, for the credential request
  kTotp,               // one-time codes
};

// How the server command registers a tool the vault runtime does not serve to every agent.
enum class ProfileRegistration : std::uint8_t {
  kNone,         // in the runtime's own registry (registry_order), or never registered
  kAlways,       // for every agent
  kCommands,     // for an agent with canRunCommands
  kInteractive,  // where secure input can be typed; reported not available elsewhere
};

// Which argument names what the call is about: the entry the policies are asked about and the
// subject of a "tool_denied" record.
enum class ToolSubject : std::uint8_t {
  kPath,    // "path" (the tool's own name in a denial record when it is missing)
  kId,      // "id"
  kQuery,   // "query" in a denial record; the policies still read "path"
  kHandle,  // the entry of an "op://" handle
};

// How the call front approves a call before the dispatcher runs it.
enum class FrontApproval : std::uint8_t {
  kNone,
  // Through the value-release gate; a refusal that the tool reports better itself is left to
  // the tool (scope and not-found answers).
  kValueRelease,
  // Through the value-release gate; every refusal ends the call.
  kValueReleaseStrict,
  // From the tool's own approval content (call_approvals.cpp, api_tool_host.hpp).
  kCommand,
  kShare,
  kPayment,
  kApiRequest,
  // The web-search tools' own content (web_search_tools.hpp), by the "query" or the "question"
  // argument; the settings of the call come from the approved "config.yaml".
  kWebSearch,
  kWebAsk,
};

// The entries the value-release gate binds an approval to.
enum class ValueTarget : std::uint8_t {
  kNone,
  kFetchId,       // the entry named by "id"
  kEntryValue,    // the entry named by "path", one field or all of them
  kTotpEntry,     // the entry named by "path"
  kHandleEntry,   // the entry of the "op://" handle
  kClipboard,     // the entry whose password is copied
  kAutotype,      // the entry whose field is typed
  kValueSearch,   // every entry in scope
  kScopedSearch,  // every entry in scope, when "scope" is "values"
};

// The question of the write approval gate (approval_gate.hpp) for the tools that ask one.
enum class WriteQuestion : std::uint8_t {
  kNone,
  kStoreValue,  // "{tool} for {path}"
  kSetField,    // "set field on {path} field {field}"
  kCopy,        // "copy password from {path} to clipboard", may be remembered
  kDelete,      // "delete entry on {path}"
};

// How a command tool binds secrets: run_command through "env" and "files", execute_with_secret
// through "secret_refs".
enum class CommandForm : std::uint8_t { kNone, kEnvAndFiles, kSecretRefs };

// The subject of the record the dispatcher writes after the call, under the row's audit label.
enum class AuditSubject : std::uint8_t {
  kNone,             // the dispatcher writes no record (the tool writes its own)
  kId,               // the "id" argument, "<invalid>" when unusable
  kQuery,            // the "query" argument, the same way
  kPath,             // the "path" argument, the same way
  kPrefix,           // the "prefix" argument, empty when unusable
  kNothing,          // an empty path
  kScan,             // "<scan>", or "<invalid>" when the call failed
  kPassword,         // "password"
  kPathUnlessGated,  // "path", unless the write gate refused (it recorded the call itself)
  kTemplateType,     // "template_generated" / "template_failed" with the template type
  kTotpDestination,  // generate_totp's records by destination (vault_dispatch.cpp)
};

// One call as the vault dispatcher hands it to a row's body.
struct VaultCall {
  StoreRuntime& runtime;
  std::string_view tool;
  const json::JsonValue& arguments;
  const RequestContext& context;
  const ApprovedReadSet* approved;  // the call front's approval; null without one
  // The web-search settings the call front took from the approved "config.yaml"; null otherwise.
  const WebSearchSettings* web_search = nullptr;
  bool gate_refused = false;  // set by a write body whose approval gate refused
};

// One call as the generic runtime hands it to a row's body.
struct HostCall {
  ToolHost& host;
  std::string_view tool;
  const json::JsonValue& arguments;
  const ApprovedReadSet* approved;
  crypto::RandomSource& random;
};

using VaultBody = ToolCallOutcome (*)(VaultCall& call);
using HostBody = ToolCallOutcome (*)(HostCall& call);
using EntryBody = ToolCallOutcome (*)(StoreRuntime& runtime, const json::JsonValue& arguments,
                                      const ApprovedReadSet* approved);

struct ToolRow {
  std::string_view name{};

  // tools/list and the registry hash.
  std::string_view description{};
  std::string_view input_schema{};  // JSON text
  std::optional<bool> read_only_hint{};
  std::optional<bool> destructive_hint{};
  bool deprecated = false;
  std::string_view alias_for{};     // the tool a deprecated alias stands for; empty for none
  std::string_view capabilities{};  // JSON text; empty for none
  bool core = false;                // listed when the client does not ask for all tools
  // A schema property dropped from tools/list for an agent that may not read values.
  std::string_view value_only_property{};
  // What orvanel_search offers a person instead; empty for nothing.
  std::string_view cli_alternative{};

  // Availability and authorisation.
  std::string_view risk = "low";  // "low", "medium", "high" or "critical"
  std::string_view tier = "any";  // the lowest tier: "any", "standard" or "admin"
  // The tier presets' own lists, not derived from the lowest tier.
  bool blocked_for_standard = false;
  bool blocked_for_read_only = false;
  ToolEnvironment environment = ToolEnvironment::kAlways;
  bool needs_value_access = false;  // hidden unless the agent may read values
  // Place in the registry every vault runtime serves (always_registered_tools), from 1; 0 for a
  // tool the server command registers by the agent's profile.
  std::uint8_t registry_order = 0;
  // How the server command registers the tool by the agent's profile, and its place in that
  // list, from 1 (the plan keeps this order); 0 for a tool it does not register.
  ProfileRegistration profile_registration = ProfileRegistration::kNone;
  std::uint8_t profile_order = 0;
  // Registered, but reported not available to an agent without canRunCommands.
  bool unavailable_without_commands = false;
  // Appended to the tool's "not available in the current environment" answer.
  std::string_view unavailable_detail{};
  bool needs_command_permission = false;  // canRunCommands
  std::string_view policy_operation = "read";
  ToolSubject subject = ToolSubject::kPath;

  // Approvals.
  std::optional<core::AccessOperation> access{};  // the value access the tool makes, if any
  FrontApproval front = FrontApproval::kNone;
  ValueTarget value_target = ValueTarget::kNone;
  WriteQuestion write_question = WriteQuestion::kNone;
  CommandForm command_form = CommandForm::kNone;
  bool counts_read_bytes = false;  // the anomaly rules weigh the size of its answer

  // Bodies. run: what the vault dispatcher runs (null: the generic runtime). answer: what the
  // generic runtime runs over any host. entry: the body the generic runtime hands to the vault
  // runtime as its host (ToolHost::handle_entry_tool).
  VaultBody run = nullptr;
  HostBody answer = nullptr;
  EntryBody entry = nullptr;

  // The dispatcher's record after the call.
  std::string_view audit_label{};
  AuditSubject audit_subject = AuditSubject::kNone;
};

// Every row, in the catalog's stored order.
std::span<const ToolRow> tool_rows();

// The rows the server command registers by the agent's profile, in their profile_order.
std::span<const ToolRow* const> profile_tool_rows();

// The row of that exact name (an alias has a row of its own), or null.
const ToolRow* find_tool_row(std::string_view name);

// The row an alias stands for; the row itself otherwise.
const ToolRow& canonical_tool_row(const ToolRow& row);

}  // namespace quillbox::mcp
