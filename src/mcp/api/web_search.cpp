#include "mcp/api/web_search.hpp"

#include <algorithm>

#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "base/utf8.hpp"
#include "core/config_secrets.hpp"
#include "json/go_syntax_errors.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mcp/http/upstream_address.hpp"
#include "yaml/value_reader.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::uint64_t kResponseLimit = 1048576;
constexpr std::uint64_t kMaxConfigBytes = 16 << 20;

// ---- the base URL, read as Go's net/url reads it ----

Result<void, std::string> check_base_url(std::string_view base_url, bool allow_private) {
  auto parse_error = [&](std::string_view cause) {
    return unexpected("invalid perplexity base URL: parse " + quote_go_string(base_url) + ": " +
                      std::string(cause));
  };
  for (char c : base_url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return parse_error("net/url: invalid control character in URL");
    }
  }
  std::string scheme;
  std::string_view rest = base_url;
  for (std::size_t i = 0; i < base_url.size(); ++i) {
    char c = base_url[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (letter || (other && i > 0)) continue;
    if (c == ':') {
      if (i == 0) return parse_error("missing protocol scheme");
      scheme = std::string(base_url.substr(0, i));
      rest = base_url.substr(i + 1);
    }
    break;
  }
  if (scheme.empty()) {
    std::string_view first = base_url.substr(0, base_url.find('/'));
    if (!base_url.starts_with("/") && first.find(':') != std::string_view::npos) {
      return parse_error("first path segment in URL cannot contain colon");
    }
  }
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "https") {
    return unexpected("perplexity base URL must use HTTPS, got " + quote_go_string(scheme));
  }
  if (allow_private) return {};
  std::string_view authority;
  if (rest.starts_with("//")) {
    authority = rest.substr(2);
    authority = authority.substr(0, authority.find_first_of("/?#"));
  }
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  if (authority.starts_with("[")) {
    std::size_t close = authority.find(']');
    if (close != std::string_view::npos && close + 1 < authority.size() &&
        authority[close + 1] == ':' &&
        authority.substr(close + 2).find(':') == std::string_view::npos) {
      host = authority.substr(1, close - 1);
    }
  } else if (std::count(authority.begin(), authority.end(), ':') == 1) {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return unexpected(std::string("blocked request target: URL host is required"));
  auto ip = IpAddress::parse(host);
  if (host == "localhost" || host == "localhost.localdomain" || (ip && is_private_target_ip(*ip))) {
    return unexpected("blocked request target " + quote_go_string(authority) +
                      ": private or local network address");
  }
  return {};
}

std::string request_body(const std::array<ChatMessage, 2>& messages) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.begin_object();
  w.key("model");
  w.string("sonar-pro");
  w.key("messages");
  w.begin_array();
  for (const ChatMessage& m : messages) {
    w.begin_object();
    w.key("role");
    w.string(m.role);
    w.key("content");
    w.string(m.content);
    w.end_object();
  }
  w.end_array();
  w.key("max_tokens");
  w.integer(2048);
  w.end_object();
  return w.take();
}

// ---- the answer, decoded as Go's encoding/json decoded it ----

std::string go_kind(const json::JsonValue& v) {
  switch (v.kind()) {
    case json::JsonKind::kBool:
      return "bool";
    case json::JsonKind::kNumber:
      return "number";
    case json::JsonKind::kString:
      return "string";
    case json::JsonKind::kArray:
      return "array";
    case json::JsonKind::kObject:
      return "object";
    default:
      return "null";
  }
}

std::string field_error(std::string_view kind, std::string_view record, std::string_view path,
                        std::string_view type) {
  return "json: cannot unmarshal " + std::string(kind) + " into Go struct field " +
         std::string(record) + "." + std::string(path) + " of type " + std::string(type);
}

