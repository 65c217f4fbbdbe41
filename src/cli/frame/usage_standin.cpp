#include "cli/frame/usage_standin.hpp"

#include <string>

#include "cli/frame/error_report.hpp"

namespace quillbox::cli {

std::uint8_t show_help_page(tree::CommandIndex command) {
  const tree::CommandSpec& spec = tree::command_at(command);
  std::string page(spec.description.empty() ? spec.summary : spec.description);
  if (!page.empty()) page += "\n\n";
  std::string path = tree::command_display_path(command);
  page += "Usage:\n  " + path + " [flags]\n";
  auto subcommands = tree::subcommands_of(command);
  if (!subcommands.empty()) {
    page += "  " + path + " [command]\n\nAvailable Commands:\n";
    for (tree::CommandIndex sub : subcommands) {
      const tree::CommandSpec& child = tree::command_at(sub);
      if (child.has(tree::kHiddenCommand)) continue;
      std::string name(child.name());
      name.resize(std::max<std::size_t>(name.size(), 16), ' ');
      page += "  " + name + " " + std::string(child.summary) + "\n";
    }
  }
  write_stdout(page);
  return 0;
}

std::uint8_t report_parse_error(const tree::ParseError& error) {
  if (error.kind == tree::ParseErrorKind::kInvalidSubcommand && error.command == tree::kRoot) {
    // The parser's message holds the word already debug-quoted, without the quotation marks.
    constexpr std::string_view kBefore = "the subcommand '";
    constexpr std::string_view kAfter = "' wasn't recognized";
    std::string_view word = error.message;
    if (word.starts_with(kBefore) && word.ends_with(kAfter)) {
      word = word.substr(kBefore.size(), word.size() - kBefore.size() - kAfter.size());
    }
    write_stderr(error_text("unknown command \"" + std::string(word) + "\" for \"quillbox\"",
                            "Run 'quillbox --help' for usage."));
    return 1;
  }
  print_error_line(error.message);
  return 1;
}

}  // namespace quillbox::cli
