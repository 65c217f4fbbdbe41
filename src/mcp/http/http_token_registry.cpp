#include "mcp/http/http_token_registry.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <map>

#include "base/files.hpp"
#include "json/decode_errors.hpp"
#include "mcp/server/session.hpp"
#include "store/registries/agent_tokens.hpp"
#include "store/registries/go_registry.hpp"

namespace quillbox::mcp {
namespace {

using json::JsonValue;
using store::TokenRecord;

std::string type_error(const JsonValue& found, std::string_view wanted) {
  return json::invalid_type_message(json::describe_json_value(found), wanted);
}

Result<std::string, std::string> text_field(const JsonValue& v) {
  if (!v.is_string()) return unexpected(type_error(v, "a string"));
  return v.as_string();
}

Result<std::optional<std::string>, std::string> optional_text(const JsonValue& v) {
  if (v.is_null()) return std::optional<std::string>();
  return std::optional<std::string>(TRY(text_field(v)));
}

Result<void, std::string> set_text(const JsonValue& v, std::string& out) {
  out = TRY(text_field(v));
  return {};
}

Result<void, std::string> set_optional(const JsonValue& v, std::optional<std::string>& out) {
  out = TRY(optional_text(v));
  return {};
}

Result<void, std::string> set_tools(const JsonValue& v, TokenRecord& r) {
  if (v.is_null()) {
    r.allowed_tools.reset();
    return {};
  }
  if (!v.is_array()) return unexpected(type_error(v, "a sequence"));
  std::vector<std::string> tools;
  for (const JsonValue& tool : v.as_array()) tools.push_back(TRY(text_field(tool)));
  r.allowed_tools = std::move(tools);
  return {};
}

Result<void, std::string> set_revoked(const JsonValue& v, TokenRecord& r) {
  if (!v.is_bool()) return unexpected(type_error(v, "a boolean"));
  r.revoked = v.as_bool();
  return {};
}

struct Field {
  std::string_view name;
  Result<void, std::string> (*read)(const JsonValue&, TokenRecord&);
};

#define QB_TEXT(member) [](const JsonValue& v, TokenRecord& r) { return set_text(v, r.member); }
#define QB_OPTIONAL(member) \
  [](const JsonValue& v, TokenRecord& r) { return set_optional(v, r.member); }

constexpr std::array<Field, 15> kFields = {{
    {"id", QB_TEXT(id)},
    {"label", QB_TEXT(label)},
    {"hash", QB_TEXT(hash)},
    {"prefix", QB_TEXT(prefix)},
    {"allowed_tools", set_tools},
    {"tool_registry_hash", QB_TEXT(tool_registry_hash)},
    {"agent_name", QB_TEXT(agent_name)},
    {"created_at", QB_TEXT(created_at)},
    {"expires_at", QB_OPTIONAL(expires_at)},
    {"last_used_at", QB_OPTIONAL(last_used_at)},
    {"revoked", set_revoked},
    {"revoked_at", QB_OPTIONAL(revoked_at)},
    {"refresh_token_hash", QB_TEXT(refresh_token_hash)},
    {"refresh_expires_at", QB_OPTIONAL(refresh_expires_at)},
    {"approved_manifest_hash", QB_OPTIONAL(approved_manifest_hash)},
}};

#undef QB_TEXT
#undef QB_OPTIONAL

Result<TokenRecord, std::string> decode_record(const JsonValue& value) {
  TokenRecord record;
  if (value.is_object()) {
    for (const json::JsonMember& member : value.as_object().members()) {
      for (const Field& field : kFields) {
        if (field.name == member.key) {
          TRY(field.read(member.value, record));
          break;
        }
      }
    }
    return record;
  }
  if (value.is_array()) {
    const json::JsonArray& items = value.as_array();
    if (items.size() > kFields.size()) {
      return unexpected(json::invalid_length_message(items.size(), "fewer elements in array"));
    }
    for (std::size_t i = 0; i < items.size(); ++i) TRY(kFields[i].read(items[i], record));
    return record;
  }
  return unexpected(type_error(value, "struct TokenRecord"));
}

NetError invalid_data(std::string text) {
  return NetError::with_message(NetErrorKind::kInvalidData, std::move(text));
}

NetError permission_denied(std::string text) {
  return NetError::with_message(NetErrorKind::kPermissionDenied, std::move(text));
}

// The last good registry of each path; the mutex also makes loads run one at a time.
struct RegistryCache {
  std::mutex mutex;
  std::map<std::string, store::TokenMap, std::less<>> registries;
};

RegistryCache& registry_cache() {
  static RegistryCache* cache = new RegistryCache();
  return *cache;
}

std::string sibling(std::string_view path, std::string_view name) {
  std::string dir = parent_directory(path);
  return dir == "/" ? "/" + std::string(name) : dir + "/" + std::string(name);
}

Result<std::string, NetError> read_registry_bytes(const std::string& path, FileOps& ops) {
  auto opened = open_file_nofollow(path, ops);
  if (!opened) {
    if (opened.error().is_not_regular_file()) {
      return unexpected(permission_denied("token registry must be a regular file"));
    }
    return unexpected(NetError::from_errno(opened.error().io.os_code));
  }
  if (!*opened) return unexpected(NetError::from_errno(ENOENT));
  std::string bytes;
  std::array<std::uint8_t, 65536> chunk{};
  for (;;) {
    auto n = ops.read((*opened)->get(), chunk);
    if (!n) {
      if (n.error().code == EINTR) continue;
      return unexpected(NetError::from_errno(n.error().code));
    }
    if (*n == 0) return bytes;
    bytes.append(reinterpret_cast<const char*>(chunk.data()), *n);
    if (bytes.size() > kMaxHttpTokenRegistryBytes) {
      return unexpected(invalid_data("token registry too large"));
    }
  }
}

Result<store::TokenMap, NetError> load_locked(std::string_view path, FileOps& ops) {
  std::string file(path);
  struct stat st {};
  if (ops.fstatat(AT_FDCWD, sibling(path, "registry.age"), st, 0)) {
    return unexpected(permission_denied("encrypted token registry is unsupported"));
  }
  if (auto status = ops.fstatat(AT_FDCWD, file, st, AT_SYMLINK_NOFOLLOW); !status) {
    return unexpected(NetError::from_errno(status.error().code));
  }
  if (!S_ISREG(st.st_mode)) {
    return unexpected(permission_denied("token registry must be a regular file"));
  }
  std::string bytes = TRY(read_registry_bytes(file, ops));
  auto parsed = store::parse_go_token_registry(as_bytes(bytes));
  if (!parsed) return unexpected(invalid_data(parsed.error().text()));
  store::TokenMap tokens;
  if (const JsonValue* value = parsed->find("tokens")) {
    auto decoded = decode_token_records(*value);
    if (!decoded) return unexpected(invalid_data(std::move(decoded).error()));
    tokens = std::move(*decoded);
  }
  return tokens;
}

}  // namespace

Result<store::TokenMap, std::string> decode_token_records(const JsonValue& tokens) {
  store::TokenMap out;
  if (tokens.is_null()) return out;
  if (!tokens.is_object()) return unexpected(type_error(tokens, "a map"));
  for (const json::JsonMember& member : tokens.as_object().members()) {
    out.insert_or_assign(member.key, TRY(decode_record(member.value)));
  }
  return out;
}

Result<store::TokenMap, NetError> load_http_token_registry(std::string_view path, FileOps& ops) {
  RegistryCache& cache = registry_cache();
  std::lock_guard lock(cache.mutex);
  store::TokenMap tokens = TRY(load_locked(path, ops));
  cache.registries.insert_or_assign(std::string(path), tokens);
  return tokens;
}

Result<bool, NetError> open_http_token_registry(std::string_view path, FileOps& ops) {
  struct stat st {};
  if (auto status = ops.fstatat(AT_FDCWD, std::string(path), st, AT_SYMLINK_NOFOLLOW); !status) {
    if (status.error().code == ENOENT) return false;
    return unexpected(NetError::from_errno(status.error().code));
  }
  store::TokenMap tokens = TRY(load_http_token_registry(path, ops));
  for (const auto& [id, record] : tokens) {
    if (!record.hash.empty()) return true;
  }
  return false;
}

Result<std::optional<store::TokenRecord>, NetError> authenticate_http_token(
    std::string_view path, std::string_view token, const SessionClock& clock, FileOps& ops) {
  auto loaded = load_http_token_registry(path, ops);
  store::TokenMap cached;
  if (!loaded) {
    RegistryCache& cache = registry_cache();
    std::lock_guard lock(cache.mutex);
    auto it = cache.registries.find(path);
    if (it == cache.registries.end()) return unexpected(std::move(loaded).error());
    cached = it->second;
  }
  const store::TokenMap& tokens = loaded ? *loaded : cached;
  auto found = store::find_active_token(tokens, token, clock.now());
  if (!found) return unexpected(invalid_data(std::move(found).error()));
  return std::move(*found);
}

void StopSignal::raise() {
  {
    std::lock_guard lock(mutex_);
    raised_ = true;
  }
  cv_.notify_all();
}

bool StopSignal::raised() const {
  std::lock_guard lock(mutex_);
  return raised_;
}

bool StopSignal::wait_for(std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return raised_; });
}

