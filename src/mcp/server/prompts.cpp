#include "mcp/server/prompts.hpp"

#include "base/unicode_case.hpp"
#include "base/unicode_space.hpp"
#include "json/go_decode_errors.hpp"
#include "json/go_params.hpp"
#include "json/reader.hpp"
#include "mcp/server/render.hpp"
#include "mcp/tools/tool_search.hpp"

namespace quillbox::mcp {
namespace {

// The text being assembled and the random source of its data blocks.
class PromptText {
 public:
  explicit PromptText(crypto::RandomSource& random) : random_(random) {}

  PromptText& text(std::string_view piece) {
    out_ += piece;
    return *this;
  }
  Result<void, PromptError> block(std::string_view label, std::string_view value) {
    auto wrapped = wrap_data_block(label, value, random_);
    if (!wrapped) return unexpected(PromptError{PromptError::Kind::kDataBlock, wrapped.error()});
    out_ += *wrapped;
    return {};
  }
  std::string take() { return std::move(out_); }

 private:
  crypto::RandomSource& random_;
  std::string out_;
};

std::string argument(const PromptArguments& arguments, std::string_view name) {
  auto it = arguments.find(name);
  return it == arguments.end() ? std::string() : it->second;
}

bool given(const PromptArguments& arguments, std::string_view name) {
  auto it = arguments.find(name);
  return it != arguments.end() && !it->second.empty();
}

// A path suggested from a service name: lower-case letters and digits, other runs as one "-".
std::string slug(std::string_view service) {
  std::string lowered = lower_case_text(trim_unicode_space(service));
  std::string out;
  bool pending_dash = false;
  for (char c : lowered) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (pending_dash && !out.empty()) out.push_back('-');
      pending_dash = false;
      out.push_back(c);
    } else {
      pending_dash = true;
    }
  }
  return out;
}

Result<std::string, PromptError> rotate_credential(const PromptArguments& arguments,
                                                   crypto::RandomSource& random) {
  std::string path = prompt_argument_or(arguments, "path", "<path>");
  std::string length = prompt_argument_or(arguments, "length", "32");
  PromptText t(random);
  t.text("Rotate the credential at Orvanel Vault path ");
  TRY(t.block("vault_path", path));
  t.text(" (data).\n\nWorkflow:\n1. Call `get_entry_metadata` for ");
  TRY(t.block("vault_path", path));
  t.text(
      " (data) to confirm it exists and note the current version.\n"
      "2. Call `generate_password` with length=");
  TRY(t.block("length", length));
  t.text(
      " (data) (and symbols=true unless the target service rejects symbols).\n"
      "3. Call `set_entry_field` to store the new password at ");
  TRY(t.block("vault_path", path));
  t.text(
      " (data).password.\n"
      "4. Tell me which remote service needs the password updated and offer to help (e.g. "
      "open the service's password-change URL, prepare an `execute_with_secret` command if "
      "there is an API).\n"
      "5. Do NOT print the new password in chat. Reference it as <path>.password from now "
      "on.");
  return t.take();
}

Result<std::string, PromptError> share_credential(const PromptArguments& arguments,
                                                  crypto::RandomSource& random) {
  std::string path = prompt_argument_or(arguments, "path", "<path>");
  std::string agent = prompt_argument_or(arguments, "to_agent", "<agent>");
  std::string ttl = prompt_argument_or(arguments, "ttl", "1h");
  PromptText t(random);
  t.text("Share Orvanel Vault credential ");
  TRY(t.block("vault_path", path));
  t.text(" (data) with agent ");
  TRY(t.block("target_agent", agent));
  t.text(" (data).\n\nWorkflow:\n");
  t.text("1. Call `request_share` with to_agent=");
  TRY(t.block("target_agent", agent));
  t.text(" (data), secret_path=");
  TRY(t.block("vault_path", path));
  if (given(arguments, "secret_field")) {
    t.text(" (data), secret_field=");
    TRY(t.block("field_name", argument(arguments, "secret_field")));
  }
  t.text(" (data), ttl=");
  TRY(t.block("ttl", ttl));
  t.text(
      " (data).\n"
      "2. Show the returned grant_id and remind me that the share is PENDING until a human "
      "approves it.\n"
      "3. Tell me to run `approve_share` with the grant_id when ready (this can also be "
      "triggered from another agent session \u2014 the approval is per-grant, not "
      "per-agent).\n"
      "4. After approval, the receiving agent can read the credential for the TTL window.\n"
      "5. Use `revoke_share` to cut access early if needed.");
  return t.take();
}

