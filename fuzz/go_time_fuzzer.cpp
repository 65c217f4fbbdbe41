// RFC 3339 parsing on arbitrary text: no crash, and a parsed time writes and reads back as the
// same time.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/go_time.hpp"

using namespace quillbox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_go_time_rfc3339(text);
  auto time = parse_rfc3339_time(text);
  if (!time) return 0;
  auto again = parse_rfc3339_time(format_rfc3339_nano(*time));
  if (!again || !(*again == *time)) std::abort();
  return 0;
}
