#include "store/registries/grant_signing.hpp"

#include <sys/stat.h>

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "crypto/mac.hpp"
#include "json/go_json.hpp"

namespace quillbox::store {
namespace {

void append_member(std::string& out, std::string_view key, std::string_view value) {
  if (out.size() > 1) out.push_back(',');
  out.push_back('"');
  out.append(key);
  out += "\":";
  out += json::go_json_quote(value);
}

// The key's hexadecimal text decoded into a wiped buffer; nothing when it is not hexadecimal.
std::optional<SecretBytes> decode_key_text(std::string_view text) {
  std::optional<Bytes> decoded = hex_decode(text);
  if (!decoded) return std::nullopt;
  SecretBytes key{ByteView(*decoded)};
  secure_wipe(decoded->data(), decoded->size());
  return key;
}

Result<SecretBytes, StoreError> create_key(const std::string& name, core::KeyringBackend& keyring,
                                           crypto::RandomSource& random) {
  SecretBytes key(kGrantSigningKeySize);
  if (auto filled = random.fill(key.span()); !filled) {
    return unexpected(StoreError::message(std::string("generate grant signing key: ") +
                                          crypto::primitive_error_text(filled.error())));
  }
  std::string text = hex_encode(key.span());
  auto stored = keyring.set(name, as_bytes(text));
  secure_wipe(text.data(), text.size());
  if (!stored) {
    return unexpected(StoreError::message("store grant signing key: " + stored.error().message()));
  }
  return key;
}

}  // namespace

std::string build_grant_signing_payload(const ShareGrant& grant, std::string_view nonce_text) {
  std::string out = "{";
  append_member(out, "from_agent", grant.from_agent);
  append_member(out, "to_agent", grant.to_agent);
  append_member(out, "secret_path", grant.secret_path);
  if (!grant.secret_field.empty()) append_member(out, "secret_field", grant.secret_field);
  append_member(out, "created_at", normalize_share_timestamp(grant.created_at));
  append_member(out, "nonce", nonce_text);
  out.push_back('}');
  return out;
}

void sign_share_grant(ShareGrant& grant, const GrantNonce& nonce, const SecretBytes* key) {
  std::string nonce_text = hex_encode(nonce);
  if (key == nullptr || key->empty()) {
    grant.nonce.clear();
    grant.id = std::move(nonce_text);
    return;
  }
  grant.nonce = nonce_text;
  crypto::Sha256Digest tag =
      crypto::hmac_sha256(key->span(), as_bytes(build_grant_signing_payload(grant, nonce_text)));
  grant.id = nonce_text + ":" + hex_encode(tag);
}

Result<std::string, StoreError> grant_signing_key_name(std::string_view vault_root) {
  if (!is_valid_utf8(vault_root)) {
    return unexpected(StoreError::message("grant key path is not valid UTF-8"));
  }
  if (vault_root.find('|') != std::string_view::npos) {
    return unexpected(StoreError::message("grant key path contains a reserved separator"));
  }
  std::string name(kGrantKeyService);
  name.push_back('|');
  name.append(kGrantKeyAccountPrefix);
  name.append(vault_root);
  return name;
}

Result<SecretBytes, StoreError> load_grant_signing_key(std::string_view vault_root,
                                                       core::KeyringBackend& keyring,
                                                       crypto::RandomSource& random, FileOps& ops) {
  struct stat st {};
  if (vault_root.empty() || !ops.stat(std::string(vault_root), st) || !S_ISDIR(st.st_mode)) {
    return unexpected(StoreError::message("grant key directory does not exist"));
  }
  std::string name = TRY(grant_signing_key_name(vault_root));
  // Every failed read, a missing item included, and every unusable text make a new key.
  if (auto stored = keyring.get(name)) {
    if (auto key = decode_key_text(as_text(stored->span()))) return std::move(*key);
  }
  return create_key(name, keyring, random);
}

}  // namespace quillbox::store
