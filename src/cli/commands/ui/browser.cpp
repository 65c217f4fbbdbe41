#include "cli/commands/ui/browser.hpp"

#include <algorithm>
#include <cctype>
#include <span>

#include "base/display_width.hpp"
#include "base/go_time.hpp"
#include "base/secret.hpp"
#include "base/unicode_case.hpp"
#include "cli/commands/edit.hpp"
#include "cli/commands/ui/details.hpp"
#include "cli/commands/ui/keybindings.hpp"
#include "core/password.hpp"
#include "platform/tui/display_text.hpp"
#include "platform/tui/screen.hpp"
#include "platform/tui/text_field.hpp"
#include "store/entries/entry_read.hpp"
#include "store/entries/locked_ops.hpp"
#include "store/vault/unlocked_vault.hpp"
#include "sync/git/auto_commit.hpp"
#include "sync/git/git_runner.hpp"

namespace quillbox::cli {
namespace {

using platform::tui::Key;
using platform::tui::sanitize_terminal_text;

constexpr std::string_view kKeyLine =
    "\u2191/\u2193 select \u00b7 Enter copy \u00b7 r reveal \u00b7 a add \u00b7 e edit \u00b7 "
    "d delete \u00b7 g gen \u00b7 s sort \u00b7 / filter \u00b7 ? help \u00b7 q quit";

bool is_blank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r'; }

std::u32string trimmed(std::u32string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return std::u32string(text);
}

std::u32string lower_characters(std::string_view text) {
  return platform::tui::characters_of(lower_case_text(text));
}

void set_input(TuiState& state, std::u32string value) {
  secure_wipe(state.input.data(), state.input.size() * sizeof(char32_t));
  state.input = std::move(value);
}

void select_and_reload(TuiState& state, std::size_t index) {
  state.selection = index;
  load_selected_details(state);
}

void back_to_list(TuiState& state) {
  state.mode = TuiMode::kList;
  load_selected_details(state);
}

// Collects what the auto-commit warns about, for the status line: standard error is the
// full screen here.
class StatusWarnings final : public WarningSink {
 public:
  void warn(std::string_view line) override {
    if (!text.empty()) text += "; ";
    text += line;
  }
  std::string text;
};

void delete_selected(TuiState& state) {
  const std::string* selected = state.selected();
  if (selected == nullptr) return;
  std::string name = *selected;
  auto removed = store::remove_entry_locked(state.vault.store, name, state.vault.identities);
  if (!removed) {
    state.status = "Delete failed: " + removed.error().display();
    return;
  }
  StatusWarnings warnings;
  sync::auto_commit_or_warn(state.vault, name, "Delete", sync::system_git_runner(), warnings);
  state.update_times.erase(name);
  if (auto reloaded = reload_entries(state, std::nullopt); !reloaded) {
    state.status = reloaded.error();
    return;
  }
  state.status = "Deleted " + name;
  if (!warnings.text.empty()) state.status += "; " + warnings.text;
}

void generate_password(TuiState& state) {
  std::u32string length_text = trimmed(state.input);
  std::int64_t length = 20;
  if (!length_text.empty()) {
    length = 0;
    for (char32_t c : length_text) {
      if (c < U'0' || c > U'9' || length > 512) {
        length = -1;
        break;
      }
      length = length * 10 + (c - U'0');
    }
    if (length < 1 || length > 512) {
      state.status = "Invalid length (1-512)";
      return;
    }
  }
  auto password = core::generate_random_password(length, state.symbols);
  if (!password) {
    state.status = "Password generation failed";
  } else {
    copy_with_status(state, password->view(), "Generated password copied to clipboard");
  }
  set_input(state, {});
  back_to_list(state);
}

// The editor runs on the terminal's main screen; what it wrote is reloaded after it.
Result<void, std::string> run_editor_action(TuiState& state, bool add, const std::string& name) {
  TRY(state.screen->suspend());
  std::optional<std::string> failure;
  EditCycleOptions cycle;
  cycle.on_temp_file = state.on_temp_file;
  EditRequest request{name, std::nullopt};
  if (add) {
    auto stored = store::read_entry_ciphertext(state.vault.store, name, state.vault.identities);
    if (!stored) {
      failure = stored.error().display();
    } else if (*stored) {
      // The editor would only be told afterwards that its text cannot be written.
      failure = "entry already exists: " + name;
    } else {
      store::Entry entry;
      entry.path = name;
      entry.data.set("password", json::JsonValue(std::string()));
      std::string now = format_rfc3339_nano(now_utc_timestamp());
      entry.meta.created = now;
      entry.meta.updated = now;
      if (auto edited = edit_entry_json(state.vault, request, entry, cycle, "Add"); !edited) {
        failure = edited.error();
      }
    }
  } else if (auto edited = edit_entry_in_editor(state.vault, state.gate, request, cycle); !edited) {
    failure = edited.error().message;
  }
  TRY(state.screen->resume());
  if (failure) {
    state.status = std::string(add ? "Add" : "Edit") + " failed: " + *failure;
    load_selected_details(state);
    return {};
  }
  state.update_times.erase(name);
  TRY(reload_entries(state, name));
  state.status = std::string(add ? "Added " : "Updated ") + name;
  return {};
}

void type_character(TuiState& state, char32_t c) {
  std::size_t limit = state.mode == TuiMode::kGenerate ? kTuiLengthInputLimit : kTuiInputLimit;
  if (state.input.size() >= limit) return;
  state.input.push_back(c);
  if (state.mode == TuiMode::kFilter) apply_filter_input(state);
}

Result<TuiTurn, std::string> handle_list_key(TuiState& state, const Key& key) {
  const std::size_t last = state.rows.empty() ? 0 : state.rows.size() - 1;
  switch (key.code) {
    case Key::Code::kEnter:
      TRY(copy_field_from_details(state));
      return TuiTurn::kContinue;
    case Key::Code::kUp:
      select_and_reload(state, state.selection == 0 ? 0 : state.selection - 1);
      return TuiTurn::kContinue;
    case Key::Code::kDown:
      select_and_reload(state, std::min(state.selection + 1, last));
      return TuiTurn::kContinue;
    case Key::Code::kHome:
      select_and_reload(state, 0);
      return TuiTurn::kContinue;
    case Key::Code::kEnd:
      select_and_reload(state, last);
      return TuiTurn::kContinue;
    default:
      break;
  }
  if (!key.plain_char()) return TuiTurn::kContinue;
  switch (key.ch) {
    case U'k':
      select_and_reload(state, state.selection == 0 ? 0 : state.selection - 1);
      break;
    case U'j':
      select_and_reload(state, std::min(state.selection + 1, last));
      break;
    case U'/':
      state.mode = TuiMode::kFilter;
      set_input(state, platform::tui::characters_of(state.filter));
      break;
    case U'?':
      state.help = !state.help;
      break;
    case U'a':
      state.mode = TuiMode::kAdd;
      set_input(state, {});
      break;
    case U'g':
      state.mode = TuiMode::kGenerate;
      set_input(state, {});
      break;
    case U'd':
      if (state.selected() != nullptr) state.mode = TuiMode::kConfirmDelete;
      break;
    case U'e':
      if (state.selected() != nullptr) state.mode = TuiMode::kConfirmEdit;
      break;
    case U'q':
      return TuiTurn::kQuit;
    case U'r':
      TRY(toggle_reveal(state));
      break;
    case U's':
      state.sort = next_sort_order(state.sort);
      if (auto rebuilt = rebuild_rows(state); !rebuilt) state.status = rebuilt.error();
      break;
    case U't':
      state.mode = TuiMode::kTagNotice;
      state.status = "Tag filtering is unavailable (Enter/Esc to dismiss)";
      break;
    default:
      break;
  }
  return TuiTurn::kContinue;
}

Result<TuiTurn, std::string> handle_input_key(TuiState& state, const Key& key) {
  if (key.code == Key::Code::kBackspace) {
    if (!state.input.empty()) {
      state.input.back() = 0;
      state.input.pop_back();
    }
    if (state.mode == TuiMode::kFilter) apply_filter_input(state);
    return TuiTurn::kContinue;
  }
  if (key.code == Key::Code::kEscape) {
    back_to_list(state);
    return TuiTurn::kContinue;
  }
  if (key.code == Key::Code::kEnter) {
    if (state.mode == TuiMode::kFilter) {
      apply_filter_input(state);
      back_to_list(state);
    } else if (state.mode == TuiMode::kAdd) {
      std::string name = platform::tui::utf8_of(trimmed(state.input));
      if (name.empty()) {
        state.status = "Path cannot be empty";
        return TuiTurn::kContinue;
      }
      state.mode = TuiMode::kList;
      TRY(run_editor_action(state, true, name));
    } else {
      generate_password(state);
    }
    return TuiTurn::kContinue;
  }
  if (state.mode == TuiMode::kGenerate && key.plain_char() && key.ch == U's') {
    state.symbols = !state.symbols;
    return TuiTurn::kContinue;
  }
  if (key.plain_char()) type_character(state, key.ch);
  return TuiTurn::kContinue;
}

Result<TuiTurn, std::string> handle_confirm_key(TuiState& state, const Key& key) {
  bool yes = key.plain_char() && (key.ch == U'y' || key.ch == U'Y');
  bool no =
      (key.plain_char() && (key.ch == U'n' || key.ch == U'N')) || key.code == Key::Code::kEscape;
  if (no) {
    state.mode = TuiMode::kList;
    state.status = "Canceled";
    return TuiTurn::kContinue;
  }
  if (!yes) return TuiTurn::kContinue;
  bool deleting = state.mode == TuiMode::kConfirmDelete;
  state.mode = TuiMode::kList;
  const std::string* selected = state.selected();
  if (selected == nullptr) return TuiTurn::kContinue;
  if (deleting) {
    delete_selected(state);
  } else {
    std::string name = *selected;
    TRY(run_editor_action(state, false, name));
  }
  return TuiTurn::kContinue;
}

// --- Drawing ---

// Columns a drawn line takes: its escape sequences (ESC up to a letter) take none.
std::size_t visible_width(std::string_view line) {
  std::size_t width = 0;
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t esc = line.find('\x1b', start);
    width += display_width(line.substr(start, esc - start));
    if (esc == std::string_view::npos) break;
    std::size_t end = esc + 1;
    while (end < line.size() && !std::isalpha(static_cast<unsigned char>(line[end]))) ++end;
    start = end + 1;
  }
  return width;
}

std::string pad_to(std::string text, std::size_t width) {
  std::string cut = platform::tui::fit_to_width(text, width);
  secure_wipe(text.data(), text.size());
  std::size_t used = visible_width(cut);
  if (used < width) cut.append(width - used, ' ');
  return cut;
}

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// A bordered block `width` columns wide and `height` rows high with the title in its top border.
std::vector<std::string> block(std::string_view title, const std::vector<std::string>& body,
                               std::size_t width, std::size_t height) {
  std::vector<std::string> out;
  if (width < 2 || height < 2) {
    for (std::size_t i = 0; i < height; ++i) out.push_back(std::string(width, ' '));
    return out;
  }
  std::size_t inner = width - 2;
  std::string head = platform::tui::fit_to_width(title, inner);
  std::size_t used = std::min(visible_width(head), inner);
  out.push_back("\u250c" + head + repeat("\u2500", inner - used) + "\u2510");
  for (std::size_t i = 0; i + 2 < height; ++i) {
    std::string line = i < body.size() ? body[i] : std::string();
    out.push_back("\u2502" + pad_to(std::move(line), inner) + "\u2502");
  }
  out.push_back("\u2514" + repeat("\u2500", inner) + "\u2518");
  return out;
}

std::string input_line(const TuiState& state) {
  std::string input = sanitize_terminal_text(platform::tui::utf8_of(state.input));
  switch (state.mode) {
    case TuiMode::kFilter:
      return "/ " + input;
    case TuiMode::kAdd:
      return "a: " + input;
    case TuiMode::kGenerate:
      return "length: " + input + " s: symbols [" + (state.symbols ? "on" : "off") + "]";
    default:
      return "Filter: " + sanitize_terminal_text(state.filter);
  }
}

std::vector<std::string> list_body(const TuiState& state, std::size_t visible, bool colour) {
  std::vector<std::string> body;
  std::size_t first = state.selection >= visible ? state.selection - visible + 1 : 0;
  for (std::size_t i = first; i < state.rows.size() && body.size() < visible; ++i) {
    std::string name = sanitize_terminal_text(state.rows[i]);
    if (i == state.selection) {
      body.push_back(platform::tui::styled("> " + name, "7", colour));
    } else {
      body.push_back("  " + name);
    }
  }
  return body;
}

std::vector<std::string> footer_lines(const TuiState& state) {
  std::vector<std::string> lines;
  if (state.help) {
    lines.push_back("Help");
    for (const TuiKeybinding& row : kTuiKeybindings) {
      lines.push_back(std::string(row.key) + ": " + std::string(row.action));
    }
    lines.push_back("a: Add entry");
    lines.push_back("Home/End: First/last entry");
    return lines;
  }
  if (state.mode == TuiMode::kConfirmDelete || state.mode == TuiMode::kConfirmEdit) {
    const std::string* selected = state.selected();
    lines.push_back(std::string(state.mode == TuiMode::kConfirmDelete ? "Delete" : "Edit") + " " +
                    sanitize_terminal_text(selected != nullptr ? *selected : "") + "? y/N");
    return lines;
  }
  lines.push_back(std::string(kKeyLine));
  lines.push_back(sanitize_terminal_text(state.status));
  return lines;
}

}  // namespace

