// The age v1 header: stanzas, their text form, and the header MAC.
//
//   age-encryption.org/v1
//   -> TYPE ARG ARG...
//   <body: unpadded standard base64, 64 columns per line, the last line shorter>
//   --- <unpadded base64 of HMAC-SHA-256 over everything up to and including "---">
//
// The parser is canonical: a header it accepts is byte for byte the one write_header would
// produce for the same stanzas, so the MAC covers exactly what was parsed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/secret.hpp"

namespace quillbox::crypto::age {

inline constexpr std::string_view kVersionLine = "age-encryption.org/v1\n";
inline constexpr std::size_t kFileKeySize = 16;
inline constexpr std::size_t kBodyColumns = 64;
inline constexpr std::size_t kMacSize = 32;
inline constexpr std::size_t kPayloadNonceSize = 16;

struct Stanza {
  std::string type;
  std::vector<std::string> args;
  Bytes body;
};

struct Header {
  std::vector<Stanza> stanzas;
  std::array<std::uint8_t, kMacSize> mac{};
};

// An age file split at its header: the parsed header, the bytes the MAC covers, the payload
// nonce and the sealed payload after it.
struct ParsedFile {
  Header header;
  ByteView mac_input;
  ByteView nonce;
  ByteView payload;
};

// An argument or stanza type: 1 or more characters from 0x21 to 0x7E.
bool is_stanza_word(std::string_view text);

// Parses data[0, header_size) as one header (it must end with the MAC line's newline) and takes
// the 16-byte nonce after it. Nothing when the header is malformed, when an scrypt stanza is not
// the only stanza, or when the nonce is cut short.
std::optional<ParsedFile> parse_file(ByteView data, std::size_t header_size);

// HMAC-SHA-256 of the header bytes up to and including "---" under the file key's header key.
std::array<std::uint8_t, kMacSize> header_mac(ByteView file_key, ByteView mac_input);

// Appends the whole header of `stanzas`, MAC line included, to out.
void write_header(std::span<const Stanza> stanzas, ByteView file_key, Bytes& out);

}  // namespace quillbox::crypto::age
