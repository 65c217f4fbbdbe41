#include "store/registries/oauth_refresh.hpp"

#include "base/go_duration.hpp"
#include "base/hex.hpp"
#include "crypto/mac.hpp"

namespace quillbox::store {
namespace {

constexpr std::size_t kRefreshBytes = 32;
constexpr std::int64_t kNanosPerSecond = 1000000000;

StoreError invalid(std::string text) { return StoreError::invalid_config(std::move(text)); }

GoDurationNanos total_nanos(WallTime t) {
  return static_cast<GoDurationNanos>(t.seconds) * kNanosPerSecond + t.nanos;
}

// How long from now until the instant; nothing when it is not later than now.
std::optional<TokenDuration> time_left(WallTime now, WallTime until) {
  GoDurationNanos left = total_nanos(until) - total_nanos(now);
  if (left <= 0) return std::nullopt;
  return TokenDuration{static_cast<std::int64_t>(left / kNanosPerSecond),
                       static_cast<std::int32_t>(left % kNanosPerSecond)};
}

// A fresh refresh secret; its hash goes into the record.
Result<SecretString, StoreError> new_refresh_secret(TokenRecord& record,
                                                    crypto::RandomSource& random,
                                                    std::string_view failure) {
  SecretBytes raw(kRefreshBytes);
  if (auto filled = random.fill(raw.span()); !filled) {
    return unexpected(invalid(std::string(failure) + crypto::primitive_error_text(filled.error())));
  }
  std::string hex = hex_encode(raw.span());
  SecretString secret{std::string_view(hex)};
  secure_wipe(hex.data(), hex.size());
  record.refresh_token_hash = token_hash(secret.view());
  return secret;
}

// A stored time of the record; its failure names which one.
Result<std::optional<WallTime>, StoreError> stored_time(const std::optional<std::string>& text,
                                                        std::string_view what) {
  if (!text) return std::optional<WallTime>();
  std::optional<WallTime> time = read_token_time(*text);
  if (!time) {
    return unexpected(
        invalid("invalid " + std::string(what) + " expiry: " + std::string(kUnreadableTimeText)));
  }
  return time;
}

// The record carrying the refresh token's hash, not revoked, first in ID order. Every record is
// compared in constant time.
TokenRecord* find_refresh_record(TokenMap& tokens, std::string_view refresh_token) {
  std::string hash = token_hash(refresh_token);
  TokenRecord* found = nullptr;
  for (auto& [id, record] : tokens) {
    bool same = crypto::constant_time_equal(as_bytes(record.refresh_token_hash), as_bytes(hash));
    if (same && !record.revoked && found == nullptr) found = &record;
  }
  return found;
}

}  // namespace

Result<IssuedTokenPair, StoreError> issue_refresh_token(
    std::string_view vault_dir, const TokenRequest& request,
    std::optional<TokenDuration> refresh_lifetime, WallTime now, const RegistryServices& services) {
  UniqueFd dir = TRY(open_registry_dir(vault_dir, services));
  return update_token_registry(
      dir.get(), vault_dir, services,
      [&](TokenMap& tokens, bool& save) -> Result<IssuedTokenPair, StoreError> {
        IssuedToken access = TRY(generate_agent_token(request, now, *services.random));
        SecretString refresh = TRY(new_refresh_secret(access.record, *services.random,
                                                      "create token: generate refresh token: "));
        if (refresh_lifetime && refresh_lifetime->is_positive()) {
          access.record.refresh_expires_at = TRY(compute_token_expiry(now, *refresh_lifetime));
        }
        tokens.insert_or_assign(access.record.id, access.record);
        save = true;
        return IssuedTokenPair{std::move(access.record), std::move(access.secret),
                               std::move(refresh)};
      });
}

Result<IssuedTokenPair, StoreError> replace_expired_access_token(
    std::string_view vault_dir, std::string_view refresh_token, TokenDuration replacement_lifetime,
    std::string_view tool_registry_hash, WallTime now, const RegistryServices& services) {
  if (!replacement_lifetime.is_positive()) {
    return unexpected(invalid("expired access-token replacement TTL must be positive"));
  }
  return rotate_refresh_token(vault_dir, refresh_token, replacement_lifetime, tool_registry_hash,
                              now, true, services);
}

Result<IssuedTokenPair, StoreError> rotate_refresh_token(
    std::string_view vault_dir, std::string_view refresh_token,
    std::optional<TokenDuration> replacement_lifetime, std::string_view tool_registry_hash,
    WallTime now, bool require_approved_grant, const RegistryServices& services) {
  UniqueFd dir = TRY(open_registry_dir(vault_dir, services));
  return update_token_registry(
      dir.get(), vault_dir, services,
      [&](TokenMap& tokens, bool& save) -> Result<IssuedTokenPair, StoreError> {
        TokenRecord* old = find_refresh_record(tokens, refresh_token);
        if (old == nullptr) return unexpected(invalid("invalid refresh token"));
        if (require_approved_grant &&
            (!old->approved_manifest_hash || old->approved_manifest_hash->empty())) {
          return unexpected(invalid("invalid refresh token: not an approved OAuth grant"));
        }
        std::optional<WallTime> access_expiry = TRY(stored_time(old->expires_at, "token"));
        std::optional<WallTime> refresh_expiry =
            TRY(stored_time(old->refresh_expires_at, "refresh"));
        if ((refresh_expiry && now >= *refresh_expiry) ||
            (access_expiry && now >= *access_expiry && !replacement_lifetime)) {
          return unexpected(invalid("invalid refresh token: expired"));
        }

        TokenRequest request;
        request.allowed_tools = old->allowed_tools.value_or(std::vector<std::string>{});
        if (access_expiry) {
          std::optional<TokenDuration> left = time_left(now, *access_expiry);
          request.ttl = left ? left : replacement_lifetime;
        }
        request.label = old->label;
        request.agent_name = old->agent_name;
        request.approved_manifest_hash = old->approved_manifest_hash;
        request.tool_registry_hash = std::string(tool_registry_hash);
        IssuedToken access = TRY(generate_agent_token(request, now, *services.random));
        SecretString refresh = TRY(new_refresh_secret(access.record, *services.random,
                                                      "rotate token: generate refresh token: "));
        if (refresh_expiry) {
          // The refresh token's instant is fixed at first issue and written again in UTC.
          if (std::optional<TokenDuration> left = time_left(now, *refresh_expiry)) {
            access.record.refresh_expires_at = TRY(compute_token_expiry(now, *left));
          }
        }

        old->revoked = true;
        old->revoked_at = format_token_time(now);
        tokens.insert_or_assign(access.record.id, access.record);
        save = true;
        return IssuedTokenPair{std::move(access.record), std::move(access.secret),
                               std::move(refresh)};
      });
}

}  // namespace quillbox::store
