#include "core/totp.hpp"

#include <utf8proc.h>

#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include "base/go_quote.hpp"
#include "base/utf8.hpp"
#include "core/field_kind.hpp"
#include "crypto/hash.hpp"
#include "crypto/mac.hpp"

namespace quillbox::core {
namespace {

constexpr std::size_t kMaxSeedLength = 256;
constexpr std::size_t kMinSeedBytes = 16;

// An integer JSON number within the signed 64-bit range ("8", "-6"; not "8.0" or "1e1").
std::optional<std::int64_t> json_int64(const json::JsonValue* value) {
  if (value == nullptr || !value->is_number() || !value->as_number().is_integer()) {
    return std::nullopt;
  }
  const std::string& text = value->as_number().text();
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// Characters whose upper case is several characters (SpecialCasing.txt): a seed keeps them as
// written, where the simple mapping would give one character (ß would become ẞ).
constexpr std::array<std::pair<char32_t, char32_t>, 27> kMultiCharUpper = {{
    {0x00DF, 0x00DF}, {0x0149, 0x0149}, {0x01F0, 0x01F0}, {0x0390, 0x0390}, {0x03B0, 0x03B0},
    {0x0587, 0x0587}, {0x1E96, 0x1E9A}, {0x1F50, 0x1F50}, {0x1F52, 0x1F52}, {0x1F54, 0x1F54},
    {0x1F56, 0x1F56}, {0x1F80, 0x1FAF}, {0x1FB2, 0x1FB4}, {0x1FB6, 0x1FB7}, {0x1FBC, 0x1FBC},
    {0x1FC2, 0x1FC4}, {0x1FC6, 0x1FC7}, {0x1FCC, 0x1FCC}, {0x1FD2, 0x1FD3}, {0x1FD6, 0x1FD7},
    {0x1FE2, 0x1FE4}, {0x1FE6, 0x1FE7}, {0x1FF2, 0x1FF4}, {0x1FF6, 0x1FF7}, {0x1FFC, 0x1FFC},
    {0xFB00, 0xFB06}, {0xFB13, 0xFB17},
}};

bool has_multi_char_upper(char32_t c) {
  for (const auto& [low, high] : kMultiCharUpper) {
    if (c >= low && c <= high) return true;
  }
  return false;
}

int base32_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

// The whole bytes that `count` 5-bit values give; 1, 3 and 6 values are not a valid end.
std::optional<std::size_t> bytes_of_group(std::size_t count) {
  switch (count) {
    case 2:
      return 1;
    case 4:
      return 2;
    case 5:
      return 3;
    case 7:
      return 4;
    case 8:
      return 5;
    default:
      return std::nullopt;
  }
}

void append_group(SecretBytes& out, const std::array<int, 8>& values, std::size_t bytes) {
  std::uint64_t bits = 0;
  for (int v : values) bits = (bits << 5) | static_cast<std::uint64_t>(v);
  for (std::size_t i = 0; i < bytes; ++i) {
    out.push_back(static_cast<std::uint8_t>(bits >> (32 - 8 * i)));
  }
}

std::optional<SecretBytes> decode_padded(std::string_view text) {
  SecretBytes out;
  const std::size_t n = text.size();
  for (std::size_t group = 0; group < n; group += 8) {
    std::array<int, 8> values{};
    for (std::size_t k = 0; k < 8; ++k) {
      if (group + k >= n) return std::nullopt;  // ends inside a group, unpadded
      char c = text[group + k];
      if (c == '=') {
        if (k < 2 || n - (group + k) > 8) return std::nullopt;
        for (std::size_t m = k; m < 8; ++m) {
          if (group + m >= n || text[group + m] != '=') return std::nullopt;
        }
        std::optional<std::size_t> bytes = bytes_of_group(k);
        if (!bytes) return std::nullopt;
        append_group(out, values, *bytes);
        return out;  // whatever follows the padding is not read
      }
      values[k] = base32_value(c);
      if (values[k] < 0) return std::nullopt;
    }
    append_group(out, values, 5);
  }
  return out;
}

std::optional<SecretBytes> decode_unpadded(std::string_view text) {
  SecretBytes out;
  const std::size_t n = text.size();
  for (std::size_t group = 0; group < n; group += 8) {
    std::size_t count = std::min<std::size_t>(8, n - group);
    std::array<int, 8> values{};
    for (std::size_t k = 0; k < count; ++k) {
      values[k] = base32_value(text[group + k]);
      if (values[k] < 0) return std::nullopt;
    }
    append_group(out, values, bytes_of_group(count).value_or(0));
  }
  return out;
}

bool all_equal(const SecretBytes& bytes) {
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    if (bytes[i] != bytes[0]) return false;
  }
  return true;
}

bool sequential(const SecretBytes& bytes) {
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    if (bytes[i] != static_cast<std::uint8_t>(bytes[i - 1] + 1)) return false;
  }
  return true;
}

std::optional<crypto::HashAlgorithm> totp_algorithm(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper.empty() || upper == "SHA1") return crypto::HashAlgorithm::kSha1;
  if (upper == "SHA256") return crypto::HashAlgorithm::kSha256;
  if (upper == "SHA512") return crypto::HashAlgorithm::kSha512;
  return std::nullopt;
}

}  // namespace

