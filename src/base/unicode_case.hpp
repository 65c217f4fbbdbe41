// Lower-casing of whole texts for comparisons that ignore case, over utf8proc's case tables.
#pragma once

#include <string>
#include <string_view>

namespace quillbox {

// Every character mapped to its lower-case form (the simple case mapping); bytes that are not
// UTF-8 are kept as they are.
std::string lower_case_text(std::string_view text);

}  // namespace quillbox
