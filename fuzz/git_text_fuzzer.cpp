// Remote URLs and git's output on arbitrary bytes: no crash; a URL's password never survives
// masking, alone or inside a message; masking is stable; the UTF-8 description is empty exactly
// for valid text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "sync/git/git_text.hpp"
#include "sync/git/remote_url.hpp"

using namespace quillbox;
using namespace quillbox::sync;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string shown = redact_remote_url(text);
  if (remote_url_password_host(text)) {
    if (remote_url_password_host(shown) != remote_url_password_host(text)) std::abort();
    auto parts = split_url_userinfo(shown);
    if (!parts || split_userinfo_password(parts->userinfo)->password != "***") std::abort();
  } else if (shown != text) {
    std::abort();
  }
  std::string masked = redact_urls_in_text(text);
  if (redact_urls_in_text(masked) != masked) std::abort();

  if (describe_utf8_error(text).empty() != is_valid_utf8(text)) std::abort();
  auto strict = split_nul_records_utf8(text);
  auto lossy = split_nul_records(text);
  if (strict && *strict != lossy) std::abort();
  (void)validate_remote_name(text);
  return 0;
}
