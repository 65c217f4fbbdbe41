#include "base/go_quote.hpp"

#include <utf8proc.h>

#include "base/utf8.hpp"

namespace quillbox {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_hex(std::string& out, char32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHex[value >> shift & 0xF]);
}

void append_hex_trimmed(std::string& out, char32_t value) {
  int digits = 1;
  while (digits < 8 && (value >> (digits * 4)) != 0) ++digits;
  append_hex(out, value, digits);
}

}  // namespace

bool is_printable_rune(char32_t cp) {
  if (cp == 0x20) return true;
  if (cp > 0x10FFFF) return false;
  utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  // L*, M*, N*, P*, S* are numbered contiguously from Lu to So.
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_SO;
}

void append_go_quoted_rune(std::string& out, char32_t cp, char quote, bool ascii_only) {
  if (cp == static_cast<char32_t>(quote) || cp == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(cp));
    return;
  }
  if (ascii_only ? cp < 0x80 && is_printable_rune(cp) : is_printable_rune(cp)) {
    append_utf8(out, cp);
    return;
  }
  switch (cp) {
    case 0x07:
      out += "\\a";
      return;
    case 0x08:
      out += "\\b";
      return;
    case 0x0C:
      out += "\\f";
      return;
    case 0x0A:
      out += "\\n";
      return;
    case 0x0D:
      out += "\\r";
      return;
    case 0x09:
      out += "\\t";
      return;
    case 0x0B:
      out += "\\v";
      return;
    default:
      break;
  }
  if (cp < 0x20 || cp == 0x7F) {
    out += "\\x";
    append_hex(out, cp, 2);
    return;
  }
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x10000) {
    out += "\\u";
    append_hex(out, cp, 4);
  } else {
    out += "\\U";
    append_hex(out, cp, 8);
  }
}

std::string quote_go_string(std::string_view text, bool ascii_only) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t cp = decode_utf8(text, pos);
    if (cp == kInvalidUtf8) {
      out += "\\x";
      append_hex(out, static_cast<std::uint8_t>(text[start]), 2);
    } else if (!ascii_only && cp >= 0x80 && is_printable_rune(cp)) {
      out.append(text.substr(start, pos - start));
    } else {
      append_go_quoted_rune(out, cp, '"', ascii_only);
    }
  }
  out.push_back('"');
  return out;
}

std::string quote_go_rune(char32_t cp, bool ascii_only) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  std::string out = "'";
  append_go_quoted_rune(out, cp, '\'', ascii_only);
  out.push_back('\'');
  return out;
}

std::string quote_debug_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t cp = decode_utf8(text, pos);
    switch (cp) {
      case 0x00:
        out += "\\0";
        continue;
      case 0x09:
        out += "\\t";
        continue;
      case 0x0A:
        out += "\\n";
        continue;
      case 0x0D:
        out += "\\r";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      default:
        break;
    }
    if (cp == kInvalidUtf8) cp = 0xFFFD;
    // Grapheme_Extend: the Extend break class without the emoji skin-tone modifiers.
    bool extends = cp >= 0x80 && !(cp >= 0x1F3FB && cp <= 0x1F3FF) &&
                   utf8proc_get_property(static_cast<utf8proc_int32_t>(cp))->boundclass ==
                       UTF8PROC_BOUNDCLASS_EXTEND;
    if (cp != 0xFFFD && is_printable_rune(cp) && !extends) {
      out.append(text.substr(start, pos - start));
    } else if (cp == 0xFFFD && pos - start == 3) {
      out.append(text.substr(start, 3));
    } else {
      out += "\\u{";
      append_hex_trimmed(out, cp);
      out.push_back('}');
    }
  }
  out.push_back('"');
  return out;
}

std::string_view unicode_tables_version() { return utf8proc_unicode_version(); }

}  // namespace quillbox
