// An Environment holding a fixed set of variables, for tests of code that reads the environment.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/environment.hpp"

namespace quillbox::test {

class FixedEnvironment final : public Environment {
 public:
  FixedEnvironment() = default;
  FixedEnvironment(std::initializer_list<std::pair<const std::string, std::string>> vars)
      : vars_(vars) {}

  void set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }

  std::optional<std::string> get(std::string_view name) const override {
    auto it = vars_.find(name);
    if (it == vars_.end()) return std::nullopt;
    return it->second;
  }

  std::vector<std::pair<std::string, std::string>> entries() const override {
    return {vars_.begin(), vars_.end()};
  }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace quillbox::test
