// The reader of token registries written by the earlier Go tool, on arbitrary bytes: no crash,
// and what it makes of a registry reads again as the same object.
#include <cstdint>
#include <cstdlib>

#include "json/writer.hpp"
#include "store/registries/go_registry.hpp"

using namespace quillbox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto registry = store::parse_go_token_registry(ByteView(data, size));
  if (!registry) return 0;
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.value(json::JsonValue(*registry), json::MemberOrder::kAsStored);
  std::string text = w.take();
  auto again = store::parse_go_token_registry(
      ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!again || !(*again == *registry)) std::abort();
  return 0;
}
