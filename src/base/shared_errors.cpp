#include "base/shared_errors.hpp"

#include <algorithm>

namespace quillbox {

std::string DetailedError::display() const {
  if (!detail) return message;
  if (not_initialized) {
    std::string lower = message;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
      return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    if (lower.find("vault not initialized") != std::string::npos) return message;
  }
  return message + ": " + *detail;
}

}  // namespace quillbox
