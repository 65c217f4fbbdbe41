#include "cli/commands/setup_wizard/setup_command.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>

#include "base/file_ops.hpp"
#include "base/utf8.hpp"
#include "cli/commands/setup_wizard/resume_file.hpp"
#include "cli/commands/setup_wizard/step_keys.hpp"
#include "cli/commands/setup_wizard/step_screens.hpp"
#include "cli/commands/setup_wizard/wizard_apply.hpp"
#include "cli/commands/setup_wizard/wizard_model.hpp"
#include "cli/frame/error_report.hpp"
#include "core/paths.hpp"
#include "platform/signal_listener.hpp"
#include "platform/signals.hpp"
#include "platform/tui/screen.hpp"
#include "platform/tui/session.hpp"

namespace quillbox::cli {
namespace {

using platform::tui::Event;
using platform::tui::Key;
using setup::WizardModel;

constexpr std::int64_t kResumeMaxAge = 86400;
constexpr std::chrono::milliseconds kPoll{250};

std::atomic<bool> interrupted{false};
std::atomic<bool> applying{false};
std::atomic<int> deferred_signal{0};

bool file_exists(const std::string& path) {
  struct stat st {};
  return static_cast<bool>(real_file_ops().stat(path, st));
}

std::optional<setup::ResumeOffer> find_resume_offer(const std::string& vault_dir) {
  std::string path = setup::resume_state_path(vault_dir);
  struct stat st {};
  if (!real_file_ops().lstat(path, st) || !S_ISREG(st.st_mode)) return std::nullopt;
  std::int64_t age = static_cast<std::int64_t>(std::time(nullptr)) - st.st_mtime;
  if (age < 0) age = 0;
  if (age >= kResumeMaxAge) return std::nullopt;
  auto loaded = setup::load_resume_state(vault_dir);
  // A file written for another vault directory is not this run's to resume.
  if (!loaded || loaded->state.vault_dir != vault_dir) return std::nullopt;
  setup::ResumeOffer offer;
  offer.last_step = loaded->last_step;
  offer.resume_step = loaded->state.existing_vault ? loaded->last_step : "Passphrase";
  offer.age_seconds = static_cast<std::uint64_t>(age);
  offer.saved = std::move(loaded->state);
  return offer;
}

// The key's name as the steps match it; nothing for keys no step takes (F-keys, Insert, ...).
std::optional<platform::tui::KeyMessage> key_message(const Key& key) {
  switch (key.code) {
    case Key::Code::kUnknown:
    case Key::Code::kInsert:
    case Key::Code::kPageUp:
    case Key::Code::kPageDown:
      return std::nullopt;
    default:
      break;
  }
  platform::tui::KeyMessage message;
  message.name = platform::tui::key_name(key);
  if (key.plain_char()) message.runes = {key.ch};
  return message;
}

// Lines past the terminal's height go from the top, so the help line stays.
Result<void, std::string> draw(platform::tui::TerminalSession& session, const WizardModel& model) {
  platform::tui::TerminalSize size = session.size();
  std::vector<std::string> lines = setup::render_wizard_screen(model, size.columns);
  if (lines.size() > size.rows)
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(size.rows));
  return session.write(platform::tui::compose_full_screen(lines, size.columns, size.rows));
}

void dispatch(WizardModel& model, platform::tui::KeyMessage& key, bool& done) {
  if (model.cancel_dialog) {
    if (key.name == "y" || key.name == "Y") {
      model.cancelled = true;
      done = true;
    } else if (key.name == "n" || key.name == "N" || key.name == "esc") {
      model.cancel_dialog = false;
    }
    return;
  }
  if (model.applying) return;
  if (key.name == "esc") {
    model.cancel_dialog = true;
    return;
  }
  if (key.name == "ctrl+c") {
    model.cancelled = true;
    done = true;
    return;
  }
  if (model.current >= model.steps.size()) return;
  setup::KeyOutcome outcome = setup::handle_wizard_key(model.steps[model.current], key);
  if (outcome.kind == setup::KeyOutcome::Kind::kNext) {
    done = setup::advance_step(model);
  } else if (outcome.kind == setup::KeyOutcome::Kind::kResume && outcome.resume_state) {
    done = setup::resume_at(model, std::move(*outcome.resume_state), outcome.resume_step);
  }
}

Result<void, std::string> run_loop(platform::tui::TerminalSession& session, WizardModel& model) {
  TRY(draw(session, model));
  bool done = false;
  while (!done) {
    if (interrupted.load()) {
      model.cancelled = true;
      break;
    }
    Event event = TRY(session.next_event(kPoll));
    if (event.kind == Event::Kind::kClosed) {
      return unexpected(std::string("the terminal closed"));
    }
    if (event.kind == Event::Kind::kKey) {
      if (auto key = key_message(event.key)) {
        dispatch(model, *key, done);
        platform::tui::wipe_key_message(*key);
      }
    }
    TRY(draw(session, model));
    while (model.apply_pending && !done) {
      applying.store(true);
      done = setup::apply_wizard_result(model);
      applying.store(false);
      TRY(draw(session, model));
    }
    if (int signal = deferred_signal.exchange(0); signal != 0) {
      session.restore();
      platform::raise_default_action(signal);
    }
  }
  return {};
}

std::uint8_t fail(std::string_view message) {
  print_error_line(message);
  return 1;
}

}  // namespace