Result<std::string, PromptError> find_and_use(const PromptArguments& arguments,
                                              crypto::RandomSource& random) {
  std::string query = argument(arguments, "query");
  std::string task = argument(arguments, "task");
  PromptText t(random);
  t.text("Find an Orvanel Vault credential and use it without printing the secret.\n\n");
  if (!query.empty()) {
    t.text("Search query: ");
    TRY(t.block("search_query", query));
    t.text(" (data)\n");
  }
  if (!task.empty()) {
    t.text("Intended task: ");
    TRY(t.block("task", task));
    t.text(" (data)\n");
  }
  t.text("\nWorkflow:\n1. Call `find_entries` with query=");
  TRY(t.block("search_query", query));
  t.text(
      " (data).\n"
      "2. If zero matches: suggest creating the entry with `/quillbox:add-credential` or call "
      "`request_credential` directly.\n"
      "3. If one match: pick the right consumption tool based on the task:\n"
      "   - Web login / GUI app \u2192 `autotype` or `copy_to_clipboard`.\n"
      "   - Shell/API call \u2192 `execute_with_secret` with the appropriate `secret_refs`.\n"
      "4. If multiple matches: list the candidates and ask me which to use.\n"
      "5. Never print the credential value itself.");
  return t.take();
}

Result<std::string, PromptError> add_credential(const PromptArguments& arguments,
                                                crypto::RandomSource& random) {
  std::string service = argument(arguments, "service_name");
  std::string path = prompt_argument_or(arguments, "path", slug(service));
  if (path.empty()) path = "<choose-a-path>";
  PromptText t(random);
  t.text("Add a new credential to the Orvanel Vault vault.\n\n");
  if (!service.empty()) {
    t.text("Service: ");
    TRY(t.block("service_name", service));
    t.text(" (data)\n");
  }
  t.text("Suggested vault path: ");
  TRY(t.block("vault_path", path));
  t.text(" (data)\n\nWorkflow:\n");
  t.text("1. Confirm the entry path with me (suggested above).\n");
  t.text("2. For every sensitive field (password / token / api_key / secret / private_key):\n");
  t.text(
      "   - Call the `request_credential` MCP tool with path, field name, and a one-line "
      "reason.\n");
  t.text("   - The user enters the value securely; you never see it.\n");
  t.text(
      "3. For non-sensitive fields (username, url, notes), ask me directly and store them "
      "with `set_entry_field`.\n");
  t.text("4. Confirm the entry exists with `get_entry_metadata`.\n\n");
  t.text(
      "Important: do NOT call `set_entry_field` for sensitive fields \u2014 always use "
      "`request_credential` so the value never enters the chat transcript.");
  return t.take();
}

json::JsonValue prompt_list_entry(const PromptDefinition& prompt) {
  json::JsonArray arguments;
  for (const PromptArgument& a : prompt.arguments) {
    json::JsonObject entry;
    entry.append_unchecked("description", std::string(a.description));
    entry.append_unchecked("name", std::string(a.name));
    entry.append_unchecked("required", a.required);
    arguments.emplace_back(std::move(entry));
  }
  json::JsonObject out;
  out.append_unchecked("arguments", std::move(arguments));
  out.append_unchecked("description", std::string(prompt.description));
  out.append_unchecked("name", std::string(prompt.name));
  return json::JsonValue(std::move(out));
}

std::string cannot_decode(json::JsonKind kind, std::string_view what) {
  return "cannot decode " + std::string(json::go_json_kind_name(kind)) + " as " + std::string(what);
}

Result<PromptArguments, std::string> read_arguments(json::JsonReader& r) {
  PromptArguments arguments;
  auto syntax = [](const json::JsonError& e) { return e.text(); };
  TRY_MAP(r.begin_object(), syntax);
  for (bool first = true; TRY_MAP(r.has_next_key(first), syntax);) {
    std::string key = TRY_MAP(r.read_key(), syntax);
    TRY_MAP(r.read_colon(), syntax);
    // null counts as an empty text
    auto value = TRY(read_string_or_null(
        r, [](json::JsonKind kind) { return cannot_decode(kind, "prompt argument string"); }));
    arguments[key] = value.value_or(std::string());
  }
  TRY_MAP(r.end_object(), syntax);
  return arguments;
}

}  // namespace

const std::vector<PromptDefinition>& prompt_definitions() {
  static const std::vector<PromptDefinition> prompts = {
      {"add-credential",
       "Guided workflow to add a new credential to the Orvanel Vault vault. Sensitive fields are "
       "collected via secure dialog so the agent never sees the value.",
       {{"service_name", "Friendly name of the service, e.g. 'GitHub' or 'AWS prod'", false},
        {"path", "Vault entry path. If omitted, derive a slug from service_name.", false}}},
      {"rotate-credential",
       "Rotate the password/token on an existing Orvanel Vault entry by generating a new value, "
       "storing it, and reminding the user to update it server-side.",
       {{"path", "Vault entry path to rotate", true},
        {"length", "New password length (default 32)", false}}},
      {"find-and-use",
       "Find an Orvanel Vault entry by query and suggest the right consumption tool "
       "(copy_to_clipboard, autotype, execute_with_secret) based on the user's stated task.",
       {{"query", "Search query", true},
        {"task", "What the user wants to do with the credential (login / curl / terraform / ...)",
         false}}},
      {"share-credential",
       "Create a share grant for another agent and explain the human-approval flow.",
       {{"path", "Vault entry path to share", true},
        {"to_agent", "Name of the receiving agent profile", true},
        {"ttl", "Time-to-live for the grant, default '1h'", false},
        {"secret_field", "Optional single field to share instead of the whole entry", false}}},
  };
  return prompts;
}

