#include "store/registries/agent_tokens.hpp"

#include <array>
#include <cstdio>
#include <cstring>

#include "base/go_duration.hpp"
#include "base/go_time.hpp"
#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "crypto/mac.hpp"
#include "store/vault/vault_files.hpp"

namespace quillbox::store {
namespace {

constexpr std::size_t kSecretBytes = 32;
constexpr std::size_t kIdRandomBytes = 4;
constexpr std::size_t kPrefixSize = 4;
constexpr std::int64_t kNanosPerSecond = 1000000000;

// The supported range of stored times: the years -9999 to 9999.
const std::int64_t kFirstSecond = unix_seconds(GoTime{.year = -9999});
const std::int64_t kLastSecond = unix_seconds(
    GoTime{.year = 9999, .month = 12, .day = 31, .hour = 23, .minute = 59, .second = 59});

StoreError invalid(std::string text) { return StoreError::invalid_config(std::move(text)); }

std::string random_text(crypto::PrimitiveError error) {
  return crypto::primitive_error_text(error);
}

// "tok-YYYYMMDD-" and the random bytes in hexadecimal; now is UTC.
std::string token_id(WallTime now, const std::array<std::uint8_t, kIdRandomBytes>& random) {
  GoTime date = go_time_from_unix(now.seconds, now.nanos);
  char day[32];
  std::snprintf(day, sizeof day, "%04d%02d%02d", date.year, date.month, date.day);
  return "tok-" + std::string(day) + "-" + hex_encode(random);
}

// Revokes the agent's active tokens; how many.
std::size_t revoke_all_of(TokenMap& tokens, std::string_view agent_name, WallTime now) {
  std::size_t count = 0;
  for (auto& [id, record] : tokens) {
    if (record.agent_name != agent_name || record.revoked) continue;
    record.revoked = true;
    record.revoked_at = format_token_time(now);
    ++count;
  }
  return count;
}

// The issue and rotate transactions on a directory that may be missing: the generation failure
// comes first, as the earlier tool made the token before it opened the registry.
Result<IssuedToken, StoreError> issue_into(std::string_view vault_dir, const TokenRequest& request,
                                           WallTime now, const RegistryServices& services,
                                           bool rotate) {
  auto dir = open_safe_dir_if_exists(vault_dir, *services.ops);
  if (!dir) return unexpected(std::move(dir).error());
  if (!*dir) {
    TRY(generate_agent_token(request, now, *services.random));
    return unexpected(make_missing_registry_error(vault_dir, *services.random));
  }
  return update_token_registry(
      (*dir)->get(), vault_dir, services,
      [&](TokenMap& tokens, bool& save) -> Result<IssuedToken, StoreError> {
        if (rotate) {
          prune_expired_tokens(tokens, now);
          revoke_all_of(tokens, request.agent_name, now);
        }
        IssuedToken issued = TRY(generate_agent_token(request, now, *services.random));
        tokens.insert_or_assign(issued.record.id, issued.record);
        save = true;
        return issued;
      });
}

// Whether the first four bytes form whole characters on their own.
bool has_text_prefix(std::string_view text) {
  if (text.size() < kPrefixSize) return false;
  if (valid_utf8_prefix(text.substr(0, kPrefixSize)) != kPrefixSize) return false;
  return text.size() == kPrefixSize ||
         (static_cast<unsigned char>(text[kPrefixSize]) & 0xC0) != 0x80;
}

}  // namespace

Result<std::string, StoreError> compute_token_expiry(WallTime now, TokenDuration duration) {
  GoDurationNanos total = static_cast<GoDurationNanos>(now.seconds) * kNanosPerSecond + now.nanos +
                          static_cast<GoDurationNanos>(duration.seconds) * kNanosPerSecond +
                          duration.nanoseconds;
  GoDurationNanos seconds = total / kNanosPerSecond;
  GoDurationNanos nanos = total % kNanosPerSecond;
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --seconds;
  }
  if (seconds < kFirstSecond || seconds > kLastSecond) {
    return unexpected(invalid("create token: expiry outside supported range"));
  }
  return format_token_time(
      WallTime{static_cast<std::int64_t>(seconds), static_cast<std::uint32_t>(nanos)});
}

Result<IssuedToken, StoreError> generate_agent_token(const TokenRequest& request, WallTime now,
                                                     crypto::RandomSource& random) {
  auto fail = [](crypto::PrimitiveError e) {
    return unexpected(invalid("create token: generate token: " + random_text(e)));
  };
  SecretBytes raw(kSecretBytes);
  if (auto filled = random.fill(raw.span()); !filled) return fail(filled.error());
  std::string hex = hex_encode(raw.span());
  IssuedToken issued{TokenRecord{}, SecretString(std::string_view(hex))};
  secure_wipe(hex.data(), hex.size());
  std::array<std::uint8_t, kIdRandomBytes> id_bytes{};
  if (auto filled = random.fill(id_bytes); !filled) return fail(filled.error());

  TokenRecord& r = issued.record;
  r.id = token_id(now, id_bytes);
  if (request.ttl && request.ttl->is_positive()) {
    r.expires_at = TRY(compute_token_expiry(now, *request.ttl));
  }
  r.label = request.label;
  r.agent_name = request.agent_name;
  r.tool_registry_hash = request.tool_registry_hash;
  r.hash = token_hash(issued.secret.view());
  r.prefix = std::string(issued.secret.view().substr(0, kPrefixSize));
  r.allowed_tools = request.allowed_tools;
  r.created_at = format_token_time(now);
  r.approved_manifest_hash = request.approved_manifest_hash;
  return issued;
}

