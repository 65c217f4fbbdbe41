#include "core/config_keys.hpp"

#include <algorithm>

namespace quillbox::core {
namespace {

using key_rows::kConfigKeyRows;

// Whether the dotted path matches the row's pattern segment by segment.
bool matches(std::string_view pattern, std::string_view path) {
  for (;;) {
    std::size_t p = pattern.find('.');
    std::size_t k = path.find('.');
    std::string_view want = pattern.substr(0, p);
    std::string_view have = path.substr(0, k);
    if (have.empty() || (want != "*" && want != have)) return false;
    if (p == std::string_view::npos || k == std::string_view::npos) {
      return p == std::string_view::npos && k == std::string_view::npos;
    }
    pattern.remove_prefix(p + 1);
    path.remove_prefix(k + 1);
  }
}

}  // namespace

std::string_view ConfigKey::record_type() const {
  std::string_view type = go_type;
  for (std::string_view wrapper : {"*", "[]", "map[string]", "*"}) {
    if (type.starts_with(wrapper)) type.remove_prefix(wrapper.size());
  }
  // Record types are exported Go names; "string", "time.Duration" and the like are not.
  return !type.empty() && type.front() >= 'A' && type.front() <= 'Z' ? type : std::string_view();
}

std::span<const ConfigKey> config_keys() { return kConfigKeyRows; }

const ConfigKey* find_config_key(std::string_view path) {
  auto it = std::find_if(std::begin(kConfigKeyRows), std::end(kConfigKeyRows),
                         [&](const ConfigKey& key) { return matches(key.path, path); });
  return it == std::end(kConfigKeyRows) ? nullptr : &*it;
}

bool accepts_choice(const ConfigKey& key, std::string_view word) {
  for (std::string_view rest = key.choices;;) {
    std::size_t bar = rest.find('|');
    if (rest.substr(0, bar) == word) return true;
    if (bar == std::string_view::npos) return false;
    rest.remove_prefix(bar + 1);
  }
}

std::string listed_choices(const ConfigKey& key) {
  std::string out;
  for (char c : key.choices) {
    if (c == '|') {
      out += ", ";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace quillbox::core
