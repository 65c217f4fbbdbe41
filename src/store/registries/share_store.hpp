// The share store "mcp-shares.json": every share grant of a vault, one JSON file directly in the
// vault directory. A grant lets one agent hand one entry (or one field of it) to another, subject
// to approval; share_grants.hpp changes grants, grant_signing.hpp forms their IDs.
//
// The file is two-space indented JSON ("version" 1 and the "grants" array, one object per grant
// with its members in ShareGrant's order), plain JSON escapes, and a final line feed. Loading
// drops grants without an ID, keeps the later of two grants with one ID, orders them by ID and
// brings every time to its canonical RFC 3339 form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/go_time.hpp"
#include "base/result.hpp"
#include "store/store_error.hpp"

namespace quillbox::store {

inline constexpr std::string_view kShareStoreName = "mcp-shares.json";

inline constexpr std::string_view kGrantPending = "pending";
inline constexpr std::string_view kGrantApproved = "approved";
inline constexpr std::string_view kGrantRejected = "rejected";
inline constexpr std::string_view kGrantRevoked = "revoked";

// One grant, members in file order. Optional times are absent or non-empty canonical text.
struct ShareGrant {
  std::string id;  // non-empty, unique in a store
  std::string from_agent;
  std::string to_agent;
  std::string secret_path;
  std::string secret_field;  // empty: the whole entry
  std::string nonce;         // hexadecimal for a signed grant, else empty
  std::string status;        // the four texts above, or whatever a file held
  std::string created_at;
  std::optional<std::string> expires_at;
  std::optional<std::string> approved_at;
  std::optional<std::string> revoked_at;
  std::string approved_by;
  std::int64_t ttl = 0;  // nanoseconds; 0 means no expiry

  friend bool operator==(const ShareGrant&, const ShareGrant&) = default;
};

// The loaded store: grants in ascending byte order of their IDs.
struct ShareStore {
  std::int64_t version = 1;
  std::vector<ShareGrant> grants;
};

// Reads the store at path (the vault root joined with kShareStoreName) without following links;
// no file is an empty store. ReadFailed for other open and read failures, the resource limit
// above 16 MiB, InvalidConfig "invalid share store: {}" for a text that does not read.
Result<ShareStore, StoreError> load_share_store(std::string_view path,
                                                FileOps& ops = real_file_ops());

// The same read through an open vault directory; display names the file in messages.
Result<ShareStore, StoreError> load_share_store_at(int dir, std::string_view display,
                                                   FileOps& ops = real_file_ops());

// The file's text as a store: the reading rules above, without the disk.
Result<ShareStore, StoreError> decode_share_store(std::string_view text);

// The complete file text for the grants, in the order given.
std::string encode_share_store(std::span<const ShareGrant> grants);

// The canonical form of an RFC 3339 text (the offset kept, a zero offset as "Z", the fraction's
// trailing zeros trimmed); the text unchanged when it does not read.
std::string normalize_share_timestamp(std::string_view text);

// An RFC 3339 time as the share operations read one: strict form, an offset below 24 hours.
// Failure gives the parser's message.
Result<GoTime, std::string> parse_share_time(std::string_view text);

}  // namespace quillbox::store
