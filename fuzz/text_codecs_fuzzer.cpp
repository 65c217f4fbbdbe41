// base64 and bech32 on arbitrary text: canonical decoding means that whatever decodes encodes
// back to exactly the input.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/base64.hpp"
#include "base/bech32.hpp"

using namespace quillbox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto encoding : {kBase64Std, kBase64RawStd, kBase64Url, kBase64RawUrl}) {
    auto decoded = base64_decode(text, encoding);
    if (decoded && base64_encode(*decoded, encoding) != text) std::abort();
    (void)base64_decode(text, encoding, Base64Check::kGoLenient);
  }
  for (auto variant : {Bech32Variant::kBech32, Bech32Variant::kBech32m}) {
    auto decoded = bech32_decode(text, variant);
    if (!decoded) continue;
    auto again = bech32_encode(decoded->hrp, decoded->data, variant);
    if (!again || *again != text) std::abort();
  }
  return 0;
}
