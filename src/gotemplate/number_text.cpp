#include "gotemplate/number_text.hpp"

#include <utf8proc.h>

#include "base/go_quote.hpp"
#include "base/go_strconv.hpp"
#include "base/utf8.hpp"
#include "json/go_number.hpp"

namespace quillbox::gotemplate {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool is_valid_rune(char32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower_ascii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

DecodedRune decode_utf8_rune(std::string_view bytes) {
  if (bytes.empty()) return {kReplacement, 0};
  std::size_t pos = 0;
  char32_t cp = decode_utf8(bytes, pos);
  if (cp == kInvalidUtf8) return {kReplacement, 1};
  return {cp, pos};
}

void append_utf8_rune(std::string& out, char32_t cp) {
  append_utf8(out, is_valid_rune(cp) ? cp : kReplacement);
}

bool is_alphanumeric_rune(char32_t cp) {
  if (cp == '_') return true;
  if (cp < 0x80)
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  if (cp > 0x10FFFF) return false;
  utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return (category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO) ||
         category == UTF8PROC_CATEGORY_ND;
}

char32_t to_upper_rune(char32_t cp) {
  // utf8proc maps ß to ẞ, which has no simple uppercase mapping in UnicodeData (nor in Go).
  if (cp > 0x10FFFF || cp == 0xDF) return cp;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp)));
}

char32_t to_lower_rune(char32_t cp) {
  if (cp > 0x10FFFF) return cp;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)));
}

std::string format_int_decimal(std::int64_t value) { return std::to_string(value); }

namespace {

NumberError number_error(GoIntError error) {
  return error == GoIntError::kRange ? NumberError::kRange : NumberError::kSyntax;
}

}  // namespace

// The one reader of Go's integer syntax lives in base.
Result<std::uint64_t, NumberError> parse_go_uint(std::string_view text) {
  auto value = quillbox::parse_go_uint(text);
  if (!value) return unexpected(number_error(value.error()));
  return *value;
}

Result<std::int64_t, NumberError> parse_go_int(std::string_view text) {
  auto value = quillbox::parse_go_int(text);
  if (!value) return unexpected(number_error(value.error()));
  return *value;
}

Result<double, std::string> parse_float_text(std::string_view text) {
  auto value = json::parse_go_float(text);
  if (value) return *value;
  std::string message = "strconv.ParseFloat: parsing " + quote_go_string(text) + ": ";
  message +=
      value.error() == json::GoParseFloatError::kRange ? "value out of range" : "invalid syntax";
  return unexpected(std::move(message));
}

std::size_t scan_template_number(std::string_view text) {
  std::size_t i = 0;
  auto accept = [&](std::string_view set) {
    if (i < text.size() && set.find(text[i]) != std::string_view::npos) {
      ++i;
      return true;
    }
    return false;
  };
  if (accept("nN") && accept("aA") && accept("nN")) return i;
  accept("+-");
  if (accept("iI") && accept("nN") && accept("fF")) return i;
  std::string_view digits = "0123456789_";
  std::string_view exponent = "eEpP";
  if (accept("0") && accept("xX")) {
    digits = "0123456789aAbBcCdDeEfF_";
    exponent = "pP";
  }
  while (accept(digits)) {
  }
  if (accept(".")) {
    while (accept(digits)) {
    }
  }
  if (accept(exponent)) {
    accept("+-");
    while (accept("0123456789_")) {
    }
  }
  return i;
}

