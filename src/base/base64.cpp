#include "base/base64.hpp"

#include <array>

namespace quillbox {
namespace {

constexpr char kStandardDigits[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafeDigits[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

const char* digits(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::kStandard ? kStandardDigits : kUrlSafeDigits;
}

constexpr std::array<std::int8_t, 256> value_table(const char* alphabet) {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = std::int8_t(i);
  return table;
}

constexpr auto kStandardValues = value_table(kStandardDigits);
constexpr auto kUrlSafeValues = value_table(kUrlSafeDigits);

}  // namespace

std::size_t base64_encoded_size(std::size_t data_size, Base64Encoding encoding) {
  if (encoding.padding == Base64Padding::kPadded) return (data_size + 2) / 3 * 4;
  return data_size / 3 * 4 + (data_size % 3 == 0 ? 0 : data_size % 3 + 1);
}

std::size_t base64_decoded_max_size(std::size_t text_size) { return text_size / 4 * 3 + 2; }

void base64_encode_to(ByteView data, std::span<char> out, Base64Encoding encoding) {
  const char* d = digits(encoding.alphabet);
  std::size_t o = 0;
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t v = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
    out[o++] = d[v >> 18];
    out[o++] = d[v >> 12 & 63];
    out[o++] = d[v >> 6 & 63];
    out[o++] = d[v & 63];
  }
  std::size_t rest = data.size() - i;
  if (rest == 0) return;
  std::uint32_t v = std::uint32_t{data[i]} << 16;
  if (rest == 2) v |= std::uint32_t{data[i + 1]} << 8;
  out[o++] = d[v >> 18];
  out[o++] = d[v >> 12 & 63];
  if (rest == 2) out[o++] = d[v >> 6 & 63];
  if (encoding.padding == Base64Padding::kPadded) {
    out[o++] = '=';
    if (rest == 1) out[o++] = '=';
  }
}

std::string base64_encode(ByteView data, Base64Encoding encoding) {
  std::string out(base64_encoded_size(data.size(), encoding), '\0');
  base64_encode_to(data, out, encoding);
  return out;
}

SecretString base64_encode_secret(ByteView data, Base64Encoding encoding) {
  SecretString out(base64_encoded_size(data.size(), encoding));
  base64_encode_to(data, out.span(), encoding);
  return out;
}

std::optional<std::size_t> base64_decode_to(std::string_view text, std::span<std::uint8_t> out,
                                            Base64Encoding encoding, Base64Check check) {
  const auto& values =
      encoding.alphabet == Base64Alphabet::kStandard ? kStandardValues : kUrlSafeValues;
  const bool lenient = check == Base64Check::kGoLenient;
  const bool padded = encoding.padding == Base64Padding::kPadded;
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t sextets = 0;
  std::size_t padding = 0;
  std::size_t n = 0;
  auto fail = [&]() -> std::optional<std::size_t> {
    secure_wipe(out.data(), n);
    return std::nullopt;
  };
  for (char c : text) {
    if (lenient && (c == '\r' || c == '\n')) continue;
    if (c == '=') {
      if (!padded) return fail();
      ++padding;
      continue;
    }
    const std::int8_t v = values[static_cast<unsigned char>(c)];
    if (v < 0 || padding != 0) return fail();
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    ++sextets;
    if (bits >= 8) {
      if (n == out.size()) return fail();
      bits -= 8;
      out[n++] = static_cast<std::uint8_t>(acc >> bits);
      acc &= (1u << bits) - 1;
    }
  }
  std::size_t rest = sextets % 4;
  if (rest == 1) return fail();
  if (padded && padding != (rest == 0 ? 0 : 4 - rest)) return fail();
  // The bits left over below the last whole byte must be zero, or two texts would decode to
  // the same bytes.
  if (!lenient && acc != 0) return fail();
  return n;
}

std::optional<Bytes> base64_decode(std::string_view text, Base64Encoding encoding,
                                   Base64Check check) {
  Bytes out(base64_decoded_max_size(text.size()));
  auto n = base64_decode_to(text, out, encoding, check);
  if (!n) return std::nullopt;
  out.resize(*n);
  return out;
}

std::optional<SecretBytes> base64_decode_secret(std::string_view text, Base64Encoding encoding,
                                                Base64Check check) {
  SecretBytes out(base64_decoded_max_size(text.size()));
  auto n = base64_decode_to(text, out.span(), encoding, check);
  if (!n) return std::nullopt;
  out.resize(*n);
  return out;
}

}  // namespace quillbox