std::string_view sort_label(SortOrder order) {
  switch (order) {
    case SortOrder::kNameUp:
      return "name\u2191";
    case SortOrder::kNameDown:
      return "name\u2193";
    case SortOrder::kUpdatedUp:
      return "updated\u2191";
    case SortOrder::kUpdatedDown:
      return "updated\u2193";
  }
  return "name\u2191";
}

SortOrder next_sort_order(SortOrder order) {
  switch (order) {
    case SortOrder::kNameUp:
      return SortOrder::kNameDown;
    case SortOrder::kNameDown:
      return SortOrder::kUpdatedUp;
    case SortOrder::kUpdatedUp:
      return SortOrder::kUpdatedDown;
    case SortOrder::kUpdatedDown:
      return SortOrder::kNameUp;
  }
  return SortOrder::kNameUp;
}

std::optional<UpdateInstant> parse_update_time(std::string_view text) {
  auto parsed = parse_go_time_rfc3339(text);
  if (!parsed) return std::nullopt;
  return UpdateInstant{unix_seconds(*parsed), parsed->nanosecond};
}

std::vector<std::string> filter_rows_by_text(std::string_view filter,
                                             const std::vector<std::string>& names) {
  std::u32string wanted = trimmed(lower_characters(filter));
  if (wanted.empty()) return names;
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    std::u32string chars = lower_characters(name);
    std::size_t matched = 0;
    for (char32_t c : chars) {
      if (matched < wanted.size() && c == wanted[matched]) ++matched;
    }
    if (matched == wanted.size()) kept.push_back(name);
  }
  return kept;
}

