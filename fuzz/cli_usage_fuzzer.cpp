// The usage pre-flight, the help shortcut and the completion protocol over arbitrary words: the
// input is split at NUL bytes. Each must answer every line; a refusal always carries its message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "cli/complete/completion_protocol.hpp"
#include "cli/help/cobra_usage.hpp"
#include "cli/help/help_commands.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  words.push_back(word);
  if (words.size() > 64) return 0;

  std::vector<std::string> text;
  for (const std::string& w : words) text.push_back(quillbox::utf8_lossy(w));
  auto outcome = quillbox::cli::check_cobra_command_line(text, {});
  if (outcome.kind == quillbox::cli::PreflightOutcome::Kind::kRefuse && outcome.message.empty()) {
    __builtin_trap();
  }

  std::vector<std::string> args{"quillbox"};
  args.insert(args.end(), words.begin(), words.end());
  (void)quillbox::cli::help_shortcut_path(args);

  // A completion request: the words after the protocol word, all text.
  std::vector<std::string> request{"quillbox", "__complete"};
  request.insert(request.end(), text.begin(), text.end());
  auto answer = quillbox::cli::compute_completion_answer(request, 1, {});
  (void)quillbox::cli::format_completion_output(answer, true);
  return 0;
}
