// The web-search tools ("perplexity_search" and "perplexity_ask") in the vault runtime: the
// settings a call uses ("config.yaml" as approved, over the values the server read at start),
// where the service's key comes from (the setting itself, a "quillbox://" reference to a vault
// field, or the vault entry "perplexity"), what the call front asks the person to approve, and
// the tools' bodies around the chat client (mcp/api/web_search). The key never reaches an
// audit record or an answer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "base/gate_refusal.hpp"
#include "base/secret.hpp"
#include "json/value.hpp"
#include "mcp/api/web_search.hpp"
#include "mcp/runtime/call.hpp"
#include "mcp/runtime/call_front.hpp"
#include "mcp/server/request_context.hpp"

namespace quillbox::mcp {

class StoreRuntime;

// search: "query" sent alone; ask: "question", with the agent's optional "context".
enum class WebSearchKind : std::uint8_t { kSearch, kAsk };

// Base URL and per-minute limit of the text (an empty text or section: empty and 0), the
// start-up values filling what it leaves empty or below 1; allow_private only ever from the
// start-up values.
PerplexitySettings web_search_endpoint_from_config(const StoreRuntime& runtime,
                                                   std::string_view config_text);
WebSearchSettings web_search_settings_from_config(const StoreRuntime& runtime,
                                                  std::string_view config_text);

// After the approval: "config.yaml" read again and held to the approved bytes (config_changed
// when it differs or is gone); without approved bytes the file was empty and so are the
// settings' sources.
Result<WebSearchSettings, GateRefusal> web_search_settings_for_call(
    const StoreRuntime& runtime, const std::optional<Bytes>& approved_config);

enum class WebSearchKeySource : std::uint8_t { kConfig, kDefaultEntry, kReference };

struct WebSearchKey {
  SecretString key;
  WebSearchKeySource source = WebSearchKeySource::kConfig;
};

// The key: a "quillbox://" reference read through the approved set, the setting's own text, or
// the first non-empty of "credential", "token", "password", "api_key" of the entry
// "perplexity". Errors are texts for the agent and never hold the key.
Result<WebSearchKey, std::string> resolve_perplexity_api_key(StoreRuntime& runtime,
                                                             const ApprovedReadSet* approved,
                                                             const WebSearchSettings& settings);

Result<PerplexityChatResult, std::string> chat_with_web_search(
    const StoreRuntime& runtime, const SecretString& key,
    const std::array<ChatMessage, 2>& messages, const RequestContext& context,
    const WebSearchSettings& settings);

// The call front's approval content: "config.yaml", the key's entry, the request line. The
// call ends here (with the classification's text) when "config.yaml" cannot be classified;
// nothing is asked when the tool's argument is not a string.
PreparedApproval web_search_content(StoreRuntime& runtime, std::string_view tool,
                                    WebSearchKind kind, const json::JsonValue& arguments);

ToolCallOutcome handle_web_search(StoreRuntime& runtime, std::string_view tool, WebSearchKind kind,
                                  const json::JsonValue& arguments, const RequestContext& context,
                                  const ApprovedReadSet* approved,
                                  const WebSearchSettings* settings);

}  // namespace quillbox::mcp
