// Warnings: what an operation tells the user when it succeeded but left something for them to
// know or do. Callers pass the sink; tests pass one that records.
#pragma once

#include <string_view>

namespace quillbox {

class WarningSink {
 public:
  virtual ~WarningSink() = default;
  // One line, without its line feed.
  virtual void warn(std::string_view line) = 0;
};

// Writes each line and a line feed to standard error.
WarningSink& stderr_warnings();

}  // namespace quillbox
