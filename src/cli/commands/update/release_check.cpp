#include "cli/commands/update/release_check.hpp"

#include <unistd.h>

#include <limits>

#include "base/files.hpp"
#include "base/go_duration.hpp"
#include "base/go_quote.hpp"
#include "base/hex.hpp"
#include "base/url.hpp"
#include "base/unicode_space.hpp"
#include "cli/commands/update/release_fetch.hpp"
#include "cli/commands/update/release_source.hpp"
#include "cli/frame/shared_routines.hpp"
#include "core/config_read.hpp"
#include "crypto/hash.hpp"
#include "json/record_reader.hpp"
#include "json/writer.hpp"
#include "yaml/value_reader.hpp"

namespace quillbox::cli {
namespace {

using json::JsonError;
using json::JsonReader;

constexpr std::int64_t kDefaultCacheTtlSeconds = 86400;
constexpr std::uint64_t kLegacyConfigLimit = 16777216;

Result<std::string, JsonError> read_string(JsonReader& r) { return json::read_typed_string(r); }

Result<CachedAsset, JsonError> read_asset(JsonReader& r) {
  // The cache's own member names, then the release API's.
  static constexpr json::RecordFields<6> kFields{
      {"Name", "BrowserDownloadURL", "Size", "name", "browser_download_url", "size"},
      {true, true, true, true, true, true}};
  CachedAsset asset;
  TRY(json::read_record(r, "struct CachedAsset", kFields,
                        [&](JsonReader& v, std::size_t i) -> Result<void, JsonError> {
                          switch (i % 3) {
                            case 0:
                              asset.name = TRY(read_string(v));
                              break;
                            case 1:
                              asset.browser_download_url = TRY(read_string(v));
                              break;
                            default:
                              asset.size = TRY(json::read_typed_signed(v, "i64"));
                          }
                          return {};
                        }));
  return asset;
}

Result<std::vector<CachedAsset>, JsonError> read_assets(JsonReader& r) {
  if (TRY(r.peek_kind()) != json::JsonKind::kArray) {
    return unexpected(json::type_error_at_next(r, "a sequence"));
  }
  std::vector<CachedAsset> assets;
  TRY(r.begin_array());
  for (bool first = true; TRY(r.has_next_element(first));) assets.push_back(TRY(read_asset(r)));
  TRY(r.end_array());
  return assets;
}

Result<CachedRelease, JsonError> read_cached_release(JsonReader& r) {
  static constexpr json::RecordFields<8> kFields{
      {"TagName", "HTMLURL", "Body", "Assets", "tag_name", "html_url", "body", "assets"},
      {true, true, true, true, true, true, true, true}};
  CachedRelease release;
  TRY(json::read_record(r, "struct CachedRelease", kFields,
                        [&](JsonReader& v, std::size_t i) -> Result<void, JsonError> {
                          switch (i % 4) {
                            case 0:
                              release.tag_name = TRY(read_string(v));
                              break;
                            case 1:
                              release.html_url = TRY(read_string(v));
                              break;
                            case 2:
                              release.body = TRY(read_string(v));
                              break;
                            default:
                              release.assets = TRY(read_assets(v));
                          }
                          return {};
                        }));
  return release;
}

struct DiskCache {
  std::string timestamp;
  std::optional<CachedRelease> release;
};

Result<DiskCache, JsonError> decode_disk_cache(std::string_view text) {
  static constexpr json::RecordFields<4> kFields{{"timestamp", "release", "Timestamp", "Release"},
                                                 {true, true, true, true}};
  DiskCache cache;
  JsonReader r(text);
  TRY(json::read_record(r, "struct DiskCache", kFields,
                        [&](JsonReader& v, std::size_t i) -> Result<void, JsonError> {
                          if (i % 2 == 0) {
                            cache.timestamp = TRY(read_string(v));
                          } else if (TRY(v.peek_kind()) == json::JsonKind::kNull) {
                            TRY(v.read_null());
                            cache.release.reset();
                          } else {
                            cache.release = TRY(read_cached_release(v));
                          }
                          return {};
                        }));
  TRY(r.finish());
  return cache;
}

void write_release(json::JsonWriter& w, const CachedRelease& release) {
  w.begin_object();
  w.key("TagName");
  w.string(release.tag_name);
  w.key("HTMLURL");
  w.string(release.html_url);
  w.key("Body");
  w.string(release.body);
  w.key("Assets");
  w.begin_array();
  for (const CachedAsset& asset : release.assets) {
    w.begin_object();
    w.key("Name");
    w.string(asset.name);
    w.key("BrowserDownloadURL");
    w.string(asset.browser_download_url);
    w.key("Size");
    w.integer(asset.size);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

// A span of time as whole seconds and nanoseconds (0..999999999), compared in that order.
struct Span {
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;
  friend auto operator<=>(const Span&, const Span&) = default;
};

Span span_between(const GoTime& from, const GoTime& to) {
  Span span{unix_seconds(to) - unix_seconds(from),
            static_cast<std::int64_t>(to.nanosecond) - static_cast<std::int64_t>(from.nanosecond)};
  if (span.nanos < 0) {
    span.nanos += 1'000'000'000;
    span.seconds -= 1;
  }
  return span;
}

// The configured cache lifetime: update.cache_ttl of the legacy configuration file when it is
// set and not zero, else 24 hours.
Span cache_ttl(const Environment& env) {
  Span fallback{kDefaultCacheTtlSeconds, 0};
  std::optional<std::string> home = env.get("HOME");
  if (!home) return fallback;
  auto text = read_file_bounded(*home + "/.quillbox/config.yaml", kLegacyConfigLimit);
  if (!text || !*text) return fallback;
  auto config = core::parse_config(**text);
  if (!config) return fallback;
  // The typed setting holds no negative durations; a negative one means nothing is fresh.
  if (auto tree = yaml::read_yaml_value(**text)) {
    const yaml::Value* update = tree->untagged().find("update");
    const yaml::Value* raw = update ? update->untagged().find("cache_ttl") : nullptr;
    if (raw && raw->untagged().is_string()) {
      std::optional<std::int64_t> nanos = parse_go_duration_nanos(raw->untagged().text());
      if (nanos && *nanos < 0) return Span{std::numeric_limits<std::int64_t>::min(), 0};
    }
  }
  if (!config->update || config->update->cache_ttl.is_zero()) return fallback;
  const core::ConfigDuration& ttl = config->update->cache_ttl;
  constexpr auto kMaxSeconds = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return Span{static_cast<std::int64_t>(std::min(ttl.seconds, kMaxSeconds)), ttl.nanos};
}

UpdateCheckResult result_for(const StableVersion& current, std::string latest_text,
                             const StableVersion& latest, const CachedRelease& release,
                             std::string_view url) {
  UpdateCheckResult result;
  result.current_version = format_stable_version(current);
  result.latest_version = std::move(latest_text);
  result.update_available = is_update_available(current, latest);
  if (result.update_available) result.release_url = std::string(url);
  result.release = release;
  result.checkable = true;
  return result;
}

// Writes the cache file; every failure leaves it as it was, silently.
void write_release_cache(const std::string& path, const std::string& json) {
  std::string dir = parent_directory(path);
  if (!dir.starts_with("/")) {
    std::string cwd(4096, '\0');
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) return;
    cwd.resize(std::char_traits<char>::length(cwd.c_str()));
    dir = cwd + "/" + dir;
  }
  dir = clean_path_lexically(dir);
  if (!create_dirs_nofollow(dir, kPrivateDirMode)) return;
  (void)write_file_atomic(path, json);
}

}  // namespace

std::optional<StableVersion> parse_stable_version(std::string_view text) {
  text = trim_unicode_space(text);
  if (text.starts_with('v')) text.remove_prefix(1);
  if (text.find_first_of("+-") != std::string_view::npos) return std::nullopt;
  std::int64_t parts[3] = {0, 0, 0};
  std::size_t count = 0;
  for (;;) {
    std::size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (count == 3 || part.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9' || __builtin_mul_overflow(value, 10, &value) ||
          __builtin_add_overflow(value, c - '0', &value)) {
        return std::nullopt;
      }
    }
    parts[count++] = value;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (count != 3) return std::nullopt;
  return StableVersion{parts[0], parts[1], parts[2]};
}

std::string format_stable_version(const StableVersion& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

bool is_update_available(const StableVersion& current, const StableVersion& latest) {
  if (current.major == 0 && latest.major >= 1) return false;
  return latest > current;
}

Result<LatestRelease, JsonError> decode_latest_release(std::string_view text) {
  static constexpr json::RecordFields<6> kFields{
      {"draft", "prerelease", "tag_name", "html_url", "body", "assets"},
      {true, true, true, true, true, true}};
  LatestRelease latest;
  JsonReader r(text);
  TRY(json::read_record(r, "struct LatestRelease", kFields,
                        [&](JsonReader& v, std::size_t i) -> Result<void, JsonError> {
                          switch (i) {
                            case 0:
                              latest.draft = TRY(json::read_typed_bool(v));
                              break;
                            case 1:
                              latest.prerelease = TRY(json::read_typed_bool(v));
                              break;
                            case 2:
                              latest.release.tag_name = TRY(read_string(v));
                              break;
                            case 3:
                              latest.release.html_url = TRY(read_string(v));
                              break;
                            case 4:
                              latest.release.body = TRY(read_string(v));
                              break;
                            default:
                              latest.release.assets = TRY(read_assets(v));
                          }
                          return {};
                        }));
  TRY(r.finish());
  return latest;
}

std::string update_cache_path(const Environment& env) {
  std::string base;
  std::optional<std::string> xdg = env.get("XDG_CACHE_HOME");
  if (xdg && xdg->starts_with("/")) {
    base = *xdg;
  } else if (std::optional<std::string> home = env.get("HOME")) {
    base = *home + "/.cache";
  } else {
    base = ".cache";
  }
  std::string key = std::string(kRepositoryOwner);
  key.push_back('\0');
  key += kRepositoryName;
  crypto::Sha256Digest digest = crypto::sha256(as_bytes(key));
  return base + "/orvanel/updatecheck/" + hex_encode(digest) + ".json";
}

std::string encode_release_cache(const GoTime& fetched,
                                 const std::optional<CachedRelease>& release) {
  json::JsonWriter w(json::JsonEscaping::kGoHtmlSafe);
  w.begin_object();
  w.key("timestamp");
  w.string(format_rfc3339_nano(fetched));
  w.key("release");
  if (release) {
    write_release(w, *release);
  } else {
    w.null();
  }
  w.end_object();
  return go_escape_json_output(w.take());
}

std::optional<UpdateCheckResult> load_cached_release(const StableVersion& current, bool force,
                                                     const GoTime& now, const Environment& env) {
  if (force) return std::nullopt;
  auto text = read_file_bounded(update_cache_path(env), kReleaseCacheLimit);
  if (!text || !*text) return std::nullopt;
  auto cache = decode_disk_cache(**text);
  if (!cache) return std::nullopt;
  auto stamp = parse_rfc3339_time(cache->timestamp);
  if (!stamp) return std::nullopt;
  if (unix_seconds(*stamp) == unix_seconds(GoTime{}) && stamp->nanosecond == 0) return std::nullopt;
  if (span_between(*stamp, now) >= cache_ttl(env)) return std::nullopt;
  if (!cache->release) return std::nullopt;
  std::optional<StableVersion> latest = parse_stable_version(cache->release->tag_name);
  if (!latest) return std::nullopt;
  std::string_view shown = cache->release->tag_name;
  if (shown.starts_with('v')) shown.remove_prefix(1);
  return result_for(current, std::string(shown), *latest, *cache->release,
                    cache->release->html_url);
}

Result<UpdateCheckResult, std::string> fetch_latest_release(const StableVersion& current,
                                                            std::string_view current_text,
                                                            const Environment& env) {
  auto source = release_source(env);
  if (!source) return unexpected("create update-check HTTP client: " + source.error());
  ReleaseFetch fetch;
  fetch.timeout = std::chrono::seconds(3);
  fetch.headers = {
      {"User-Agent", "orvanel-updatecheck/" + std::string(trim_unicode_space(current_text))},
      {"Accept", "application/vnd.github+json"}};
  fetch.body_limit = kReleaseAnswerLimit;
  fetch.redirect = [&](std::string_view next,
                       const std::vector<std::string>& via) -> Result<void, std::string> {
    if (via.size() >= kMaxRedirectChain) return unexpected(std::string("stopped after 10 redirects"));
    auto url = parse_go_url(next);
    if (!url || url->scheme != "https" || url->host.empty() ||
        !is_update_check_host(*source, host_without_port(url->host))) {
      return unexpected(std::string("refusing unsafe update-check redirect"));
    }
    return {};
  };
  std::string body;
  auto head = fetch_release_url(
      fetch, source->latest_release_url,
      [&](const mcp::UpstreamHead& h) -> std::optional<mcp::UpstreamBodySink> {
        if (h.status != 200) return std::nullopt;
        return [&](std::span<const std::uint8_t> bytes) -> Result<void, std::string> {
          std::size_t room = kReleaseAnswerLimit - body.size();
          body.append(reinterpret_cast<const char*>(bytes.data()), std::min(room, bytes.size()));
          return {};
        };
      });
  if (!head) {
    switch (head.error().kind) {
      case FetchFailure::Kind::kRedirect:
        return unexpected(std::string("request latest release: refusing unsafe update-check redirect"));
      case FetchFailure::Kind::kTimedOut:
        return unexpected(std::string("request latest release: request timed out"));
      case FetchFailure::Kind::kCertificate:
        return unexpected("update check failed: TLS certificate verification error - " +
                          head.error().text);
      default:
        return unexpected("request latest release: " + head.error().text);
    }
  }
  if (head->status == 403 && find_header(*head, "x-ratelimit-remaining") == "0") {
    return unexpected(std::string("GitHub API rate limit exceeded"));
  }
  if (head->status != 200) return unexpected("GitHub API returned HTTP " + std::to_string(head->status));
  auto latest = decode_latest_release(body);
  if (!latest) return unexpected("decode latest release response: " + latest.error().text());
  if (latest->draft) return unexpected(std::string("latest release response returned a draft release"));
  if (latest->prerelease) {
    return unexpected(std::string("latest release response returned a prerelease"));
  }
  std::string_view tag = trim_unicode_space(latest->release.tag_name);
  if (tag.empty()) return unexpected(std::string("latest release response did not include a tag name"));
  std::optional<StableVersion> version = parse_stable_version(tag);
  if (!version) {
    return unexpected("latest release tag " + quote_go_string(tag) +
                      " is not a stable semantic version");
  }
  UpdateCheckResult result =
      result_for(current, format_stable_version(*version), *version, latest->release,
                 trim_unicode_space(latest->release.html_url));
  write_release_cache(update_cache_path(env), encode_release_cache(now_utc_timestamp(), latest->release));
  return result;
}

Result<UpdateCheckResult, std::string> run_update_check(bool force) {
  std::optional<StableVersion> current = parse_stable_version(trim_unicode_space(kToolVersion));
  if (!current) {
    UpdateCheckResult result;
    result.current_version = std::string(kToolVersion);
    return result;
  }
  if (auto cached = load_cached_release(*current, force, now_utc_timestamp())) return *cached;
  return fetch_latest_release(*current, kToolVersion);
}

std::string go_escape_json_output(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (c == '&') {
      out += "\\u0026";
    } else if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (json.substr(i).starts_with("\xe2\x80\xa8")) {
      out += "\\u2028";
      i += 2;
    } else if (json.substr(i).starts_with("\xe2\x80\xa9")) {
      out += "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace quillbox::cli
