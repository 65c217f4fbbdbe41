#include "json/go_field_match.hpp"

#include "base/utf8.hpp"

namespace quillbox::json {
namespace {

char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

}  // namespace

bool go_json_key_folds_to(std::string_view key, std::string_view field_name) {
  std::size_t at = 0;
  for (std::size_t pos = 0; pos < key.size();) {
    char32_t c = decode_utf8(key, pos);
    // The only non-ASCII characters whose folding gives ASCII letters.
    if (c == 0x212A) {
      c = 'k';
    } else if (c == 0x017F) {
      c = 's';
    } else if (c >= 0x80) {
      return false;
    }
    if (at >= field_name.size()) return false;
    if (ascii_lower(c) != ascii_lower(static_cast<unsigned char>(field_name[at]))) return false;
    ++at;
  }
  return at == field_name.size();
}

std::optional<std::size_t> go_json_field_index(std::string_view key,
                                               std::span<const std::string_view> field_names) {
  for (std::size_t i = 0; i < field_names.size(); ++i) {
    if (field_names[i] == key) return i;
  }
  for (std::size_t i = 0; i < field_names.size(); ++i) {
    if (go_json_key_folds_to(key, field_names[i])) return i;
  }
  return std::nullopt;
}

}  // namespace quillbox::json
