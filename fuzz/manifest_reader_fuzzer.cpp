// The manifest reader on arbitrary bytes: no crash, and a manifest that reads writes back stably.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/manifest/manifest_json.hpp"

using namespace quillbox;
using namespace quillbox::store;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = parse_manifest_json(text);
  if (!manifest) {
    if (manifest.error().text().empty()) std::abort();
    return 0;
  }
  std::string first(as_text(serialize_manifest_json(*manifest).span()));
  auto again = parse_manifest_json(first);
  if (!again || *again != *manifest) std::abort();
  return 0;
}
