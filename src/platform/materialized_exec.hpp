// `file use`: a command run with one stored attachment written to a private short-lived file,
// its path in QUILLBOX_FILE_{NAME}. The output is captured (never shown live) with the content
// and its base64 form masked; the file and its directory are wiped and removed on every way out
// of the call, and by the command signal listener when a signal ends the process first.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "platform/child_runner.hpp"

namespace quillbox::platform {

// The variables the child inherits.
inline constexpr std::array<std::string_view, 10> kFileExecEnvAllowList = {
    "PATH", "HOME", "USERPROFILE", "TMPDIR",   "TMP",
    "TEMP", "LANG", "LC_ALL",      "LC_CTYPE", "SystemRoot"};

struct MaterializedExecOutput {
  SecretString stdout_text;
  SecretString stderr_text;
  int exit_code = 0;
  bool timed_out = false;  // always false: a timeout is the error kTimedOut
};

// NAME is `exposed_name` when not empty, else the field name upper-cased; it must match
// [A-Za-z0-9_]+ ("invalid file name {}: must match [A-Za-z0-9_]+").
Result<MaterializedExecOutput, ChildRunError> exec_with_materialized_files(
    std::string_view field_name, ByteView content, std::optional<std::string> exposed_name,
    const std::vector<std::string>& argv, std::optional<std::chrono::nanoseconds> timeout,
    const RunnerOptions& options = {});

}  // namespace quillbox::platform
