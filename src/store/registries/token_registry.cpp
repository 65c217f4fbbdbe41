#include "store/registries/token_registry.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/go_time.hpp"
#include "base/hex.hpp"
#include "base/secret.hpp"
#include "crypto/hash.hpp"
#include "json/go_json.hpp"
#include "store/registries/go_registry.hpp"
#include "store/registries/registry_files.hpp"
#include "store/vault/atomic_write.hpp"
#include "store/vault/vault_files.hpp"

namespace quillbox::store {
namespace {

using json::JsonObject;
using json::JsonValue;
using json::OrderedJson;

// What the writer puts in place of a creation time that was never read: Go's zero time, which
// reads back, where an empty text would not.
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

// The normaliser checked every type; a member it left out keeps the record's default.
void text_member(const JsonObject& o, std::string_view key, std::string& out) {
  if (const JsonValue* v = o.find(key); v != nullptr && v->is_string()) out = v->as_string();
}

void optional_member(const JsonObject& o, std::string_view key, std::optional<std::string>& out) {
  if (const JsonValue* v = o.find(key); v != nullptr && v->is_string()) out = v->as_string();
}

TokenRecord decode_record(const JsonObject& o) {
  TokenRecord r;
  text_member(o, "id", r.id);
  text_member(o, "label", r.label);
  text_member(o, "hash", r.hash);
  text_member(o, "prefix", r.prefix);
  if (const JsonValue* v = o.find("allowed_tools"); v != nullptr && v->is_array()) {
    std::vector<std::string> tools;
    for (const JsonValue& tool : v->as_array()) {
      tools.push_back(tool.is_string() ? tool.as_string() : std::string());
    }
    r.allowed_tools = std::move(tools);
  }
  text_member(o, "tool_registry_hash", r.tool_registry_hash);
  text_member(o, "agent_name", r.agent_name);
  text_member(o, "created_at", r.created_at);
  optional_member(o, "expires_at", r.expires_at);
  optional_member(o, "last_used_at", r.last_used_at);
  if (const JsonValue* v = o.find("revoked"); v != nullptr && v->is_bool())
    r.revoked = v->as_bool();
  optional_member(o, "revoked_at", r.revoked_at);
  text_member(o, "refresh_token_hash", r.refresh_token_hash);
  optional_member(o, "refresh_expires_at", r.refresh_expires_at);
  optional_member(o, "approved_manifest_hash", r.approved_manifest_hash);
  return r;
}

OrderedJson text(const std::string& value) { return OrderedJson::leaf(JsonValue(value)); }

OrderedJson record_node(const TokenRecord& r) {
  OrderedJson::Members m;
  m.emplace_back("id", text(r.id));
  if (!r.label.empty()) m.emplace_back("label", text(r.label));
  m.emplace_back("hash", text(r.hash));
  m.emplace_back("prefix", text(r.prefix));
  if (r.allowed_tools) {
    OrderedJson::Items tools;
    for (const std::string& tool : *r.allowed_tools) tools.push_back(text(tool));
    m.emplace_back("allowed_tools", OrderedJson::list(std::move(tools)));
  } else {
    m.emplace_back("allowed_tools", OrderedJson::leaf(JsonValue()));
  }
  if (!r.tool_registry_hash.empty())
    m.emplace_back("tool_registry_hash", text(r.tool_registry_hash));
  if (!r.agent_name.empty()) m.emplace_back("agent_name", text(r.agent_name));
  m.emplace_back("created_at", text(r.created_at.empty() ? std::string(kZeroTime) : r.created_at));
  if (r.expires_at) m.emplace_back("expires_at", text(*r.expires_at));
  if (r.last_used_at) m.emplace_back("last_used_at", text(*r.last_used_at));
  m.emplace_back("revoked", OrderedJson::leaf(JsonValue(r.revoked)));
  if (r.revoked_at) m.emplace_back("revoked_at", text(*r.revoked_at));
  if (!r.refresh_token_hash.empty())
    m.emplace_back("refresh_token_hash", text(r.refresh_token_hash));
  if (r.refresh_expires_at) m.emplace_back("refresh_expires_at", text(*r.refresh_expires_at));
  if (r.approved_manifest_hash) {
    m.emplace_back("approved_manifest_hash", text(*r.approved_manifest_hash));
  }
  return OrderedJson::object(std::move(m));
}

StoreError load_failure(std::string_view step, std::string_view cause) {
  return StoreError::invalid_config("load token registry: " + std::string(step) + ": " +
                                    std::string(cause));
}

Result<TokenMap, StoreError> load_from(Result<std::optional<UniqueFd>, IoError> opened,
                                       std::string_view path, FileOps& ops) {
  if (!opened) return unexpected(load_failure("read token registry", opened.error().text()));
  if (!*opened) return TokenMap{};
  SecretBytes bytes = TRY(read_registry_file(std::move(**opened), path, ops));
  auto tokens = decode_token_registry(bytes.span());
  if (!tokens) return unexpected(load_failure("parse token registry", tokens.error()));
  return std::move(*tokens);
}

}  // namespace

Result<TokenMap, std::string> decode_token_registry(ByteView bytes) {
  TokenMap tokens;
  if (bytes.empty()) return tokens;
  auto normalized = parse_go_token_registry(bytes);
  if (!normalized) return unexpected(normalized.error().text());
  const JsonValue* members = normalized->find("tokens");
  if (members == nullptr || !members->is_object()) return tokens;
  for (const json::JsonMember& member : members->as_object().members()) {
    // A member whose value is null is dropped, as the earlier tool's map decoding left it.
    if (!member.value.is_object()) continue;
    tokens.insert_or_assign(member.key, decode_record(member.value.as_object()));
  }
  return tokens;
}

std::string encode_token_registry(const TokenMap& tokens) {
  OrderedJson::Members records;
  for (const auto& [id, record] : tokens) records.emplace_back(id, record_node(record));
  OrderedJson::Members top;
  top.emplace_back("version",
                   OrderedJson::leaf(JsonValue(json::JsonNumber::from_int(kTokenRegistryVersion))));
  top.emplace_back("tokens", OrderedJson::object(std::move(records)));
  std::string out;
  json::write_go_json_indented(OrderedJson::object(std::move(top)), 0, out,
                               json::JsonEscaping::kStandard);
  out.push_back('\n');
  return out;
}

Result<TokenMap, StoreError> load_token_registry(std::string_view path, FileOps& ops) {
  return load_from(open_registry_file(path, ops), path, ops);
}

Result<TokenMap, StoreError> load_token_registry_at(int dir, std::string_view path, FileOps& ops) {
  return load_from(open_registry_file_at(dir, kTokenRegistryName, ops), path, ops);
}

Result<void, StoreError> save_token_registry(const VaultLock& /*held*/, int dir,
                                             std::string_view path, const TokenMap& tokens,
                                             FileOps& ops) {
  std::string bytes = encode_token_registry(tokens);
  auto written = write_store_file_atomic(path, as_bytes(bytes), dir, false, ops);
  if (!written) {
    return unexpected(
        StoreError::invalid_config("save token registry: " + written.error().display()));
  }
  return {};
}

Result<void, StoreError> inspect_token_registry(std::string_view vault_dir,
                                                const RegistryServices& services) {
  FileOps& ops = *services.ops;
  UniqueFd dir = TRY(open_registry_dir(vault_dir, services));
  return with_registry_lock(
      dir.get(), vault_dir, services, [&](const VaultLock& lock) -> Result<void, StoreError> {
        struct stat st {};
        auto status =
            ops.fstatat(dir.get(), std::string(kTokenRegistryName), st, AT_SYMLINK_NOFOLLOW);
        if (status) return {};
        if (status.error().code != ENOENT) {
          return unexpected(StoreError::invalid_config("inspect token registry: " +
                                                       IoError::from(status.error()).text()));
        }
        return save_token_registry(lock, dir.get(), join_vault_path(vault_dir, kTokenRegistryName),
                                   TokenMap{}, ops);
      });
}

Result<UniqueFd, StoreError> open_registry_dir(std::string_view vault_dir,
                                               const RegistryServices& services) {
  auto dir = open_safe_dir(vault_dir, true, *services.ops);
  if (!dir) {
    return unexpected(StoreError::read_failed(std::string(vault_dir), std::move(dir).error()));
  }
  return std::move(*dir);
}

std::string format_token_time(WallTime time) {
  return format_rfc3339_nano(go_time_from_unix(time.seconds, time.nanos));
}

std::optional<WallTime> read_token_time(std::string_view text) {
  std::optional<GoTime> parsed = parse_go_rfc3339(text);
  if (!parsed) return std::nullopt;
  return WallTime{unix_seconds(*parsed), parsed->nanosecond};
}

std::string token_hash(std::string_view secret) {
  return hex_encode(crypto::sha256(as_bytes(secret)));
}

}  // namespace quillbox::store
