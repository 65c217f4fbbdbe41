#include "mcp/guards/enroll.hpp"

#include <array>
#include <limits>

#include "base/go_time.hpp"
#include "base/hex.hpp"
#include "crypto/mac.hpp"
#include "json/go_field_match.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "sync/devices/pairing_token.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::string_view kEnrollPath = "/api/v1/devices/enroll";
constexpr std::string_view kEnrollCodePath = "/api/v1/devices/enroll-code";
constexpr std::int64_t kDeviceTokenLifetimeSeconds = 7776000;  // 90 days

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (a > std::numeric_limits<std::int64_t>::max() - b) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return a + b;
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

// JSON text that holds a secret: sized up front so that no partial copy is left behind.
SecretString secret_json(
    std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  std::size_t size = 8;
  for (const auto& [key, value] : members) size += key.size() + 6 * value.size() + 8;
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.reserve(size);
  w.begin_object();
  for (const auto& [key, value] : members) {
    w.key(key);
    w.string(value);
  }
  w.end_object();
  return w.take_secret("\n");
}

ApprovalApiAnswer secret_answer(SecretString body) {
  return ApprovalApiAnswer{200, std::string(kJsonContentType), std::move(body)};
}

// Nesting of "[" and "{" outside strings, up to where the first top-level value closes.
bool nesting_within_limit(std::string_view body) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : body) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxEnrollBodyDepth) return false;
    } else if (c == ']' || c == '}') {
      if (depth == 0) return true;
      if (--depth == 0) return true;
    }
  }
  return true;
}

struct EnrollRequest {
  SecretString code;
  std::string device_name;
};

// Go's decoding of {"code","device_name"} into a struct: an object or null at the top, fields
// matched with Go's key folding, a later key overwriting an earlier one, null leaving a field
// as it is, any other kind an error. What follows the first value is not read.
std::optional<EnrollRequest> decode_enroll_request(std::string_view body) {
  static constexpr std::array<std::string_view, 2> kFields{"code", "device_name"};
  EnrollRequest request;
  json::JsonReader r(body);
  auto kind = r.peek_kind();
  if (!kind) return std::nullopt;
  if (*kind == json::JsonKind::kNull) {
    if (!r.read_null()) return std::nullopt;
    return request;
  }
  if (*kind != json::JsonKind::kObject || !r.begin_object()) return std::nullopt;
  bool first = true;
  for (;;) {
    auto more = r.has_next_key(first);
    if (!more) return std::nullopt;
    if (!*more) break;
    auto key = r.read_key();
    if (!key || !r.read_colon()) return std::nullopt;
    std::optional<std::size_t> field = json::go_json_field_index(*key, kFields);
    if (!field) {
      if (!r.skip_value()) return std::nullopt;
      continue;
    }
    auto value_kind = r.peek_kind();
    if (!value_kind) return std::nullopt;
    if (*value_kind == json::JsonKind::kNull) {
      if (!r.read_null()) return std::nullopt;
      continue;
    }
    if (*value_kind != json::JsonKind::kString) return std::nullopt;
    auto text = r.read_string();
    if (!text) return std::nullopt;
    if (*field == 0) {
      request.code.assign(text->data(), text->size());
      secure_wipe(text->data(), text->size());
    } else {
      request.device_name = std::move(*text);
    }
  }
  if (!r.end_object()) return std::nullopt;
  return request;
}

}  // namespace

void purge_pairing_codes(PairingCodeStore& store, std::int64_t now) {
  std::erase_if(store.codes, [now](const PairingCodeStore::Code& c) { return c.deadline < now; });
  if (store.failures > 4 && store.lockout_end && *store.lockout_end < now) store.failures = 0;
}

void insert_pairing_code(PairingCodeStore& store, std::string_view code, std::string_view value,
                         std::int64_t now) {
  std::int64_t deadline = saturating_add(now, store.lifetime_millis);
  for (PairingCodeStore::Code& c : store.codes) {
    if (c.code.view() == code) {
      c.value.assign(value.data(), value.size());
      c.deadline = deadline;
      return;
    }
  }
  store.codes.push_back(PairingCodeStore::Code{SecretString(code), SecretString(value), deadline});
}