bool fits_int64(std::string_view literal) {
  std::string_view digits = literal;
  bool negative = digits.starts_with("-");
  if (negative) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  std::string_view limit = negative ? "9223372036854775808" : "9223372036854775807";
  return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

using Members = std::vector<json::JsonMember>;

bool key_is(std::string_view key, std::string_view field) {
  return key.size() == field.size() &&
         std::equal(key.begin(), key.end(), field.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

Result<void, std::string> check_int(const json::JsonValue& v, std::string_view record,
                                    std::string_view path) {
  if (v.is_null()) return {};
  if (v.is_number()) {
    if (fits_int64(v.as_number().text())) return {};
    return unexpected(field_error("number " + v.as_number().text(), record, path, "int"));
  }
  return unexpected(field_error(go_kind(v), record, path, "int"));
}

Result<void, std::string> check_string(const json::JsonValue& v, std::string_view record,
                                       std::string_view path) {
  if (v.is_null() || v.is_string()) return {};
  return unexpected(field_error(go_kind(v), record, path, "string"));
}

Result<std::string, std::string> decode_choice(const json::JsonValue& choice) {
  constexpr std::string_view kChoice = "perplexityChatChoice";
  std::string content;
  if (choice.is_null()) return content;
  if (!choice.is_object()) {
    return unexpected(field_error(go_kind(choice), "perplexityChatResponse", "choices",
                                  "server.perplexityChatChoice"));
  }
  for (const json::JsonMember& m : choice.as_object().members()) {
    if (key_is(m.key, "index")) TRY(check_int(m.value, kChoice, "choices.index"));
    if (key_is(m.key, "finish_reason"))
      TRY(check_string(m.value, kChoice, "choices.finish_reason"));
    if (!key_is(m.key, "message") || m.value.is_null()) continue;
    if (!m.value.is_object()) {
      return unexpected(
          field_error(go_kind(m.value), kChoice, "choices.message", "server.perplexityMessage"));
    }
    for (const json::JsonMember& f : m.value.as_object().members()) {
      if (key_is(f.key, "role")) {
        TRY(check_string(f.value, "perplexityMessage", "choices.message.role"));
      }
      if (key_is(f.key, "content")) {
        TRY(check_string(f.value, "perplexityMessage", "choices.message.content"));
        content = f.value.is_string() ? f.value.as_string() : "";
      }
    }
  }
  return content;
}

}  // namespace

bool PerplexityRateWindow::admit(std::int64_t limit, const MonotonicClock& clock) {
  std::chrono::nanoseconds now = clock.now();
  std::uint64_t count = 0;
  {
    std::lock_guard lock(mutex_);
    if (!end_ || *end_ < now) {
      count_ = 1;
      end_ = now + std::chrono::seconds(60);
    } else {
      ++count_;
    }
    count = count_;
  }
  return limit >= 0 && count <= static_cast<std::uint64_t>(limit);
}

PerplexityRateWindow& process_perplexity_rate_window() {
  static PerplexityRateWindow window;
  return window;
}

bool is_private_target_ip(const IpAddress& ip) {
  if (!ip.v6 && ip.bytes[0] == 255 && ip.bytes[1] == 255 && ip.bytes[2] == 255 &&
      ip.bytes[3] == 255) {
    return false;
  }
  return is_private_upstream_ip(ip);
}

Result<PerplexityChatResult, std::string> perplexity_chat(
    const SecretString& api_key, std::string_view base_url,
    const std::array<ChatMessage, 2>& messages, const PerplexityChatOptions& options) {
  PerplexityRateWindow& window =
      options.window != nullptr ? *options.window : process_perplexity_rate_window();
  const MonotonicClock& clock = options.clock != nullptr ? *options.clock : monotonic_clock();
  if (!window.admit(options.rate_limit_per_min, clock)) {
    return unexpected("perplexity rate limit exceeded: max " +
                      std::to_string(options.rate_limit_per_min) + " requests per minute");
  }
  TRY(check_base_url(base_url, options.allow_private));
  std::string body = request_body(messages);
  std::string_view trimmed = base_url;
  while (trimmed.ends_with("/")) trimmed.remove_suffix(1);
  std::string url = std::string(trimmed) + "/chat/completions";

  RequestHeaders headers;
  headers.emplace("Accept", SecretString(std::string_view("application/json")));
  SecretString authorization(std::string_view("Bearer "));
  authorization.append(api_key.span());
  headers.emplace("Authorization", std::move(authorization));
  headers.emplace("Content-Type", SecretString(std::string_view("application/json")));

  ApiTemplateDefinition definition;
  definition.base_url = std::string(base_url);
  definition.allow_private = options.allow_private;
  UpstreamRequestOptions request_options{
      kResponseLimit, options.settings, options.context, {60, 0}};
  auto response =
      check_api_request_policy(definition, "POST", "/chat/completions", url, headers,
                               SecretBytes(as_bytes(std::string_view(body))), request_options);
  if (!response) return unexpected("perplexity API call failed: " + response.error());
  std::string_view text = as_text(response->body.span());
  if (response->status != 200) {
    return unexpected("perplexity API returned status " + std::to_string(response->status) + ": " +
                      utf8_lossy(text));
  }
  auto decoded = decode_perplexity_answer(text);
  if (!decoded) return unexpected("parse response: " + decoded.error());
  return decoded;
}

Result<PerplexityChatResult, std::string> decode_perplexity_answer(std::string_view body) {
  TRY(json::go_json_check_valid(body));
  auto tree =
      json::parse_json(body, {.duplicates = json::DuplicateKeys::kLastWins, .max_depth = 10000});
  if (!tree) return unexpected(tree.error().text());
  PerplexityChatResult out;
  if (tree->is_null()) return out;
  if (!tree->is_object()) {
    return unexpected("json: cannot unmarshal " + go_kind(*tree) +
                      " into Go value of type server.perplexityChatResponse");
  }
  constexpr std::string_view kResponse = "perplexityChatResponse";
  for (const json::JsonMember& m : tree->as_object().members()) {
    const json::JsonValue& v = m.value;
    if (key_is(m.key, "id")) {
      TRY(check_string(v, kResponse, "id"));
    } else if (key_is(m.key, "model")) {
      TRY(check_string(v, kResponse, "model"));
      out.model = v.is_string() ? v.as_string() : "";
    } else if (key_is(m.key, "choices")) {
      if (v.is_null()) {
        out.answer.reset();
        continue;
      }
      if (!v.is_array()) {
        return unexpected(
            field_error(go_kind(v), kResponse, "choices", "[]server.perplexityChatChoice"));
      }
      out.answer.reset();
      for (std::size_t i = 0; i < v.as_array().size(); ++i) {
        std::string content = TRY(decode_choice(v.as_array()[i]));
        if (i == 0) out.answer = std::move(content);
      }
    } else if (key_is(m.key, "citations")) {
      out.citations.clear();
      if (v.is_null()) continue;
      if (!v.is_array())
        return unexpected(field_error(go_kind(v), kResponse, "citations", "[]string"));
      for (const json::JsonValue& c : v.as_array()) {
        TRY(check_string(c, kResponse, "citations"));
        out.citations.push_back(c.is_string() ? c.as_string() : "");
      }
    } else if (key_is(m.key, "usage")) {
      if (v.is_null()) continue;
      if (!v.is_object()) {
        return unexpected(field_error(go_kind(v), kResponse, "usage", "server.perplexityUsage"));
      }
      for (const json::JsonMember& u : v.as_object().members()) {
        for (std::string_view counter : {"prompt_tokens", "completion_tokens", "total_tokens"}) {
          if (key_is(u.key, counter)) {
            TRY(check_int(u.value, "perplexityUsage", "usage." + std::string(counter)));
          }
        }
      }
    }
  }
  return out;
}

Result<void, std::string> verify_config_classifiable(std::string_view config_text) {
  auto classified = core::classify_config_secrets(config_text);
  if (!classified) return unexpected("config_unclassifiable: " + classified.error());
  return {};
}

Result<RawPerplexity, std::string> parse_mcp_perplexity_config(std::string_view config_text) {
  auto document = yaml::read_yaml_value(config_text);
  if (!document) return unexpected(document.error().to_string());
  RawPerplexity out;
  // The three mappings on the way down refuse a key given twice; everything else is ignored.
  auto find_once = [](const yaml::Value& map,
                      std::string_view key) -> Result<const yaml::Value*, std::string> {
    const yaml::Value* found = nullptr;
    for (std::size_t i = 0; i < map.entry_count(); ++i) {
      const yaml::Value& k = map.key_at(i).untagged();
      if (k.kind() != yaml::Value::Kind::String || k.text() != key) continue;
      if (found != nullptr) return unexpected("duplicate field `" + std::string(key) + "`");
      found = &map.value_at(i);
    }
    return found;
  };
  const yaml::Value& top = document->untagged();
  if (!top.is_mapping()) return out;
  const yaml::Value* mcp = TRY(find_once(top, "mcp"));
  if (mcp == nullptr || !mcp->untagged().is_mapping()) return out;
  const yaml::Value* section = TRY(find_once(mcp->untagged(), "perplexity"));
  if (section == nullptr) return out;
  out.present = true;
  const yaml::Value& p = section->untagged();
  if (!p.is_mapping()) return out;
  for (std::string_view key : {"api_key", "base_url", "rate_limit_per_min"}) {
    const yaml::Value* v = TRY(find_once(p, key));
    if (v == nullptr || v->untagged().is_null()) continue;
    const yaml::Value& u = v->untagged();
    if (key == "rate_limit_per_min") {
      if (u.kind() == yaml::Value::Kind::Int) {
        out.rate_limit_per_min = u.as_int();
      } else if (u.kind() == yaml::Value::Kind::Uint) {
        out.rate_limit_per_min = std::numeric_limits<std::int64_t>::max();
      } else {
        return unexpected(std::string("rate_limit_per_min: invalid type, expected i64"));
      }
      continue;
    }
    if (u.kind() != yaml::Value::Kind::String) {
      return unexpected(std::string(key) + ": invalid type, expected a string");
    }
    if (key == "api_key") {
      out.api_key = SecretString(std::string_view(u.text()));
    } else {
      out.base_url = u.text();
    }
  }
  return out;
}

std::optional<SecretString> read_perplexity_api_key(std::string_view config_text) {
  if (!verify_config_classifiable(config_text)) return std::nullopt;
  auto raw = parse_mcp_perplexity_config(config_text);
  if (!raw || !raw->api_key || raw->api_key->empty()) return std::nullopt;
  return std::move(*raw->api_key);
}

std::optional<PerplexitySettings> read_perplexity_settings(std::string_view config_text) {
  if (!verify_config_classifiable(config_text)) return std::nullopt;
  auto raw = parse_mcp_perplexity_config(config_text);
  if (!raw || !raw->present) return std::nullopt;
  PerplexitySettings out;
  out.base_url = raw->base_url.value_or("");
  out.rate_limit_per_min = std::max<std::int64_t>(0, raw->rate_limit_per_min.value_or(0));
  return out;
}

std::optional<PerplexitySettings> load_perplexity_settings(const std::string& config_path,
                                                           FileOps& ops) {
  auto text = read_file_bounded(config_path, kMaxConfigBytes, ops);
  if (!text || !*text) return std::nullopt;
  return read_perplexity_settings(**text);
}

}  // namespace quillbox::mcp
