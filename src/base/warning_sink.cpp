#include "base/warning_sink.hpp"

#include <cstdio>

namespace quillbox {
namespace {

class StderrWarnings final : public WarningSink {
 public:
  void warn(std::string_view line) override {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
  }
};

}  // namespace

WarningSink& stderr_warnings() {
  static StderrWarnings sink;
  return sink;
}

}  // namespace quillbox
