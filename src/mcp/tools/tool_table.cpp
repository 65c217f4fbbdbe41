// The rows of the tool table, in the catalog's stored order (tools/list keeps it), and the
// small adapters that fit each tool's body to the dispatcher's and the generic runtime's calls.
#include "mcp/tools/tool_table.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "mcp/runtime/store_runtime.hpp"
#include "mcp/tools/api_tool_host.hpp"
#include "mcp/tools/entry_tools.hpp"
#include "mcp/tools/host_tools.hpp"
#include "mcp/tools/tool_clipboard.hpp"
#include "mcp/tools/vault_tools.hpp"
#include "mcp/tools/web_search_tools.hpp"

namespace quillbox::mcp {
namespace {

using core::AccessOperation;

// Bodies that read the call front's approval, or only the arguments.
template <EntryBody body>
ToolCallOutcome with_approval(VaultCall& call) {
  return body(call.runtime, call.arguments, call.approved);
}
template <ToolCallOutcome (*body)(StoreRuntime&, const json::JsonValue&)>
ToolCallOutcome plain(VaultCall& call) {
  return body(call.runtime, call.arguments);
}
template <ToolCallOutcome (*body)(const json::JsonValue&)>
ToolCallOutcome arguments_only(StoreRuntime&, const json::JsonValue& arguments,
                               const ApprovedReadSet*) {
  return body(arguments);
}

ToolCallOutcome through_generic_runtime(VaultCall& call) {
  return run_gated_runtime_tool(call.runtime, call.tool, call.arguments, call.context);
}

ToolCallOutcome run_get_auth_status(VaultCall& call) {
  if (auto answer = auth_status_override(call.runtime)) return std::move(*answer);
  return through_generic_runtime(call);
}

ToolCallOutcome run_secure_input(VaultCall& call) {
  return handle_secure_input(call.runtime, call.tool, call.arguments,
                             "Orvanel Vault: Secure Input");
}
ToolCallOutcome run_request_credential(VaultCall& call) {
  return handle_secure_input(call.runtime, call.tool, call.arguments,
                             "Orvanel Vault: Agent requesting credential");
}

// The dispatcher's generate_totp may copy the code to the runtime's clipboard; the host's may not.
ToolCallOutcome run_generate_totp(VaultCall& call) {
  return handle_generate_totp(call.runtime, call.arguments, true, call.approved);
}
ToolCallOutcome entry_generate_totp(StoreRuntime& runtime, const json::JsonValue& arguments,
                                    const ApprovedReadSet* approved) {
  return handle_generate_totp(runtime, arguments, false, approved);
}

ToolCallOutcome run_prepare_payment(VaultCall& call) {
  return handle_prepare_payment(call.runtime, call.arguments, call.context, call.approved);
}
ToolCallOutcome run_api_request(VaultCall& call) {
  return run_execute_api_request(call.runtime, call.arguments, call.context, call.approved);
}

ToolCallOutcome run_perplexity_search(VaultCall& call) {
  return handle_web_search(call.runtime, call.tool, WebSearchKind::kSearch, call.arguments,
                           call.context, call.approved, call.web_search);
}
ToolCallOutcome run_perplexity_ask(VaultCall& call) {
  return handle_web_search(call.runtime, call.tool, WebSearchKind::kAsk, call.arguments,
                           call.context, call.approved, call.web_search);
}

// The writes ask the runtime's own approval gate, unless the server's approval queue decides
// them: then they run as the generic runtime's entry tools, which ask the queue.
ToolCallOutcome run_delete_entry(VaultCall& call) {
  if (call.runtime.config().approval_queue) return through_generic_runtime(call);
  WriteApprovalContext approval;
  ToolCallOutcome outcome = handle_delete_entry(call.runtime, call.arguments, &approval);
  call.gate_refused = approval.gate_refused;
  return outcome;
}
ToolCallOutcome run_set_entry_field(VaultCall& call) {
  if (call.runtime.config().approval_queue) return through_generic_runtime(call);
  WriteApprovalContext approval;
  ToolCallOutcome outcome = handle_set_entry_field(call.runtime, call.arguments, &approval);
  call.gate_refused = approval.gate_refused;
  return outcome;
}
ToolCallOutcome entry_delete_entry(StoreRuntime& runtime, const json::JsonValue& arguments,
                                   const ApprovedReadSet*) {
  return handle_delete_entry(runtime, arguments, nullptr);
}
ToolCallOutcome entry_set_entry_field(StoreRuntime& runtime, const json::JsonValue& arguments,
                                      const ApprovedReadSet*) {
  return handle_set_entry_field(runtime, arguments, nullptr);
}

// clang-format off
constexpr std::array kRows = std::to_array<ToolRow>({
    {.name = "get_auth_status",
     .description = "Return Orvanel Vault unlock authentication status",
     .input_schema = R"json({"properties":{},"type":"object"})json",
     .read_only_hint = true,
     .registry_order = 6,
     .run = run_get_auth_status,
     .answer = answer_auth_status},
    {.name = "set_auth_method",
     .description = "Set Orvanel Vault unlock authentication method (requires canManageConfig)",
     .input_schema = R"json({"properties":{"method":{"description":"Authentication method: passphrase or touchid","type":"string"}},"required":["method"],"type":"object"})json",
     .destructive_hint = true,
     .risk = "high",
     .tier = "admin",
     .registry_order = 7,
     .access = AccessOperation::kAuthChange,
     .run = plain<handle_set_auth_method>},
    {.name = "orvanel_audit_self",
     .description = "Return recent audit events for this agent",
     .input_schema = R"json({"properties":{"limit":{"description":"Maximum number of events to return (default 50, max 100)","type":"number"}},"type":"object"})json",
     .read_only_hint = true,
     .core = true,
     .registry_order = 8,
     .run = plain<handle_audit_self>},
    {.name = "autotype",
     .description = "Type a vault entry field value as keyboard input into the currently focused application without exposing the value to the agent",
     .input_schema = R"json({"properties":{"field":{"description":"Field name to type (default: password)","type":"string"},"path":{"description":"Entry path","type":"string"}},"required":["path"],"type":"object"})json",
     .destructive_hint = true,
     .cli_alternative = "quillbox get <path>.password --autotype",
     .risk = "high",
     .tier = "admin",
     .blocked_for_read_only = true,
     .registry_order = 15,
     .access = AccessOperation::kAutotype,
     .front = FrontApproval::kValueReleaseStrict,
     .value_target = ValueTarget::kAutotype,
     .run = with_approval<autotype_entry_field>},
    {.name = "prepare_payment",
     .description = "Prepare a payment by validating a payment entry, showing a native approval prompt with merchant/amount/currency, and on approval autotyping card or bank account fields into the focused checkout window. Card values are never returned to the agent.",
     .input_schema = R"json({"properties":{"amount":{"description":"Payment amount (e.g. 75.00)","type":"string"},"currency":{"description":"Currency code (e.g. EUR, USD)","type":"string"},"description":{"description":"Optional description shown in the approval prompt","type":"string"},"entry_path":{"description":"Vault path of the payment entry","type":"string"},"merchant":{"description":"Merchant name or origin (e.g. shop.example)","type":"string"}},"required":["entry_path","merchant","amount","currency"],"type":"object"})json",
     .destructive_hint = true,
     .risk = "critical",
     .tier = "admin",
     .blocked_for_read_only = true,
     .profile_registration = ProfileRegistration::kAlways,
     .profile_order = 2,
     .access = AccessOperation::kPayment,
     .front = FrontApproval::kPayment,
     .run = run_prepare_payment},
    {.name = "copy_to_clipboard",
     .description = "Copy a vault entry password field to the system clipboard without exposing the value to the agent",
     .input_schema = R"json({"properties":{"path":{"description":"Entry path","type":"string"}},"required":["path"],"type":"object"})json",
     .destructive_hint = true,
     .cli_alternative = "quillbox get <path>.password --clip",
     .risk = "high",
     .tier = "admin",
     .blocked_for_read_only = true,
     .registry_order = 14,
     .access = AccessOperation::kCopy,
     .front = FrontApproval::kValueReleaseStrict,
     .value_target = ValueTarget::kClipboard,
     .write_question = WriteQuestion::kCopy,
     .run = with_approval<copy_entry_to_clipboard>},
    {.name = "delete_entry",
     .description = "Delete a password entry by path",
     .input_schema = R"json({"properties":{"path":{"description":"Entry path to delete","type":"string"}},"required":["path"],"type":"object"})json",
     .destructive_hint = true,
     .cli_alternative = "quillbox delete <path>",
     .risk = "critical",
     .tier = "admin",
     .blocked_for_standard = true,
     .blocked_for_read_only = true,
     .registry_order = 17,
     .policy_operation = "delete",
     .write_question = WriteQuestion::kDelete,
     .run = run_delete_entry,
     .entry = entry_delete_entry,
     .audit_label = "delete",
     .audit_subject = AuditSubject::kPathUnlessGated},
    {.name = "orvanel_delete",
     .description = "Deprecated alias for delete_entry. Use delete_entry for new clients.",
     .input_schema = R"json({"properties":{"path":{"description":"Entry path to delete","type":"string"}},"required":["path"],"type":"object"})json",
     .destructive_hint = true,
     .deprecated = true,
     .alias_for = "delete_entry",
     .risk = "critical",
     .tier = "admin",
     .registry_order = 24,
     .policy_operation = "delete",
     .write_question = WriteQuestion::kDelete,
     .run = run_delete_entry,
     .entry = entry_delete_entry,
     .audit_label = "delete",
     .audit_subject = AuditSubject::kPathUnlessGated},
    {.name = "execute_api_request",
     .description = "Execute an HTTP API request using a named template with vault-injected credentials. The agent never sees the credential values. Requires command execution permission.",
     .input_schema = R"json({"properties":{"body":{"description":"Request body (optional)","type":"string"},"endpoint":{"description":"API endpoint path (e.g. /repos/owner/repo)","type":"string"},"headers":{"description":"Additional request headers (optional)","type":"object"},"method":{"description":"HTTP method (default: GET)","type":"string"},"template":{"description":"API template name (e.g. github, openai, anthropic, slack)","type":"string"},"timeout":{"description":"Timeout in seconds (default: 30)","type":"number"}},"required":["template","endpoint"],"type":"object"})json",
     .destructive_hint = true,
     .risk = "critical",
     .tier = "admin",
     .blocked_for_standard = true,
     .blocked_for_read_only = true,
     .environment = ToolEnvironment::kApiRequests,
     .profile_registration = ProfileRegistration::kAlways,
     .profile_order = 1,
     .unavailable_without_commands = true,
     .needs_command_permission = true,
     .policy_operation = "run",
     .access = AccessOperation::kThirdPartySend,
     .front = FrontApproval::kApiRequest,
     .run = run_api_request},
    {.name = "execute_with_secret",
     .description = "Execute a command with vault secrets injected as environment variables. The agent never sees the secret values. Requires command execution permission.",
     .input_schema = R"json({"properties":{"command":{"description":"\"Command and arguments as an array (e.g. [\"terraform\", \"apply\"])","type":"array"},"env_vars":{"description":"Additional non-secret environment variables","type":"object"},"secret_refs":{"description":"\"Array of op:// vault references (e.g. [\"op://vault/aws/access_key\"])","type":"array"},"timeout":{"description":"Timeout in seconds (default: 30)","type":"number"},"working_dir":{"description":"Working directory for the command","type":"string"}},"required":["command","secret_refs"],"type":"object"})json",
     .destructive_hint = true,
     .risk = "high",
     .tier = "admin",
     .blocked_for_standard = true,
     .blocked_for_read_only = true,
     .profile_registration = ProfileRegistration::kCommands,
     .profile_order = 5,
     .needs_command_permission = true,
     .policy_operation = "run",
     .access = AccessOperation::kRun,
     .front = FrontApproval::kCommand,
     .command_form = CommandForm::kSecretRefs,
     .run = with_approval<handle_execute_with_secret>,
     .answer = answer_no_command_executor},
    {.name = "find_entries",
     .description = "Search entries by query string",
     .input_schema = R"json({"properties":{"query":{"description":"Search query","type":"string"}},"required":["query"],"type":"object"})json",
     .read_only_hint = true,
     .core = true,
     .cli_alternative = "quillbox find <query>",
     .registry_order = 18,
     .policy_operation = "find",
     .front = FrontApproval::kValueRelease,
     .value_target = ValueTarget::kScopedSearch,
     .run = with_approval<handle_find_entries>,
     .entry = handle_find_entries,
     .audit_label = "find",
     .audit_subject = AuditSubject::kQuery},
    {.name = "generate_password",
     .description = "Generate a secure password",
     .input_schema = R"json({"properties":{"length":{"description":"Password length","type":"number"},"symbols":{"description":"Include symbols. Default: true.","type":"boolean"}},"type":"object"})json",
     .read_only_hint = true,
     .core = true,
     .cli_alternative = "quillbox generate --length N --symbols",
     .registry_order = 12,
     .policy_operation = "generate",
     .answer = answer_generate_password,
     .audit_label = "generate",
     .audit_subject = AuditSubject::kPassword},
    {.name = "get_entry",
     .description = "Get metadata for a vault entry. Returns type, usage hints, and field names without secret values. Use get_entry_value to retrieve actual values.",
     .input_schema = R"json({"properties":{"include_value":{"description":"When true, returns the full entry with secret values. Default: false.","type":"boolean"},"path":{"description":"Entry path","type":"string"}},"required":["path"],"type":"object"})json",
     .read_only_hint = true,
     .core = true,
     .value_only_property = "include_value",
     .cli_alternative = "quillbox get <path>",
     .risk = "medium",
     .tier = "standard",
     .registry_order = 19,
     .policy_operation = "get",
     .counts_read_bytes = true,
     .answer = answer_get_entry,
     .audit_label = "get",
     .audit_subject = AuditSubject::kPath},
    {.name = "get_entry_value",
     .description = "Get the actual secret values for a vault entry. Use with caution - only request values when absolutely needed.",
     .input_schema = R"json({"properties":{"path":{"description":"Entry path","type":"string"}},"required":["path"],"type":"object"})json",
     .read_only_hint = true,
     .cli_alternative = "quillbox get <path>",
     .risk = "high",
     .tier = "admin",
     .needs_value_access = true,
     .registry_order = 20,
     .policy_operation = "get",
     .access = AccessOperation::kReveal,
     .front = FrontApproval::kValueRelease,
     .value_target = ValueTarget::kEntryValue,
     .counts_read_bytes = true,
     .run = with_approval<handle_get_entry_value>,
     .entry = handle_get_entry_value,
     .audit_label = "get_value",
     .audit_subject = AuditSubject::kPath},
    {.name = "get_entry_metadata",
     .description = "Get metadata for a vault entry without retrieving sensitive data",
     .input_schema = R"json({"properties":{"path":{"description":"Entry path","type":"string"}},"required":["path"],"type":"object"})json",
     .read_only_hint = true,
     .core = true,
     .cli_alternative = "quillbox get <path>",
     .risk = "medium",
     .tier = "standard",
     .registry_order = 21,
     .policy_operation = "get",
     .answer = answer_get_entry,
     .audit_label = "get_metadata",
     .audit_subject = AuditSubject::kPath},
    {.name = "health",
     .description = "Return Orvanel Vault MCP server health information",
     .input_schema = R"json({"properties":{},"type":"object"})json",
     .read_only_hint = true,
     .core = true,
     .cli_alternative = "quillbox mcp --stdio (health is automatic)",
     .registry_order = 9,
     .answer = answer_health},
    {.name = "list_entries",
     .description = "List vault entries matching a prefix with metadata",
     .input_schema = R"json({"properties":{"include_details":{"description":"When true, returns metadata for each entry. Default: false to avoid expensive decryption on large vaults.","type":"boolean"},"prefix":{"description":"Path prefix to filter","type":"string"}},"type":"object"})json",
     .read_only_hint = true,
     .cli_alternative = "quillbox list [prefix]",
     .registry_order = 11,
     .policy_operation = "list",
     .answer = answer_list_entries,
     .audit_label = "list",
     .audit_subject = AuditSubject::kPrefix},
    {.name = "perplexity_search",
     .description = "Search the web using Perplexity AI. Returns synthesized search results with citations from the web.",
     .input_schema = R"json({"properties":{"query":{"description":"Natural language search query","type":"string"}},"required":["query"],"type":"object"})json",
     .read_only_hint = true,
     .profile_registration = ProfileRegistration::kAlways,
     .profile_order = 3,
     .access = AccessOperation::kThirdPartySend,
     .front = FrontApproval::kWebSearch,
     .run = run_perplexity_search},
    {.name = "perplexity_ask",
     .description = "Ask Perplexity AI a question with optional vault entry context. Returns an AI-generated answer with citations.",
     .input_schema = R"json({"properties":{"context":{"description":"Optional context from vault entries to include in the question","type":"string"},"question":{"description":"Question to ask Perplexity AI","type":"string"}},"required":["question"],"type":"object"})json",
     .read_only_hint = true,
     .profile_registration = ProfileRegistration::kAlways,
     .profile_order = 4,
     .access = AccessOperation::kThirdPartySend,
     .front = FrontApproval::kWebAsk,
     .run = run_perplexity_ask},
    {.name = "request_credential",
     .description = "Request the user to securely enter a credential the agent needs but cannot find in the vault. Opens a native input dialog (TTY box or OS-native popup). The value is stored in the vault and never exposed to the agent. Use this after find_entries / get_entry returns nothing for an expected path, instead of asking the user for the secret in chat.",
     .input_schema = R"json({"properties":{"field":{"description":"Field name, e.g. \"token\", \"password\", \"api_key\"","type":"string"},"path":{"description":"Vault path to store the new credential, e.g. \"github/api-token\"","type":"string"},"reason":{"description":"Short human-readable reason shown in the dialog (why does the agent need this?)","type":"string"}},"required":["path","field","reason"],"type":"object"})json",
     .destructive_hint = true,
     .capabilities = R"json({"alternatives":["set_entry_field"],"requires_gui":true,"requires_tty":true})json",
     .core = true,
     .risk = "critical",
     .tier = "admin",
     .blocked_for_read_only = true,
     .environment = ToolEnvironment::kRequestCredential,
     .profile_registration = ProfileRegistration::kInteractive,
     .profile_order = 7,
     .unavailable_detail = " (requires TTY or GUI dialog). Alternatives: set_entry_field",
     .policy_operation = "set",
     .write_question = WriteQuestion::kStoreValue,
     .run = run_request_credential},
    {.name = "run_command",
     .description = "Execute a command on the host with secrets injected as environment variables. Requires write permission.",
     .input_schema = R"json({"properties":{"command":{"description":"\"Command and arguments as an array (e.g. [\"curl\", \"https://api.example.com\"])","type":"array"},"env":{"description":"\"Map of environment variable names to secret references (e.g. {\"API_KEY\": \"github.api_key\"})","type":"object"},"timeout":{"description":"Timeout in seconds (default: 30)","type":"number"},"working_dir":{"description":"Working directory for the command","type":"string"},"files":{"description":"Map of safe file names to secret references or {ref, encoding: base64} objects. Files are materialized ephemerally and exposed as QUILLBOX_FILE_<name> paths.","type":"object"}},"required":["command"],"type":"object"})json",
     .destructive_hint = true,
     .cli_alternative = "quillbox run --env KEY=path.field -- <command>",
     .risk = "high",
     .tier = "admin",
     .blocked_for_standard = true,
     .blocked_for_read_only = true,
     .registry_order = 23,
     .needs_command_permission = true,
     .policy_operation = "run",
     .access = AccessOperation::kRun,
     .front = FrontApproval::kCommand,
     .command_form = CommandForm::kEnvAndFiles,
     .run = with_approval<handle_run_command>,
     .answer = answer_no_command_executor},
    {.name = "sanitize_output",
     .description = "Scan text for secrets and replace them with masked values. Use before sending output to LLM chat.",
     .input_schema = R"json({"properties":{"mask":{"description":"Custom mask string (default: ***)","type":"string"},"mask_with_op_refs":{"description":"Replace vault-known secrets with op:// references","type":"boolean"},"text":{"description":"Text to scan for secrets","type":"string"}},"required":["text"],"type":"object"})json",
     .read_only_hint = true,
     .registry_order = 5,
     .entry = arguments_only<handle_sanitize_output>,
     .audit_label = "sanitize_output",
     .audit_subject = AuditSubject::kScan},
    {.name = "orvanel_search",
     .description = "Discover tools by intent matching. Returns tools whose name or description matches the intent.",
     .input_schema = R"json({"properties":{"intent":{"description":"Natural language intent or keyword to search for","type":"string"},"return":{"description":"Output format: \"spec\" (full tool specs) or \"names\" (just tool names). Default: \"spec\".","type":"string"}},"required":["intent"],"type":"object"})json",
     .read_only_hint = true,
     .core = true,
     .registry_order = 2,
     .answer = answer_orvanel_search},
    {.name = "search",
     .description = "Search vault entries by query. Returns results with id, title, and url for each matching entry.",
     .input_schema = R"json({"properties":{"query":{"description":"Search query to match against entry paths and field values","type":"string"}},"required":["query"],"type":"object"})json",
     .read_only_hint = true,
     .registry_order = 3,
     .subject = ToolSubject::kQuery,
     .access = AccessOperation::kSearchValues,
     .front = FrontApproval::kValueRelease,
     .value_target = ValueTarget::kValueSearch,
     .run = with_approval<handle_search>,
     .entry = handle_search,
     .audit_label = "search_openai",
     .audit_subject = AuditSubject::kQuery},
    {.name = "fetch",
     .description = "Fetch a vault entry by path/id. Returns the full entry content with metadata and values.",
     .input_schema = R"json({"properties":{"id":{"description":"Entry path or id to fetch (e.g., 'github' or 'work/aws')","type":"string"}},"required":["id"],"type":"object"})json",
     .read_only_hint = true,
     .registry_order = 4,
     .policy_operation = "get",
     .subject = ToolSubject::kId,
     .access = AccessOperation::kFetch,
     .front = FrontApproval::kValueRelease,
     .value_target = ValueTarget::kFetchId,
     .run = with_approval<handle_fetch>,
     .entry = handle_fetch,
     .audit_label = "fetch_openai",
     .audit_subject = AuditSubject::kId},
    {.name = "secure_input",
     .description = "Prompt the user for sensitive data via TTY or native GUI dialog and store it without exposing the value to the agent",
     .input_schema = R"json({"properties":{"description":{"description":"Optional description shown to the user in the prompt","type":"string"},"field":{"description":"Field name to store the value under","type":"string"},"path":{"description":"Entry path to store the value","type":"string"}},"required":["path","field"],"type":"object"})json",
     .destructive_hint = true,
     .capabilities = R"json({"alternatives":["set_entry_field"],"requires_gui":true,"requires_tty":true})json",
     .risk = "critical",
     .tier = "admin",
     .blocked_for_read_only = true,
     .environment = ToolEnvironment::kSecureInput,
     .profile_registration = ProfileRegistration::kInteractive,
     .profile_order = 6,
     .unavailable_detail = " (requires TTY or GUI dialog). Alternatives: set_entry_field",
     .policy_operation = "set",
     .write_question = WriteQuestion::kStoreValue,
     .run = run_secure_input},
    {.name = "set_entry_field",
     .description = "Set a field on an entry (requires write scope)",
     .input_schema = R"json({"properties":{"field":{"description":"Field name","type":"string"},"force":{"description":"Skip password strength validation. Default: false.","type":"boolean"},"path":{"description":"Entry path","type":"string"},"value":{"description":"Field value","type":"string"}},"required":["path","field","value"],"type":"object"})json",
     .destructive_hint = true,
     .core = true,
     .cli_alternative = "quillbox set <path>.<field> --value <value>",
     .risk = "critical",
     .tier = "admin",
     .blocked_for_read_only = true,
     .registry_order = 16,
     .policy_operation = "set",
     .write_question = WriteQuestion::kSetField,
     .run = run_set_entry_field,
     .entry = entry_set_entry_field,
     .audit_label = "set",
     .audit_subject = AuditSubject::kPathUnlessGated},
    {.name = "request_share",
     .description = "Request to share a secret with another agent. Creates a pending share grant that requires human approval.",
     .input_schema = R"json({"properties":{"secret_field":{"description":"Specific field to share (optional, shares entire entry if omitted)","type":"string"},"secret_path":{"description":"Path to the secret entry (e.g., \"api-keys/stripe\")","type":"string"},"to_agent":{"description":"Name of the agent to share the secret with","type":"string"},"ttl":{"description":"Time-to-live duration (e.g., \"1h\", \"30m\"). Share expires after this duration.","type":"string"}},"required":["to_agent","secret_path"],"type":"object"})json",
     .destructive_hint = true,
     .risk = "medium",
     .tier = "standard",
     .registry_order = 28,
     .run = plain<handle_request_share>},
    {.name = "approve_share",
     .description = "Approve a pending share request. Requires human confirmation.",
     .input_schema = R"json({"properties":{"grant_id":{"description":"ID of the share grant to approve","type":"string"}},"required":["grant_id"],"type":"object"})json",
     .destructive_hint = true,
     .risk = "high",
     .tier = "admin",
     .registry_order = 26,
     .access = AccessOperation::kAccessGrant,
     .front = FrontApproval::kShare,
     .run = with_approval<handle_approve_share>},
    {.name = "revoke_share",
     .description = "Revoke an active share grant, immediately removing access.",
     .input_schema = R"json({"properties":{"grant_id":{"description":"ID of the share grant to revoke","type":"string"}},"required":["grant_id"],"type":"object"})json",
     .destructive_hint = true,
     .risk = "high",
     .tier = "admin",
     .registry_order = 27,
     .run = plain<handle_revoke_share>},
    {.name = "list_shares",
     .description = "List share grants. Can filter by status, agent, or secret path.",
     .input_schema = R"json({"properties":{"from_agent":{"description":"Filter by source agent name","type":"string"},"secret_path":{"description":"Filter by secret path","type":"string"},"status":{"description":"Filter by status: pending, approved, revoked, expired, rejected","type":"string"},"to_agent":{"description":"Filter by target agent name","type":"string"}},"type":"object"})json",
     .read_only_hint = true,
     .registry_order = 25,
     .run = plain<handle_list_shares>,
     .audit_label = "share_list",
     .audit_subject = AuditSubject::kNothing},
    {.name = "generate_template",
     .description = "Generate a configuration file from a template",
     .input_schema = R"json({"properties":{"dry_run":{"description":"Show template with masked values. Default: false","type":"boolean"},"name":{"description":"Name of the resource being generated. Default: app","type":"string"},"output_path":{"description":"Output file path (optional)","type":"string"},"secret_refs":{"description":"Map of template variable names to vault references","type":"object"},"template_type":{"description":"Template type (env, docker-compose, k8s-secret, github-actions, terraform)","type":"string"}},"required":["template_type"],"type":"object"})json",
     .read_only_hint = true,
     .risk = "medium",
     .tier = "standard",
     .registry_order = 1,
     .policy_operation = "generate",
     .entry = arguments_only<handle_generate_template>,
     .audit_subject = AuditSubject::kTemplateType},
    {.name = "generate_totp",
     .description = "Generate a TOTP code for an entry with TOTP configuration. By default the code is copied to the clipboard without being returned in the response. Use destination=\"autotype\" to type the code directly, or destination=\"return\" with return_code=true to return the code in the response (requires approval).",
     .input_schema = R"json({"properties":{"destination":{"description":"Where to send the code: \"clipboard\" (default, not returned), \"autotype\" (type directly), \"return\" (return in response, requires approval)","type":"string"},"path":{"description":"Entry path with TOTP configuration","type":"string"},"return_code":{"description":"Must be true when destination=\"return\"","type":"boolean"}},"required":["path"],"type":"object"})json",
     .read_only_hint = true,
     .cli_alternative = "quillbox get <path> --totp",
     .risk = "high",
     .tier = "admin",
     .environment = ToolEnvironment::kTotp,
     .registry_order = 13,
     .policy_operation = "generate",
     .access = AccessOperation::kTotp,
     .front = FrontApproval::kValueReleaseStrict,
     .value_target = ValueTarget::kTotpEntry,
     .run = run_generate_totp,
     .entry = entry_generate_totp,
     .audit_label = "generate_totp",
     .audit_subject = AuditSubject::kTotpDestination},
    {.name = "secret_unseal",
     .description = "Unseal a secret handle to reveal its value. High-sensitivity entries return handles (op://path/field) instead of plaintext. This tool resolves those handles. Requires user approval per handle.",
     .input_schema = R"json({"properties":{"handle":{"description":"Secret handle to unseal (e.g. op://github/password)","type":"string"}},"required":["handle"],"type":"object"})json",
     .read_only_hint = true,
     .risk = "high",
     .tier = "admin",
     .registry_order = 22,
     .policy_operation = "get",
     .subject = ToolSubject::kHandle,
     .access = AccessOperation::kSecretUnseal,
     .front = FrontApproval::kValueReleaseStrict,
     .value_target = ValueTarget::kHandleEntry,
     .run = with_approval<handle_secret_unseal>},
    {.name = "orvanel_whoami",
     .description = "Return the agent profile, available/unavailable tools, quotas, and vault status",
     .input_schema = R"json({"properties":{},"type":"object"})json",
     .read_only_hint = true,
     .core = true,
     .registry_order = 10,
     .answer = answer_whoami},
});
// clang-format on

