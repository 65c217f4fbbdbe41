#include "mcp/tools/web_search_tools.hpp"

#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "core/gate/manifest.hpp"
#include "core/secret_ref.hpp"
#include "crypto/hash.hpp"
#include "json/writer.hpp"
#include "mcp/runtime/store_runtime.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::uint64_t kMaxConfigBytes = 16 << 20;
constexpr std::string_view kUnresolved = "config_reference_unresolved";
constexpr std::string_view kDefaultEntry = "perplexity";

constexpr std::string_view kSearchSystem =
    "You are a search assistant. Synthesize search results for the user's query. Provide "
    "accurate, up-to-date information with citations where applicable. Be concise and direct.";
constexpr std::string_view kAskWithContextSystem =
    "You are a helpful AI assistant with access to the user's vault entries as context. Use the "
    "provided vault context to answer the user's question. If the vault context is insufficient, "
    "supplement with your own knowledge and cite sources. Provide citations for your answers "
    "where applicable.";
constexpr std::string_view kAskSystem =
    "You are a helpful AI assistant. Answer the user's question clearly and accurately. Provide "
    "citations for your answers where applicable.";

std::string_view argument_of(WebSearchKind kind) {
  return kind == WebSearchKind::kSearch ? "query" : "question";
}

// "config.yaml" of the vault as it is now; empty when there is none.
std::optional<std::string> read_vault_config(const StoreRuntime& runtime) {
  auto text =
      read_file_bounded(runtime.config().adapter->vault_dir() + "/config.yaml", kMaxConfigBytes);
  if (!text) return std::nullopt;
  if (!*text) return std::string();
  return std::move(**text);
}

// Hands the verification the text read after the approval.
class ConfigCopy final : public core::ApprovalItemSource {
 public:
  explicit ConfigCopy(const std::optional<std::string>& text) : text_(text) {}
  std::optional<Bytes> entry_bytes(std::string_view) override { return std::nullopt; }
  std::optional<Bytes> item_bytes(std::string_view name) override {
    if (name != "config.yaml" || !text_ || text_->empty()) return std::nullopt;
    return Bytes(text_->begin(), text_->end());
  }
  std::vector<std::string> entry_names() override { return {}; }

 private:
  const std::optional<std::string>& text_;
};

// The first non-empty string among the fields.
std::optional<SecretString> first_credential(const store::Entry& entry) {
  for (std::string_view field : {"credential", "token", "password", "api_key"}) {
    const json::JsonValue* value = entry.data.find(field);
    if (value && value->is_string() && !value->as_string().empty()) {
      return SecretString(std::string_view(value->as_string()));
    }
  }
  return std::nullopt;
}

Result<WebSearchKey, std::string> key_from_reference(StoreRuntime& runtime,
                                                     const ApprovedReadSet* approved,
                                                     std::string_view text) {
  auto reference = core::parse_secret_ref(text);
  if (!reference) {
    return unexpected(std::string(kUnresolved) +
                      ": mcp.perplexity.api_key: " + reference.error().message());
  }
  const std::string& path = reference->path;
  std::optional<EntryFieldView> read;
  if (approved) {
    auto found = runtime.adapter().read_approved_entry_for_tool(*approved, path);
    if (!found) return unexpected(std::string(kUnresolved) + ": " + path + ": " + found.error());
    read = std::move(*found);
  }
  if (!read) return unexpected(std::string(kUnresolved) + ": " + path);
  const json::JsonValue* value = read->entry.data.find(reference->field);
  if (!value || !value->is_string() || value->as_string().empty()) {
    return unexpected(std::string(kUnresolved) + ": " + path + " has no field " + reference->field);
  }
  return WebSearchKey{SecretString(std::string_view(value->as_string())),
                      WebSearchKeySource::kReference};
}

// The text with every occurrence of the key replaced by "***": a service may echo what it was
// sent in an error answer.
std::string without_key(std::string text, const SecretString& key) {
  if (key.empty()) return text;
  for (std::size_t at = text.find(key.view()); at != std::string::npos;
       at = text.find(key.view(), at + 3)) {
    text.replace(at, key.size(), "***");
  }
  return text;
}