std::weak_ordering compare_rows(SortOrder order, const UpdateTimeCache& times, std::string_view a,
                                std::string_view b) {
  switch (order) {
    case SortOrder::kNameUp:
      return a <=> b;
    case SortOrder::kNameDown:
      return b <=> a;
    case SortOrder::kUpdatedUp:
    case SortOrder::kUpdatedDown:
      break;
  }
  auto time_of = [&](std::string_view name) -> std::optional<UpdateInstant> {
    auto found = times.find(name);
    return found == times.end() ? std::nullopt : found->second;
  };
  std::optional<UpdateInstant> ta = time_of(a);
  std::optional<UpdateInstant> tb = time_of(b);
  std::weak_ordering up = std::weak_ordering::equivalent;
  if (ta && tb) {
    up = *ta <=> *tb;
  } else if (ta) {
    up = std::weak_ordering::greater;
  } else if (tb) {
    up = std::weak_ordering::less;
  }
  if (order == SortOrder::kUpdatedUp) return up;
  return 0 <=> up;
}

namespace {

// Update times from views already read; a read that failed stores none, one that hit a limit
// ends the whole load.
Result<void, std::string> remember_update_times(
    TuiState& state, std::span<const std::string> names,
    std::vector<Result<store::EntryView, store::StoreError>>& views) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto& view = views[i];
    if (!view && store::exhausts_budget(view.error())) {
      return unexpected(view.error().display());
    }
    state.update_times[names[i]] = view ? parse_update_time(view->updated) : std::nullopt;
  }
  return {};
}

}  // namespace