void reload_token_registry(const std::string& path, const StopSignal& stop,
                           std::chrono::nanoseconds interval) {
  struct Identity {
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtime;
    bool operator==(const Identity& o) const {
      return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
             mtime.tv_nsec == o.mtime.tv_nsec;
    }
  };
  std::optional<Identity> seen;
  while (!stop.wait_for(interval)) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    Identity now{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    if (seen && *seen == now) continue;
    auto loaded = load_http_token_registry(path);
    // Remember the file as it was read: a writer caught between truncating and writing would
    // otherwise be seen changing again and the same broken file reported twice.
    if (::stat(path.c_str(), &st) == 0) now = Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    if (!loaded) {
      write_stderr_line("error reloading token registry from " + path + ": " +
                        loaded.error().text());
    }
    seen = now;
  }
}

namespace {

struct LegacyToken {
  std::once_flag once;
  SecretString token;
  std::atomic<bool> set{false};
};

LegacyToken& legacy_slot() {
  static LegacyToken* slot = new LegacyToken();
  return *slot;
}

}  // namespace

void set_legacy_bearer_token(std::string_view token) {
  LegacyToken& slot = legacy_slot();
  std::call_once(slot.once, [&] {
    slot.token = SecretString(token);
    slot.set.store(true, std::memory_order_release);
  });
}

const SecretString* legacy_bearer_token() {
  LegacyToken& slot = legacy_slot();
  return slot.set.load(std::memory_order_acquire) ? &slot.token : nullptr;
}

bool bearer_token_equals(std::string_view expected, std::string_view presented) {
  volatile unsigned char difference = 0;
  std::size_t length_difference = expected.size() ^ presented.size();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    unsigned char theirs = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    difference = difference | (static_cast<unsigned char>(expected[i]) ^ theirs);
  }
  return (difference | (length_difference != 0 ? 1 : 0)) == 0;
}

}  // namespace quillbox::mcp
