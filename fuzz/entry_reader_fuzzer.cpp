// The entry readers and the entry limits on arbitrary bytes: no crash, an entry that reads writes
// back stably, and one that passes the read-side limits passes the write-side check too.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/entries/entry_json.hpp"
#include "store/entries/entry_limits.hpp"

using namespace quillbox;
using namespace quillbox::store;

namespace {

std::string written(const Entry& entry) {
  return std::string(as_text(serialize_entry(entry).span()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto edited = deserialize_entry_for_edit(text)) {
    // What the editor accepts, the store reads too.
    if (!parse_entry_json(written(*edited), "fuzz")) std::abort();
  }

  JsonChargeLimits budget_mode{.byte_budget = 65536};
  (void)parse_bounded_json(text, "fuzz", budget_mode);
  bool within_limits = validate_entry_data(text, "fuzz", nullptr).has_value();

  auto entry = parse_entry_json(text, "fuzz");
  if (!entry) {
    if (entry.error().display().empty()) std::abort();
    return 0;
  }
  if (within_limits && !check_entry_data_limits(*entry)) std::abort();
  // Read, write, read again: the same text.
  std::string first = written(*entry);
  auto again = parse_entry_json(first, "fuzz");
  if (!again || written(*again) != first) std::abort();
  return 0;
}
