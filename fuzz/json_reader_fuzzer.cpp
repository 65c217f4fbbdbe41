// The JSON reader on arbitrary bytes: no crash, and what it accepts writes back stably.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/go_json.hpp"
#include "json/go_value.hpp"
#include "json/reader.hpp"

using namespace quillbox::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)go_html_escape_json_text(text);

  JsonReader skipper(text);
  bool skipped = skipper.skip_value().has_value() && skipper.finish().has_value();

  ParseOptions strict;
  strict.duplicates = DuplicateKeys::kReject;
  (void)parse_json(text, strict);

  auto value = parse_json(text);
  if (!value) {
    if (value.error().text().empty()) std::abort();
    return 0;
  }
  // The value reader is the stricter walk: what it accepts, skipping accepts too.
  if (!skipped) std::abort();

  // Parse, write, parse again: the same value and the same text.
  std::string written = to_go_json_string(*value);
  auto again = parse_json(written);
  if (!again || to_go_json_string(*again) != written) std::abort();

  std::string canonical;
  write_go_json_schema_value(*value, canonical);
  if (!parse_json(canonical)) std::abort();
  (void)json_to_go_value(*value);
  return 0;
}
