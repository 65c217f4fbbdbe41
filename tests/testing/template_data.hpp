// RenderData for template tests: each key gets a reference "vault:KEY" and the given value.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "gotemplate/render.hpp"

namespace quillbox::test {

inline gotemplate::RenderData render_data(
    std::string name, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  gotemplate::RenderData data;
  data.Name = std::move(name);
  for (const auto& [key, value] : values) {
    data.Refs.emplace(std::string(key), "vault:" + std::string(key));
    data.Values.emplace(std::string(key), SecretString(value));
  }
  return data;
}

}  // namespace quillbox::test
