// Structural checks on an age header before it is parsed, so that a hostile file cannot make
// the parser (or a key derivation) work without bound: the strict profile every entry file must
// meet, the size limits of passphrase envelopes, and a walk that reports the recipient kinds.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "base/bytes.hpp"

namespace quillbox::crypto {

// No more than this much of a file is ever scanned for its header.
inline constexpr std::size_t kHeaderWindow = 2097152;
inline constexpr std::size_t kMaxHeaderStanzas = 1024;

// The strict header profile: the header length (up to and including the MAC line's newline)
// when the data passes, nothing otherwise. Structure only: whether bodies decode, which
// stanzas may be combined and whether the MAC is right is left to the parser.
std::optional<std::size_t> probe_age_header(ByteView data);

// The kinds of the X25519 (false) and mlkem768x25519 (true) stanzas of a header, in order;
// other stanzas are skipped. Looks at no more than the first 64 KiB. Never fails.
std::vector<bool> list_age_stanza_kinds(ByteView data);

// Passphrase-envelope limits: true when the header does not end (with its "---" line and that
// line's newline) within max_bytes, when a header line is max_line bytes or longer (without its
// newline), or when it has more than max_stanzas stanzas. A zero limit is not checked. A header
// malformed in other ways passes.
bool header_exceeds_limits(ByteView data, std::size_t max_bytes, std::size_t max_line = 0,
                           std::size_t max_stanzas = 0);

// The length of a passphrase envelope's header: everything up to and including the newline of
// the first line after the version line that begins with "---", within the first 2 MiB.
std::optional<std::size_t> envelope_header_size(ByteView data);

}  // namespace quillbox::crypto
