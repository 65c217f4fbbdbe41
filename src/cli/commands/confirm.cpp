#include "cli/commands/confirm.hpp"

#include <string>

#include "base/unicode_space.hpp"
#include "cli/frame/input.hpp"

namespace quillbox::cli {

Result<std::optional<bool>, std::string> read_confirmation_line() {
  auto line = read_stdin_raw();
  if (!line) return unexpected("read confirmation: " + line.error().text());
  if (line->bytes.empty() && line->end_of_input) return std::optional<bool>();
  std::string_view answer = trim_unicode_space(as_text(line->bytes.span()));
  return std::optional<bool>(answer == "y" || answer == "Y");
}

Result<bool, std::string> read_confirmation_answer() {
  std::optional<bool> answer = TRY(read_confirmation_line());
  if (!answer) return unexpected(std::string(kConfirmationEof));
  return *answer;
}

}  // namespace quillbox::cli
