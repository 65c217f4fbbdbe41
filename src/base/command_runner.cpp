#include "base/command_runner.hpp"

#include "base/utf8.hpp"

namespace quillbox {
namespace {

class SystemCommandRunner final : public CommandRunner {
 public:
  explicit SystemCommandRunner(const Environment& env) : env_(env) {}

  std::optional<std::string> env_var(std::string_view name) const override {
    std::optional<std::string> value = env_.get(name);
    if (value && !is_valid_utf8(*value)) return std::nullopt;
    return value;
  }

  bool is_on_path(std::string_view program) const override {
    return look_path(program, env_).kind == LookPathResult::Kind::kFound;
  }

  Result<CommandOutput, ProcessError> run(const ProcessSpec& spec) const override {
    return run_process(spec, env_);
  }

 private:
  const Environment& env_;
};

ProcessSpec tool_spec(std::string_view program, std::vector<std::string> args,
                      std::span<const std::uint8_t> input, ChildEnvMode env) {
  ProcessSpec spec;
  spec.program = std::string(program);
  spec.args = std::move(args);
  spec.env.mode = env;
  spec.input = input;
  return spec;
}

}  // namespace

std::shared_ptr<CommandRunner> new_system_command_runner(const Environment& env) {
  return std::make_shared<SystemCommandRunner>(env);
}

Result<CommandOutput, ProcessError> run_program(const CommandRunner& runner,
                                                std::string_view program,
                                                std::vector<std::string> args,
                                                std::span<const std::uint8_t> input, bool capture,
                                                ChildEnvMode env) {
  ProcessSpec spec = tool_spec(program, std::move(args), input, env);
  if (capture) spec.output_mode = OutputMode::kCapture;
  return runner.run(spec);
}

Result<CommandOutput, ProcessError> pipe_to(const CommandRunner& runner, std::string_view program,
                                            std::vector<std::string> args,
                                            std::span<const std::uint8_t> input, ChildEnvMode env) {
  ProcessSpec spec = tool_spec(program, std::move(args), input, env);
  spec.report_input_error = true;
  return runner.run(spec);
}

}  // namespace quillbox
