#include "cli/commands/add_form/add_form_terminal.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "base/display_width.hpp"
#include "base/environment.hpp"
#include "platform/signal_listener.hpp"
#include "platform/signals.hpp"
#include "platform/tui/keys.hpp"
#include "platform/tui/screen.hpp"
#include "platform/tui/session.hpp"

namespace quillbox::cli {
namespace {

using platform::tui::Event;
using platform::tui::Key;
using platform::tui::KeyMessage;
using platform::tui::styled;
using platform::tui::TextArea;
using platform::tui::TextInput;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBurstBytes = 256;
constexpr std::chrono::milliseconds kLongestWait{50};
constexpr std::size_t kLabelWidth = 14;
constexpr std::string_view kGrey = "38;5;240";
constexpr std::string_view kReverseEnd = "\x1b[0m";

// The icon shown after the Type field, in SecretType order.
constexpr std::string_view kTypeIcons[] = {
    "\xf0\x9f\x94\x91",
    "\xf0\x9f\x8e\xab",
    "\xf0\x9f\x94\x90",
    "\xf0\x9f\x94\x92",
    "\xf0\x9f\x97\x9d\xef\xb8\x8f",
    "\xf0\x9f\x93\x9c",
    "\xf0\x9f\x97\x84\xef\xb8\x8f",
    "\xe2\x8f\xb1\xef\xb8\x8f",
    "\xf0\x9f\x92\xb3",
    "\xf0\x9f\x93\xa6",
};

std::atomic<bool> interrupted{false};

std::string reverse(std::string_view cell) {
  return "\x1b[7m" + std::string(cell) + std::string(kReverseEnd);
}

std::vector<std::string> area_rows(const TextArea& area, bool colour) {
  std::vector<std::string> rows;
  const std::string bar = "\xe2\x94\x83";
  if (area.empty()) {
    std::u32string placeholder = platform::tui::characters_of(area.placeholder());
    std::string first = platform::tui::utf8_of(placeholder.substr(0, 1));
    std::string rest =
        platform::tui::utf8_of(placeholder.substr(std::min<std::size_t>(1, placeholder.size())));
    rows.push_back(bar + " " + (area.focused() ? reverse(first) : styled(first, kGrey, colour)) +
                   styled(rest, kGrey, colour));
  } else {
    std::size_t first = area.first_visible();
    for (std::size_t i = first; i < area.lines().size() && rows.size() < area.height(); ++i) {
      const std::u32string& line = area.lines()[i];
      std::string row = bar + " ";
      if (area.focused() && i == area.row()) {
        std::size_t column = std::min(area.column(), line.size());
        row += platform::tui::utf8_of(std::u32string_view(line).substr(0, column));
        if (column < line.size()) {
          row += reverse(platform::tui::utf8_of(std::u32string_view(line).substr(column, 1)));
          row += platform::tui::utf8_of(std::u32string_view(line).substr(column + 1));
        } else {
          row += reverse(" ");
        }
      } else {
        row += platform::tui::utf8_of(line);
      }
      rows.push_back(std::move(row));
    }
  }
  while (rows.size() < area.height()) rows.push_back(bar);
  return rows;
}

std::string label_of(std::size_t field, bool focused, bool colour) {
  std::string label = std::string(form_label(field)) + ":";
  if (focused) return styled(label, "1;38;5;86", colour);
  std::size_t width = display_width(label);
  return std::string(width < kLabelWidth ? kLabelWidth - width : 0, ' ') + label;
}

// One key message from the event, collecting the characters typed or pasted right after a plain
// one; an event of another kind that ends the burst is kept for the next turn.
Result<KeyMessage, std::string> key_message(platform::tui::TerminalSession& session,
                                            const Key& first, std::optional<Event>& pending) {
  KeyMessage message;
  if (!first.plain_char()) {
    message.name = platform::tui::key_name(first);
    if (first.code == Key::Code::kChar && first.alt && !first.ctrl) message.runes = {first.ch};
    return message;
  }
  message.runes.push_back(first.ch);
  std::size_t bytes = platform::tui::utf8_of(message.runes).size();
  while (bytes < kBurstBytes) {
    auto event = session.next_event(std::chrono::milliseconds(0));
    if (!event) return unexpected(event.error());
    if (event->kind == Event::Kind::kTimeout) break;
    if (event->kind != Event::Kind::kKey || !event->key.plain_char()) {
      pending = *event;
      break;
    }
    message.runes.push_back(event->key.ch);
    bytes += platform::tui::utf8_of(std::u32string(1, event->key.ch)).size();
  }
  message.name = platform::tui::utf8_of(message.runes);
  return message;
}

void fire_due_timers(AddForm& form) {
  while (!form.timers.empty()) {
    auto earliest =
        std::min_element(form.timers.begin(), form.timers.end(),
                         [](const FormTimer& a, const FormTimer& b) { return a.due < b.due; });
    if (earliest->due > Clock::now()) return;
    FormTimer timer = *earliest;
    form.timers.erase(earliest);
    handle_form_tick(form);
    if (timer.field == form.focus) form.timers.push_back({timer.field, timer.due + kFormRefresh});
  }
}

std::chrono::milliseconds wait_for_timers(const AddForm& form) {
  if (form.timers.empty()) return kLongestWait;
  auto earliest =
      std::min_element(form.timers.begin(), form.timers.end(),
                       [](const FormTimer& a, const FormTimer& b) { return a.due < b.due; });
  auto left = std::chrono::ceil<std::chrono::milliseconds>(earliest->due - Clock::now());
  return std::clamp(left, std::chrono::milliseconds(0), kLongestWait);
}

std::string form_error(const std::string& text) { return "form error: " + text; }

}  // namespace

std::vector<std::string> render_add_form(const AddForm& form, bool colour) {
  std::vector<std::string> lines;
  lines.push_back(styled("Add New Entry", "1;38;5;212", colour));
  lines.emplace_back();
  for (std::size_t i = 0; i < form.fields.size(); ++i) {
    std::string label = label_of(i, i == form.focus, colour);
    if (const auto* input = std::get_if<TextInput>(&form.fields[i])) {
      std::string line = label + " " + input->render("\xe2\x80\xa2", kGrey, kReverseEnd, colour);
      if (i == static_cast<std::size_t>(FormField::kType)) {
        store::SecretType type = form_secret_type(form);
        line += " " + styled(std::string(kTypeIcons[static_cast<std::size_t>(type)]) + " " +
                                 std::string(store::secret_type_keyword(type)),
                             "1;38;5;39", colour);
      }
      lines.push_back(std::move(line));
    } else {
      std::vector<std::string> rows = area_rows(std::get<TextArea>(form.fields[i]), colour);
      lines.push_back(label + " " + rows[0]);
      lines.insert(lines.end(), rows.begin() + 1, rows.end());
    }
    if (i == static_cast<std::size_t>(FormField::kPassword) &&
        !std::get<TextInput>(form.fields[i]).empty()) {
      std::string strength = form.weak_warning
                                 ? styled("Strength: " + *form.weak_warning, "38;5;203", colour)
                                 : styled("Strength: OK", "38;5;82", colour);
      lines.push_back(std::string(16, ' ') + strength);
    }
  }
  lines.emplace_back();
  std::string help = "Tab/Shift+Tab: navigate \xc2\xb7 Enter: next/submit \xc2\xb7 Ctrl+C: cancel";
  if (form.focus == static_cast<std::size_t>(FormField::kUsageHint) ||
      form.focus == static_cast<std::size_t>(FormField::kNotes)) {
    help += " \xc2\xb7 Enter: new line";
  }
  lines.push_back(styled(help, kGrey, colour));
  return lines;
}

Result<AddFormResult, std::string> run_add_form(const tree::Add& args, bool allow_weak) {
  if (::isatty(STDIN_FILENO) != 1) return unexpected(form_error("stdin is not a terminal"));
  const bool colour = platform::tui::colour_wanted(process_environment());
  AddForm form = new_add_form(args, allow_weak);

  // SIGINT from outside fails the form; the other terminating signals end the process through
  // the listener, which puts the terminal back first.
  interrupted.store(false);
  platform::SignalListenerOptions signals;
  signals.on_interrupt = [](int signal) {
    if (signal == SIGINT) {
      interrupted.store(true);
      return;
    }
    platform::tui::restore_terminal_for_exit();
    platform::raise_default_action(signal);
  };
  if (auto listening = platform::ensure_process_signal_listener(std::move(signals)); !listening) {
    return unexpected(form_error(listening.error()));
  }
  auto opened = platform::tui::TerminalSession::open();
  if (!opened) return unexpected(form_error(opened.error()));
  std::unique_ptr<platform::tui::TerminalSession> session = std::move(*opened);

  platform::tui::InlineFrame frame;
  auto draw = [&]() -> Result<void, std::string> {
    return session->write(frame.redraw(render_add_form(form, colour), session->size().columns));
  };
  auto finish = [&]() {
    (void)session->write("\r\n");
    session->restore();
  };
  form.timers.push_back({0, Clock::now() + kFormRefresh});
  std::optional<Event> pending;
  while (true) {
    if (interrupted.load()) break;
    fire_due_timers(form);
    if (auto drawn = draw(); !drawn) return unexpected(form_error(drawn.error()));
    Event event;
    if (pending) {
      event = *std::exchange(pending, std::nullopt);
    } else {
      auto next = session->next_event(wait_for_timers(form));
      if (!next) return unexpected(form_error(next.error()));
      event = *next;
    }
    if (event.kind == Event::Kind::kClosed) {
      finish();
      return unexpected(form_error("the terminal closed"));
    }
    if (event.kind != Event::Kind::kKey) continue;
    auto message = key_message(*session, event.key, pending);
    if (!message) return unexpected(form_error(message.error()));
    FormOutcome outcome = handle_form_key(form, *message, Clock::now());
    platform::tui::wipe_key_message(*message);
    if (outcome == FormOutcome::kContinue) continue;
    if (auto drawn = draw(); !drawn) return unexpected(form_error(drawn.error()));
    finish();
    if (outcome == FormOutcome::kCancel) return unexpected(std::string("canceled"));
    return build_add_form_result(form);
  }
  finish();
  return unexpected(form_error("program was killed: program was interrupted"));
}

}  // namespace quillbox::cli
