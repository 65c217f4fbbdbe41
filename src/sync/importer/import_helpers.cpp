#include "sync/importer/import_helpers.hpp"

#include <cerrno>

#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "gotemplate/number_text.hpp"

namespace quillbox::sync {
namespace {

std::string_view trim_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// The character ending at text[end - 1] and its start, when the bytes there are valid UTF-8.
bool last_space(std::string_view text, std::size_t& start) {
  // A UTF-8 character is at most four bytes: try each possible start.
  for (std::size_t len = 1; len <= 4 && len <= text.size(); ++len) {
    std::size_t pos = text.size() - len;
    std::size_t next = pos;
    char32_t cp = decode_utf8(text, next);
    if (cp != kInvalidUtf8 && next == text.size()) {
      start = pos;
      return is_unicode_space(cp);
    }
  }
  return false;
}

template <class MapRune>
std::string map_runes(std::string_view text, MapRune map) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = decode_utf8(text, pos);
    append_utf8(out, cp == kInvalidUtf8 ? U'\uFFFD' : map(cp));
  }
  return out;
}

}  // namespace

std::string join_import_path(std::string_view parent, std::string_view name) {
  std::string_view trimmed = trim_slashes(trim_unicode_space(parent));
  if (trimmed.empty()) return std::string(name);
  if (name.empty()) return std::string(trimmed);
  return std::string(trimmed) + "/" + std::string(name);
}

std::string sanitize_import_path(std::string_view text) { return sanitize_import_path_bytes(text); }

std::string sanitize_import_path_bytes(std::string_view bytes) {
  std::string_view trimmed = trim_slashes(trim_space_bytes(bytes));
  std::string cleaned;
  cleaned.reserve(trimmed.size());
  for (char c : trimmed) {
    switch (c) {
      case '"':
      case '*':
      case ':':
      case '<':
      case '>':
      case '?':
      case '\\':
      case '|':
        break;
      case ' ':
        cleaned.push_back('-');
        break;
      default:
        cleaned.push_back(c);
    }
  }
  std::string out;
  out.reserve(cleaned.size());
  for (std::size_t i = 0; i < cleaned.size(); ++i) {
    if (cleaned[i] == '.' && i + 1 < cleaned.size() && cleaned[i + 1] == '.') {
      out.push_back('-');
      ++i;
    } else {
      out.push_back(cleaned[i]);
    }
  }
  return out;
}

std::string bytes_to_text_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return map_runes(bytes, [](char32_t cp) { return cp; });
}

std::string_view trim_space_bytes(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t next = 0;
    char32_t cp = decode_utf8(bytes, next);
    if (cp == kInvalidUtf8 || !is_unicode_space(cp)) break;
    bytes.remove_prefix(next);
  }
  std::size_t start = 0;
  while (!bytes.empty() && last_space(bytes, start)) bytes = bytes.substr(0, start);
  return bytes;
}

void set_imported_text(store::EntryData& fields, std::string_view name, std::string_view text) {
  fields.set(std::string(name), json::JsonValue(std::string()));
  fields.find(name)->as_string().assign(text);
}

void set_imported_field_bytes(ImportedEntry& entry, std::string_view name, std::string_view value) {
  if (is_valid_utf8(value)) {
    entry.raw_field_lengths.erase(std::string(name));
    set_imported_text(entry.fields, name, value);
    return;
  }
  entry.raw_field_lengths[std::string(name)] = value.size();
  entry.fields.set(std::string(name), json::JsonValue(std::string()));
  std::string& text = entry.fields.find(name)->as_string();
  text.reserve(value.size() * 3);  // a U+FFFD per byte at most: no reallocation leaves a copy
  for (std::size_t pos = 0; pos < value.size();) {
    std::size_t start = pos;
    char32_t cp = decode_utf8(value, pos);
    if (cp == kInvalidUtf8) {
      append_utf8(text, U'\uFFFD');
    } else {
      text.append(value.substr(start, pos - start));
    }
  }
}

void set_imported_path_bytes(ImportedEntry& entry, std::string_view path) {
  entry.path = bytes_to_text_lossy(path);
  if (is_valid_utf8(path)) {
    entry.raw_path.reset();
  } else {
    entry.raw_path = std::string(path);
  }
}

std::string go_style_io_error_text(const IoError& error) {
  switch (error.os_code) {
    case ENOENT:
      return "no such file or directory";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EEXIST:
      return "file exists";
    case ENOTDIR:
      return "not a directory";
    case EISDIR:
      return "is a directory";
    default:
      break;
  }
  std::string text = error.text();
  std::size_t cut = text.find(" (os error ");
  if (cut == std::string::npos) return text;
  text.resize(cut);
  return go_to_lower(text);
}

std::string go_to_upper(std::string_view text) {
  return map_runes(text, [](char32_t cp) { return gotemplate::to_upper_rune(cp); });
}

std::string go_to_lower(std::string_view text) {
  return map_runes(text, [](char32_t cp) { return gotemplate::to_lower_rune(cp); });
}

}  // namespace quillbox::sync