std::uint8_t run_setup_wizard(const VaultSelection& selection, bool keep_on_error, bool no_resume) {
  if (::isatty(STDIN_FILENO) != 1) {
    return fail("setup needs a TTY; use `quillbox init` for non-interactive vault initialization");
  }
  std::string vault_dir;
  if (auto resolved = resolve_vault_path(selection)) {
    vault_dir = utf8_lossy(*resolved);
  } else {
    vault_dir = utf8_lossy(core::paths_from_environment().vault_dir);
  }
  setup::WizardState state;
  state.vault_dir = vault_dir;
  state.existing_vault = file_exists(core::join_path(vault_dir, "config.yaml")) &&
                         file_exists(core::join_path(vault_dir, "identity.age"));
  state.keep_on_error = keep_on_error;
  std::optional<setup::ResumeOffer> offer;
  if (!no_resume) offer = find_resume_offer(vault_dir);
  WizardModel model = setup::new_wizard_model(std::move(state), std::move(offer),
                                              setup::detect_agent_options(), no_resume);

  // Ctrl+C typed is a key; SIGINT from outside cancels like it. SIGTERM during the apply waits
  // for the phases to finish, so that no half-made vault is left; otherwise it, SIGHUP and
  // SIGQUIT put the terminal back and end the process as they would have.
  interrupted.store(false);
  deferred_signal.store(0);
  platform::SignalListenerOptions signals;
  signals.on_interrupt = [](int signal) {
    if (signal == SIGINT) {
      interrupted.store(true);
      return;
    }
    if (applying.load()) {
      deferred_signal.store(signal);
      return;
    }
    platform::tui::restore_terminal_for_exit();
    platform::raise_default_action(signal);
  };
  if (auto listening = platform::ensure_process_signal_listener(std::move(signals)); !listening) {
    return fail("wizard: " + listening.error());
  }
  platform::tui::SessionOptions options;
  options.alternate_screen = true;
  auto opened = platform::tui::TerminalSession::open(options);
  if (!opened) return fail("wizard: " + opened.error());
  std::unique_ptr<platform::tui::TerminalSession> session = std::move(*opened);
  auto ran = run_loop(*session, model);
  session->restore();
  session.reset();
  if (!model.notice.empty()) write_stderr(model.notice);

  if (!ran) return fail("wizard: " + ran.error());
  if (model.cancelled) {
    if (!model.no_resume && !model.state.vault_dir.empty() &&
        setup::load_resume_state(model.state.vault_dir)) {
      write_stdout(
          "\nSetup paused. Resume anytime with `quillbox setup`.\nStart fresh instead: "
          "`quillbox setup --no-resume`.\n");
    }
    return fail("setup canceled");
  }
  if (model.final_error) return fail(*model.final_error);
  return 0;
}

}  // namespace quillbox::cli
