#include "cli/command_line.hpp"

#include <cstdio>
#include <string_view>
#include <variant>

#include "cli/tree/readers.hpp"

namespace quillbox::cli {
namespace {

bool write_stdout(std::string_view text) {
  // One locked write, so that the line is never interleaved with another thread's output.
  flockfile(stdout);
  bool ok = fwrite_unlocked(text.data(), 1, text.size(), stdout) == text.size() &&
            fflush_unlocked(stdout) == 0;
  funlockfile(stdout);
  return ok;
}

}  // namespace

bool run_version_command(bool json) {
  if (json) {
    return write_stdout(R"({"tool":"quillbox","version":"0.28.0","schema_version":1})"
                        "\n");
  }
  return write_stdout("quillbox 0.28.0\n");
}

std::uint8_t run_command_line(const RawArgs& args) {
  // The full dispatcher replaces this; until then only `version` is run.
  auto cli = tree::parse_command_line(args);
  if (cli && cli->command && std::holds_alternative<tree::VersionArgs>(*cli->command)) {
    return run_version_command(cli->json) ? 0 : 1;
  }
  std::string_view word = args.size() >= 2 ? std::string_view(args[1]) : "";
  std::fprintf(stderr, "Error: unknown command \"%.*s\" for \"quillbox\"\n",
               static_cast<int>(word.size()), word.data());
  return 1;
}

}  // namespace quillbox::cli
