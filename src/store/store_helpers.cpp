#include "store/store_helpers.hpp"

#include <algorithm>

#include "base/base64.hpp"

namespace quillbox::store {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_url_safe(char c) {
  return is_digit(c) || is_upper(c) || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
}

}  // namespace

bool any_outside_digits_upper(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return !is_digit(c) && !is_upper(c); });
}

bool any_non_base32_digit(std::string_view text) {
  return text.find_first_of("0189") != std::string_view::npos;
}

bool all_base64url_segments(std::span<const std::string_view> segments) {
  return std::all_of(segments.begin(), segments.end(), [](std::string_view segment) {
    return !segment.empty() && !any_outside_base64url(segment);
  });
}

bool any_outside_base64url(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return !is_url_safe(c); });
}

bool any_root_or_parent_component(std::string_view path) {
  if (path.starts_with('/')) return true;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (path.substr(start, slash - start) == "..") return true;
    start = slash + 1;
  }
  return false;
}

void serialize_search_index_salt(json::JsonWriter& object, ByteView salt) {
  object.key("s");
  object.string(base64_encode(salt, kBase64Std));
}

void serialize_entry_classification(json::JsonWriter& object, std::int32_t classification) {
  object.key("classification");
  object.integer(classification);
}

}  // namespace quillbox::store
