#include "crypto/age/go_header_errors.hpp"

#include <cstdint>

#include "base/base64.hpp"
#include "base/go_quote.hpp"
#include "crypto/age/format.hpp"

namespace quillbox::crypto::age {
namespace {

constexpr std::string_view kExceeds = "header exceeds 2 MiB";
constexpr std::string_view kReadHeader = "failed to read header: ";
constexpr std::size_t kFullBodyLine = 48;
constexpr std::size_t kMacBytes = 32;
constexpr std::size_t kScryptSalt = 16;
constexpr std::size_t kFileKeyWrapped = 32;
constexpr int kMaxWorkFactor = 22;

std::string_view text_of(ByteView bytes) { return as_text(bytes); }

std::string quoted(std::string_view bytes) { return quote_go_string(bytes); }

// The chains of the table of wrappings, innermost first.
std::string read_header(std::string_view text) {
  return std::string(kReadHeader) + std::string(text);
}
std::string parsing(std::string_view text) { return read_header(wrap_age_header_error(text)); }
std::string parse_failure(std::string_view text) {
  return read_header(wrap_header_parse_error(text));
}

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  return c == '+' ? 62 : 63;
}

std::string illegal_at(std::size_t position) {
  return "illegal base64 data at input byte " + std::to_string(position);
}

std::string first_line_error(ByteView file) {
  std::string_view text = text_of(file);
  std::size_t newline = text.find('\n');
  std::string_view line = newline == std::string_view::npos ? text : text.substr(0, newline + 1);
  bool complete = newline != std::string_view::npos;
  bool key_like = line.starts_with("AGE-SECRET-KEY-") || line.starts_with("AGE-PLUGIN-");
  std::string intro = complete ? "unexpected intro" : "unexpected EOF reading intro";
  if (key_like) return intro + ", expected " + quoted(kVersionLine);
  return intro + ": " + quoted(line.substr(0, kVersionLine.size()));
}

struct StanzaSummary {
  std::string type;
  std::vector<std::string> args;
  std::size_t body_size = 0;
};

// The body lines after an opening line; a short line ends the stanza.
Result<std::size_t, std::string> read_body(ByteView file, std::size_t& position,
                                           std::size_t& consumed) {
  std::size_t body = 0;
  while (true) {
    auto line = read_age_header_line(file, position, consumed);
    if (!line) return unexpected(parse_failure(line.error()));
    std::string_view raw = *line;
    std::string_view encoded = raw.ends_with('\n') ? raw.substr(0, raw.size() - 1) : raw;
    auto decoded = decode_stanza_base64(encoded);
    if (!decoded) {
      if (raw.starts_with("---") || raw.starts_with("->")) {
        return unexpected(parse_failure(
            "malformed body line " + quoted(raw) +
            ": stanza ended without a short line\nnote: this might be a file encrypted with an old "
            "beta version of age or rage; use age v1.0.0-beta6 or rage to decrypt"));
      }
      return unexpected(parse_failure(
          wrap_age_header_error("malformed body line " + quoted(raw) + ": " + decoded.error())));
    }
    if (decoded->size() > kFullBodyLine) {
      return unexpected(parse_failure(
          wrap_age_header_error("malformed body line " + quoted(raw) + ": too long")));
    }
    body += decoded->size();
    if (decoded->size() < kFullBodyLine) return body;
  }
}

Result<void, std::string> read_closing_line(ByteView file, std::size_t& position,
                                            std::size_t& consumed) {
  auto taken = take_age_header_line(file, position, consumed);
  if (!taken) return unexpected(read_header(parsing(kExceeds)));
  auto& [line, complete] = *taken;
  if (!complete) return unexpected(read_header("failed to read header: EOF"));
  auto [prefix, args] = parse_age_stanza_args(line);
  if (prefix != "---" || args.size() != 1) {
    return unexpected(parsing("malformed closing line: " + quoted(line)));
  }
  auto mac = decode_stanza_base64(args[0]);
  if (!mac)
    return unexpected(parsing("malformed closing line " + quoted(line) + ": " + mac.error()));
  if (mac->size() != kMacBytes) {
    return unexpected(parsing("malformed closing line " + quoted(line) + ": <nil>"));
  }
  return {};
}

Result<std::vector<StanzaSummary>, std::string> read_stanzas(ByteView file, std::size_t& position,
                                                             std::size_t& consumed) {
  std::vector<StanzaSummary> stanzas;
  while (true) {
    if (file.size() - position < 3) return unexpected(parsing("failed to read header: EOF"));
    if (text_of(file).substr(position, 3) == "---") {
      TRY(read_closing_line(file, position, consumed));
      return stanzas;
    }
    if (stanzas.size() == kGoMaxStanzas) {
      return unexpected(parsing("header contains more than 1024 recipient stanzas"));
    }
    auto line = read_age_header_line(file, position, consumed);
    if (!line) return unexpected(parse_failure(line.error()));
    if (line->size() < 2 || !line->starts_with("->")) {
      return unexpected(parse_failure("malformed stanza opening line: " + quoted(*line)));
    }
    auto [prefix, args] = parse_age_stanza_args(*line);
    if (prefix != "->" || args.empty()) {
      return unexpected(parse_failure("malformed stanza: " + quoted(*line)));
    }
    StanzaSummary stanza{args.front(), std::vector<std::string>(args.begin() + 1, args.end())};
    stanza.body_size = TRY(read_body(file, position, consumed));
    stanzas.push_back(std::move(stanza));
    if (consumed >= kGoHeaderLimit - 2) return unexpected(parsing(kExceeds));
  }
}

std::string scrypt_failure(const std::vector<StanzaSummary>& stanzas) {
  constexpr std::string_view kNoMatch =
      "identity did not match any of the recipients: incorrect identity for recipient block: ";
  const StanzaSummary* scrypt = nullptr;
  for (const StanzaSummary& s : stanzas) {
    if (s.type == "scrypt") scrypt = &s;
  }
  if (scrypt != nullptr && stanzas.size() > 1) return "an scrypt recipient must be the only one";
  if (scrypt == nullptr) return std::string(kNoMatch) + "file is not passphrase-encrypted";
  if (scrypt->args.size() != 2) return "invalid scrypt recipient block";
  auto salt = decode_stanza_base64(scrypt->args[0]);
  if (!salt) return "failed to parse scrypt salt: " + salt.error();
  if (salt->size() != kScryptSalt) return "invalid scrypt recipient block";
  const std::string& factor = scrypt->args[1];
  for (char c : factor) {
    if (c < '0' || c > '9') return "scrypt work factor encoding invalid: " + quoted(factor);
  }
  if (factor.front() == '0') return "scrypt work factor encoding invalid: " + quoted(factor);
  std::int64_t value = 0;
  for (char c : factor) {
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_add_overflow(value, c - '0', &value)) {
      return "failed to parse scrypt work factor: strconv.Atoi: parsing " + quoted(factor) +
             ": value out of range";
    }
  }
  if (value > kMaxWorkFactor) return "scrypt work factor too large: " + std::to_string(value);
  if (scrypt->body_size == kFileKeyWrapped) return std::string(kNoMatch) + "incorrect passphrase";
  return "invalid scrypt recipient block: incorrect file key size";
}

}  // namespace

