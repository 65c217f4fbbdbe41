#include "sync/devices/device_sessions.hpp"

#include <array>
#include <limits>
#include <utility>
#include <vector>

#include "base/go_quote.hpp"
#include "base/go_time.hpp"
#include "json/go_field_match.hpp"
#include "json/go_json.hpp"
#include "json/record_reader.hpp"
#include "store/store_error.hpp"
#include "sync/devices/pairing_file.hpp"
#include "sync/devices/pairing_token.hpp"

namespace quillbox::sync {
namespace {

using json::JsonError;
using json::JsonKind;
using json::JsonReader;
using json::OrderedJson;

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";
constexpr std::size_t kPrefixLength = 4;

DeviceSessionError file_error(SafeFileError error) {
  DeviceSessionError e;
  e.kind = DeviceSessionErrorKind::kFile;
  e.file = std::move(error);
  return e;
}
DeviceSessionError json_error(JsonError error) {
  DeviceSessionError e;
  e.kind = DeviceSessionErrorKind::kJson;
  e.json = std::move(error);
  return e;
}
DeviceSessionError pairing_error(PairingArtifactError error) {
  DeviceSessionError e;
  e.kind = DeviceSessionErrorKind::kPairing;
  e.pairing = std::move(error);
  return e;
}
DeviceSessionError message_error(std::string text) {
  DeviceSessionError e;
  e.kind = DeviceSessionErrorKind::kMessage;
  e.text = std::move(text);
  return e;
}
DeviceSessionError poisoned_error() {
  DeviceSessionError e;
  e.kind = DeviceSessionErrorKind::kLockPoisoned;
  return e;
}

// A stored time; failures carry the pairing error's text, as the earlier tool showed them.
Result<GoTime, DeviceSessionError> parse_session_time(std::string_view text) {
  auto time = parse_rfc3339_time(text);
  if (!time)
    return unexpected(message_error(PairingArtifactError::time_text(time.error()).display()));
  return *time;
}

Result<std::string, DeviceSessionError> encode_session_time(std::string_view text) {
  GoTime time = TRY(parse_session_time(text));
  if (!check_go_time_range(time)) {
    return unexpected(message_error(PairingArtifactError::time_out_of_range().display()));
  }
  return format_rfc3339_nano(time);
}

WallTime instant_of(const GoTime& time) { return WallTime{unix_seconds(time), time.nanosecond}; }

bool is_session_key(std::string_view key) {
  if (key.size() != 64) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

OrderedJson session_object(const DeviceSession& session, std::string created, std::string expires) {
  OrderedJson::Members members;
  members.emplace_back("prefix", OrderedJson::leaf(session.prefix));
  members.emplace_back("device_id", OrderedJson::leaf(session.device_id));
  if (!session.name.empty()) members.emplace_back("name", OrderedJson::leaf(session.name));
  members.emplace_back("public_key", OrderedJson::leaf(session.public_key));
  members.emplace_back("created_at", OrderedJson::leaf(std::move(created)));
  members.emplace_back("expires_at", OrderedJson::leaf(std::move(expires)));
  members.emplace_back("revoked", OrderedJson::leaf(session.revoked));
  return OrderedJson::object(std::move(members));
}

// One session object read with Go's rules.
Result<DeviceSession, JsonError> read_go_session(JsonReader& r) {
  static constexpr std::array<std::string_view, 7> kNames{
      "prefix", "device_id", "name", "public_key", "created_at", "expires_at", "revoked"};
  DeviceSession session;
  session.created_at = kZeroTime;
  session.expires_at = kZeroTime;
  std::string* texts[] = {&session.prefix,     &session.device_id,  &session.name,
                          &session.public_key, &session.created_at, &session.expires_at};
  TRY(r.begin_object());
  for (bool first = true; TRY(r.has_next_key(first));) {
    std::string key = TRY(r.read_key());
    TRY(r.read_colon());
    std::optional<std::size_t> index = json::go_json_field_index(key, kNames);
    if (!index) {
      TRY(r.skip_value());
      continue;
    }
    if (TRY(r.peek_kind()) == JsonKind::kNull) {
      TRY(r.read_null());
      continue;
    }
    if (*index == 6) {
      session.revoked = TRY(json::read_typed_bool(r));
    } else {
      *texts[*index] = TRY(json::read_typed_string(r));
    }
  }
  TRY(r.end_object());
  return session;
}

Result<DeviceSessionMap, JsonError> read_go_session_map(std::string_view bytes) {
  // Go checks the whole document before it decodes any of it.
  JsonReader check(bytes);
  TRY(check.skip_value());
  TRY(check.finish());
  JsonReader r(bytes);
  if (TRY(r.peek_kind()) != JsonKind::kObject)
    return unexpected(json::type_error_at_next(r, "a map"));
  std::map<std::string, std::optional<DeviceSession>, std::less<>> read;
  TRY(r.begin_object());
  for (bool first = true; TRY(r.has_next_key(first));) {
    std::string key = TRY(r.read_key());
    TRY(r.read_colon());
    JsonKind kind = TRY(r.peek_kind());
    if (kind == JsonKind::kNull) {
      TRY(r.read_null());
      read[key] = std::nullopt;
    } else if (kind == JsonKind::kObject) {
      read[key] = TRY(read_go_session(r));
    } else {
      return unexpected(json::type_error_at_next(r, "a device session object"));
    }
  }
  TRY(r.end_object());
  TRY(r.finish());
  DeviceSessionMap sessions;
  for (auto& [key, session] : read) {
    if (session) sessions.emplace(key, std::move(*session));
  }
  return sessions;
}

std::string sessions_path(std::string_view vault_dir) {
  return store::join_vault_path(vault_dir, kDeviceSessionsPath);
}

// The file's bytes written from the sessions, or nothing for a store without a file.
Result<void, DeviceSessionError> write_session_file(const std::optional<std::string>& path,
                                                    const DeviceSessionMap& sessions,
                                                    FileOps& ops) {
  if (!path) return {};
  auto dir = ensure_private_dir(parent_directory(*path), ops);
  if (!dir) return unexpected(file_error(SafeFileError::from(std::move(dir).error())));
  std::string text = TRY(render_device_session_file(sessions));
  auto written = write_file_atomic(*path, text, ops);
  if (!written) return unexpected(file_error(std::move(written).error()));
  return {};
}

}  // namespace

std::string DeviceSessionError::display() const {
  switch (kind) {
    case DeviceSessionErrorKind::kFile:
      return file.text();
    case DeviceSessionErrorKind::kJson:
      return json.text();
    case DeviceSessionErrorKind::kPairing:
      return pairing.display();
    case DeviceSessionErrorKind::kMessage:
      return text;
    case DeviceSessionErrorKind::kLockPoisoned:
      return "device session store lock poisoned";
  }
  return text;
}

std::string fmt_device_session_error(const DeviceSessionError& error) { return error.display(); }

std::string device_session_key(std::string_view token) { return pairing_token_digest(token); }

Result<DeviceSessionMap, DeviceSessionError> DeviceSessionStore::snapshot() {
  auto guard = mutex_.lock();
  if (guard.poisoned()) return unexpected(poisoned_error());
  return sessions_;
}

void DeviceSessionStore::take_file_revocations() {
  if (!path_) return;
  auto bytes = read_file_bounded(*path_, kNoLimit, *services_.ops);
  if (!bytes || !*bytes) return;
  auto on_disk = read_go_session_map(**bytes);
  if (!on_disk) return;
  for (const auto& [key, session] : *on_disk) {
    if (!session.revoked) continue;
    auto it = sessions_.find(key);
    if (it != sessions_.end()) it->second.revoked = true;
  }
}

Result<void, DeviceSessionError> DeviceSessionStore::write_locked() {
  // A revocation the approval-device command wrote since the last check must survive this
  // rewrite of the whole file.
  take_file_revocations();
  return write_session_file(path_, sessions_, *services_.ops);
}

Result<std::unique_ptr<DeviceSessionStore>, DeviceSessionError> load_device_sessions(
    std::optional<std::string_view> vault_dir, DeviceSessionStore::Services services) {
  if (!vault_dir) {
    return std::make_unique<DeviceSessionStore>(std::nullopt, DeviceSessionMap{}, services);
  }
  std::string path = sessions_path(*vault_dir);
  auto bytes = read_file_bounded(path, kNoLimit, *services.ops);
  if (!bytes) return unexpected(file_error(std::move(bytes).error()));
  if (!*bytes) {
    auto store = std::make_unique<DeviceSessionStore>(path, DeviceSessionMap{}, services);
    TRY(save_device_sessions(*store));
    return store;
  }
  DeviceSessionMap read = TRY(parse_device_session_map(**bytes));
  DeviceSessionMap sessions;
  std::vector<std::pair<std::string, DeviceSession>> legacy;
  for (auto& [key, session] : read) {
    session.created_at = format_rfc3339_nano(TRY(parse_session_time(session.created_at)));
    session.expires_at = format_rfc3339_nano(TRY(parse_session_time(session.expires_at)));
    if (is_session_key(key)) {
      sessions.insert_or_assign(key, std::move(session));
    } else {
      legacy.emplace_back(key, std::move(session));
    }
  }
  // The legacy form keyed sessions by the raw token; a session moved to its digest replaces one
  // already there.
  for (auto& [token, session] : legacy) {
    if (session.prefix.empty()) session.prefix = token.substr(0, kPrefixLength);
    sessions.insert_or_assign(device_session_key(token), std::move(session));
  }
  bool migrated = !legacy.empty();
  auto store = std::make_unique<DeviceSessionStore>(path, std::move(sessions), services);
  if (migrated) TRY(save_device_sessions(*store));
  return store;
}

Result<SecretString, DeviceSessionError> issue_device_session(DeviceSessionStore& store,
                                                              std::string_view device_id,
                                                              std::string_view name,
                                                              std::string_view public_key) {
  SecretString token = TRY_MAP(generate_random_token(*store.services_.random), pairing_error);
  WallTime now = store.services_.clock->now();
  std::string created = format_rfc3339_nano(go_time_from_unix(now.seconds, now.nanos));
  GoTime created_time = TRY(parse_session_time(created));
  std::string expires = format_rfc3339_nano(go_time_from_unix(
      unix_seconds(created_time) + kDeviceSessionLifetimeSeconds, created_time.nanosecond));
  DeviceSession session{std::string(token.view().substr(0, kPrefixLength)),
                        std::string(device_id),
                        std::string(name),
                        std::string(public_key),
                        std::move(created),
                        std::move(expires),
                        false};
  std::string key = device_session_key(token.view());

  auto guard = store.mutex_.lock();
  if (guard.poisoned()) return unexpected(poisoned_error());
  std::optional<DeviceSession> replaced;
  if (auto it = store.sessions_.find(key); it != store.sessions_.end()) replaced = it->second;
  store.sessions_.insert_or_assign(key, std::move(session));
  auto written = store.write_locked();
  if (!written) {
    // All or nothing: a session that is not in the file is not kept.
    if (replaced) {
      store.sessions_.insert_or_assign(key, std::move(*replaced));
    } else {
      store.sessions_.erase(key);
    }
    return unexpected(std::move(written).error());
  }
  return token;
}

Result<std::optional<std::string>, DeviceSessionError> check_device_session(
    DeviceSessionStore& store, std::string_view token) {
  auto guard = store.mutex_.lock();
  if (guard.poisoned()) return unexpected(poisoned_error());
  store.take_file_revocations();
  auto it = store.sessions_.find(device_session_key(token));
  if (it == store.sessions_.end() || it->second.revoked) return std::optional<std::string>();
  GoTime expires = TRY(parse_session_time(it->second.expires_at));
  if (store.services_.clock->now() > instant_of(expires)) return std::optional<std::string>();
  return std::optional<std::string>(it->second.device_id);
}

Result<void, DeviceSessionError> save_device_sessions(DeviceSessionStore& store) {
  auto guard = store.mutex_.lock();
  if (guard.poisoned()) return unexpected(poisoned_error());
  return store.write_locked();
}

Result<std::string, DeviceSessionError> render_device_session_file(
    const DeviceSessionMap& sessions) {
  OrderedJson::Members members;
  for (const auto& [key, session] : sessions) {
    members.emplace_back(key, session_object(session, TRY(encode_session_time(session.created_at)),
                                             TRY(encode_session_time(session.expires_at))));
  }
  std::string out;
  json::write_go_json_indented(OrderedJson::object(std::move(members)), 0, out);
  return out;
}

Result<DeviceSessionMap, DeviceSessionError> parse_device_session_map(std::string_view bytes) {
  auto sessions = read_go_session_map(bytes);
  if (!sessions) return unexpected(json_error(std::move(sessions).error()));
  return std::move(*sessions);
}

Result<DeviceSessionMap, JsonError> parse_device_sessions_json(std::string_view bytes) {
  static constexpr json::RecordFields<7> kFields{
      {"prefix", "device_id", "name", "public_key", "created_at", "expires_at", "revoked"},
      {false, false, true, false, true, false, false}};
  JsonReader r(bytes);
  if (TRY(r.peek_kind()) != JsonKind::kObject) {
    return unexpected(json::type_error_at_next(r, "a map"));
  }
  DeviceSessionMap sessions;
  TRY(r.begin_object());
  for (bool first = true; TRY(r.has_next_key(first));) {
    std::string key = TRY(r.read_key());
    TRY(r.read_colon());
    DeviceSession session;
    session.created_at = kZeroTime;
    std::string* texts[] = {&session.prefix,     &session.device_id,  &session.name,
                            &session.public_key, &session.created_at, &session.expires_at};
    TRY(json::read_record(r, "struct DeviceSession", kFields,
                          [&](JsonReader& v, std::size_t i) -> Result<void, JsonError> {
                            if (i == 6) {
                              session.revoked = TRY(json::read_typed_bool(v));
                            } else {
                              *texts[i] = TRY(json::read_typed_string(v));
                            }
                            return {};
                          }));
    sessions.insert_or_assign(std::move(key), std::move(session));
  }
  TRY(r.end_object());
  TRY(r.finish());
  return sessions;
}

Result<void, std::string> parse_device_session_times(const DeviceSessionMap& sessions) {
  for (const auto& [key, session] : sessions) {
    if (!parse_rfc3339_time(session.created_at)) {
      return unexpected("invalid created_at timestamp " + quote_debug_string(session.created_at));
    }
    if (!parse_rfc3339_time(session.expires_at)) {
      return unexpected("invalid expires_at timestamp " + quote_debug_string(session.expires_at));
    }
  }
  return {};
}

std::string write_device_sessions_json(const DeviceSessionMap& sessions) {
  OrderedJson::Members members;
  for (const auto& [key, session] : sessions) {
    members.emplace_back(key, session_object(session, session.created_at, session.expires_at));
  }
  std::string out;
  json::write_go_json_indented(OrderedJson::object(std::move(members)), 0, out,
                               json::JsonEscaping::kStandard);
  return out;
}

}  // namespace quillbox::sync