StoreError make_missing_registry_error(std::string_view vault_dir, crypto::RandomSource& random) {
  std::array<std::uint8_t, 4> bytes{};
  std::uint32_t number = 0;
  if (random.fill(bytes)) std::memcpy(&number, bytes.data(), sizeof number);
  return StoreError::message("create token: write token registry: open " +
                             join_vault_path(vault_dir, kTokenRegistryName) + ".tmp-" +
                             std::to_string(number) + ": no such file or directory");
}

Result<UniqueFd, StoreError> open_token_registry_dir(std::string_view vault_dir,
                                                     const RegistryServices& services) {
  auto dir = TRY(open_safe_dir_if_exists(vault_dir, *services.ops));
  if (!dir) return unexpected(make_missing_registry_error(vault_dir, *services.random));
  return std::move(*dir);
}

Result<IssuedToken, StoreError> issue_agent_token(std::string_view vault_dir,
                                                  const TokenRequest& request, WallTime now,
                                                  const RegistryServices& services) {
  return issue_into(vault_dir, request, now, services, false);
}

Result<IssuedToken, StoreError> rotate_agent_token(std::string_view vault_dir,
                                                   const TokenRequest& request, WallTime now,
                                                   const RegistryServices& services) {
  return issue_into(vault_dir, request, now, services, true);
}

Result<bool, StoreError> revoke_agent_token_by_id(std::string_view vault_dir,
                                                  std::string_view agent_name,
                                                  std::string_view token_id, WallTime now,
                                                  const RegistryServices& services) {
  auto dir = TRY(open_safe_dir_if_exists(vault_dir, *services.ops));
  if (!dir) return false;
  return update_token_registry(dir->get(), vault_dir, services,
                               [&](TokenMap& tokens, bool& save) -> Result<bool, StoreError> {
                                 prune_expired_tokens(tokens, now);
                                 auto it = tokens.find(token_id);
                                 // The record under the ID must itself be the agent's: a registry
                                 // edited by hand could hold another agent's record under that key.
                                 if (it == tokens.end() || it->second.id != token_id ||
                                     it->second.agent_name != agent_name || it->second.revoked) {
                                   return false;
                                 }
                                 it->second.revoked = true;
                                 it->second.revoked_at = format_token_time(now);
                                 save = true;
                                 return true;
                               });
}

Result<std::size_t, StoreError> revoke_agent_tokens(std::string_view vault_dir,
                                                    std::string_view agent_name, WallTime now,
                                                    const RegistryServices& services) {
  UniqueFd dir = TRY(open_registry_dir(vault_dir, services));
  return update_token_registry(
      dir.get(), vault_dir, services,
      [&](TokenMap& tokens, bool& save) -> Result<std::size_t, StoreError> {
        prune_expired_tokens(tokens, now);
        std::size_t count = revoke_all_of(tokens, agent_name, now);
        save = count > 0;
        return count;
      });
}

void prune_expired_tokens(TokenMap& tokens, WallTime now) {
  std::erase_if(tokens, [&](const auto& entry) {
    const TokenRecord& r = entry.second;
    if (!r.expires_at) return false;
    std::optional<WallTime> expiry = read_token_time(*r.expires_at);
    return expiry && *expiry < now;
  });
}

Result<bool, std::string> token_is_active(const TokenRecord& record, WallTime now) {
  if (record.revoked) return false;
  if (!record.expires_at) return true;
  std::optional<WallTime> expiry = read_token_time(*record.expires_at);
  if (!expiry) return unexpected(std::string(kUnreadableTimeText));
  return now <= *expiry;
}

Result<std::optional<TokenRecord>, std::string> find_active_token(const TokenMap& tokens,
                                                                  std::string_view secret,
                                                                  WallTime now) {
  std::string hash = token_hash(secret);
  const TokenRecord* match = nullptr;
  std::size_t matches = 0;
  // Every record is compared, in constant time, so the scan does not tell how far it got.
  for (const auto& [id, record] : tokens) {
    if (crypto::constant_time_equal(as_bytes(record.hash), as_bytes(hash))) {
      if (matches++ == 0) match = &record;
    }
  }
  if (matches != 1) return std::optional<TokenRecord>();
  if (!TRY(token_is_active(*match, now))) return std::optional<TokenRecord>();
  return std::optional<TokenRecord>(*match);
}

Result<std::optional<std::string>, StoreError> migrate_legacy_token(
    std::string_view vault_dir, std::string_view legacy_token, WallTime now,
    const RegistryServices& services) {
  UniqueFd dir = TRY(open_registry_dir(vault_dir, services));
  return update_token_registry(
      dir.get(), vault_dir, services,
      [&](TokenMap& tokens, bool& save) -> Result<std::optional<std::string>, StoreError> {
        std::erase_if(tokens, [](const auto& entry) { return entry.second.hash.empty(); });
        if (!tokens.empty()) return std::optional<std::string>();
        if (!has_text_prefix(legacy_token)) {
          return unexpected(invalid("legacy MCP token is shorter than 4 bytes"));
        }
        std::array<std::uint8_t, kIdRandomBytes> id_bytes{};
        if (auto filled = services.random->fill(id_bytes); !filled) {
          return unexpected(invalid("migrate legacy token: " + random_text(filled.error())));
        }
        TokenRecord r;
        r.id = token_id(now, id_bytes);
        r.label = std::string(kLegacyTokenLabel);
        r.hash = token_hash(legacy_token);
        r.prefix = std::string(legacy_token.substr(0, kPrefixSize));
        r.allowed_tools = std::vector<std::string>{"*"};
        r.agent_name = std::string(kLegacyTokenAgent);
        r.created_at = format_token_time(now);
        std::string id = r.id;
        tokens.insert_or_assign(id, std::move(r));
        save = true;
        return std::optional<std::string>(std::move(id));
      });
}

}  // namespace quillbox::store
