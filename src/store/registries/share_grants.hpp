// The life of a share grant: created "pending", then approved or rejected, and revocable until it
// is rejected or revoked. Grants are never deleted and no operation looks at a clock of its own:
// callers pass their time as RFC 3339 text, and an expired grant stays as it is.
//
// Every change runs with the vault lock held by the caller: it reloads "mcp-shares.json" through
// the open vault directory, changes one grant, replaces the file atomically and only then
// replaces the caller's snapshot with the list it wrote. Approval and rejection also refuse when
// the grant on disk differs from the one in the snapshot, so that a decision taken on a stale
// view is never recorded. Every refusal is InvalidConfig with the quoted message.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/random.hpp"
#include "store/registries/grant_signing.hpp"
#include "store/registries/share_store.hpp"
#include "store/store_error.hpp"
#include "store/vault/vault_lock.hpp"

namespace quillbox::store {

// The open vault directory and what its writes go through. The caller holds lock for the call.
struct ShareVault {
  const VaultLock& lock;
  std::string_view root;  // names the file in messages
  int dir;
  FileOps& ops = real_file_ops();
};

struct NewShareGrant {
  std::string from_agent;
  std::string to_agent;
  std::string secret_path;
  std::string secret_field;  // empty: the whole entry
  std::int64_t ttl = 0;      // nanoseconds; 0: no expiry; negative: refused
  std::string created_clock;
};

// Empty texts and no status match every grant; otherwise fields must be equal byte for byte.
struct ShareGrantFilter {
  std::string from_agent{};
  std::string to_agent{};
  std::string secret_path{};
  std::optional<std::string> status{};
};

// A new pending grant, signed when key holds bytes. The nonce is drawn from random when none is
// given. Refusals: "ttl must be a positive duration", "invalid created_at: {}", "ttl exceeds
// timestamp range", "generate grant ID: {}".
Result<ShareGrant, StoreError> create_share_grant(
    ShareStore& snapshot, const ShareVault& vault, const NewShareGrant& request,
    const SecretBytes* key, std::optional<GrantNonce> nonce = std::nullopt,
    crypto::RandomSource& random = crypto::system_random());

// Refusals in this order: "share grant {} not found", "share grant {} is not pending (status:
// {})", "the requesting agent cannot approve its own share request", "share grant changed during
// approval", "invalid approval clock: {}", "ttl exceeds timestamp range".
Result<ShareGrant, StoreError> approve_share_grant(ShareStore& snapshot, const ShareVault& vault,
                                                   std::string_view id,
                                                   std::string_view approving_agent,
                                                   std::string_view approved_by,
                                                   std::string_view clock);

// The first three checks of approval without the agent's, then the snapshot check.
Result<ShareGrant, StoreError> reject_share_grant(ShareStore& snapshot, const ShareVault& vault,
                                                  std::string_view id);

// The revocation refusals an agent is answered differently; every other failure is kOther.
enum class ShareRevokeRefusal : std::uint8_t { kOther, kNotFound, kNotSourceAgent };

struct ShareRevokeError {
  ShareRevokeError(StoreError error) : error(std::move(error)) {}  // NOLINT: implicit
  ShareRevokeError(ShareRevokeRefusal refusal, StoreError error)
      : refusal(refusal), error(std::move(error)) {}

  ShareRevokeRefusal refusal = ShareRevokeRefusal::kOther;
  StoreError error;
};

// The clock is read before the file: "invalid revoke clock: {}", then "share grant {} not
// found", "only the source agent {} can revoke this share" (the agent as a Go JSON string) when
// a requesting agent is given, "share grant {} cannot be revoked (status: {})".
Result<ShareGrant, ShareRevokeError> revoke_share_grant(
    ShareStore& snapshot, const ShareVault& vault, std::string_view id, std::string_view clock,
    std::optional<std::string_view> requesting_agent);

// For a vault directory that does not exist: the clock's error, else "share grant {} not found".
ShareRevokeError revoke_share_grant_without_vault(std::string_view id, std::string_view clock);

// Copies of the snapshot's grants whose source or target is the agent and that match the filter.
std::vector<ShareGrant> list_share_grants_for_tool(const ShareStore& snapshot,
                                                   std::string_view agent,
                                                   const ShareGrantFilter* filter);

// Copies of the matching grants in list order.
std::vector<ShareGrant> list_share_grants(std::span<const ShareGrant> grants,
                                          const ShareGrantFilter* filter);

}  // namespace quillbox::store
