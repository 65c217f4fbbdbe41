#include "base/bech32.hpp"

#include <array>

namespace quillbox {
namespace {

constexpr char kCharset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

constexpr std::array<std::int8_t, 128> charset_values() {
  std::array<std::int8_t, 128> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 32; ++i) table[static_cast<unsigned char>(kCharset[i])] = std::int8_t(i);
  return table;
}
constexpr auto kCharsetValues = charset_values();

std::uint32_t checksum_constant(Bech32Variant variant) {
  return variant == Bech32Variant::kBech32 ? 1 : 0x2bc830a3;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool has_upper(std::string_view s) {
  for (char c : s)
    if (c >= 'A' && c <= 'Z') return true;
  return false;
}
bool has_lower(std::string_view s) {
  for (char c : s)
    if (c >= 'a' && c <= 'z') return true;
  return false;
}

class Polymod {
 public:
  void feed(std::uint32_t value) {
    static constexpr std::uint32_t kGen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                              0x2a1462b3};
    std::uint32_t top = chk_ >> 25;
    chk_ = (chk_ & 0x1ffffff) << 5 ^ value;
    for (int i = 0; i < 5; ++i)
      if (top >> i & 1) chk_ ^= kGen[i];
  }
  // The human-readable part, lower-cased, expanded as BIP 173 says.
  void feed_hrp(std::string_view hrp) {
    for (char c : hrp) feed(static_cast<unsigned char>(lower(c)) >> 5);
    feed(0);
    for (char c : hrp) feed(static_cast<unsigned char>(lower(c)) & 31);
  }
  std::uint32_t value() const { return chk_; }

 private:
  std::uint32_t chk_ = 1;
};

bool valid_hrp(std::string_view hrp) {
  if (hrp.empty()) return false;
  for (char c : hrp)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

// Encodes into any character buffer with append(const char*, size): std::string or SecretString.
template <class Out>
bool encode_into(std::string_view hrp, ByteView data, Bech32Variant variant, Out& out) {
  if (!valid_hrp(hrp) || (has_upper(hrp) && has_lower(hrp))) return false;
  const bool upper_case = has_upper(hrp);
  auto put = [&](char c) {
    c = upper_case ? upper(c) : lower(c);
    out.append(&c, 1);
  };
  Polymod poly;
  poly.feed_hrp(hrp);
  for (char c : hrp) put(c);
  put('1');
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t byte : data) {
    acc = (acc << 8 | byte) & 0xfff;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      std::uint32_t v = acc >> bits & 31;
      poly.feed(v);
      put(kCharset[v]);
    }
  }
  if (bits > 0) {
    std::uint32_t v = acc << (5 - bits) & 31;
    poly.feed(v);
    put(kCharset[v]);
  }
  for (int i = 0; i < 6; ++i) poly.feed(0);
  std::uint32_t checksum = poly.value() ^ checksum_constant(variant);
  for (int i = 0; i < 6; ++i) put(kCharset[checksum >> (5 * (5 - i)) & 31]);
  acc = 0;
  return true;
}

// Decodes the data part into out (resized to the byte count); false on any fault.
template <class Buffer>
bool decode_into(std::string_view text, Bech32Variant variant, std::string& hrp, Buffer& out) {
  if (has_upper(text) && has_lower(text)) return false;
  std::size_t sep = text.rfind('1');
  if (sep == std::string_view::npos || sep < 1 || sep + 7 > text.size()) return false;
  std::string_view hrp_text = text.substr(0, sep);
  if (!valid_hrp(hrp_text)) return false;
  std::string_view data_text = text.substr(sep + 1);
  Polymod poly;
  poly.feed_hrp(hrp_text);
  std::size_t groups = data_text.size() - 6;
  out.resize(groups * 5 / 8);
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t n = 0;
  bool ok = true;
  for (std::size_t i = 0; i < data_text.size() && ok; ++i) {
    unsigned char c = static_cast<unsigned char>(lower(data_text[i]));
    int v = c < 128 ? kCharsetValues[c] : -1;
    if (v < 0) {
      ok = false;
      break;
    }
    poly.feed(static_cast<std::uint32_t>(v));
    if (i >= groups) continue;
    acc = (acc << 5 | static_cast<std::uint32_t>(v)) & 0xfff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out[n++] = static_cast<std::uint8_t>(acc >> bits);
    }
  }
  // Padding of 5 or more bits, or non-zero padding, would give a second text for the same bytes.
  ok = ok && bits < 5 && (acc & ((1u << bits) - 1)) == 0 &&
       poly.value() == checksum_constant(variant);
  acc = 0;
  if (!ok) {
    out.resize(0);
    return false;
  }
  hrp.assign(hrp_text);
  return true;
}

}  // namespace

std::optional<std::string> bech32_encode(std::string_view hrp, ByteView data,
                                         Bech32Variant variant) {
  std::string out;
  out.reserve(hrp.size() + 7 + (data.size() * 8 + 4) / 5);
  if (!encode_into(hrp, data, variant, out)) return std::nullopt;
  return out;
}

std::optional<SecretString> bech32_encode_secret(std::string_view hrp, ByteView data,
                                                 Bech32Variant variant) {
  SecretString out;
  out.reserve(hrp.size() + 7 + (data.size() * 8 + 4) / 5);
  if (!encode_into(hrp, data, variant, out)) return std::nullopt;
  return out;
}

std::optional<Bech32Decoded> bech32_decode(std::string_view text, Bech32Variant variant) {
  Bech32Decoded decoded;
  if (!decode_into(text, variant, decoded.hrp, decoded.data)) return std::nullopt;
  return decoded;
}

std::optional<Bech32DecodedSecret> bech32_decode_secret(std::string_view text,
                                                        Bech32Variant variant) {
  Bech32DecodedSecret decoded;
  if (!decode_into(text, variant, decoded.hrp, decoded.data)) return std::nullopt;
  return decoded;
}

}  // namespace quillbox
