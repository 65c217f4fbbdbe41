// The age payload: STREAM over ChaCha20-Poly1305 in 64 KiB chunks.
//
// Chunk i is sealed under the payload key with the nonce (11-byte big-endian i, last-chunk flag).
// Only the last chunk may be short, and this system never accepts an empty last chunk: its files
// always carry data, and an empty final chunk is how a truncation at a chunk boundary would look
// if it were allowed.
//
// A payload from 4 MiB on is sealed and opened on several threads, a group of chunks each; the
// bytes written are the same.
#pragma once

#include <cstddef>
#include <optional>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"

namespace quillbox::crypto::age {

inline constexpr std::size_t kChunkSize = 65536;
inline constexpr std::size_t kChunkTagSize = 16;

// HKDF-SHA-256(file key, salt = payload nonce, "payload").
SecretBytes payload_key(ByteView file_key, ByteView nonce);

// The sealed size of a plaintext of `size` bytes (size > 0).
std::size_t sealed_payload_size(std::size_t size);

enum class SealError { kChunk, kFinalChunk };
// Writes the sealed chunks of a non-empty plaintext into out from offset `at` on (at most
// out.size()), growing out where it is shorter; bytes of out past the payload are the caller's.
// Out is Bytes or SecretBytes; the bytes a SecretBytes grows by are not zero-filled first, as
// sealing writes every one of them.
template <class Buffer>
Result<void, SealError> seal_payload(ByteView key, ByteView plaintext, Buffer& out, std::size_t at);

enum class OpenError {
  kBroken,   // truncated, a chunk that does not authenticate, an empty last chunk, trailing data
  kTooLong,  // more than the limit
};
// Opens a sealed payload. With a limit, no more than limit + 1 bytes are opened: the chunk that
// holds byte limit + 1 must authenticate, later ones are not looked at.
Result<SecretBytes, OpenError> open_payload(ByteView key, ByteView sealed,
                                            std::optional<std::size_t> limit);
// The same into out, whose storage is reused when it is large enough (a caller opening many
// files keeps one buffer). Its earlier contents are overwritten or wiped; on failure out is
// left empty.
Result<void, OpenError> open_payload(ByteView key, ByteView sealed,
                                     std::optional<std::size_t> limit, SecretBytes& out);

}  // namespace quillbox::crypto::age
