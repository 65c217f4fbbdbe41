#include "cli/complete/completion_command.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/help/cli_artifact.hpp"
#include "cli/help/text_output.hpp"

namespace quillbox::cli {
namespace {

bool is_shell(std::string_view word) {
  return word == "bash" || word == "zsh" || word == "fish" || word == "powershell";
}

bool is_flag_word(std::string_view word) { return word.size() >= 2 && word.starts_with('-'); }

}  // namespace

std::uint8_t run_completion_command(std::optional<std::string_view> shell, bool no_descriptions,
                                    std::FILE* out, std::FILE* err) {
  const CliArtifact& artifact = load_cli_artifact();
  if (!shell) {
    auto page = artifact.help.find("quillbox completion");
    if (page == artifact.help.end()) {
      (void)write_text(err, "unsupported completion shell: \n");
      return 1;
    }
    return write_text(out, page->second) ? 0 : 1;
  }
  std::string key = std::string(*shell) + (no_descriptions ? "/plain" : "/descriptions");
  auto script = artifact.completions.find(key);
  if (script == artifact.completions.end()) {
    (void)write_text(err, "unsupported completion shell: " + std::string(*shell) + "\n");
    return 1;
  }
  return write_text(out, script->second) ? 0 : 1;
}

std::optional<std::uint8_t> run_early_completion(std::span<const std::string> words, std::FILE* out,
                                                 std::FILE* err) {
  if (words.size() < 2 || words[0] != "completion") return std::nullopt;
  std::span<const std::string> rest = words.subspan(1);
  bool plain = std::ranges::all_of(
      rest, [](const std::string& w) { return is_valid_utf8(w) && !is_flag_word(w); });
  if (!plain) return std::nullopt;
  if (!is_shell(rest[0])) return run_completion_command(std::nullopt, false, out, err);
  if (rest.size() == 1) return std::nullopt;
  (void)write_text(err, error_text("unknown command \"" + rest[1] +
                                       "\" for \"quillbox completion " + rest[0] + "\"",
                                   std::nullopt));
  return 1;
}

}  // namespace quillbox::cli
