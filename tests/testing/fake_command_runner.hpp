// A CommandRunner that runs nothing: it answers env_var and is_on_path from fixed sets, records
// every run and lets the test choose each answer, so the choice of tools and their arguments
// can be tested without the tools.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_runner.hpp"

namespace quillbox::test {

class FakeCommandRunner final : public CommandRunner {
 public:
  // One run as the runner saw it.
  struct Call {
    std::string program;
    std::vector<std::string> args;
    std::string input;
    ChildEnvMode env = ChildEnvMode::kAllowList;
    bool capture = false;
    bool report_input_error = false;
  };
  using Answer = std::function<Result<CommandOutput, ProcessError>(const Call&)>;

  std::map<std::string, std::string, std::less<>> env;
  std::set<std::string, std::less<>> on_path;
  // Asked for each run; unset, every run exits with status 0 and no output.
  Answer answer;

  std::optional<std::string> env_var(std::string_view name) const override {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  }
  bool is_on_path(std::string_view program) const override {
    return on_path.find(program) != on_path.end();
  }
  Result<CommandOutput, ProcessError> run(const ProcessSpec& spec) const override {
    Call call{spec.program,
              spec.args,
              std::string(as_text(spec.input)),
              spec.env.mode,
              spec.output_mode == OutputMode::kCapture,
              spec.report_input_error};
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
    }
    if (answer) return answer(call);
    return exited(0);
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // "program arg arg", one per run.
  std::vector<std::string> command_lines() const {
    std::vector<std::string> lines;
    for (const Call& call : calls()) {
      std::string line = call.program;
      for (const auto& arg : call.args) line += " " + arg;
      lines.push_back(line);
    }
    return lines;
  }

  static CommandOutput exited(int code, std::string_view output = {}) {
    CommandOutput out;
    out.exit.exited = true;
    out.exit.exit_code = code;
    out.output.assign(reinterpret_cast<const std::uint8_t*>(output.data()), output.size());
    return out;
  }
  static CommandOutput signaled(int signal) {
    CommandOutput out;
    out.exit.signaled = true;
    out.exit.signal = signal;
    return out;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<Call> calls_;
};

}  // namespace quillbox::test
