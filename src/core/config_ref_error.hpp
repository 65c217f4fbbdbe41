// The error of reading a configuration secret reference ("quillbox://<path>#<field>").
#pragma once

#include <cstdint>
#include <string>

namespace quillbox::core {

enum class ConfigRefErrorKind : std::uint8_t {
  kNotReference,  // the text does not start with "quillbox://"
  kInvalidPath,   // path holds the offending path
  kNoField,       // no "#field", or a field that is empty or holds "#" or "/"
};

struct ConfigRefError {
  ConfigRefErrorKind kind = ConfigRefErrorKind::kNotReference;
  std::string path;  // kInvalidPath only

  static ConfigRefError not_reference() { return {ConfigRefErrorKind::kNotReference, {}}; }
  static ConfigRefError invalid_path(std::string path) {
    return {ConfigRefErrorKind::kInvalidPath, std::move(path)};
  }
  static ConfigRefError no_field() { return {ConfigRefErrorKind::kNoField, {}}; }

  // "not a quillbox:// reference", "invalid config reference path: {path}" (unquoted) or
  // "config reference has no #field component".
  std::string message() const;

  friend bool operator==(const ConfigRefError&, const ConfigRefError&) = default;
};

}  // namespace quillbox::core
