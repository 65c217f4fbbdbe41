#include "store/registries/share_grants.hpp"

#include <algorithm>

#include "json/go_json.hpp"
#include "store/vault/atomic_write.hpp"

namespace quillbox::store {
namespace {

constexpr std::int64_t kNanosPerSecond = 1000000000;

StoreError refusal(std::string text) { return StoreError::invalid_config(std::move(text)); }

// The time ttl nanoseconds (positive) later, in the same offset; nothing past the year 9999.
std::optional<GoTime> add_ttl(const GoTime& t, std::int64_t ttl) {
  std::int64_t local = unix_seconds(t) + t.offset + ttl / kNanosPerSecond;
  std::int64_t nanos = static_cast<std::int64_t>(t.nanosecond) + ttl % kNanosPerSecond;
  if (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    ++local;
  }
  GoTime sum = go_time_from_unix(local, static_cast<std::uint32_t>(nanos));
  if (sum.year > 9999) return std::nullopt;
  sum.offset = t.offset;
  return sum;
}

Result<std::string, StoreError> expiry_after(const GoTime& start, std::int64_t ttl) {
  std::optional<GoTime> end = add_ttl(start, ttl);
  if (!end) return unexpected(refusal("ttl exceeds timestamp range"));
  return format_rfc3339_nano(*end);
}

std::string share_path(const ShareVault& vault) {
  return join_vault_path(vault.root, kShareStoreName);
}

Result<std::vector<ShareGrant>, StoreError> reload(const ShareVault& vault) {
  ShareStore store = TRY(load_share_store_at(vault.dir, share_path(vault), vault.ops));
  return std::move(store.grants);
}

// Replaces the file with the list, then the snapshot; answers a copy of the grant at index.
Result<ShareGrant, StoreError> publish(ShareStore& snapshot, const ShareVault& vault,
                                       std::vector<ShareGrant> grants, std::size_t index) {
  std::string text = encode_share_store(grants);
  TRY(write_store_file_atomic(share_path(vault), as_bytes(text), vault.dir, false, vault.ops));
  ShareGrant changed = grants[index];
  snapshot.version = 1;
  snapshot.grants = std::move(grants);
  return changed;
}

std::ptrdiff_t find_grant(const std::vector<ShareGrant>& grants, std::string_view id) {
  auto at =
      std::find_if(grants.begin(), grants.end(), [&](const ShareGrant& g) { return g.id == id; });
  return at == grants.end() ? -1 : at - grants.begin();
}

StoreError not_found(std::string_view id) {
  return refusal("share grant " + std::string(id) + " not found");
}

// The checks approval and rejection share; answers the grant's index in the reloaded list.
Result<std::size_t, StoreError> find_pending(const std::vector<ShareGrant>& grants,
                                             std::string_view id) {
  std::ptrdiff_t index = find_grant(grants, id);
  if (index < 0) return unexpected(not_found(id));
  const ShareGrant& g = grants[static_cast<std::size_t>(index)];
  if (g.status != kGrantPending) {
    return unexpected(
        refusal("share grant " + std::string(id) + " is not pending (status: " + g.status + ")"));
  }
  return static_cast<std::size_t>(index);
}

// A decision must rest on the grant as it is on disk now.
Result<void, StoreError> check_snapshot(const ShareStore& snapshot, const ShareGrant& current) {
  std::ptrdiff_t index = find_grant(snapshot.grants, current.id);
  if (index < 0 || !(snapshot.grants[static_cast<std::size_t>(index)] == current)) {
    return unexpected(refusal("share grant changed during approval"));
  }
  return {};
}

bool matches(const ShareGrant& g, const ShareGrantFilter* filter) {
  if (filter == nullptr) return true;
  auto field_matches = [](const std::string& want, const std::string& have) {
    return want.empty() || want == have;
  };
  return field_matches(filter->from_agent, g.from_agent) &&
         field_matches(filter->to_agent, g.to_agent) &&
         field_matches(filter->secret_path, g.secret_path) &&
         (!filter->status || *filter->status == g.status);
}

}  // namespace

Result<ShareGrant, StoreError> create_share_grant(ShareStore& snapshot, const ShareVault& vault,
                                                  const NewShareGrant& request,
                                                  const SecretBytes* key,
                                                  std::optional<GrantNonce> nonce,
                                                  crypto::RandomSource& random) {
  if (request.ttl < 0) return unexpected(refusal("ttl must be a positive duration"));
  auto created = parse_share_time(request.created_clock);
  if (!created) return unexpected(refusal("invalid created_at: " + created.error()));
  ShareGrant grant;
  if (request.ttl > 0) grant.expires_at = TRY(expiry_after(*created, request.ttl));
  std::vector<ShareGrant> grants = TRY(reload(vault));
  grant.from_agent = request.from_agent;
  grant.to_agent = request.to_agent;
  grant.secret_path = request.secret_path;
  grant.secret_field = request.secret_field;
  grant.status = std::string(kGrantPending);
  grant.created_at = format_rfc3339_nano(*created);
  grant.ttl = request.ttl;
  if (!nonce) {
    GrantNonce drawn{};
    if (auto filled = random.fill(drawn); !filled) {
      return unexpected(refusal(std::string("generate grant ID: ") +
                                crypto::primitive_error_text(filled.error())));
    }
    nonce = drawn;
  }
  sign_share_grant(grant, *nonce, key);
  std::string id = grant.id;
  if (std::ptrdiff_t index = find_grant(grants, id); index >= 0) {
    grants[static_cast<std::size_t>(index)] = std::move(grant);
  } else {
    grants.push_back(std::move(grant));
  }
  std::stable_sort(grants.begin(), grants.end(),
                   [](const ShareGrant& a, const ShareGrant& b) { return a.id < b.id; });
  auto index = static_cast<std::size_t>(find_grant(grants, id));
  return publish(snapshot, vault, std::move(grants), index);
}

Result<ShareGrant, StoreError> approve_share_grant(ShareStore& snapshot, const ShareVault& vault,
                                                   std::string_view id,
                                                   std::string_view approving_agent,
                                                   std::string_view approved_by,
                                                   std::string_view clock) {
  std::vector<ShareGrant> grants = TRY(reload(vault));
  std::size_t index = TRY(find_pending(grants, id));
  ShareGrant& g = grants[index];
  if (approving_agent == g.from_agent) {
    return unexpected(refusal("the requesting agent cannot approve its own share request"));
  }
  TRY(check_snapshot(snapshot, g));
  auto approved = parse_share_time(clock);
  if (!approved) return unexpected(refusal("invalid approval clock: " + approved.error()));
  g.status = std::string(kGrantApproved);
  g.approved_at = format_rfc3339_nano(*approved);
  g.approved_by = std::string(approved_by);
  // The lifetime counts from approval, not from creation.
  if (g.ttl > 0) g.expires_at = TRY(expiry_after(*approved, g.ttl));
  return publish(snapshot, vault, std::move(grants), index);
}

Result<ShareGrant, StoreError> reject_share_grant(ShareStore& snapshot, const ShareVault& vault,
                                                  std::string_view id) {
  std::vector<ShareGrant> grants = TRY(reload(vault));
  std::size_t index = TRY(find_pending(grants, id));
  TRY(check_snapshot(snapshot, grants[index]));
  grants[index].status = std::string(kGrantRejected);
  return publish(snapshot, vault, std::move(grants), index);
}

Result<ShareGrant, ShareRevokeError> revoke_share_grant(
    ShareStore& snapshot, const ShareVault& vault, std::string_view id, std::string_view clock,
    std::optional<std::string_view> requesting_agent) {
  auto revoked = parse_share_time(clock);
  if (!revoked) return unexpected(refusal("invalid revoke clock: " + revoked.error()));
  std::vector<ShareGrant> grants = TRY(reload(vault));
  std::ptrdiff_t found = find_grant(grants, id);
  if (found < 0) return unexpected(ShareRevokeError(ShareRevokeRefusal::kNotFound, not_found(id)));
  auto index = static_cast<std::size_t>(found);
  ShareGrant& g = grants[index];
  if (requesting_agent && *requesting_agent != g.from_agent) {
    return unexpected(
        ShareRevokeError(ShareRevokeRefusal::kNotSourceAgent,
                         refusal("only the source agent " + json::go_json_quote(g.from_agent) +
                                 " can revoke this share")));
  }
  if (g.status == kGrantRejected || g.status == kGrantRevoked) {
    return unexpected(refusal("share grant " + std::string(id) +
                              " cannot be revoked (status: " + g.status + ")"));
  }
  g.status = std::string(kGrantRevoked);
  g.revoked_at = format_rfc3339_nano(*revoked);
  return TRY(publish(snapshot, vault, std::move(grants), index));
}

ShareRevokeError revoke_share_grant_without_vault(std::string_view id, std::string_view clock) {
  auto revoked = parse_share_time(clock);
  if (!revoked) return refusal("invalid revoke clock: " + revoked.error());
  return ShareRevokeError(ShareRevokeRefusal::kNotFound, not_found(id));
}

std::vector<ShareGrant> list_share_grants_for_tool(const ShareStore& snapshot,
                                                   std::string_view agent,
                                                   const ShareGrantFilter* filter) {
  std::vector<ShareGrant> out;
  for (const ShareGrant& g : snapshot.grants) {
    if ((g.from_agent == agent || g.to_agent == agent) && matches(g, filter)) out.push_back(g);
  }
  return out;
}

std::vector<ShareGrant> list_share_grants(std::span<const ShareGrant> grants,
                                          const ShareGrantFilter* filter) {
  std::vector<ShareGrant> out;
  for (const ShareGrant& g : grants) {
    if (matches(g, filter)) out.push_back(g);
  }
  return out;
}

}  // namespace quillbox::store
