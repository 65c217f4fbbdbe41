// The entry browser of `ui`: the vault's entry names on the left, the selected entry's details
// on the right, a footer with the keys and a status line. This file holds its state, the rows
// (filter and the four sort orders), the keys of each mode and the frame it draws; the details
// panel, reveal and copy are in details.hpp, the terminal around it in ui_command.hpp.
//
// Only the command thread touches the state. Errors of single operations become the status
// line; only terminal failures and a failed reload after the editor end the browser.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "cli/frame/value_gate.hpp"
#include "platform/tui/keys.hpp"
#include "platform/tui_clipboard.hpp"
#include "store/entries/entry.hpp"
#include "store/entries/entry_view.hpp"
#include "sync/vault_opening.hpp"

namespace quillbox::cli {

enum class TuiMode : std::uint8_t {
  kList,
  kFilter,
  kTagNotice,
  kAdd,
  kGenerate,
  kConfirmDelete,
  kConfirmEdit,
};

// Cycled in this order.
enum class SortOrder : std::uint8_t { kNameUp, kNameDown, kUpdatedUp, kUpdatedDown };

// "name↑", "name↓", "updated↑", "updated↓".
std::string_view sort_label(SortOrder order);
SortOrder next_sort_order(SortOrder order);

// An entry's update time as an instant (a parsed time's offset applied).
struct UpdateInstant {
  std::int64_t seconds = 0;
  std::uint32_t nanosecond = 0;
  auto operator<=>(const UpdateInstant&) const = default;
};
// None when the text is not RFC 3339.
std::optional<UpdateInstant> parse_update_time(std::string_view text);

// Entry name to update time, or none when it has none, cannot be parsed or cannot be read.
using UpdateTimeCache = std::map<std::string, std::optional<UpdateInstant>, std::less<>>;

// Inputs longer than this many characters are not typed further (4 for a password length).
inline constexpr std::size_t kTuiInputLimit = 256;
inline constexpr std::size_t kTuiLengthInputLimit = 4;

// The screen around the browser, left while the editor or a prompting approval runs.
class UiScreen {
 public:
  virtual ~UiScreen() = default;
  // Clears the screen and leaves the full-screen mode.
  virtual Result<void, std::string> suspend() = 0;
  // Enters it again and clears the screen.
  virtual Result<void, std::string> resume() = 0;
};

struct TuiState {
  TuiState(const sync::OpenedVault& vault, EntryReadGate& gate, bool gate_prompts,
           platform::UiClipboardHandle& clipboard, std::chrono::seconds clipboard_delay)
      : vault(vault),
        gate(gate),
        gate_prompts(gate_prompts),
        clipboard(clipboard),
        clipboard_delay(clipboard_delay) {}

  const sync::OpenedVault& vault;
  EntryReadGate& gate;
  bool gate_prompts;  // the gate asks at the terminal: the screen is left meanwhile
  platform::UiClipboardHandle& clipboard;
  std::chrono::seconds clipboard_delay;
  UiScreen* screen = nullptr;
  // Told the path of the editor's temporary file while it exists (see EditCycleOptions).
  std::function<void(const std::string&)> on_temp_file;

  std::vector<std::string> names;  // every entry name, ascending by bytes
  std::vector<std::string> rows;   // those passing the filter, in the sort order
  std::u32string input;
  std::string filter;
  std::string status;
  std::optional<store::EntryView> details;
  std::optional<store::Entry> revealed_entry;  // its values are wiped when it goes
  std::size_t selection = 0;
  UpdateTimeCache update_times;
  SortOrder sort = SortOrder::kNameUp;
  TuiMode mode = TuiMode::kList;
  bool revealed = false;
  bool help = false;
  bool symbols = true;

  const std::string* selected() const {
    return selection < rows.size() ? &rows[selection] : nullptr;
  }
};

// The names whose characters contain the trimmed, lower-cased filter's characters in order
// ("wk" matches "work/aws"); an empty filter keeps every name.
std::vector<std::string> filter_rows_by_text(std::string_view filter,
                                             const std::vector<std::string>& names);

// The ordering of two names under the sort order; ties keep the name order (stable sort).
std::weak_ordering compare_rows(SortOrder order, const UpdateTimeCache& times, std::string_view a,
                                std::string_view b);

// Lists the entry names again and rebuilds the rows, selecting `select` when it is a row. With
// `read_all` every entry is decrypted once (in parallel, through the read admission) to fill the
// update times: what the start-up does. Errors: a listing failure, or a read that hit a limit.
Result<void, std::string> reload_entries(TuiState& state, const std::optional<std::string>& select,
                                         bool read_all = false);

// Fills the update times an updated order needs, filters, sorts, clamps the selection and
// reloads the details. Errors: a read that hit a limit.
Result<void, std::string> rebuild_rows(TuiState& state);

// In filter mode: the input becomes the filter, then rebuild_rows; its error is the status.
void apply_filter_input(TuiState& state);

enum class TuiTurn : std::uint8_t { kContinue, kQuit };

// One key. Errors end the browser: the screen could not be left or entered again around the
// editor, or the entries could not be reloaded after it.
Result<TuiTurn, std::string> handle_tui_key(TuiState& state, const platform::tui::Key& key);

// The frame as lines of the terminal's width: the two panels, the footer. Lines may hold
// revealed values: the caller wipes them once drawn.
std::vector<std::string> render_tui_frame(const TuiState& state, std::size_t columns,
                                          std::size_t rows, bool colour);

}  // namespace quillbox::cli
