// The argument parser over arbitrary argument vectors: the input is split at NUL bytes into
// words (which need not be UTF-8). A parse either succeeds and reads into its records, or fails
// with a message; a reader that disagrees with the table would panic here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/tree/readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"quillbox"};
  std::string word;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(word);
  if (args.size() > 64) return 0;
  auto parsed = quillbox::cli::tree::parse_command_line(args);
  if (!parsed && !parsed.error().is_help_request() && parsed.error().message.empty()) {
    __builtin_trap();
  }
  return 0;
}