// The result JSON: the argument, the answer, then what the service named.
std::string web_search_result(WebSearchKind kind, std::string_view asked,
                              const PerplexityChatResult& answer, std::string_view context) {
  json::JsonWriter w;
  w.begin_object();
  w.key(argument_of(kind));
  w.string(asked);
  w.key("answer");
  w.string(*answer.answer);
  if (!answer.model.empty()) {
    w.key("model");
    w.string(answer.model);
  }
  if (!answer.citations.empty()) {
    w.key("citations");
    w.begin_array();
    for (const std::string& citation : answer.citations) w.string(citation);
    w.end_array();
  }
  if (!context.empty()) {
    w.key("context");
    w.begin_array();
    for (std::size_t start = 0;;) {
      std::size_t end = context.find('\n', start);
      w.string(context.substr(start, end == std::string_view::npos ? end : end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    w.end_array();
  }
  w.end_object();
  return w.take();
}

}  // namespace

PerplexitySettings web_search_endpoint_from_config(const StoreRuntime& runtime,
                                                   std::string_view config_text) {
  PerplexitySettings out = read_perplexity_settings(config_text).value_or(PerplexitySettings{});
  out.allow_private = false;
  if (const auto& startup = runtime.config().web_search) {
    if (out.base_url.empty()) out.base_url = startup->base_url;
    if (out.rate_limit_per_min < 1) out.rate_limit_per_min = startup->rate_limit_per_min;
    out.allow_private = startup->allow_private;
  }
  return out;
}

WebSearchSettings web_search_settings_from_config(const StoreRuntime& runtime,
                                                  std::string_view config_text) {
  WebSearchSettings out;
  out.api_key = read_perplexity_api_key(config_text);
  out.endpoint = web_search_endpoint_from_config(runtime, config_text);
  if (auto classified = verify_config_classifiable(config_text); !classified) {
    out.config_error = std::move(classified.error());
  }
  return out;
}

Result<WebSearchSettings, GateRefusal> web_search_settings_for_call(
    const StoreRuntime& runtime, const std::optional<Bytes>& approved_config) {
  if (!approved_config) return web_search_settings_from_config(runtime, "");
  std::optional<std::string> now = read_vault_config(runtime);
  core::ManifestStatement manifest;
  manifest.subjects.push_back(
      {core::SubjectKind::kConfig, "config.yaml", crypto::sha256(*approved_config)});
  ConfigCopy copy(now);
  TRY(core::verify_gate_manifest_digests(manifest, copy));
  return web_search_settings_from_config(runtime, *now);
}

Result<WebSearchKey, std::string> resolve_perplexity_api_key(StoreRuntime& runtime,
                                                             const ApprovedReadSet* approved,
                                                             const WebSearchSettings& settings) {
  if (settings.api_key) {
    std::string_view text = settings.api_key->view();
    if (text.size() > 10 && text.starts_with(core::kConfigRefPrefix)) {
      return key_from_reference(runtime, approved, text);
    }
    return WebSearchKey{settings.api_key->clone(), WebSearchKeySource::kConfig};
  }
  std::string quoted = quote_go_string(kDefaultEntry);
  std::optional<EntryFieldView> read;
  if (approved) {
    if (auto found = runtime.adapter().read_approved_entry_for_tool(*approved, kDefaultEntry)) {
      read = std::move(*found);
    }
  }
  if (!read) {
    return unexpected("perplexity API key not found: try adding a vault entry " + quoted +
                      " with a credential field, or set mcp.perplexity.api_key in config");
  }
  if (auto key = first_credential(read->entry)) {
    return WebSearchKey{std::move(*key), WebSearchKeySource::kDefaultEntry};
  }
  return unexpected("perplexity vault entry " + quoted +
                    " exists but no credential field found (expected: credential, token, "
                    "password, or api_key)");
}

Result<PerplexityChatResult, std::string> chat_with_web_search(
    const StoreRuntime& runtime, const SecretString& key,
    const std::array<ChatMessage, 2>& messages, const RequestContext& context,
    const WebSearchSettings& settings) {
  const PerplexitySettings& endpoint = settings.endpoint;
  PerplexityChatOptions options;
  options.allow_private = endpoint.allow_private;
  if (endpoint.rate_limit_per_min > 0) options.rate_limit_per_min = endpoint.rate_limit_per_min;
  options.settings = runtime.config().upstream;
  options.context = context;
  std::string_view base =
      endpoint.base_url.empty() ? kDefaultPerplexityBaseUrl : std::string_view(endpoint.base_url);
  return perplexity_chat(key, base, messages, options);
}

PreparedApproval web_search_content(StoreRuntime& runtime, std::string_view tool,
                                    WebSearchKind kind, const json::JsonValue& arguments) {
  if (!read_string_argument(arguments, argument_of(kind))) return std::monostate{};
  std::string text = read_vault_config(runtime).value_or("");
  if (auto classified = verify_config_classifiable(text); !classified) {
    runtime.audit_record(tool, "<config-unclassifiable>", false);
    return ToolCallOutcome(ToolResult::error(classified.error()));
  }
  CallApprovalContent content;
  content.operation = core::AccessOperation::kThirdPartySend;
  if (!text.empty()) content.config = Bytes(text.begin(), text.end());
  std::optional<SecretString> key = read_perplexity_api_key(text);
  std::optional<core::ConfigReference> reference;
  if (key && key->view().starts_with(core::kConfigRefPrefix)) {
    if (auto parsed = core::parse_secret_ref(key->view())) reference = std::move(*parsed);
  }
  add_entry_item(runtime, content, reference ? std::string_view(reference->path) : kDefaultEntry);
  std::string base = web_search_endpoint_from_config(runtime, text).base_url;
  if (base.empty()) base = std::string(kDefaultPerplexityBaseUrl);
  content.facts.emplace_back("request", "POST " + base + "/chat/completions");
  content.subject = "send " + std::string(tool) + " to Perplexity with the configured API key";
  if (content.path.empty()) content.path = "config.yaml";
  return content;
}

ToolCallOutcome handle_web_search(StoreRuntime& runtime, std::string_view tool, WebSearchKind kind,
                                  const json::JsonValue& arguments, const RequestContext& context,
                                  const ApprovedReadSet* approved,
                                  const WebSearchSettings* settings) {
  auto asked = read_string_argument(arguments, argument_of(kind));
  if (!asked) {
    runtime.audit_record(tool, "<invalid>", false);
    return std::move(asked.error());
  }
  auto call = require_approved_call(approved, tool);
  if (!call) return std::move(call.error());
  if (auto live = check_request_context(context, *runtime.config().monotonic); !live) {
    return call_failure(std::move(live.error()));
  }
  if (!settings) {
    return ToolResult::error(
        std::string(tool) +
        " has no verified config snapshot: value access on this vault needs an approval (design "
        "§5.4)");
  }
  if (settings->config_error) {
    runtime.audit_record(tool, "<config-unclassifiable>", false);
    return ToolResult::error(*settings->config_error);
  }
  auto key = resolve_perplexity_api_key(runtime, approved, *settings);
  if (!key) {
    runtime.audit_record(tool, "<api-key-error>", false);
    return ToolResult::error(key.error());
  }
  if (key->source == WebSearchKeySource::kConfig) {
    if (auto gate = runtime.adapter().check_release_gate(*approved); !gate) {
      runtime.audit_record(tool, "<audit-unavailable>", false);
      return ToolResult::error(gate.error());
    }
  }

  std::string context_text;
  std::array<ChatMessage, 2> messages{{{"system", std::string(kSearchSystem)}, {"user", *asked}}};
  if (kind == WebSearchKind::kAsk) {
    if (arguments.as_object().find("context")) {
      auto given = read_string_argument(arguments, "context");
      if (!given) return std::move(given.error());
      context_text = std::move(*given);
    }
    messages[0].content = context_text.empty() ? kAskSystem : kAskWithContextSystem;
    if (!context_text.empty()) {
      messages[1].content =
          "Context from vault entries:\n" + context_text + "\n\nQuestion: " + *asked;
    }
  }

  auto answer = chat_with_web_search(runtime, key->key, messages, context, *settings);
  std::string label = std::string(argument_of(kind)) + "=" + quote_go_string(*asked);
  bool search = kind == WebSearchKind::kSearch;
  if (!answer) {
    std::string failure = without_key(std::move(answer.error()), key->key);
    runtime.audit_record(tool, label + ", error=" + failure, false);
    return ToolResult::error(
        std::string(search ? "Perplexity search failed: " : "Perplexity ask failed: ") + failure);
  }
  if (!answer->answer) {
    runtime.audit_record(tool, label + ", error=empty-response", false);
    return ToolResult::error("Perplexity returned an empty response");
  }
  std::string path = label + ", model=" + answer->model +
                     ", citations=" + std::to_string(answer->citations.size());
  if (!search) path += std::string(", context=") + (context_text.empty() ? "false" : "true");
  runtime.audit_record(tool, path, true);
  return ToolResult::success(web_search_result(kind, *asked, *answer, context_text));
}

}  // namespace quillbox::mcp
