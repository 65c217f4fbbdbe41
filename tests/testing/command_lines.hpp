// Command lines for the argument parser's tests: the program name followed by the words.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tree/readers.hpp"

namespace quillbox::test {

inline std::vector<std::string> command_line(const std::vector<std::string>& words) {
  std::vector<std::string> args{"quillbox"};
  args.insert(args.end(), words.begin(), words.end());
  return args;
}

inline Result<cli::tree::Cli, cli::tree::ParseError> parse_line(
    const std::vector<std::string>& words) {
  return cli::tree::parse_command_line(command_line(words));
}

// The words joined by blanks, to name a case in a failure message.
inline std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

}  // namespace quillbox::test
