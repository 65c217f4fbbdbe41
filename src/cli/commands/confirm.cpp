#include "cli/commands/confirm.hpp"

#include <string>

#include "base/unicode_space.hpp"
#include "cli/frame/input.hpp"

namespace quillbox::cli {

Result<bool, std::string> read_confirmation_answer() {
  auto line = read_stdin_raw();
  if (!line) return unexpected("read confirmation: " + line.error().text());
  if (line->bytes.empty() && line->end_of_input) {
    return unexpected(std::string("read confirmation: EOF"));
  }
  std::string_view answer = trim_unicode_space(as_text(line->bytes.span()));
  return answer == "y" || answer == "Y";
}

}  // namespace quillbox::cli