Result<void, std::string> reload_entries(TuiState& state, const std::optional<std::string>& select,
                                         bool read_all) {
  store::UnlockedVault unlocked(state.vault.store, state.vault.identities);
  auto names = unlocked.list_entry_names_counted();
  if (!names) return unexpected(names.error().display());
  state.names = std::move(*names);
  std::sort(state.names.begin(), state.names.end());
  if (read_all) {
    auto views = unlocked.load_entry_views_counted(state.names);
    TRY(remember_update_times(state, state.names, views));
  }
  TRY(rebuild_rows(state));
  if (select) {
    auto found = std::find(state.rows.begin(), state.rows.end(), *select);
    if (found != state.rows.end()) {
      state.selection = static_cast<std::size_t>(found - state.rows.begin());
      load_selected_details(state);
    }
  }
  return {};
}

Result<void, std::string> rebuild_rows(TuiState& state) {
  if (state.sort == SortOrder::kUpdatedUp || state.sort == SortOrder::kUpdatedDown) {
    std::vector<std::string> missing;
    for (const std::string& name : state.names) {
      if (!state.update_times.contains(name)) missing.push_back(name);
    }
    if (!missing.empty()) {
      store::UnlockedVault unlocked(state.vault.store, state.vault.identities);
      auto views = unlocked.load_entry_views_counted(missing);
      TRY(remember_update_times(state, missing, views));
    }
  }
  std::vector<std::string> rows = filter_rows_by_text(state.filter, state.names);
  std::stable_sort(rows.begin(), rows.end(), [&](const std::string& a, const std::string& b) {
    return compare_rows(state.sort, state.update_times, a, b) < 0;
  });
  state.rows = std::move(rows);
  if (state.selection >= state.rows.size()) {
    state.selection = state.rows.empty() ? 0 : state.rows.size() - 1;
  }
  load_selected_details(state);
  return {};
}

