// The process entry: notes when the process started, runs the whole command on one thread with
// a large stack, and turns its result into the exit status.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillbox::cli {

inline constexpr std::size_t kCommandThreadStackSize = 16 * 1024 * 1024;
inline constexpr std::uint8_t kCrashExitStatus = 101;

// Argument words as the operating system gave them: byte strings, not necessarily UTF-8.
using RawArgs = std::vector<std::string>;

// Makes the process not dumpable and its core size limit 0, so no core file holds a secret;
// ignores SIGPIPE (a write to a closed pipe then fails instead of killing the process) and
// opens /dev/null on any of the descriptors 0, 1 and 2 that is closed.
void prepare_process();

// The monotonic instant the process started; set once, the first value wins. A reader that
// finds it unset sets it to now.
void note_process_start();
timespec process_start_instant();

// Runs `body` on a thread named "quillbox" with a 16 MiB stack and returns its status. When the
// thread cannot be started the body runs on the calling thread. A body that crashes (an
// exception escaping it, a panic) gives kCrashExitStatus after a message on standard error.
std::uint8_t run_on_command_thread(const std::function<std::uint8_t()>& body);

// The process's main function: notes the start and runs collect_args_and_dispatch on the
// command thread.
std::uint8_t spawn_main_thread(int argc, char** argv);

// Collects the raw argument vector and hands it to run_command_line.
std::uint8_t collect_args_and_dispatch(int argc, char** argv);

}  // namespace quillbox::cli