std::optional<SecretString> take_pairing_code(PairingCodeStore& store, std::string_view code,
                                              std::int64_t now) {
  if (store.failures >= kPairingFailuresBeforeLockout && store.lockout_end &&
      now < *store.lockout_end) {
    return std::nullopt;
  }
  bool lockout_over = store.failures > 4 && store.lockout_end && *store.lockout_end < now;
  std::uint32_t failures_after =
      lockout_over
          ? 1
          : (store.failures == std::numeric_limits<std::uint32_t>::max() ? store.failures
                                                                         : store.failures + 1);
  std::int64_t lockout_after = saturating_add(now, kPairingLockoutMillis);

  // Every stored code is compared, in constant time.
  std::size_t found = store.codes.size();
  for (std::size_t i = 0; i < store.codes.size(); ++i) {
    if (crypto::constant_time_equal(as_bytes(store.codes[i].code.view()), as_bytes(code)) &&
        found == store.codes.size()) {
      found = i;
    }
  }
  if (found != store.codes.size()) {
    PairingCodeStore::Code taken = std::move(store.codes[found]);
    store.codes.erase(store.codes.begin() + static_cast<std::ptrdiff_t>(found));
    if (taken.deadline >= now) {
      store.failures = 0;
      store.lockout_end.reset();
      return std::move(taken.value);
    }
  }
  store.failures = failures_after;
  if (failures_after > 4) store.lockout_end = lockout_after;
  return std::nullopt;
}

EnrollState::EnrollState(Services s) : start(s.monotonic->now()), services(s) {}

std::int64_t EnrollState::store_now() const {
  std::chrono::nanoseconds elapsed = services.monotonic->now() - start;
  if (elapsed.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

Result<SecretString, MintFailure> mint_pairing_code(EnrollState& state) {
  auto code = sync::generate_random_token(*state.services.random);
  if (!code) return unexpected(MintFailure::kRandom);
  std::int64_t now = state.store_now();
  auto guard = state.mutex.lock();
  if (guard.poisoned()) return unexpected(MintFailure::kPoisoned);
  purge_pairing_codes(state.store, now);
  insert_pairing_code(state.store, code->view(), "", now);
  return std::move(*code);
}

bool redeem_pairing_code(EnrollState& state, std::string_view code) {
  std::int64_t now = state.store_now();
  auto guard = state.mutex.lock();
  if (guard.poisoned()) return false;
  return take_pairing_code(state.store, code, now).has_value();
}

std::string format_time_after(const SessionClock& clock, std::int64_t seconds) {
  WallTime now = clock.now();
  return format_rfc3339_nano(go_time_from_unix(saturating_add(now.seconds, seconds), now.nanos));
}

ApprovalApiResponse handle_enroll_code(EnrollState& state, std::string_view fingerprint,
                                       ByteView ownership_secret,
                                       const LocalApprovalRequest& request) {
  if (path_of(request.target) != kEnrollCodePath || request.method != "POST") return std::nullopt;
  if (!is_loopback_or_mapped_peer(request.peer_ip)) {
    return api_error_answer(403, "device pairing codes can only be minted from localhost");
  }
  if (!verify_vault_ownership_proof(ownership_secret, request.enroll_timestamp,
                                    request.enroll_proof, *state.services.wall)) {
    return api_error_answer(401, "missing or invalid proof of vault-directory ownership");
  }
  if (fingerprint.empty()) {
    return api_error_answer(503, "TLS is not configured; device pairing requires TLS");
  }
  auto code = mint_pairing_code(state);
  if (!code) {
    return api_error_answer(
        500, code.error() == MintFailure::kRandom ? "generate pairing code" : "store pairing code");
  }
  std::string expires = format_time_after(*state.services.wall, state.code_lifetime_seconds);
  return secret_answer(
      secret_json({{"code", code->view()}, {"expires_at", expires}, {"fingerprint", fingerprint}}));
}

ApprovalApiResponse handle_device_enroll(EnrollState& state, sync::DeviceSessionStore& sessions,
                                         std::string_view method, std::string_view target,
                                         std::string_view body) {
  if (path_of(target) != kEnrollPath || method != "POST") return std::nullopt;
  if (!nesting_within_limit(body)) return api_error_answer(400, "malformed request body");
  std::optional<EnrollRequest> request = decode_enroll_request(body);
  if (!request) return api_error_answer(400, "malformed request body");
  if (request->code.empty()) return api_error_answer(400, "missing pairing code");
  if (!redeem_pairing_code(state, request->code.view())) {
    return api_error_answer(401, "invalid or expired pairing code");
  }
  std::array<std::uint8_t, 8> raw{};
  if (!state.services.random->fill(raw)) return api_error_answer(500, "generate device id");
  std::string device_id = "dev-" + hex_encode(raw);
  auto token = sync::issue_device_session(sessions, device_id, request->device_name, "");
  if (!token) return api_error_answer(500, "enroll device");
  std::string expires = format_time_after(*state.services.wall, kDeviceTokenLifetimeSeconds);
  return secret_answer(
      secret_json({{"device_id", device_id}, {"expires_at", expires}, {"token", token->view()}}));
}

}  // namespace quillbox::mcp