constexpr std::size_t kRowCount = kRows.size();
static_assert(kRowCount <= 256, "the name index holds row numbers in one byte");

// Row indexes in name order, for the binary search of find_tool_row.
constexpr std::array<std::uint8_t, kRowCount> kByName = [] {
  std::array<std::uint8_t, kRowCount> order{};
  for (std::size_t i = 0; i < kRowCount; ++i) order[i] = static_cast<std::uint8_t>(i);
  std::sort(order.begin(), order.end(),
            [](std::uint8_t a, std::uint8_t b) { return kRows[a].name < kRows[b].name; });
  return order;
}();

constexpr bool names_are_unique() {
  for (std::size_t i = 1; i < kRowCount; ++i) {
    if (kRows[kByName[i - 1]].name == kRows[kByName[i]].name) return false;
  }
  return true;
}
static_assert(names_are_unique(), "two tool rows share a name");

constexpr std::size_t kProfileRowCount = static_cast<std::size_t>(
    std::count_if(kRows.begin(), kRows.end(), [](const ToolRow& row) {
      return row.profile_registration != ProfileRegistration::kNone;
    }));

// Each profile-registered row has its own place 1..N, so the plan loses none and orders all.
constexpr bool profile_orders_are_dense() {
  for (const ToolRow& row : kRows) {
    bool registered = row.profile_registration != ProfileRegistration::kNone;
    if (registered != (row.profile_order != 0)) return false;
  }
  for (std::size_t order = 1; order <= kProfileRowCount; ++order) {
    if (std::count_if(kRows.begin(), kRows.end(), [&](const ToolRow& row) {
          return row.profile_order == order;
        }) != 1) {
      return false;
    }
  }
  return true;
}
static_assert(profile_orders_are_dense(), "profile_order must number the registered rows 1..N");

constexpr std::array<const ToolRow*, kProfileRowCount> kByProfileOrder = [] {
  std::array<const ToolRow*, kProfileRowCount> rows{};
  for (const ToolRow& row : kRows) {
    if (row.profile_order != 0) rows[row.profile_order - 1] = &row;
  }
  return rows;
}();

}  // namespace

std::span<const ToolRow> tool_rows() { return kRows; }

std::span<const ToolRow* const> profile_tool_rows() { return kByProfileOrder; }

const ToolRow* find_tool_row(std::string_view name) {
  auto it = std::lower_bound(
      kByName.begin(), kByName.end(), name,
      [](std::uint8_t index, std::string_view key) { return kRows[index].name < key; });
  if (it == kByName.end() || kRows[*it].name != name) return nullptr;
  return &kRows[*it];
}

const ToolRow& canonical_tool_row(const ToolRow& row) {
  if (row.alias_for.empty()) return row;
  const ToolRow* target = find_tool_row(row.alias_for);
  return target ? *target : row;
}

}  // namespace quillbox::mcp
