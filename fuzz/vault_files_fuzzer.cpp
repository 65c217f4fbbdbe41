// The readers of the vault's own small files on arbitrary bytes: the vault section of
// config.yaml and the generation marker. No crash, every refusal has a text, and a marker that
// reads writes back to a text that reads as the same marker.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/vault/generation_marker.hpp"
#include "store/vault/vault_config.hpp"

using namespace quillbox::store;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = parse_vault_config(text);
  if (!config && config.error().display() == "invalid vault config: ") std::abort();

  if (auto marker = parse_marker(text)) {
    auto written = serialize_marker(*marker);
    if (written && parse_marker(*written) != marker) std::abort();
  }
  return 0;
}
