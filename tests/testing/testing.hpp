// Helpers shared by the test binaries.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/file_ops.hpp"

namespace quillbox::test {

// The checked-in fixtures folder, tests/fixtures.
std::filesystem::path fixture_path(std::string_view relative);
std::string read_fixture(std::string_view relative);

// Decodes a hex test vector; fails the test on bad input.
Bytes unhex(std::string_view hex);

// A fresh directory under TMPDIR, removed with its contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

// The names in a directory, "." and ".." left out.
std::set<std::string> names_in(const std::filesystem::path& dir);
// The permission bits of a path, not following a final link.
mode_t file_mode(const std::filesystem::path& path);
// A directory opened for reading through the real file operations; fails the test otherwise.
UniqueFd open_directory(const std::filesystem::path& path);

// The result of running a program to its end.
struct RunResult {
  int exit_status = -1;  // 128 + signal number when killed
  std::string out;
  std::string err;
};

// Runs argv[0] (searched in PATH) with `input` on standard input. `env` entries "NAME=value"
// are added to (or replace in) the current environment; "NAME" alone removes it.
RunResult run_program(const std::vector<std::string>& argv, std::string_view input = {},
                      const std::vector<std::string>& env = {});

// Runs body in a forked child process and fails the test when the child records a failure or
// does not exit normally. For process-wide state that must not reach the other tests (a
// once-set hook) and for behaviour between processes (file locks).
void in_child_process(const std::function<void()>& body);

// Runs body in a forked child process and answers its wait status (as waitpid gives it): exit
// status 1 when the child recorded a test failure, 0 when body returned, or how a signal ended
// it. For behaviour that ends the process.
int child_wait_status(const std::function<void()>& body);

}  // namespace quillbox::test
