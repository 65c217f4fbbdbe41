// Why an identity file did not open, in the words of Go's age library: the header read again in
// the age v1 grammar, reporting the first rule the file breaks ("failed to read header: parsing
// age header: file is empty", "malformed closing line ...", "incorrect passphrase"). The
// canonical parser (format.hpp) decides what is accepted; this reader only words refusals, for
// users who compare them with what the earlier tool printed.
//
// Bounded like Go's reader: 2 MiB of header lines, 1024 stanzas.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace quillbox::crypto::age {

inline constexpr std::size_t kGoHeaderLimit = 2 * 1024 * 1024;
inline constexpr std::size_t kGoMaxStanzas = 1024;
inline constexpr std::size_t kGoMaxStanzaArgs = 129;

// One line (its line feed included) from `position`, charged to `consumed`; both advance. At most
// 2 MiB in all: "failed to read line: parsing age header: header exceeds 2 MiB". Without a line
// feed the rest is consumed and the error is "failed to read line: EOF".
Result<std::string, std::string> read_age_header_line(ByteView input, std::size_t& position,
                                                      std::size_t& consumed);

// One line and whether it ended with a line feed (an empty one at the end of the input); nothing,
// with neither count moved, when it would pass 2 MiB.
std::optional<std::pair<std::string, bool>> take_age_header_line(ByteView input,
                                                                 std::size_t& position,
                                                                 std::size_t& consumed);

std::string wrap_age_header_error(std::string_view text);    // "parsing age header: {}"
std::string wrap_header_parse_error(std::string_view text);  // "failed to parse header: {}"

// A stanza line split at single blanks: the prefix ("->", "---") and the arguments. A line that
// breaks the argument rules (empty arguments, bytes outside 33..126, more than 129 of them) is
// all prefix, with no arguments.
std::pair<std::string, std::vector<std::string>> parse_age_stanza_args(std::string_view line);

// Go's strict unpadded standard base64, with its error texts ("illegal base64 data at input byte
// {}", "unexpected newline character").
Result<Bytes, std::string> decode_stanza_base64(std::string_view text);

// The failure of an identity file that no known envelope opened, after "load identity: decryption
// failed: ".
std::string describe_identity_header_failure(ByteView file);

}  // namespace quillbox::crypto::age
