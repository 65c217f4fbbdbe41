#include "crypto/age/format.hpp"

#include "base/base64.hpp"
#include "crypto/mac.hpp"

namespace quillbox::crypto::age {
namespace {

constexpr std::string_view kMacPrefix = "--- ";
constexpr std::size_t kMacTextSize = 43;

// Reads newline-terminated lines of a header; a line without its newline is malformed.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  std::optional<std::string_view> next() {
    std::size_t nl = text_.find('\n', pos_);
    if (nl == std::string_view::npos) return std::nullopt;
    line_start_ = pos_;
    std::string_view line = text_.substr(pos_, nl - pos_);
    pos_ = nl + 1;
    return line;
  }
  std::size_t line_start() const { return line_start_; }
  bool at_end() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_start_ = 0;
};

// "-> TYPE ARG..." with single spaces; every word non-empty and printable.
std::optional<Stanza> parse_stanza_line(std::string_view line) {
  if (!line.starts_with("-> ")) return std::nullopt;
  std::vector<std::string> words;
  std::string_view rest = line.substr(3);
  while (true) {
    std::size_t space = rest.find(' ');
    std::string_view word = rest.substr(0, space);
    if (!is_stanza_word(word)) return std::nullopt;
    words.emplace_back(word);
    if (space == std::string_view::npos) break;
    rest = rest.substr(space + 1);
  }
  Stanza stanza;
  stanza.type = std::move(words.front());
  stanza.args.assign(std::make_move_iterator(words.begin() + 1),
                     std::make_move_iterator(words.end()));
  return stanza;
}

bool read_body(LineReader& lines, Bytes& body) {
  std::uint8_t decoded[kBodyColumns / 4 * 3 + 2];
  while (true) {
    auto line = lines.next();
    if (!line || line->size() > kBodyColumns) return false;
    auto n = base64_decode_to(*line, decoded, kBase64RawStd);
    if (!n) return false;
    body.insert(body.end(), decoded, decoded + *n);
    // Only the last body line is short; a full body ends with an empty line.
    if (line->size() < kBodyColumns) return true;
  }
}

}  // namespace

bool is_stanza_word(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

std::optional<ParsedFile> parse_file(ByteView data, std::size_t header_size) {
  if (header_size > data.size()) return std::nullopt;
  std::string_view text = as_text(data.first(header_size));
  LineReader lines(text);
  auto version = lines.next();
  if (!version || *version != kVersionLine.substr(0, kVersionLine.size() - 1)) {
    return std::nullopt;
  }
  ParsedFile file;
  while (true) {
    auto line = lines.next();
    if (!line) return std::nullopt;
    if (line->starts_with("---")) {
      if (line->size() != kMacPrefix.size() + kMacTextSize || !line->starts_with(kMacPrefix)) {
        return std::nullopt;
      }
      auto n = base64_decode_to(line->substr(kMacPrefix.size()), file.header.mac, kBase64RawStd);
      if (!n || *n != kMacSize || !lines.at_end()) return std::nullopt;
      file.mac_input = data.first(lines.line_start() + 3);
      break;
    }
    auto stanza = parse_stanza_line(*line);
    if (!stanza || !read_body(lines, stanza->body)) return std::nullopt;
    file.header.stanzas.push_back(std::move(*stanza));
  }
  const auto& stanzas = file.header.stanzas;
  if (stanzas.empty()) return std::nullopt;
  // A passphrase stanza beside another would let whoever holds the other key swap the file
  // under a passphrase the user trusts.
  for (const auto& s : stanzas) {
    if (s.type == "scrypt" && stanzas.size() != 1) return std::nullopt;
  }
  if (data.size() - header_size < kPayloadNonceSize) return std::nullopt;
  file.nonce = data.subspan(header_size, kPayloadNonceSize);
  file.payload = data.subspan(header_size + kPayloadNonceSize);
  return file;
}

std::array<std::uint8_t, kMacSize> header_mac(ByteView file_key, ByteView mac_input) {
  SecretBytes key = hkdf_sha256(file_key, {}, as_bytes("header"), 32);
  return hmac_sha256(key.span(), mac_input);
}

void write_header(std::span<const Stanza> stanzas, ByteView file_key, Bytes& out) {
  std::size_t start = out.size();
  auto put = [&out](std::string_view text) { out.insert(out.end(), text.begin(), text.end()); };
  put(kVersionLine);
  for (const auto& stanza : stanzas) {
    put("-> ");
    put(stanza.type);
    for (const auto& arg : stanza.args) {
      put(" ");
      put(arg);
    }
    put("\n");
    std::string body = base64_encode(stanza.body, kBase64RawStd);
    std::string_view rest = body;
    while (true) {
      std::string_view line = rest.substr(0, kBodyColumns);
      put(line);
      put("\n");
      if (line.size() < kBodyColumns) break;
      rest = rest.substr(kBodyColumns);
    }
  }
  put("---");
  auto mac = header_mac(file_key, ByteView(out).subspan(start));
  put(" ");
  put(base64_encode(mac, kBase64RawStd));
  put("\n");
}

}  // namespace quillbox::crypto::age