void apply_filter_input(TuiState& state) {
  if (state.mode != TuiMode::kFilter) return;
  state.filter = platform::tui::utf8_of(state.input);
  if (auto rebuilt = rebuild_rows(state); !rebuilt) state.status = rebuilt.error();
}

Result<TuiTurn, std::string> handle_tui_key(TuiState& state, const Key& key) {
  if (key.code == Key::Code::kChar && key.ctrl && !key.alt && key.ch == U'c') {
    return TuiTurn::kQuit;
  }
  switch (state.mode) {
    case TuiMode::kList:
      return handle_list_key(state, key);
    case TuiMode::kTagNotice:
      if (key.code == Key::Code::kEnter || key.code == Key::Code::kEscape) {
        state.mode = TuiMode::kList;
      }
      return TuiTurn::kContinue;
    case TuiMode::kFilter:
    case TuiMode::kAdd:
    case TuiMode::kGenerate:
      return handle_input_key(state, key);
    case TuiMode::kConfirmDelete:
    case TuiMode::kConfirmEdit:
      return handle_confirm_key(state, key);
  }
  return TuiTurn::kContinue;
}

std::vector<std::string> render_tui_frame(const TuiState& state, std::size_t columns,
                                          std::size_t rows, bool colour) {
  const std::size_t footer_height = state.help ? 15 : 3;
  const std::size_t main_height =
      std::max<std::size_t>(rows > footer_height ? rows - footer_height : 0, 4);
  const std::size_t list_width = columns * 35 / 100;
  const std::size_t details_width = columns - list_width;

  std::size_t position = state.rows.empty() ? 0 : state.selection + 1;
  std::string title = "Entries [" + std::to_string(position) + "/" +
                      std::to_string(state.rows.size()) +
                      "] [sort: " + std::string(sort_label(state.sort)) + "] " + input_line(state);
  std::vector<std::string> list =
      block(title, list_body(state, main_height > 2 ? main_height - 2 : 0, colour), list_width,
            main_height);
  std::vector<std::string> body = details_lines(state, main_height);
  std::vector<std::string> details = block(details_title(state), body, details_width, main_height);
  for (std::string& line : body) secure_wipe(line.data(), line.size());

  std::vector<std::string> frame;
  frame.reserve(rows);
  for (std::size_t i = 0; i < main_height; ++i) {
    frame.push_back(list[i] + details[i]);
    secure_wipe(details[i].data(), details[i].size());
  }
  frame.push_back(repeat("\u2500", columns));
  for (std::string& line : footer_lines(state)) {
    if (frame.size() >= main_height + footer_height) break;
    frame.push_back(std::move(line));
  }
  return frame;
}

}  // namespace quillbox::cli
