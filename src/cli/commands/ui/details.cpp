#include "cli/commands/ui/details.hpp"

#include <algorithm>
#include <optional>

#include "base/secret.hpp"
#include "gotemplate/render.hpp"
#include "platform/tui/display_text.hpp"
#include "store/entries/entry_read.hpp"
#include "store/vault/unlocked_vault.hpp"

namespace quillbox::cli {
namespace {

using platform::tui::sanitize_terminal_text;

ValueAccessRequest entry_request(AccessOperation operation, const std::string& name,
                                 std::string_view field, std::string_view reason) {
  ValueAccessRequest request = new_value_request(operation, name);
  with_request_path(request, name);
  with_request_field(request, field);
  request.detail = std::string(reason);
  return request;
}

// The field a copy takes, by the names alone: the first preferred one, else the first by name.
std::optional<std::string> field_name_to_copy(const std::vector<std::string>& names) {
  for (std::string_view preferred : kPreferredCopyFields) {
    if (std::find(names.begin(), names.end(), preferred) != names.end()) {
      return std::string(preferred);
    }
  }
  if (names.empty()) return std::nullopt;
  return *std::min_element(names.begin(), names.end());
}

// The approval, with the screen left while the gate asks at the terminal. The outer error is the
// screen's; the inner result the gate's.
Result<Result<core::ValueApproval, GateRefusal>, std::string> approve(
    TuiState& state, const ValueAccessRequest& request) {
  if (!state.gate_prompts || state.screen == nullptr) {
    return state.gate.approve_entry_reads(request);
  }
  TRY(state.screen->suspend());
  auto approval = state.gate.approve_entry_reads(request);
  TRY(state.screen->resume());
  return approval;
}

std::string refusal_text(const TuiState& state, GateRefusal refusal) {
  return format_value_gate_refusal(refusal, state.vault.dir);
}

const json::JsonValue* field_to_copy(const store::Entry& entry, std::string& name) {
  std::vector<std::string> names;
  for (const auto& field : entry.data) names.push_back(field.first);
  std::optional<std::string> chosen = field_name_to_copy(names);
  if (!chosen) return nullptr;
  name = *chosen;
  return entry.data.find(name);
}

}  // namespace

void load_selected_details(TuiState& state) {
  state.details.reset();
  state.revealed_entry.reset();
  state.revealed = false;
  const std::string* selected = state.selected();
  if (selected == nullptr) return;
  store::UnlockedVault unlocked(state.vault.store, state.vault.identities);
  auto view = unlocked.load_entry_view_counted(*selected);
  if (!view) {
    state.status = "Could not read entry: " + view.error().display();
    return;
  }
  state.details = std::move(*view);
}

Result<void, std::string> toggle_reveal(TuiState& state) {
  if (state.revealed) {
    state.revealed_entry.reset();
    state.revealed = false;
    return {};
  }
  const std::string* selected = state.selected();
  if (selected == nullptr) return {};
  std::string name = *selected;
  auto approval = TRY(approve(
      state, entry_request(AccessOperation::kTuiDisplay, name, "all fields", "details pane")));
  if (!approval) {
    state.status = refusal_text(state, approval.error());
    return {};
  }
  store::UnlockedVault unlocked(state.vault.store, state.vault.identities);
  std::vector<store::ApprovedEntry> approved = approved_entries(*approval);
  auto read = unlocked.read_entry_from_approved_set_by_name(approved, name);
  if (!read) {
    state.status = "Could not read entry: " + read.error().display();
    return {};
  }
  if (auto recorded = state.gate.record_entry_release(*approval); !recorded) {
    state.status = refusal_text(state, recorded.error());
    return {};
  }
  state.revealed_entry = std::move(read->entry);
  state.revealed = true;
  return {};
}

Result<void, std::string> copy_field_from_details(TuiState& state) {
  const std::string* selected = state.selected();
  if (selected == nullptr) return {};
  std::string name = *selected;
  // The prompt names the field the copy will take, as far as the entry's view tells.
  std::string prompt_field = "a field";
  if (state.details) {
    std::vector<std::string> names;
    for (const store::EntryViewField& field : state.details->fields) names.push_back(field.name);
    if (auto chosen = field_name_to_copy(names)) prompt_field = *chosen;
  }
  auto approval = TRY(approve(state, entry_request(AccessOperation::kTuiCopy, name, prompt_field,
                                                   "copy from details pane")));
  if (!approval) {
    state.status = refusal_text(state, approval.error());
    return {};
  }
  store::UnlockedVault unlocked(state.vault.store, state.vault.identities);
  std::vector<store::ApprovedEntry> approved = approved_entries(*approval);
  auto read = unlocked.read_entry_from_approved_set_by_name(approved, name);
  if (!read) {
    state.status = read.error().kind == store::StoreErrorKind::kEntryChanged
                       ? read.error().display()
                       : "Could not read entry for copying";
    return {};
  }
  std::string field_name;
  const json::JsonValue* field = field_to_copy(read->entry, field_name);
  if (field == nullptr) {
    state.status = "no fields found in entry";
    return {};
  }
  if (auto recorded = state.gate.record_entry_release(*approval); !recorded) {
    state.status = refusal_text(state, recorded.error());
    return {};
  }
  SecretString value = gotemplate::format_go_template_value(*field);
  copy_with_status(state, value.view(), "Copied " + field_name + " for " + name);
  return {};
}

void copy_with_status(TuiState& state, std::string_view value, std::string message) {
  auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(state.clipboard_delay);
  auto copied = platform::ui_clipboard_copy(state.clipboard, as_bytes(value), delay);
  state.status = copied ? std::move(message) : "copy to clipboard: " + copied.error();
}

void release_clipboard_at_exit(TuiState& state) {
  if (auto cleared = platform::ui_clipboard_clear_now(state.clipboard); !cleared) {
    state.status = cleared.error();
  }
}

std::string details_title(const TuiState& state) {
  const std::string* selected = state.selected();
  return selected != nullptr ? sanitize_terminal_text(*selected) : std::string("Details");
}

std::vector<std::string> details_lines(const TuiState& state, std::size_t height) {
  std::vector<std::string> lines;
  if (!state.details) {
    lines.emplace_back(state.rows.empty() ? "No entries" : "Could not read entry");
    return lines;
  }
  lines.push_back("Updated: " + sanitize_terminal_text(state.details->updated));
  lines.emplace_back();
  const std::size_t room = std::max<std::size_t>(height > 6 ? height - 6 : 0, 1);
  std::size_t shown = 0;
  for (const store::EntryViewField& field : state.details->fields) {
    if (shown == room) {
      lines.emplace_back("...");
      break;
    }
    std::string value(kValueMask);
    const json::JsonValue* revealed = state.revealed && state.revealed_entry
                                          ? state.revealed_entry->data.find(field.name)
                                          : nullptr;
    if (revealed != nullptr) {
      SecretString formatted = gotemplate::format_go_template_value(*revealed);
      value = sanitize_terminal_text(formatted.view());
    }
    std::string name = sanitize_terminal_text(field.name);
    std::string line;
    line.reserve(name.size() + 2 + value.size());
    line.append(name).append(": ").append(value);
    secure_wipe(value.data(), value.size());
    lines.push_back(std::move(line));
    ++shown;
  }
  return lines;
}

}  // namespace quillbox::cli
