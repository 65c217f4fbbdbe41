#include "cli/commands/setup_wizard/recipient_check.hpp"

#include <array>

#include "base/go_quote.hpp"
#include "crypto/age/identities.hpp"

namespace quillbox::cli::setup {
namespace {

constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr std::array<std::uint32_t, 5> kGenerator = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                                     0x2a1462b3};

std::uint32_t polymod(std::span<const std::uint8_t> values) {
  std::uint32_t chk = 1;
  for (std::uint8_t v : values) {
    std::uint32_t top = chk >> 25;
    chk = ((chk & 0x1ffffff) << 5) ^ v;
    for (std::size_t i = 0; i < kGenerator.size(); ++i) {
      if (((top >> i) & 1) != 0) chk ^= kGenerator[i];
    }
  }
  return chk;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

struct Decoded {
  std::string hrp;
  std::vector<std::uint8_t> data;
};

// Bech32 as the earlier tool's decoder reads it, with its error texts.
Result<Decoded, std::string> bech32_decode(std::string_view s) {
  std::string lowered;
  std::string uppered;
  for (char c : s) {
    lowered.push_back(lower(c));
    uppered.push_back(upper(c));
  }
  if (lowered != s && uppered != s) return unexpected(std::string("mixed case"));
  std::size_t found = s.rfind('1');
  long pos = found == std::string_view::npos ? -1 : static_cast<long>(found);
  long len = static_cast<long>(s.size());
  if (pos < 1 || pos + 7 > len) {
    return unexpected("separator '1' at invalid position: pos=" + std::to_string(pos) +
                      ", len=" + std::to_string(len));
  }
  std::string_view hrp = s.substr(0, found);
  for (std::size_t i = 0; i < hrp.size(); ++i) {
    auto c = static_cast<unsigned char>(hrp[i]);
    if (c < 33 || c > 126) {
      return unexpected("invalid character human-readable part: s[" + std::to_string(i) +
                        "]=" + std::to_string(c));
    }
  }
  std::vector<std::uint8_t> data;
  for (std::size_t i = found + 1; i < s.size(); ++i) {
    char c = lower(s[i]);
    std::size_t at = kCharset.find(c);
    if (at == std::string_view::npos) {
      return unexpected("invalid character data part: s[" + std::to_string(i) +
                        "]=" + std::to_string(static_cast<unsigned char>(c)));
    }
    data.push_back(static_cast<std::uint8_t>(at));
  }
  if (data.size() < 6) return unexpected(std::string("data part too short"));
  std::string hrp_lower = lowered.substr(0, found);
  std::vector<std::uint8_t> expanded;
  for (char c : hrp_lower) expanded.push_back(static_cast<std::uint8_t>(c >> 5));
  expanded.push_back(0);
  for (char c : hrp_lower) expanded.push_back(static_cast<std::uint8_t>(c & 31));
  expanded.insert(expanded.end(), data.begin(), data.end());
  if (polymod(expanded) != 1) return unexpected(std::string("invalid checksum"));
  data.resize(data.size() - 6);
  return Decoded{std::string(hrp), std::move(data)};
}

std::string malformed(std::string_view text, std::string_view why) {
  return "invalid key format: malformed recipient " + quote_go_string(text) + ": " +
         std::string(why);
}

}  // namespace

Result<std::vector<std::uint8_t>, std::string> convert_bits(std::span<const std::uint8_t> groups) {
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (groups[i] >= 32) {
      return unexpected("invalid data range: data[" + std::to_string(i) +
                        "]=" + std::to_string(groups[i]) + " (frombits=5)");
    }
    acc = (acc << 5) | groups[i];
    bits += 5;
    while (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  if (bits >= 5) return unexpected(std::string("illegal zero padding"));
  if ((acc & ((1U << bits) - 1)) != 0) return unexpected(std::string("non-zero padding"));
  return out;
}

Result<void, std::string> parse_age_recipient(std::string_view text) {
  if (text.empty()) return unexpected(std::string("recipient string is empty"));
  if (!text.starts_with("age1")) {
    return unexpected(std::string("invalid key format: recipient must start with 'age1'"));
  }
  auto decoded = bech32_decode(text);
  if (!decoded) return unexpected(malformed(text, decoded.error()));
  auto payload = convert_bits(decoded->data);
  if (!payload) return unexpected(malformed(text, payload.error()));
  std::string hrp;
  for (char c : decoded->hrp) hrp.push_back(lower(c));
  if (hrp != "age") return unexpected(malformed(text, "invalid type " + quote_go_string(hrp)));
  if (payload->size() != 32 || !crypto::parse_recipient(text)) {
    return unexpected(malformed(text, "invalid X25519 public key"));
  }
  return {};
}

}  // namespace quillbox::cli::setup
