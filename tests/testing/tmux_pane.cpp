#include "testing/tmux_pane.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quillbox::test {
namespace {

std::string shell_quoted(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

}  // namespace

TmuxPane::TmuxPane(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   int columns, int rows)
    : socket_((dir_.path() / "tmux.sock").string()) {
  std::string dir = dir_.path().string();
  std::string command = "env -i PATH=/usr/local/bin:/usr/bin:/bin TERM=xterm-256color";
  for (const std::string& var : env) command += " " + shell_quoted(var);
  for (const std::string& word : argv) command += " " + shell_quoted(word);
  std::string script = "stty -a > " + shell_quoted(dir + "/stty-before") + "; " + command +
                       "; echo $? > " + shell_quoted(dir + "/status.tmp") + "; stty -a > " +
                       shell_quoted(dir + "/stty-after") + "; mv " +
                       shell_quoted(dir + "/status.tmp") + " " + shell_quoted(dir + "/status") +
                       "; exec sleep 3600";
  RunResult started = tmux({"new-session", "-d", "-x", std::to_string(columns), "-y",
                            std::to_string(rows), "sh", "-c", script});
  EXPECT_EQ(started.exit_status, 0) << started.err;
}

TmuxPane::~TmuxPane() { (void)tmux({"kill-server"}); }

RunResult TmuxPane::tmux(std::vector<std::string> words) const {
  words.insert(words.begin(), {"tmux", "-S", socket_, "-f", "/dev/null"});
  return run_program(words);
}

void TmuxPane::keys(const std::vector<std::string>& names) const {
  std::vector<std::string> words = {"send-keys", "-t", "0"};
  words.insert(words.end(), names.begin(), names.end());
  RunResult sent = tmux(words);
  EXPECT_EQ(sent.exit_status, 0) << sent.err;
}

void TmuxPane::type(std::string_view text) const {
  RunResult sent = tmux({"send-keys", "-t", "0", "-l", std::string(text)});
  EXPECT_EQ(sent.exit_status, 0) << sent.err;
}

void TmuxPane::resize(int columns, int rows) const {
  RunResult done =
      tmux({"resize-window", "-t", "0", "-x", std::to_string(columns), "-y", std::to_string(rows)});
  EXPECT_EQ(done.exit_status, 0) << done.err;
}

std::string TmuxPane::title() const {
  RunResult shown = tmux({"display-message", "-p", "-t", "0", "#{pane_title}"});
  std::string out = shown.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::vector<std::string> TmuxPane::screen(bool escapes) const {
  std::vector<std::string> words = {"capture-pane", "-p", "-t", "0"};
  if (escapes) words.push_back("-e");
  RunResult captured = tmux(words);
  std::vector<std::string> lines;
  std::size_t start = 0;
  const std::string& out = captured.out;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::string TmuxPane::screen_text() const {
  std::string text;
  for (const std::string& line : screen()) text += line + "\n";
  return text;
}

bool TmuxPane::wait_for(std::string_view text, std::chrono::seconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (screen_text().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "the screen never showed \"" << text << "\":\n" << screen_text();
  return false;
}

int TmuxPane::wait_exit(std::chrono::seconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::filesystem::path status = dir_.path() / "status";
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(status)) return std::stoi(read_file(status));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "the program did not end:\n" << screen_text();
  return -1;
}

int TmuxPane::program_pid() const {
  RunResult shell = tmux({"display-message", "-p", "-t", "0", "#{pane_pid}"});
  std::string pid = shell.out.substr(0, shell.out.find('\n'));
  if (pid.empty()) return -1;
  std::filesystem::path children = "/proc/" + pid + "/task/" + pid + "/children";
  std::string listed = std::filesystem::exists(children) ? read_file(children) : "";
  if (listed.empty()) return -1;
  return std::stoi(listed);
}

std::string TmuxPane::stty_before() const { return read_file(dir_.path() / "stty-before"); }
std::string TmuxPane::stty_after() const { return read_file(dir_.path() / "stty-after"); }

}  // namespace quillbox::test
