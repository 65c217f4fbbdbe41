// The one error of loading and saving "config.yaml".
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/files.hpp"

namespace quillbox::core {

enum class ConfigErrorKind : std::uint8_t {
  kRead,          // an I/O failure (also of saving): "read config: {}"
  kInvalid,       // a value of the wrong form, an empty stream, a document that is no mapping
  kYaml,          // a YAML syntax, document or typed-decoding error in the Go library's words
  kValidation,    // a value that breaks a rule
  kSerialize,     // "serialize config: {}"
  kPreWriteHook,  // the process-wide gate run before saving refused
};

struct ConfigError {
  ConfigErrorKind kind = ConfigErrorKind::kInvalid;
  std::string text;  // the whole message, except for kRead and kSerialize
  IoError io;        // kRead only

  static ConfigError read(IoError io) { return {ConfigErrorKind::kRead, {}, std::move(io)}; }
  static ConfigError invalid(std::string text) {
    return {ConfigErrorKind::kInvalid, std::move(text), {}};
  }
  static ConfigError yaml(std::string text) {
    return {ConfigErrorKind::kYaml, std::move(text), {}};
  }
  static ConfigError validation(std::string text) {
    return {ConfigErrorKind::kValidation, std::move(text), {}};
  }
  static ConfigError serialize(std::string text) {
    return {ConfigErrorKind::kSerialize, std::move(text), {}};
  }
  static ConfigError pre_write_hook(std::string text) {
    return {ConfigErrorKind::kPreWriteHook, std::move(text), {}};
  }

  // "read config: No such file or directory (os error 2)", "serialize config: {}", or the text.
  std::string message() const;
};

}  // namespace quillbox::core
