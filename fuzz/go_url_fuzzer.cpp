// Go URL parsing on arbitrary bytes: no crash, every error is "parse {quoted}: {reason}",
// unescaping never grows a text, and the address and query parsers accept anything.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/url.hpp"

using namespace quillbox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = parse_go_url(text);
  if (!url) {
    if (url.error().rfind("parse \"", 0) != 0) std::abort();
  } else {
    (void)parse_go_url_query(url->raw_query);
  }
  (void)parse_go_addr(text);
  for (auto mode : {UrlEscapeMode::kHost, UrlEscapeMode::kZone, UrlEscapeMode::kQueryComponent}) {
    auto plain = go_url_unescape(text, mode);
    if (plain && plain->size() > text.size()) std::abort();
  }
  return 0;
}