Result<std::string, std::string> read_age_header_line(ByteView input, std::size_t& position,
                                                      std::size_t& consumed) {
  std::string_view text = text_of(input);
  std::size_t newline = text.find('\n', position);
  if (newline == std::string_view::npos) {
    std::size_t rest = text.size() - position;
    if (consumed + rest > kGoHeaderLimit) {
      return unexpected("failed to read line: " + wrap_age_header_error(kExceeds));
    }
    position = text.size();
    consumed += rest;
    return unexpected(std::string("failed to read line: EOF"));
  }
  std::size_t length = newline + 1 - position;
  if (consumed + length > kGoHeaderLimit) {
    return unexpected("failed to read line: " + wrap_age_header_error(kExceeds));
  }
  std::string line(text.substr(position, length));
  position += length;
  consumed += length;
  return line;
}

std::optional<std::pair<std::string, bool>> take_age_header_line(ByteView input,
                                                                 std::size_t& position,
                                                                 std::size_t& consumed) {
  std::string_view text = text_of(input);
  if (position >= text.size()) return std::pair<std::string, bool>{"", false};
  std::size_t newline = text.find('\n', position);
  bool complete = newline != std::string_view::npos;
  std::size_t length = complete ? newline + 1 - position : text.size() - position;
  if (consumed + length > kGoHeaderLimit) return std::nullopt;
  std::string line(text.substr(position, length));
  position += length;
  consumed += length;
  return std::pair<std::string, bool>{std::move(line), complete};
}

std::string wrap_age_header_error(std::string_view text) {
  return "parsing age header: " + std::string(text);
}

std::string wrap_header_parse_error(std::string_view text) {
  return "failed to parse header: " + std::string(text);
}

std::pair<std::string, std::vector<std::string>> parse_age_stanza_args(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return {std::string(line), {}};
  std::vector<std::string> args;
  std::string_view rest = line.substr(space + 1);
  while (true) {
    std::size_t next = rest.find(' ');
    std::string_view arg = rest.substr(0, next);
    bool valid = !arg.empty() && args.size() < kGoMaxStanzaArgs;
    for (char c : arg) valid = valid && static_cast<unsigned char>(c) >= 33 && c <= 126;
    if (!valid) return {std::string(line), {}};
    args.emplace_back(arg);
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  return {std::string(line.substr(0, space)), std::move(args)};
}

Result<Bytes, std::string> decode_stanza_base64(std::string_view text) {
  if (text.find_first_of("\r\n") != std::string_view::npos) {
    return unexpected(std::string("unexpected newline character"));
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_base64_char(text[i])) return unexpected(illegal_at(i));
  }
  std::size_t tail = text.size() % 4;
  if (tail == 1) return unexpected(illegal_at(text.size() - 1));
  if (tail == 2 && (base64_value(text.back()) & 0x0f) != 0) {
    return unexpected(illegal_at(text.size() - 2));
  }
  if (tail == 3 && (base64_value(text.back()) & 0x03) != 0) {
    return unexpected(illegal_at(text.size() - 1));
  }
  auto decoded = base64_decode(text, kBase64RawStd);
  if (!decoded) return unexpected(illegal_at(0));  // unreachable after the checks above
  return std::move(*decoded);
}

std::string describe_identity_header_failure(ByteView file) {
  std::string_view text = text_of(file);
  std::size_t newline = text.find('\n');
  std::size_t first = newline == std::string_view::npos ? text.size() : newline + 1;
  if (first > kGoHeaderLimit) return parsing(kExceeds);
  if (text.empty()) return parsing("file is empty");
  if (text.substr(0, first) != kVersionLine) return parsing(first_line_error(file));
  std::size_t position = first;
  std::size_t consumed = first;
  auto stanzas = read_stanzas(file, position, consumed);
  if (!stanzas) return stanzas.error();
  if (stanzas->empty()) return parsing("no recipient stanzas");
  return scrypt_failure(*stanzas);
}

}  // namespace quillbox::crypto::age
