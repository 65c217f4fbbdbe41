// The share store reader on arbitrary bytes: no crash, and a store that reads writes back stably.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/registries/share_store.hpp"

using namespace quillbox;
using namespace quillbox::store;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto store = decode_share_store(text);
  if (!store) {
    if (store.error().display().empty()) std::abort();
    return 0;
  }
  std::string first = encode_share_store(store->grants);
  auto again = decode_share_store(first);
  if (!again || again->grants != store->grants) std::abort();
  if (encode_share_store(again->grants) != first) std::abort();
  return 0;
}