Result<UnquotedChar, NumberError> unquote_go_char(std::string_view s, char quote) {
  if (s.empty()) return unexpected(NumberError::kSyntax);
  auto c = static_cast<unsigned char>(s[0]);
  if (c == static_cast<unsigned char>(quote) && (quote == '\'' || quote == '"')) {
    return unexpected(NumberError::kSyntax);
  }
  if (c >= 0x80) {
    DecodedRune r = decode_utf8_rune(s);
    return UnquotedChar{r.code_point, true, s.substr(r.width)};
  }
  if (c != '\\') return UnquotedChar{c, false, s.substr(1)};
  if (s.size() <= 1) return unexpected(NumberError::kSyntax);
  char escape = s[1];
  s.remove_prefix(2);
  char32_t value = 0;
  bool multibyte = false;
  switch (escape) {
    case 'a':
      value = '\a';
      break;
    case 'b':
      value = '\b';
      break;
    case 'f':
      value = '\f';
      break;
    case 'n':
      value = '\n';
      break;
    case 'r':
      value = '\r';
      break;
    case 't':
      value = '\t';
      break;
    case 'v':
      value = '\v';
      break;
    case 'x':
    case 'u':
    case 'U': {
      std::size_t n = escape == 'x' ? 2 : escape == 'u' ? 4 : 8;
      if (s.size() < n) return unexpected(NumberError::kSyntax);
      for (std::size_t j = 0; j < n; ++j) {
        int x = unhex(s[j]);
        if (x < 0) return unexpected(NumberError::kSyntax);
        value = value << 4 | static_cast<char32_t>(x);
      }
      s.remove_prefix(n);
      if (escape != 'x') {
        if (!is_valid_rune(value)) return unexpected(NumberError::kSyntax);
        multibyte = true;
      }
      break;
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      value = static_cast<char32_t>(escape - '0');
      if (s.size() < 2) return unexpected(NumberError::kSyntax);
      for (std::size_t j = 0; j < 2; ++j) {
        if (s[j] < '0' || s[j] > '7') return unexpected(NumberError::kSyntax);
        value = value << 3 | static_cast<char32_t>(s[j] - '0');
      }
      s.remove_prefix(2);
      if (value > 255) return unexpected(NumberError::kSyntax);
      break;
    }
    case '\\':
      value = '\\';
      break;
    case '\'':
    case '"':
      if (escape != quote) return unexpected(NumberError::kSyntax);
      value = static_cast<char32_t>(escape);
      break;
    default:
      return unexpected(NumberError::kSyntax);
  }
  return UnquotedChar{value, multibyte, s};
}

Result<std::string, NumberError> unquote_go_string(std::string_view in) {
  const auto syntax = [] { return unexpected(NumberError::kSyntax); };
  if (in.size() < 2) return syntax();
  char quote = in[0];
  std::size_t close = in.find(quote, 1);
  if (close == std::string_view::npos) return syntax();
  std::size_t end = close + 1;  // may be wrong when escapes are present
  if (quote == '`') {
    if (end != in.size()) return syntax();
    std::string out;
    for (char c : in.substr(1, end - 2)) {
      // Carriage returns inside raw strings are dropped, as in Go source.
      if (c != '\r') out.push_back(c);
    }
    return out;
  }
  if (quote != '"' && quote != '\'') return syntax();
  std::string_view head = in.substr(0, end);
  if (head.find('\\') == std::string_view::npos && head.find('\n') == std::string_view::npos) {
    std::string_view body = in.substr(1, end - 2);
    bool valid;
    if (quote == '"') {
      valid = is_valid_utf8(body);
    } else {
      DecodedRune r = decode_utf8_rune(body);
      valid = 2 + r.width == end && !(r.code_point == kReplacement && r.width == 1);
    }
    if (valid) {
      if (end != in.size()) return syntax();
      return std::string(body);
    }
  }
  std::string out;
  std::string_view rest = in.substr(1);
  while (!rest.empty() && rest[0] != quote) {
    if (rest[0] == '\n') return syntax();
    auto c = unquote_go_char(rest, quote);
    if (!c) return syntax();
    // A character literal is one character; a lone byte that is not UTF-8 is none.
    if (quote == '\'' && c->multibyte && c->value == kReplacement &&
        rest.size() - c->rest.size() == 1) {
      return syntax();
    }
    rest = c->rest;
    if (c->value < 0x80 || !c->multibyte) {
      out.push_back(static_cast<char>(c->value));
    } else {
      append_utf8_rune(out, c->value);
    }
    if (quote == '\'') break;
  }
  if (rest.empty() || rest[0] != quote) return syntax();
  rest.remove_prefix(1);
  if (!rest.empty()) return syntax();
  return out;
}

}  // namespace quillbox::gotemplate
