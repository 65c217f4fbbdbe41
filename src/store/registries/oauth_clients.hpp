// The OAuth client registry "mcp-oauth-clients.json" of the MCP server's authorisation server,
// where clients register themselves dynamically, and the PKCE check of its token endpoint.
//
// The file is read with the plain JSON rules (not the Go-compatible ones of the token registry):
// an object with "version" and "clients" (or an array of the two), each client an object of its
// five members (or an array of them) or null. It is written two-space indented, "version" 1,
// clients in ascending ID order. Clients are never removed; an expired one stays in the file and
// is no longer found.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "store/registries/token_registry.hpp"
#include "store/store_error.hpp"

namespace quillbox::store {

inline constexpr std::string_view kOAuthClientsName = "mcp-oauth-clients.json";
// The serialised file must stay below 1 MiB.
inline constexpr std::size_t kOAuthClientFileLimit = 1048576;

struct OAuthClient {
  std::string client_id;  // 32 lower-case hexadecimal digits for clients registered here
  std::vector<std::string> redirect_uris;
  std::string created_at;
  std::optional<std::int64_t> ttl_seconds;  // carried through unchanged
  std::optional<std::string> expires_at;

  friend bool operator==(const OAuthClient&, const OAuthClient&) = default;
};

// Clients by ID; a member stored as null is an empty slot.
using OAuthClientMap = std::map<std::string, std::optional<OAuthClient>, std::less<>>;

// Reads the file at path without following links; no file is an empty map. Failures: "failed to
// read {path}: {}", the resource limit above 16 MiB, InvalidConfig "parse OAuth client store: {}".
Result<OAuthClientMap, StoreError> read_oauth_client_file(std::string_view path,
                                                          FileOps& ops = real_file_ops());

// The file's text as a map; failure is the JSON reader's message with its position.
Result<OAuthClientMap, std::string> decode_oauth_client_file(std::string_view text);

// The file's text, final line feed included.
std::string encode_oauth_client_file(const OAuthClientMap& clients);

// The client with this ID unless it has expired (at the instant of expiry it is still found).
// No lock is taken. An unreadable expiry is "invalid OAuth client expiry: {}".
Result<std::optional<OAuthClient>, StoreError> load_oauth_clients(std::string_view vault_dir,
                                                                  std::string_view client_id,
                                                                  WallTime now,
                                                                  FileOps& ops = real_file_ops());

// Registers a client under 16 random bytes in hexadecimal, under the vault lock. The redirect
// URIs are stored as given. Failures: "failed to read {dir}: {}", the read's, "register oauth
// client: {}" for the random source, the resource limit when the file would reach 1 MiB, "write
// OAuth client store: {}".
Result<OAuthClient, StoreError> register_oauth_client(std::string_view vault_dir,
                                                      const std::vector<std::string>& redirect_uris,
                                                      WallTime now,
                                                      const RegistryServices& services = {});

// RFC 7636 S256: the verifier (43 to 128 unreserved characters) hashed, in unpadded URL-safe
// base64, equals the challenge; compared in constant time.
bool verify_pkce_s256(ByteView verifier, ByteView challenge);

}  // namespace quillbox::store
