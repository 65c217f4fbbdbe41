// The order in which the earlier tool's YAML library wrote the text keys of a map: a "natural"
// order where digit runs compare as numbers and letters sort before or after other characters
// depending on what precedes them. Rewritten files list their map entries in this order so that
// they look as the earlier tool left them (agent2 before agent10).
#pragma once

#include <string_view>

namespace quillbox::yaml {

// Negative, zero or positive as a sorts before, with or after b. A total order, meant as the
// comparison of a stable sort. Bytes that are not UTF-8 count as U+FFFD each.
int go_yaml_key_cmp(std::string_view a, std::string_view b);

// Go's unicode.IsLetter (categories Lu, Ll, Lt, Lm, Lo).
bool is_go_letter(char32_t c);
// Go's unicode.IsDigit (category Nd, every script).
bool is_go_digit(char32_t c);

// For std::stable_sort and friends.
struct GoYamlKeyLess {
  bool operator()(std::string_view a, std::string_view b) const {
    return go_yaml_key_cmp(a, b) < 0;
  }
};

}  // namespace quillbox::yaml
