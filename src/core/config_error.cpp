#include "core/config_error.hpp"

namespace quillbox::core {

std::string ConfigError::message() const {
  switch (kind) {
    case ConfigErrorKind::kRead:
      return "read config: " + io.text();
    case ConfigErrorKind::kSerialize:
      return "serialize config: " + text;
    case ConfigErrorKind::kInvalid:
    case ConfigErrorKind::kYaml:
    case ConfigErrorKind::kValidation:
    case ConfigErrorKind::kPreWriteHook:
      return text;
  }
  return text;
}

}  // namespace quillbox::core
