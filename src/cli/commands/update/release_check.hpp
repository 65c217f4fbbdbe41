// The update check: is a stable release newer than this build published? The release API's
// answer for the latest release is validated, compared with the running version and kept in a
// per-user cache file, so that checks within the cache lifetime need no network. An expired or
// missing cache never stands in for a failed request.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.hpp"
#include "base/go_time.hpp"
#include "base/result.hpp"
#include "json/reader.hpp"

namespace quillbox::cli {

inline constexpr std::uint64_t kReleaseAnswerLimit = 1048576;
inline constexpr std::uint64_t kReleaseCacheLimit = 1048576;

// major.minor.patch, ordered in that order.
struct StableVersion {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;
  friend auto operator<=>(const StableVersion&, const StableVersion&) = default;
};

// "v1.2.3" or "1.2.3" (white space around allowed, leading zeros too); nothing for anything with
// "+" or "-", another count of parts, or a part that is not a number within int64.
std::optional<StableVersion> parse_stable_version(std::string_view text);

// "{major}.{minor}.{patch}".
std::string format_stable_version(const StableVersion& version);

// Newer, except that a 0.x build is never offered a 1.0 or later release.
bool is_update_available(const StableVersion& current, const StableVersion& latest);

struct CachedAsset {
  std::string name;
  std::string browser_download_url;
  std::int64_t size = 0;
  friend bool operator==(const CachedAsset&, const CachedAsset&) = default;
};

struct CachedRelease {
  std::string tag_name;
  std::string html_url;
  std::string body;
  std::vector<CachedAsset> assets;
  friend bool operator==(const CachedRelease&, const CachedRelease&) = default;
};

// The release API's answer; absent members keep their defaults.
struct LatestRelease {
  bool draft = false;
  bool prerelease = false;
  CachedRelease release;
};

// The answer's JSON (white space around it allowed, nothing after it).
Result<LatestRelease, json::JsonError> decode_latest_release(std::string_view text);

struct UpdateCheckResult {
  std::string current_version;
  std::string latest_version;
  std::string release_url;  // empty without an update
  std::optional<CachedRelease> release;
  bool checkable = false;
  bool update_available = false;
};

// The cache file "<cache base>/orvanel/updatecheck/<sha256(owner NUL repo)>.json", the cache base
// being XDG_CACHE_HOME when absolute, else "$HOME/.cache", else ".cache".
std::string update_cache_path(const Environment& env = process_environment());

// The cache file's form: {"timestamp":...,"release":...}, HTML-safe escapes, no newline.
std::string encode_release_cache(const GoTime& fetched, const std::optional<CachedRelease>& release);

// A fresh cached answer as a result; nothing on any problem or when forced.
std::optional<UpdateCheckResult> load_cached_release(const StableVersion& current, bool force,
                                                     const GoTime& now,
                                                     const Environment& env = process_environment());

// Asks the release API, validates the answer, writes the cache (its failures ignored). The
// error text is what follows "check for updates: ".
Result<UpdateCheckResult, std::string> fetch_latest_release(
    const StableVersion& current, std::string_view current_text,
    const Environment& env = process_environment());

// The whole check of this build: not checkable without a stable version, else the cache unless
// forced, else the request.
Result<UpdateCheckResult, std::string> run_update_check(bool force);

// Go's HTML-safe form of an already written JSON text: "&", "<", ">", U+2028 and U+2029 escaped.
std::string go_escape_json_output(std::string_view json);

}  // namespace quillbox::cli
