// The style the record-serialising YAML writer asks for each string it writes (the YAML output
// of `share list`, `remote status`, `device list`, `agent list`, the agent profile views and
// `generate`): a literal block for text with a line feed, single quotes for text that would read
// back as something else (null, a boolean, an integer, a float, a zero-led digit string), and
// otherwise no request, leaving the choice to the emitter.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillbox::yaml {

enum class RecordStringStyle : std::uint8_t { kAny, kSingleQuoted, kLiteral };

RecordStringStyle record_string_style(std::string_view text);

}  // namespace quillbox::yaml
