// The small helpers behind every digest and MAC of the value gate: length-prefixed fields, the
// 32-byte MAC in text and its comparison, and the vault's gate identifier.
//
// A digest or MAC over several fields never joins raw fields: each field is written as its
// length (unsigned 64-bit big-endian) followed by its bytes, and the first field is a fixed ASCII
// domain label (docs/formats/gate-macs.md lists them).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/file_ops.hpp"
#include "crypto/hash.hpp"

namespace quillbox::core {

// Appends the number as 8 (or 4) big-endian bytes.
void append_u64_be(Bytes& out, std::uint64_t value);
void append_u32_be(Bytes& out, std::uint32_t value);
// Appends one field: its length as 8 big-endian bytes, then its bytes.
void append_prefixed(Bytes& out, ByteView field);

// Feeds one field into a running SHA-256: its length as an unsigned 64-bit big-endian number,
// then its bytes.
void sha256_update_prefixed(crypto::Sha256& hasher, ByteView field);
void sha256_update_prefixed(crypto::Sha256& hasher, std::string_view field);

// HMAC-SHA-256 (RFC 2104; a key longer than 64 bytes is hashed first) over the fields, each
// written as its length (unsigned 64-bit big-endian) and its bytes.
crypto::Sha256Digest hmac_sha256_fields(ByteView key, std::initializer_list<ByteView> fields);

// The 64 lower-case hexadecimal digits of the SHA-256 of the bytes.
std::string hash_sha256_hex(ByteView bytes);

// 32 bytes from exactly 64 hexadecimal digits of either case; nothing otherwise.
std::optional<crypto::Sha256Digest> decode_hex32(std::string_view text);

// The text with ASCII letters in lower case: hexadecimal texts of either case compare this way.
std::string ascii_lowercase(std::string_view text);

// Whether candidate is exactly the 32-byte MAC; all 32 bytes are compared without an early exit.
bool mac_equals(ByteView candidate, const crypto::Sha256Digest& mac);

// The vault's identifier in gate seals: the first 16 hexadecimal digits of the SHA-256 of the
// vault directory's canonical path (symbolic links resolved; a path that cannot be resolved is
// made absolute and cleaned lexically), invalid UTF-8 shown as U+FFFD. Never fails.
std::string vault_gate_id(const std::string& vault_dir, FileOps& ops = real_file_ops());

}  // namespace quillbox::core
