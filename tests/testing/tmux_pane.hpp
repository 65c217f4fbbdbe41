// A program run in a real terminal: a tmux server of its own (its socket in a temporary
// directory) with one detached pane of a chosen size. The test types with send-keys and reads
// the screen with capture-pane. The program runs inside a shell that records `stty -a` before
// and after it and its exit status, so a test can check that the terminal was put back.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "testing/testing.hpp"

namespace quillbox::test {

class TmuxPane {
 public:
  // Runs argv with the environment `env` ("NAME=value", added to a minimal one) in a pane of
  // `columns` x `rows`.
  TmuxPane(const std::vector<std::string>& argv, const std::vector<std::string>& env,
           int columns = 100, int rows = 40);
  ~TmuxPane();
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // tmux key names ("Enter", "Tab", "C-c", "Escape", "BTab").
  void keys(const std::vector<std::string>& names) const;
  // Literal text, sent as the terminal would send typed (or pasted) characters.
  void type(std::string_view text) const;
  void resize(int columns, int rows) const;

  // The visible screen, one string per row, trailing spaces trimmed; with escape sequences
  // (colours) when `escapes`.
  std::vector<std::string> screen(bool escapes = false) const;
  std::string screen_text() const;
  // The pane's title (what the program set with OSC 0 or 2, else the host name).
  std::string title() const;
  // Polls the screen until it shows `text`; false after `limit`.
  bool wait_for(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(30)) const;
  // Waits for the program to end; its exit status, or -1 after `limit`.
  int wait_exit(std::chrono::seconds limit = std::chrono::seconds(60)) const;
  // The program's process id (the child of the pane's shell); -1 when it is not running.
  int program_pid() const;
  // `stty -a` in the pane before the program started and after it ended.
  std::string stty_before() const;
  std::string stty_after() const;

 private:
  RunResult tmux(std::vector<std::string> words) const;

  TempDir dir_;
  std::string socket_;
};

}  // namespace quillbox::test
