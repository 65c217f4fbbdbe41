// Go duration parsing on arbitrary text: no crash, the two parsers agree, and printing a parsed
// value reads back as the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/go_duration.hpp"

using namespace quillbox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto with_text = parse_go_duration(text);
  auto nanos = parse_go_duration_nanos(text);
  if (nanos && (!with_text || *with_text != *nanos)) std::abort();
  if (!with_text) {
    if (with_text.error().rfind("time: ", 0) != 0) std::abort();
    return 0;
  }
  auto again = parse_go_duration(format_go_duration(*with_text));
  if (!again || *again != *with_text) std::abort();
  return 0;
}
