#include "cli/commands/ui/ui_command.hpp"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "base/environment.hpp"
#include "base/secret.hpp"
#include "cli/commands/session.hpp"
#include "cli/commands/ui/browser.hpp"
#include "cli/commands/ui/details.hpp"
#include "cli/frame/value_gate.hpp"
#include "platform/clipboard.hpp"
#include "platform/signal_listener.hpp"
#include "platform/tui/screen.hpp"
#include "platform/tui/session.hpp"
#include "platform/tui_clipboard.hpp"

namespace quillbox::cli {
namespace {

using platform::tui::TerminalSession;

constexpr auto kTurnWait = std::chrono::milliseconds(50);
constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";

// The full-screen mode: a terminal session on the alternate screen with the cursor hidden, left
// (and the terminal put back) for the editor and prompting approvals.
class UiTerminal final : public UiScreen {
 public:
  Result<void, std::string> enter() {
    platform::tui::SessionOptions options;
    options.alternate_screen = true;
    options.hide_cursor = true;
    session_ = TRY(TerminalSession::open(options));
    return session_->write(kClearScreen);
  }
  void leave() { session_.reset(); }

  Result<void, std::string> suspend() override {
    if (session_) (void)session_->write(kClearScreen);
    leave();
    return {};
  }
  Result<void, std::string> resume() override { return enter(); }

  TerminalSession& session() { return *session_; }

 private:
  std::unique_ptr<TerminalSession> session_;
};

// The editor's temporary file while it exists, removed by a hangup that ends the process.
struct EditorFileSlot {
  std::mutex mutex;
  std::string path;

  void set(const std::string& value) {
    std::lock_guard guard(mutex);
    path = value;
  }
  void remove() {
    std::lock_guard guard(mutex);
    if (path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

Result<void, std::string> draw(TuiState& state, UiTerminal& terminal, bool colour) {
  platform::tui::TerminalSize size = terminal.session().size();
  std::vector<std::string> lines = render_tui_frame(state, size.columns, size.rows, colour);
  std::string screen = platform::tui::compose_full_screen(lines, size.columns, size.rows);
  for (std::string& line : lines) secure_wipe(line.data(), line.size());
  auto written = terminal.session().write(screen);
  secure_wipe(screen.data(), screen.size());
  return written;
}

Result<void, std::string> run_tui_loop(TuiState& state, UiTerminal& terminal,
                                       const UiSignalFlags& flags) {
  const bool colour = platform::tui::colour_wanted(process_environment());
  for (;;) {
    if (auto notice = platform::ui_clipboard_take_result(state.clipboard)) {
      state.status = *notice ? std::string("Clipboard cleared") : notice->error();
    }
    TRY(draw(state, terminal, colour));
    if (flags.stop.load()) break;
    auto event = TRY(terminal.session().next_event(kTurnWait));
    if (event.kind == platform::tui::Event::Kind::kClosed) break;
    if (event.kind != platform::tui::Event::Kind::kKey) continue;
    if (TRY(handle_tui_key(state, event.key)) == TuiTurn::kQuit) break;
  }
  if (auto cleared = platform::ui_clipboard_clear_now(state.clipboard); !cleared) {
    state.status = cleared.error();
  }
  return terminal.session().write(kClearScreen);
}

}  // namespace

void ui_signal_handler(UiSignalFlags& flags, int signal) {
  if (signal == SIGINT) flags.interrupted.store(true);
  flags.stop.store(true);
}

std::chrono::seconds ui_clipboard_delay(const core::Config& config) {
  if (config.clipboard && config.clipboard->auto_clear_duration >= 0) {
    return std::chrono::seconds(config.clipboard->auto_clear_duration);
  }
  return std::chrono::seconds(30);
}

CommandResult run_ui_command(const VaultSelection& selection) {
  CommandVault vault = TRY(open_command_vault(selection));
  GateOptions gate_options;
  gate_options.destination = PromptDestination::kTerminal;
  gate_options.keyring = vault.keyring.handle;
  gate_options.mode = value_gate_mode(vault.config, vault.dir);
  CommandValueGate gate = open_value_gate(vault.dir, vault.store, vault.identities, gate_options);

  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) {
    return unexpected(CommandError("ui requires an interactive terminal"));
  }
  std::chrono::seconds delay = ui_clipboard_delay(vault.config);

  auto spawned = platform::spawn_ui_clipboard_thread(platform::new_system_clipboard());
  if (!spawned) return unexpected(CommandError(spawned.error()));
  // The signal listener outlives this function; it holds the worker's handle.
  std::shared_ptr<platform::UiClipboardHandle> clipboard = std::move(*spawned);

  TuiState state(vault, gate, !gate.mode().approval_not_required, *clipboard, delay);
  auto editor_file = std::make_shared<EditorFileSlot>();
  state.on_temp_file = [editor_file](const std::string& path) { editor_file->set(path); };
  if (auto loaded = reload_entries(state, std::nullopt, true); !loaded) {
    return unexpected(CommandError(loaded.error()));
  }

  auto flags = std::make_shared<UiSignalFlags>();
  platform::SignalListenerOptions listener;
  listener.on_interrupt = [flags](int signal) { ui_signal_handler(*flags, signal); };
  listener.on_hangup = [clipboard](int) {
    return platform::ui_clipboard_clear_scheduled(*clipboard);
  };
  // Runs after SIGINT and SIGTERM (the browser then stops by itself, the editor may still be
  // writing its file) and before a signal ends the process (the file must go with it).
  listener.companion = [clipboard, editor_file, flags] {
    if (!flags->stop.load()) editor_file->remove();
    platform::ui_clipboard_shutdown(*clipboard);
  };
  if (auto listening = platform::ensure_process_signal_listener(std::move(listener)); !listening) {
    return unexpected(CommandError("install UI signal handler: " + listening.error()));
  }

  UiTerminal terminal;
  if (auto entered = terminal.enter(); !entered) {
    return unexpected(CommandError("enter UI terminal: " + entered.error()));
  }
  state.screen = &terminal;
  auto outcome = run_tui_loop(state, terminal, *flags);
  release_clipboard_at_exit(state);
  terminal.leave();
  platform::ui_clipboard_shutdown(*clipboard);

  if (!outcome) return unexpected(CommandError(outcome.error()));
  if (flags->interrupted.load()) {
    print_error_line("ui failed: program was killed: program was interrupted");
    return unexpected(CommandError::already_reported(1));
  }
  return {};
}

}  // namespace quillbox::cli