std::optional<TotpParams> totp_params_from_json(const json::JsonValue& value) {
  if (!value.is_object() || !is_totp_object(value.as_object())) return std::nullopt;
  const json::JsonObject& object = value.as_object();
  TotpParams params;
  params.digits = json_int64(object.find("digits")).value_or(6);
  params.period = json_int64(object.find("period")).value_or(30);
  const json::JsonValue* algorithm = object.find("algorithm");
  if (algorithm != nullptr && algorithm->is_string() && !algorithm->as_string().empty()) {
    params.algorithm = algorithm->as_string();
  }
  return params;
}

json::JsonValue totp_params_to_json(const TotpParams& params) {
  json::JsonObject object;
  object.append_unchecked("algorithm", params.algorithm);
  object.append_unchecked("digits", json::JsonNumber::from_int(params.digits));
  object.append_unchecked("period", json::JsonNumber::from_int(params.period));
  return object;
}

SecretString normalize_totp_secret(std::string_view seed) {
  SecretString out;
  out.reserve(seed.size());
  std::size_t pos = 0;
  while (pos < seed.size()) {
    std::size_t at = pos;
    char32_t c = decode_utf8(seed, pos);
    if (c == U' ') continue;
    if (c == kInvalidUtf8) {
      out.push_back(seed[at]);
      continue;
    }
    if (!has_multi_char_upper(c)) {
      c = static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
    }
    std::uint8_t encoded[4];
    utf8proc_ssize_t length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), encoded);
    out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
  }
  return out;
}

std::optional<SecretBytes> decode_base32(std::string_view text, bool padded) {
  return padded ? decode_padded(text) : decode_unpadded(text);
}

std::optional<SecretBytes> decode_totp_secret(std::string_view normalized) {
  SecretString compact;
  compact.reserve(normalized.size());
  for (char c : normalized) {
    if (c != '\r' && c != '\n') compact.push_back(c);
  }
  std::optional<SecretBytes> bytes = decode_base32(compact.view(), true);
  if (!bytes) bytes = decode_base32(compact.view(), false);
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

Result<void, std::string> validate_totp_secret(std::string_view seed) {
  SecretString normalized = normalize_totp_secret(seed);
  if (normalized.size() > kMaxSeedLength) {
    return unexpected(std::string("TOTP secret too long: maximum 256 base32 characters"));
  }
  std::optional<SecretBytes> bytes = decode_totp_secret(normalized.view());
  if (!bytes) return unexpected(std::string("TOTP secret must be Base32-encoded (spaces allowed)"));
  if (bytes->size() < kMinSeedBytes) {
    return unexpected(
        std::string("TOTP secret too short: minimum 16 bytes required (26 base32 characters)"));
  }
  if (all_equal(*bytes)) {
    return unexpected(std::string("TOTP secret is trivially weak: all bytes identical"));
  }
  if (sequential(*bytes)) {
    return unexpected(std::string("TOTP secret is trivially weak: bytes are sequential"));
  }
  return {};
}

Result<TotpCode, std::string> totp_code(std::string_view seed, std::string_view algorithm,
                                        std::int32_t digits, std::int32_t period,
                                        std::int64_t time) {
  std::optional<crypto::HashAlgorithm> hash = totp_algorithm(algorithm);
  if (!hash) {
    return unexpected("invalid TOTP algorithm " + quote_go_string(algorithm) +
                      ": must be SHA1, SHA256, or SHA512");
  }
  if (digits == 0) digits = 6;
  if (digits != 6 && digits != 8) {
    return unexpected("invalid TOTP digits " + std::to_string(digits) + ": must be 6 or 8");
  }
  if (period == 0) period = 30;
  if (period < 1 || period > 3600) {
    return unexpected("invalid TOTP period " + std::to_string(period) + ": must be 1-3600 seconds");
  }
  std::optional<SecretBytes> key = decode_totp_secret(normalize_totp_secret(seed).view());
  if (!key) return unexpected(std::string("invalid TOTP secret"));
  if (time < 0) return unexpected(std::string("system time is before Unix epoch"));

  std::uint64_t counter = static_cast<std::uint64_t>(time / period);
  std::array<std::uint8_t, 8> message;
  for (int i = 0; i < 8; ++i) message[i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
  Bytes mac = crypto::hmac(*hash, key->span(), message);

  std::size_t offset = mac.back() & 0x0F;
  std::uint32_t binary = (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24) |
                         (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                         (static_cast<std::uint32_t>(mac[offset + 2]) << 8) |
                         static_cast<std::uint32_t>(mac[offset + 3]);
  secure_wipe(mac.data(), mac.size());
  std::uint32_t modulus = digits == 8 ? 100000000u : 1000000u;
  std::string code = std::to_string(binary % modulus);
  code.insert(0, static_cast<std::size_t>(digits) - code.size(), '0');

  // (counter + 1) x period, which for times near the end of the 64-bit range would not fit.
  std::int64_t step_end = std::numeric_limits<std::int64_t>::max();
  std::int64_t next = static_cast<std::int64_t>(counter);
  if (next < std::numeric_limits<std::int64_t>::max() / period) step_end = (next + 1) * period;
  return TotpCode{std::move(code), step_end, period};
}

}  // namespace quillbox::core
