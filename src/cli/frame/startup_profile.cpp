#include "cli/frame/startup_profile.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "base/files.hpp"
#include "base/go_duration.hpp"
#include "base/panic.hpp"
#include "base/process.hpp"
#include "cli/process_entry.hpp"

namespace quillbox::cli {
namespace {

constexpr std::string_view kChildVariable = "QUILLBOX_STARTUP_PROFILE_CHILD";

void print(std::string_view text) {
  // The earlier tool died on a failed write of its report; so does this one.
  if (!write_stderr(text)) panic("failed printing to stderr");
}

std::uint64_t monotonic_nanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint64_t nanos_since_start() {
  timespec start = process_start_instant();
  std::uint64_t begin = static_cast<std::uint64_t>(start.tv_sec) * 1000000000u +
                        static_cast<std::uint64_t>(start.tv_nsec);
  std::uint64_t now = monotonic_nanos();
  return now > begin ? now - begin : 0;
}

std::string separator() {
  std::string line;
  for (int i = 0; i < 50; ++i) line += "\u2500";
  return line + "\n";
}

unsigned usable_processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return 1;
}

std::string_view go_arch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

ProcessSpec child_spec(const std::string& executable, const Environment& env) {
  ProcessSpec spec;
  spec.program = executable;
  spec.env.mode = ChildEnvMode::kEmpty;
  for (const auto& [name, value] : env.entries()) {
    if (!name.starts_with("QUILLBOX_")) spec.env.pass.push_back(name);
  }
  spec.env.set.emplace_back(std::string(kChildVariable), SecretString(std::string_view("1")));
  spec.input_mode = InputMode::kInherit;
  spec.output_mode = OutputMode::kDiscard;
  spec.error_mode = OutputMode::kDiscard;
  return spec;
}

std::string statistics(const std::vector<std::uint64_t>& sorted, std::uint64_t iterations,
                       std::uint64_t failures) {
  // Go adds durations in 64 bits; samples of seconds each cannot come near the bound.
  std::uint64_t sum = 0;
  for (std::uint64_t sample : sorted) {
    if (__builtin_add_overflow(sum, sample, &sum)) panic("startup sample sum overflows");
  }
  std::uint64_t average = sum / sorted.size();
  auto line = [](std::string_view label, std::uint64_t nanos) {
    return "  " + std::string(label) + format_startup_duration(nanos) + "\n";
  };
  std::string out = "Startup Time Statistics\n" + separator();
  out += line("Min:        ", sorted.front());
  out += line("Max:        ", sorted.back());
  out += line("Avg:        ", average);
  out += line("P95:        ", nearest_rank_percentile(sorted, 95));
  out += line("P99:        ", nearest_rank_percentile(sorted, 99));
  out += "  Success:    " + std::to_string(sorted.size()) + " / " + std::to_string(iterations) +
         " iterations\n";
  if (failures > 0) out += "  Failures:   " + std::to_string(failures) + "\n";
  std::string cores = std::to_string(usable_processors());
  out += "\nEnvironment\n" + separator();
  out += "  Runtime:    Zell CLI\n";
  out += "  OS/Arch:    linux/" + std::string(go_arch()) + "\n";
  out += "  CPU:        " + cores + " core(s)\n";
  out += "  Threads:    " + cores + "\n";
  out += "\nOptimization Hints\n" + separator();
  out += "  \u2022 Keep command startup paths free of vault and keychain work.\n";
  out += "  \u2022 Defer expensive service setup until a command needs it.\n";
  out += "  \u2022 Keep the default CLI dependency graph lean.\n";
  out += "  \u2022 Use an external profiler to inspect phase-level startup costs.\n";
  return out;
}

}  // namespace

std::string format_startup_duration(std::uint64_t nanoseconds) {
  return format_go_duration(static_cast<GoDurationNanos>(nanoseconds));
}

std::uint64_t nearest_rank_percentile(const std::vector<std::uint64_t>& sorted, unsigned p) {
  std::size_t rank = (sorted.size() * p + 99) / 100;
  std::size_t index = rank == 0 ? 0 : rank - 1;
  return sorted[std::min(index, sorted.size() - 1)];
}

CommandResult run_startup_profile(std::int64_t count, const std::optional<std::string>& trace,
                                  const Environment& env) {
  if (env.get(kChildVariable) == "1") {
    print(std::to_string(nanos_since_start()) + "\n");
    return {};
  }
  if (trace) return unexpected("runtime trace output is not available in the Zell CLI: " + *trace);
  std::uint64_t iterations = count < 1 ? 1 : static_cast<std::uint64_t>(count);

  char target[4096];
  ssize_t length = readlink("/proc/self/exe", target, sizeof target - 1);
  if (length < 0) {
    return unexpected("cannot find executable: " + IoError::from_errno(errno).text());
  }
  ProcessSpec spec = child_spec(std::string(target, static_cast<std::size_t>(length)), env);

  print("Profiling startup time (" + std::to_string(iterations) + " iterations)...\n\n");
  std::vector<std::uint64_t> samples;
  std::uint64_t failures = 0;
  for (std::uint64_t i = 1; i <= iterations; ++i) {
    std::uint64_t begin = monotonic_nanos();
    auto run = run_process(spec, env);
    std::string failure;
    if (!run) {
      failure = run.error().text();
    } else if (!run->exit.success()) {
      failure = run->exit.exited ? "exit status: " + std::to_string(run->exit.exit_code)
                                 : "signal: " + std::to_string(run->exit.signal);
    }
    if (!failure.empty()) {
      print("  iteration " + std::to_string(i) + ": exec failed: " + failure + "\n");
      ++failures;
      continue;
    }
    samples.push_back(monotonic_nanos() - begin);
  }
  if (samples.empty())
    return unexpected("all " + std::to_string(iterations) + " iterations failed");
  std::sort(samples.begin(), samples.end());
  print(statistics(samples, iterations, failures));
  return {};
}

}  // namespace quillbox::cli
