#include "core/secret_ref.hpp"

#include <algorithm>

namespace quillbox::core {
namespace {

constexpr std::string_view kConfigDir = "_config/";
constexpr std::string_view kValueHandlePrefix = "op://";

bool valid_reference_path(std::string_view path) {
  if (!path.starts_with(kConfigDir)) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    std::string_view component = path.substr(start, slash - start);
    if (component.empty() || component == "." || component == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::none_of(path.begin(), path.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

Result<ConfigReference, ConfigRefError> parse_secret_ref(std::string_view text) {
  if (!text.starts_with(kConfigRefPrefix)) return unexpected(ConfigRefError::not_reference());
  std::string_view rest = text.substr(kConfigRefPrefix.size());
  std::size_t hash = rest.find('#');
  if (hash == std::string_view::npos) return unexpected(ConfigRefError::no_field());
  std::string_view path = rest.substr(0, hash);
  std::string_view field = rest.substr(hash + 1);
  if (field.empty() || field.find_first_of("#/") != std::string_view::npos) {
    return unexpected(ConfigRefError::no_field());
  }
  if (!valid_reference_path(path))
    return unexpected(ConfigRefError::invalid_path(std::string(path)));
  return ConfigReference{std::string(path), std::string(field)};
}

std::string format_entry_secret_ref(std::string_view path, std::string_view field) {
  std::string out(kConfigRefPrefix);
  out += path;
  out += '#';
  out += field;
  return out;
}

std::optional<ValueHandle> parse_op_secret_ref(std::string_view text) {
  if (!text.starts_with(kValueHandlePrefix)) return std::nullopt;
  std::string_view rest = text.substr(kValueHandlePrefix.size());
  if (rest.empty() || rest.front() == '/') return std::nullopt;
  std::size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == rest.size()) {
    return ValueHandle{std::string(rest), std::nullopt};
  }
  return ValueHandle{std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
}

}  // namespace quillbox::core
