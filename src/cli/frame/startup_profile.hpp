// The `startup-profile` command: runs the program itself with no arguments a number of times,
// times each run and prints statistics. A run with QUILLBOX_STARTUP_PROFILE_CHILD=1 instead
// reports its own time since process start. Everything goes to standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/environment.hpp"
#include "cli/frame/error_report.hpp"

namespace quillbox::cli {

// `count` below 1 runs once; a trace path is refused ("runtime trace output is not available
// in the Zell CLI: {}"). Fails with "all {} iterations failed" when no run succeeded.
CommandResult run_startup_profile(std::int64_t count, const std::optional<std::string>& trace,
                                  const Environment& env = process_environment());

// A duration as Go's time.Duration prints it ("1.5s", "1m30s", "999ns").
std::string format_startup_duration(std::uint64_t nanoseconds);

// The nearest-rank percentile (p of 100) of sorted samples: index ceil(n * p / 100) - 1.
std::uint64_t nearest_rank_percentile(const std::vector<std::uint64_t>& sorted, unsigned p);

}  // namespace quillbox::cli
