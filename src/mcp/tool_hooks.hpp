// The platform services a vault tool runtime is handed besides the terminal dialogs, the
// clipboard and the typing service: the biometric check some policies ask for, the Touch ID
// unlock item, and the executor that runs a program with secrets. Each is a small interface the
// server command fills and tests replace; an absent one means "not on this platform".
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"

namespace quillbox::mcp {

inline constexpr std::string_view kBiometricUnavailable = "biometric authentication not available";

struct BiometricFailure {
  bool unavailable = false;  // the hook could not ask at all
};

class BiometricAuthenticator {
 public:
  virtual ~BiometricAuthenticator() = default;
  virtual bool is_available() = 0;
  virtual Result<void, BiometricFailure> authenticate(std::string_view reason,
                                                      std::chrono::seconds timeout) = 0;
};

// The unlock item Touch ID keeps for a vault; the tools only ever clear it.
class TouchIdUnlockItems {
 public:
  virtual ~TouchIdUnlockItems() = default;
  virtual Result<void, std::string> clear_item(std::string_view vault_id) = 0;
};

// One program run with secrets. Values are wiped when the record goes.
struct CommandRun {
  std::vector<std::string> argv;
  std::map<std::string, SecretString> env;
  std::map<std::string, SecretBytes> files;
  std::vector<SecretString> mask_values;  // hidden in the captured output
  std::optional<std::string> working_dir;
  std::uint64_t timeout_seconds = 30;
};

struct CommandRunResult {
  std::string stdout_text;
  std::string stderr_text;
  std::int64_t exit_code = 0;
  bool timed_out = false;
  std::chrono::nanoseconds duration{0};
};

// Runs a program with secrets in its environment and files, masking the values in its output.
class CommandExecutor {
 public:
  virtual ~CommandExecutor() = default;
  virtual Result<CommandRunResult, std::string> run(const CommandRun& run) = 0;
};

}  // namespace quillbox::mcp
