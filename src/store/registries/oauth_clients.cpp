#include "store/registries/oauth_clients.hpp"

#include <algorithm>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "base/secret.hpp"
#include "crypto/hash.hpp"
#include "crypto/mac.hpp"
#include "json/go_json.hpp"
#include "json/reader.hpp"
#include "json/record_reader.hpp"
#include "store/registries/registry_files.hpp"
#include "store/vault/atomic_write.hpp"

namespace quillbox::store {
namespace {

using json::JsonError;
using json::JsonKind;
using json::JsonReader;
using json::JsonValue;
using json::OrderedJson;

template <class T>
using Read = Result<T, JsonError>;

constexpr std::size_t kClientIdBytes = 16;
constexpr std::size_t kMaxDepth = 128;
constexpr std::int64_t kFileVersion = 1;

constexpr json::RecordFields<2> kFileFields{{"version", "clients"}};
constexpr json::RecordFields<5> kClientFields{
    {"client_id", "redirect_uris", "created_at", "ttl_seconds", "expires_at"},
    {false, false, false, true, true}};

StoreError invalid(std::string text) { return StoreError::invalid_config(std::move(text)); }

Read<std::vector<std::string>> read_uris(JsonReader& r) {
  if (TRY(r.peek_kind()) != JsonKind::kArray) {
    return unexpected(json::type_error_at_next(r, "a sequence"));
  }
  std::vector<std::string> uris;
  TRY(r.begin_array());
  for (bool first = true; TRY(r.has_next_element(first));) {
    uris.push_back(TRY(json::read_typed_string(r)));
  }
  TRY(r.end_array());
  return uris;
}

Read<OAuthClient> read_client(JsonReader& r) {
  OAuthClient c;
  TRY(json::read_record(r, "struct OAuthClient", kClientFields,
                        [&](JsonReader& v, std::size_t index) -> Read<void> {
                          if (index >= 3 && TRY(v.peek_kind()) == JsonKind::kNull) {
                            return v.read_null();
                          }
                          switch (index) {
                            case 0:
                              c.client_id = TRY(json::read_typed_string(v));
                              break;
                            case 1:
                              c.redirect_uris = TRY(read_uris(v));
                              break;
                            case 2:
                              c.created_at = TRY(json::read_typed_string(v));
                              break;
                            case 3:
                              c.ttl_seconds = TRY(json::read_typed_signed(v, "i64"));
                              break;
                            default:
                              c.expires_at = TRY(json::read_typed_string(v));
                              break;
                          }
                          return {};
                        }));
  return c;
}

Read<OAuthClientMap> read_clients(JsonReader& r) {
  if (TRY(r.peek_kind()) != JsonKind::kObject)
    return unexpected(json::type_error_at_next(r, "a map"));
  OAuthClientMap clients;
  TRY(r.begin_object());
  for (bool first = true; TRY(r.has_next_key(first));) {
    std::string id = TRY(r.read_key());
    TRY(r.read_colon());
    std::optional<OAuthClient> client;
    if (TRY(r.peek_kind()) == JsonKind::kNull) {
      TRY(r.read_null());
    } else {
      client = TRY(read_client(r));
    }
    clients.insert_or_assign(std::move(id), std::move(client));
  }
  TRY(r.end_object());
  return clients;
}

Read<OAuthClientMap> read_file(std::string_view text) {
  JsonReader r(text, kMaxDepth);
  OAuthClientMap clients;
  TRY(json::read_record(r, "struct OAuthClientFile", kFileFields,
                        [&](JsonReader& v, std::size_t index) -> Read<void> {
                          if (index == 0) {
                            TRY(json::read_typed_signed(v, "i64"));  // not interpreted
                          } else {
                            clients = TRY(read_clients(v));
                          }
                          return {};
                        }));
  TRY(r.finish());
  return clients;
}

OrderedJson client_node(const OAuthClient& c) {
  OrderedJson::Members m;
  m.emplace_back("client_id", OrderedJson::leaf(JsonValue(c.client_id)));
  OrderedJson::Items uris;
  for (const std::string& uri : c.redirect_uris) uris.push_back(OrderedJson::leaf(JsonValue(uri)));
  m.emplace_back("redirect_uris", OrderedJson::list(std::move(uris)));
  m.emplace_back("created_at", OrderedJson::leaf(JsonValue(c.created_at)));
  if (c.ttl_seconds) {
    m.emplace_back("ttl_seconds",
                   OrderedJson::leaf(JsonValue(json::JsonNumber::from_int(*c.ttl_seconds))));
  }
  if (c.expires_at) m.emplace_back("expires_at", OrderedJson::leaf(JsonValue(*c.expires_at)));
  return OrderedJson::object(std::move(m));
}

Result<OAuthClientMap, StoreError> read_opened(Result<std::optional<UniqueFd>, IoError> opened,
                                               std::string_view path, FileOps& ops) {
  if (!opened)
    return unexpected(StoreError::read_failed(std::string(path), std::move(opened).error()));
  if (!*opened) return OAuthClientMap{};
  SecretBytes bytes = TRY(read_registry_file(std::move(**opened), path, ops));
  auto clients = decode_oauth_client_file(as_text(bytes.span()));
  if (!clients) return unexpected(invalid("parse OAuth client store: " + clients.error()));
  return std::move(*clients);
}

bool is_unreserved(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

Result<OAuthClientMap, std::string> decode_oauth_client_file(std::string_view text) {
  auto clients = read_file(text);
  if (!clients) return unexpected(clients.error().text());
  return std::move(*clients);
}

std::string encode_oauth_client_file(const OAuthClientMap& clients) {
  OrderedJson::Members members;
  for (const auto& [id, client] : clients) {
    members.emplace_back(id, client ? client_node(*client) : OrderedJson::leaf(JsonValue()));
  }
  OrderedJson::Members top;
  top.emplace_back("version",
                   OrderedJson::leaf(JsonValue(json::JsonNumber::from_int(kFileVersion))));
  top.emplace_back("clients", OrderedJson::object(std::move(members)));
  std::string out;
  json::write_go_json_indented(OrderedJson::object(std::move(top)), 0, out,
                               json::JsonEscaping::kStandard);
  out.push_back('\n');
  return out;
}

Result<OAuthClientMap, StoreError> read_oauth_client_file(std::string_view path, FileOps& ops) {
  return read_opened(open_registry_file(path, ops), path, ops);
}

Result<std::optional<OAuthClient>, StoreError> load_oauth_clients(std::string_view vault_dir,
                                                                  std::string_view client_id,
                                                                  WallTime now, FileOps& ops) {
  OAuthClientMap clients =
      TRY(read_oauth_client_file(join_vault_path(vault_dir, kOAuthClientsName), ops));
  auto it = clients.find(client_id);
  if (it == clients.end() || !it->second) return std::optional<OAuthClient>();
  const OAuthClient& client = *it->second;
  if (!client.expires_at) return std::optional<OAuthClient>(client);
  std::optional<WallTime> expiry = read_token_time(*client.expires_at);
  if (!expiry) {
    return unexpected(invalid("invalid OAuth client expiry: " + std::string(kUnreadableTimeText)));
  }
  if (now > *expiry) return std::optional<OAuthClient>();
  return std::optional<OAuthClient>(client);
}

Result<OAuthClient, StoreError> register_oauth_client(std::string_view vault_dir,
                                                      const std::vector<std::string>& redirect_uris,
                                                      WallTime now,
                                                      const RegistryServices& services) {
  FileOps& ops = *services.ops;
  UniqueFd dir = TRY(open_registry_dir(vault_dir, services));
  std::string path = join_vault_path(vault_dir, kOAuthClientsName);
  return with_registry_lock(
      dir.get(), vault_dir, services, [&](const VaultLock&) -> Result<OAuthClient, StoreError> {
        OAuthClientMap clients =
            TRY(read_opened(open_registry_file_at(dir.get(), kOAuthClientsName, ops), path, ops));
        std::array<std::uint8_t, kClientIdBytes> id{};
        if (auto filled = services.random->fill(id); !filled) {
          return unexpected(invalid(std::string("register oauth client: ") +
                                    crypto::primitive_error_text(filled.error())));
        }
        OAuthClient client;
        client.client_id = hex_encode(id);
        client.redirect_uris = redirect_uris;
        client.created_at = format_token_time(now);
        clients.insert_or_assign(client.client_id, client);
        std::string text = encode_oauth_client_file(clients);
        if (text.size() - 1 >= kOAuthClientFileLimit)
          return unexpected(StoreError::resource_limit());
        auto written = write_store_file_atomic(path, as_bytes(text), dir.get(), false, ops);
        if (!written) {
          return unexpected(invalid("write OAuth client store: " + written.error().display()));
        }
        return client;
      });
}

bool verify_pkce_s256(ByteView verifier, ByteView challenge) {
  if (verifier.size() < 43 || verifier.size() > 128) return false;
  if (!std::all_of(verifier.begin(), verifier.end(), is_unreserved)) return false;
  if (challenge.empty()) return false;
  std::string expected = base64_encode(crypto::sha256(verifier), kBase64RawUrl);
  if (expected.size() != challenge.size()) return false;
  return crypto::constant_time_equal(as_bytes(expected), challenge);
}

}  // namespace quillbox::store