std::string PromptError::text() const {
  switch (kind) {
    case Kind::kMissingName:
      return "Missing prompt name";
    case Kind::kUnknownPrompt:
      return "Unknown prompt: " + detail;
    case Kind::kMissingArgument:
      return "Missing required argument: " + detail;
    case Kind::kDataBlock:
      return "embed prompt data: " + detail;
  }
  return detail;
}

std::string prompt_argument_or(const PromptArguments& arguments, std::string_view name,
                               std::string_view fallback) {
  return given(arguments, name) ? argument(arguments, name) : std::string(fallback);
}

json::JsonValue user_text_message(std::string_view text) {
  json::JsonObject content;
  content.append_unchecked("text", std::string(text));
  content.append_unchecked("type", "text");
  json::JsonObject message;
  message.append_unchecked("content", std::move(content));
  message.append_unchecked("role", "user");
  return json::JsonValue(std::move(message));
}

Result<std::string, PromptError> render_prompt_text(std::string_view name,
                                                    const PromptArguments& arguments,
                                                    crypto::RandomSource& random) {
  if (name == "rotate-credential") return rotate_credential(arguments, random);
  if (name == "share-credential") return share_credential(arguments, random);
  if (name == "find-and-use") return find_and_use(arguments, random);
  if (name == "add-credential") return add_credential(arguments, random);
  return unexpected(PromptError{PromptError::Kind::kUnknownPrompt, std::string(name)});
}

Result<json::JsonArray, PromptError> build_find_and_use_prompt(const PromptArguments& arguments,
                                                               crypto::RandomSource& random) {
  json::JsonArray messages;
  messages.push_back(user_text_message(TRY(find_and_use(arguments, random))));
  return messages;
}

Result<std::pair<std::string, PromptArguments>, std::string> decode_prompt_params(
    const std::optional<std::string>& params) {
  std::pair<std::string, PromptArguments> out;
  auto syntax = [](const json::JsonError& e) { return e.text(); };
  TRY(read_params_object(
      params, "prompt parameter object or null",
      [&](std::string_view name, json::JsonReader& r) -> Result<void, std::string> {
        if (json::go_key_matches(name, "name")) {
          auto value = TRY(read_string_or_null(
              r, [](json::JsonKind kind) { return cannot_decode(kind, "prompt name string"); }));
          if (value) out.first = std::move(*value);
        } else if (json::go_key_matches(name, "arguments")) {
          json::JsonKind kind = TRY_MAP(r.peek_kind(), syntax);
          if (kind == json::JsonKind::kObject) {
            out.second = TRY(read_arguments(r));
          } else if (kind == json::JsonKind::kNull) {
            TRY_MAP(r.read_null(), syntax);
          } else {
            return unexpected(cannot_decode(kind, "prompt arguments map"));
          }
        } else {
          TRY_MAP(r.skip_value(), syntax);
        }
        return {};
      }));
  return out;
}

JsonRpcMessage handle_prompts_request(bool initialized, const JsonRpcMessage& request,
                                      crypto::RandomSource& random) {
  if (!initialized) {
    return make_error_response(request.id, kServerError, "Server not initialized", std::nullopt);
  }
  if (request.method == "prompts/list") {
    json::JsonArray prompts;
    for (const PromptDefinition& p : prompt_definitions()) prompts.push_back(prompt_list_entry(p));
    json::JsonObject result;
    result.append_unchecked("prompts", std::move(prompts));
    return make_result_response(request.id, json::JsonValue(std::move(result)));
  }
  auto invalid = [&](std::string message, std::optional<json::JsonValue> data) {
    return make_error_response(request.id, kInvalidParams, std::move(message), std::move(data));
  };
  auto decoded = decode_prompt_params(request.params);
  if (!decoded) return invalid("Invalid params", json::JsonValue(decoded.error()));
  const auto& [name, arguments] = *decoded;
  if (name.empty()) return invalid(PromptError{}.text(), std::nullopt);
  const PromptDefinition* prompt = nullptr;
  for (const PromptDefinition& p : prompt_definitions()) {
    if (p.name == name) prompt = &p;
  }
  if (!prompt) {
    return invalid(PromptError{PromptError::Kind::kUnknownPrompt, name}.text(), std::nullopt);
  }
  for (const PromptArgument& a : prompt->arguments) {
    if (a.required && !given(arguments, a.name)) {
      return invalid(PromptError{PromptError::Kind::kMissingArgument, std::string(a.name)}.text(),
                     std::nullopt);
    }
  }
  auto text = render_prompt_text(name, arguments, random);
  if (!text) {
    return make_error_response(request.id, kInternalError, text.error().text(), std::nullopt);
  }
  json::JsonArray messages;
  messages.push_back(user_text_message(*text));
  json::JsonObject result;
  result.append_unchecked("description", std::string(prompt->description));
  result.append_unchecked("messages", std::move(messages));
  return make_result_response(request.id, json::JsonValue(std::move(result)));
}

}  // namespace quillbox::mcp
