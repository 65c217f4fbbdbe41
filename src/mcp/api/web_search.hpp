// The web-search client behind the "perplexity_search" and "perplexity_ask" tools: a chat
// completion request through the templated request policy and execution (upstream_policy),
// under a process-wide per-minute limit, its base URL checked as the earlier Go tool checked it
// (Go's net/url texts), and its answer decoded with Go's encoding/json texts. Also the readers
// of its settings in "config.yaml" (mcp.perplexity).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "mcp/api/upstream_policy.hpp"
#include "mcp/server/request_context.hpp"

namespace quillbox::mcp {

// The web-search API's public base URL, used when the settings name none.
inline constexpr std::string_view kDefaultPerplexityBaseUrl = "https://api.perplexity.ai";
inline constexpr std::int64_t kDefaultPerplexityRateLimit = 10;

struct ChatMessage {
  std::string role;
  std::string content;
};

struct PerplexityChatResult {
  std::string model;
  std::vector<std::string> citations;
  std::optional<std::string> answer;  // none when the answer has no choices

  friend bool operator==(const PerplexityChatResult&, const PerplexityChatResult&) = default;
};

// One window of at most `limit` calls per 60 s, shared by every caller of the process.
class PerplexityRateWindow {
 public:
  // Counts the call (refused calls count too); false when the count exceeds the limit.
  bool admit(std::int64_t limit, const MonotonicClock& clock);

 private:
  std::mutex mutex_;
  std::uint64_t count_ = 0;
  std::optional<std::chrono::nanoseconds> end_;
};
PerplexityRateWindow& process_perplexity_rate_window();

struct PerplexityChatOptions {
  bool allow_private = false;
  std::int64_t rate_limit_per_min = kDefaultPerplexityRateLimit;
  UpstreamSettings settings;
  RequestContext context = RequestContext::root();
  PerplexityRateWindow* window = nullptr;  // the process's window when none
  const MonotonicClock* clock = nullptr;   // the monotonic clock when none
};

Result<PerplexityChatResult, std::string> perplexity_chat(
    const SecretString& api_key, std::string_view base_url,
    const std::array<ChatMessage, 2>& messages, const PerplexityChatOptions& options);

// A 200 answer's body, decoded as Go's encoding/json decoded it into the earlier records.
Result<PerplexityChatResult, std::string> decode_perplexity_answer(std::string_view body);

// mcp.perplexity of "config.yaml", as the settings readers see it.
struct RawPerplexity {
  std::optional<SecretString> api_key;
  std::optional<std::string> base_url;
  std::optional<std::int64_t> rate_limit_per_min;
  bool present = false;  // the "mcp" key and its "perplexity" key are there
};

struct PerplexitySettings {
  std::string base_url;
  std::int64_t rate_limit_per_min = 0;
  bool allow_private = false;

  friend bool operator==(const PerplexitySettings&, const PerplexitySettings&) = default;
};

// The settings of one web-search call: the endpoint, the "api_key" setting as written, and why
// "config.yaml" could not be classified when it could not.
struct WebSearchSettings {
  PerplexitySettings endpoint;
  std::optional<SecretString> api_key;
  std::optional<std::string> config_error;
};

// "config_unclassifiable: {cause}" when the secret classification of the text fails.
Result<void, std::string> verify_config_classifiable(std::string_view config_text);
Result<RawPerplexity, std::string> parse_mcp_perplexity_config(std::string_view config_text);
std::optional<SecretString> read_perplexity_api_key(std::string_view config_text);
std::optional<PerplexitySettings> read_perplexity_settings(std::string_view config_text);
std::optional<PerplexitySettings> load_perplexity_settings(const std::string& config_path,
                                                           FileOps& ops = real_file_ops());

// The addresses the web-search base URL may not name unless private targets are allowed: those
// of the upstream policy except the broadcast address.
bool is_private_target_ip(const IpAddress& ip);

}  // namespace quillbox::mcp
