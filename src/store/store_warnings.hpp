// Warnings: what the store tells the user when an operation succeeded but left something for
// them to do. Callers pass the sink; tests pass one that records.
#pragma once

#include <string_view>

namespace quillbox::store {

class WarningSink {
 public:
  virtual ~WarningSink() = default;
  // One line, without its line feed.
  virtual void warn(std::string_view line) = 0;
};

// Writes each line and a line feed to standard error.
WarningSink& stderr_warnings();

}  // namespace quillbox::store
