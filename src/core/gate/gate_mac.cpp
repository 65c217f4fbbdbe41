#include "core/gate/gate_mac.hpp"

#include <array>
#include <cstdint>

#include "base/files.hpp"
#include "base/hex.hpp"
#include "base/secret.hpp"
#include "base/utf8.hpp"
#include "crypto/mac.hpp"

namespace quillbox::core {
namespace {

std::array<std::uint8_t, 8> u64_be(std::uint64_t value) {
  std::array<std::uint8_t, 8> out{};
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
  return out;
}

std::string absolute_clean_path(const std::string& path, FileOps& ops) {
  if (!path.empty() && path[0] == '/') return clean_path_lexically(path);
  auto cwd = ops.getcwd();
  if (!cwd) return clean_path_lexically(path);
  return clean_path_lexically(*cwd + "/" + path);
}

}  // namespace

void append_u64_be(Bytes& out, std::uint64_t value) {
  auto bytes = u64_be(value);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void append_u32_be(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void append_prefixed(Bytes& out, ByteView field) {
  append_u64_be(out, field.size());
  out.insert(out.end(), field.begin(), field.end());
}

void sha256_update_prefixed(crypto::Sha256& hasher, ByteView field) {
  hasher.update(u64_be(field.size()));
  hasher.update(field);
}

void sha256_update_prefixed(crypto::Sha256& hasher, std::string_view field) {
  sha256_update_prefixed(hasher, as_bytes(field));
}

crypto::Sha256Digest hmac_sha256_fields(ByteView key, std::initializer_list<ByteView> fields) {
  crypto::Hmac mac(crypto::HashAlgorithm::kSha256, key);
  for (ByteView field : fields) {
    mac.update(u64_be(field.size()));
    mac.update(field);
  }
  Bytes tag = mac.finish();
  crypto::Sha256Digest out{};
  std::copy(tag.begin(), tag.end(), out.begin());
  return out;
}

std::string hash_sha256_hex(ByteView bytes) { return hex_encode(crypto::sha256(bytes)); }

std::optional<crypto::Sha256Digest> decode_hex32(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  std::optional<Bytes> bytes = hex_decode(text);
  if (!bytes) return std::nullopt;
  crypto::Sha256Digest out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool mac_equals(ByteView candidate, const crypto::Sha256Digest& mac) {
  if (candidate.size() != mac.size()) return false;
  return crypto::constant_time_equal(candidate, mac);
}

std::string vault_gate_id(const std::string& vault_dir, FileOps& ops) {
  auto real = ops.realpath(vault_dir);
  std::string canonical = real ? *real : absolute_clean_path(vault_dir, ops);
  return hash_sha256_hex(as_bytes(utf8_lossy(canonical))).substr(0, 16);
}

}  // namespace quillbox::core
