#include "core/config_ref_error.hpp"

namespace quillbox::core {

std::string ConfigRefError::message() const {
  switch (kind) {
    case ConfigRefErrorKind::kNotReference:
      return "not a quillbox:// reference";
    case ConfigRefErrorKind::kInvalidPath:
      return "invalid config reference path: " + path;
    case ConfigRefErrorKind::kNoField:
      return "config reference has no #field component";
  }
  return "invalid config reference";
}

}  // namespace quillbox::core
