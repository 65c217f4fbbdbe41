// prepare_payment: an agent completes a checkout without seeing card data. The payment entry is
// checked, the agent's payment policy applied, a person approves "Allow payment of ... to ...?",
// the amount joins the day's totals and the card or account fields are typed into the focused
// window. The agent learns only success or why not.
#include <cstdio>

#include "base/go_quote.hpp"
#include "base/utf8.hpp"
#include "mcp/api/payment_rules.hpp"
#include "mcp/api/payment_tracker.hpp"
#include "mcp/runtime/store_runtime.hpp"
#include "mcp/runtime/vault_dispatch.hpp"
#include "mcp/tools/api_tool_host.hpp"
#include "mcp/tools/entry_tools.hpp"
#include "mcp/tools/shaping.hpp"
#include "mcp/tools/vault_tools.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::string_view kEmptyEntryNotFound = "Entry \"\" not found";

}  // namespace

ToolCallOutcome handle_prepare_payment(StoreRuntime& runtime, const json::JsonValue& arguments,
                                       const RequestContext& context,
                                       const ApprovedReadSet* approved) {
  auto path = read_string_argument(arguments, "entry_path");
  if (!path) {
    runtime.audit_record("payment.requested", "<invalid>", false);
    return std::move(path.error());
  }
  auto fail = [&](std::string_view action, ToolCallOutcome outcome) {
    runtime.audit_record(action, *path, false);
    return outcome;
  };
  PaymentRequest request{*path, "", "", ""};
  for (auto [key, slot] :
       {std::pair{"merchant", &request.merchant}, std::pair{"amount", &request.amount},
        std::pair{"currency", &request.currency}}) {
    auto value = read_string_argument(arguments, key);
    if (!value) return fail("payment.requested", std::move(value.error()));
    *slot = std::move(*value);
  }
  std::string description;
  if (const json::JsonValue* d = arguments.as_object().find("description"); d && d->is_string()) {
    description = d->as_string();
  }
  if (!path_in_allowed_scope(runtime.config().facts.allowed_paths, *path)) {
    return fail("payment.denied", call_failure("access denied: path " + quote_go_string(*path) +
                                               " outside allowed scope"));
  }
  if (auto valid = validate_entry_path_argument(*path); !valid) {
    return fail("payment.requested", call_failure(std::move(valid.error())));
  }
  auto record = runtime.adapter().load_entry_record_for_tool(*path);
  if (!record || !*record) {
    return fail("payment.requested", ToolResult::error(kEmptyEntryNotFound));
  }
  PaymentTracker* tracker = runtime.config().payment_tracker.get();
  if (tracker) {
    if (auto allowed = evaluate_payment_policy(*tracker, request); !allowed) {
      return fail("payment.policy_denied", ToolResult::error(allowed.error()));
    }
  }
  auto required = require_approved_call(approved, "prepare_payment");
  if (!required) return std::move(required.error());
  auto read = runtime.adapter().read_approved_entry_for_tool(*approved, *path);
  if (!read) return fail("payment.requested", call_failure(std::move(read.error())));
  if (!*read) return fail("payment.requested", ToolResult::error(kEmptyEntryNotFound));
  const store::Entry& entry = (*read)->entry;
  if (entry.secret_meta.type != "payment") {
    return fail("payment.denied",
                ToolResult::error("entry " + *path + " is not a payment entry (type: " +
                                  entry.secret_meta.type + ")"));
  }
  std::string message = "Allow payment of " + request.amount + " " + request.currency + " to " +
                        request.merchant + "?";
  if (!description.empty()) message += "\nDescription: " + description;
  if (!approved_by_person(approved)) {
    if (auto granted = approve_payment_request(approval_inputs(runtime), *path, message, context);
        !granted) {
      return fail("payment.denied", call_failure("payment denied: " + granted.error()));
    }
  }
  runtime.audit_record("payment.approved", *path, true);
  if (tracker) {
    if (auto recorded = lock_payment_tracker(*tracker, request); !recorded) {
      std::string line =
          "WARN failed to record payment total err=" + quote_debug_string(recorded.error()) + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  }
  const json::JsonValue* subtype = entry.data.find("subtype");
  bool bank = subtype && subtype->is_string() && subtype->as_string() == "bank_account";
  std::vector<std::string_view> fields =
      bank ? std::vector<std::string_view>{"iban"}
           : std::vector<std::string_view>{"card_number", "expiry_month", "expiry_year", "cvc"};
  platform::Autotyper* typer = runtime.config().autotyper.get();
  for (std::string_view field : fields) {
    const json::JsonValue* value = entry.data.find(field);
    if (!value) {
      return fail("payment.denied", ToolResult::error("payment field " + quote_go_string(field) +
                                                      " not found in entry " + *path));
    }
    if (!value->is_string()) {
      return fail("payment.denied", ToolResult::error("payment field " + quote_go_string(field) +
                                                      " is not a string"));
    }
    std::string failure;
    if (!typer) {
      failure = "autotype not available on this platform";
    } else if (auto typed = typer->type_text(as_bytes(value->as_string())); !typed) {
      failure = typed.error().text();
    }
    if (!failure.empty()) {
      return fail("payment.denied", ToolResult::error("autotype failed on field " +
                                                      quote_go_string(field) + ": " + failure));
    }
  }
  runtime.audit_record("payment.typed", *path, true);
  return ToolResult::success(kToolSuccessJson);
}

}  // namespace quillbox::mcp
