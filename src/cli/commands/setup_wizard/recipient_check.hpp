// The check of one line of the wizard's Recipients step: an age X25519 recipient, decoded as
// Bech32 with the error texts of the earlier tool's decoder before the cryptography layer sees
// it. Hybrid recipients are refused here ("invalid type").
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quillbox::cli::setup {

// Success, or "recipient string is empty", "invalid key format: recipient must start with
// 'age1'", "invalid key format: malformed recipient {quoted}: {decoder's error}", "... invalid
// type {quoted hrp}", "... invalid X25519 public key".
Result<void, std::string> parse_age_recipient(std::string_view text);

// 5-bit groups to bytes without filler bits: "invalid data range: data[{}]={} (frombits=5)",
// "illegal zero padding", "non-zero padding".
Result<std::vector<std::uint8_t>, std::string> convert_bits(std::span<const std::uint8_t> groups);

}  // namespace quillbox::cli::setup
