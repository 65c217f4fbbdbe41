// Configuration references and value handles on arbitrary bytes: no crash, and what parses
// formats back to a text that parses the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/secret_ref.hpp"

using namespace quillbox::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto reference = parse_secret_ref(text)) {
    std::string formatted = format_entry_secret_ref(reference->path, reference->field);
    if (formatted != text) std::abort();
  } else if (reference.error().message().empty()) {
    std::abort();
  }

  if (auto handle = parse_op_secret_ref(text)) {
    std::string rebuilt = "op://" + handle->entry_path;
    if (handle->field) rebuilt += "/" + *handle->field;
    auto again = parse_op_secret_ref(rebuilt);
    if (!again || *again != *handle) std::abort();
  }
  return 0;
}
