// `update`: `update check` tells whether a newer stable release exists, `update info` how this
// copy was installed and whether it can replace itself, `update apply` replaces it (or, with
// --dry-run, tells what it would do). The command reads its own words: the subcommand first,
// then its options. Every human-readable line goes to standard error; only JSON goes to
// standard output.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/environment.hpp"
#include "base/result.hpp"

namespace quillbox::cli {

struct InstallMethod {
  std::string binary_path;  // as /proc/self/exe names it
  std::string guidance;
  std::string method;  // "homebrew", "go-install", "build-from-source", "package-manager",
                       // "direct-download" or "unknown"
  bool self_update_supported = false;
};

// How the running executable was installed, judged from where it lives.
Result<InstallMethod, std::string> detect_install_method(
    const Environment& env = process_environment());

// The exit status: 0, 1, 2 (apply refused for the installation method), 9 (bare `update` with a
// machine output format) or 10 (an update is available).
std::uint8_t run_update_command(std::span<const std::string> words, std::string_view output_format,
                                bool json, bool quiet);

}  // namespace quillbox::cli
