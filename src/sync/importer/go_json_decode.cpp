#include "sync/importer/go_json_decode.hpp"

#include <charconv>

#include "base/secret.hpp"
#include "json/go_decode_errors.hpp"
#include "json/go_field_match.hpp"
#include "json/go_params.hpp"
#include "json/go_syntax_errors.hpp"
#include "sync/importer/import_helpers.hpp"

namespace quillbox::sync {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_number_byte(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// Past the string whose opening quote is at start.
std::size_t string_end(std::string_view text, std::size_t start) {
  std::size_t i = start + 1;
  while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
  return i + 1;
}

}  // namespace

GoText& GoText::operator=(const GoText& other) {
  if (this != &other) {
    wipe();
    value = other.value;
  }
  return *this;
}

GoText& GoText::operator=(GoText&& other) noexcept {
  if (this != &other) {
    wipe();
    value = std::move(other.value);
  }
  return *this;
}

void GoText::wipe() {
  secure_wipe(value.data(), value.capacity());
  value.clear();
}

void GoJsonDecoder::skip_whitespace() {
  while (pos_ < input_.size() && is_json_space(input_[pos_])) ++pos_;
}

char GoJsonDecoder::peek() {
  skip_whitespace();
  return pos_ < input_.size() ? input_[pos_] : '\0';
}

std::size_t GoJsonDecoder::value_end(std::size_t start) const {
  if (start >= input_.size()) return start;
  char first = input_[start];
  if (first == '"') return string_end(input_, start);
  if (first == '{' || first == '[') {
    std::size_t depth = 0;
    std::size_t i = start;
    while (i < input_.size()) {
      char c = input_[i];
      if (c == '"') {
        i = string_end(input_, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  if (first == 't' || first == 'n') return start + 4;
  if (first == 'f') return start + 5;
  std::size_t i = start;
  while (i < input_.size() && is_number_byte(input_[i])) ++i;
  return i;
}

void GoJsonDecoder::skip_value() {
  skip_whitespace();
  pos_ = std::min(value_end(pos_), input_.size());
}

std::string_view GoJsonDecoder::raw_value() {
  skip_whitespace();
  std::size_t start = pos_;
  skip_value();
  return input_.substr(start, pos_ - start);
}

std::string GoJsonDecoder::read_string() {
  std::string_view literal = raw_value();
  std::string text = json::unquote_go_string(literal);
  std::string lossy = bytes_to_text_lossy(text);
  secure_wipe(text.data(), text.capacity());
  return lossy;
}

std::string_view GoJsonDecoder::number_text() { return raw_value(); }

bool GoJsonDecoder::next_in_container(char close) {
  while (pos_ < input_.size() && (is_json_space(input_[pos_]) || input_[pos_] == ',')) ++pos_;
  if (pos_ < input_.size() && input_[pos_] == close) {
    ++pos_;
    return false;
  }
  return pos_ < input_.size();
}

void GoJsonDecoder::skip_colon() {
  skip_whitespace();
  if (pos_ < input_.size() && input_[pos_] == ':') ++pos_;
}

std::string GoJsonErrorContext::message(std::string_view kind, std::string_view suffix,
                                        const std::string& go_type) const {
  std::string path;
  for (std::string_view field : fields) {
    if (!path.empty()) path += ".";
    path += field;
  }
  if (!suffix.empty()) path += (path.empty() ? "" : ".") + std::string(suffix);
  if (struct_name.empty() && path.empty()) return json::go_cannot_unmarshal(kind, go_type);
  return json::go_cannot_unmarshal_field(kind, std::string(struct_name) + "." + path, go_type);
}

void GoJsonErrorContext::record_type_error(std::string_view kind, const std::string& go_type) {
  if (!saved) saved = message(kind, {}, go_type);
}

void GoJsonErrorContext::record_fatal_error(std::string_view kind, std::string_view suffix,
                                            const std::string& go_type) {
  if (fatal) return;
  fatal = true;
  saved = message(kind, suffix, go_type);
}

std::string_view go_json_kind_word(char first) {
  switch (first) {
    case '"':
      return "string";
    case '[':
      return "array";
    case 't':
    case 'f':
      return "bool";
    case 'n':
      return "null";
    case '{':
      return "object";
    default:
      return "number";
  }
}

void GoJson<GoText>::unmarshal(GoText& target, GoJsonDecoder& d, GoJsonErrorContext& ctx) {
  char first = d.peek();
  if (first == '"') {
    target.wipe();
    target.value = d.read_string();
    return;
  }
  if (first != 'n') ctx.record_type_error(go_json_kind_word(first), type_name());
  d.skip_value();
}

void GoJson<std::int64_t>::unmarshal(std::int64_t& target, GoJsonDecoder& d,
                                     GoJsonErrorContext& ctx) {
  char first = d.peek();
  if (first == 'n') {
    d.skip_value();
    return;
  }
  if (first == '"' || first == '[' || first == '{' || first == 't' || first == 'f') {
    ctx.record_type_error(go_json_kind_word(first), type_name());
    d.skip_value();
    return;
  }
  std::string_view text = d.number_text();
  // An optional sign and digits within the 64-bit range; a fraction, exponent or overflow is
  // refused with the number's own text.
  std::string_view digits = text.substr(!text.empty() && text[0] == '-' ? 1 : 0);
  bool plain = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  std::int64_t value = 0;
  if (plain) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    plain = ec == std::errc() && end == text.data() + text.size();
  }
  if (!plain) {
    ctx.record_type_error(json::go_number_description(text), type_name());
    return;
  }
  target = value;
}

void GoJson<bool>::unmarshal(bool& target, GoJsonDecoder& d, GoJsonErrorContext& ctx) {
  char first = d.peek();
  if (first == 't' || first == 'f') {
    target = first == 't';
  } else if (first != 'n') {
    ctx.record_type_error(go_json_kind_word(first), type_name());
  }
  d.skip_value();
}

void GoJson<GoRawJson>::unmarshal(GoRawJson& target, GoJsonDecoder& d, GoJsonErrorContext&) {
  target.bytes.wipe();
  target.bytes.value = std::string(d.raw_value());
}

std::optional<std::size_t> go_json_lookup_field(std::string_view key, const std::string_view* keys,
                                                std::size_t count) {
  return json::go_json_field_index(key, std::span<const std::string_view>(keys, count));
}

Result<std::string_view, std::string> go_json_whole_value(std::string_view input) {
  std::size_t end = TRY(json::go_json_check_valid(input));
  return input.substr(0, end);
}

Result<std::string_view, std::string> go_json_first_value(std::string_view input) {
  std::size_t end = TRY(json::go_json_first_value_end(input));
  return input.substr(0, end);
}

}  // namespace quillbox::sync
