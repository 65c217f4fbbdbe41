// Running outside programs as a replaceable service.
//
// Code that runs programs (the clipboard and typing tools, git, gpg, the editor, `run`) takes a
// CommandRunner, so a test can hand it a fake that records each ProcessSpec and answers what
// the test wants, without the tools being installed. The system runner reads our environment
// and search path and starts children with run_process (process.hpp).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.hpp"
#include "base/process.hpp"
#include "base/result.hpp"

namespace quillbox {

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // The variable's value; nothing when unset or not valid UTF-8.
  virtual std::optional<std::string> env_var(std::string_view name) const = 0;
  // Whether look_path finds the program (found through a relative PATH element counts as not).
  virtual bool is_on_path(std::string_view program) const = 0;
  // Runs the program to its end (process.hpp).
  virtual Result<CommandOutput, ProcessError> run(const ProcessSpec& spec) const = 0;
};

// The real runner over `env` (the process environment by default; it must outlive the runner).
// Holds nothing mutable: one runner may serve any number of threads.
std::shared_ptr<CommandRunner> new_system_command_runner(
    const Environment& env = process_environment());

// A desktop tool with `input` on its standard input and standard error discarded; standard
// output captured when `capture` is set, else discarded. A failed write of the input is
// ignored (the tool may exit without reading it all).
Result<CommandOutput, ProcessError> run_program(const CommandRunner& runner,
                                                std::string_view program,
                                                std::vector<std::string> args,
                                                std::span<const std::uint8_t> input, bool capture,
                                                ChildEnvMode env);

// The same with standard output discarded, and a failed write of the input is the error
// ("write |1: broken pipe"), returned without waiting for the tool to end.
Result<CommandOutput, ProcessError> pipe_to(const CommandRunner& runner, std::string_view program,
                                            std::vector<std::string> args,
                                            std::span<const std::uint8_t> input, ChildEnvMode env);

}  // namespace quillbox
