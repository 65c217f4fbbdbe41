// The interactive add form's model, without a terminal: ten fields edited by key messages, the
// focus, the refresh timers, and the values derived while the user types (the weak-password
// warning, the type guessed from the password, the type's default usage hint). `add` runs it
// (add_form_terminal) when no value source is given on a terminal.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/tree/records.hpp"
#include "platform/tui/text_field.hpp"
#include "store/entries/entry.hpp"
#include "store/entries/secret_type.hpp"

namespace quillbox::cli {

inline constexpr std::chrono::milliseconds kFormRefresh{530};

enum class FormField : std::uint8_t {
  kUsername,
  kPassword,
  kType,
  kUsageHint,
  kAutoRotate,
  kUrl,
  kNotes,
  kTotpSecret,
  kTotpIssuer,
  kTotpAccount,
};
inline constexpr std::size_t kFormFieldCount = 10;

enum class FormOutcome : std::uint8_t { kContinue, kSubmit, kCancel };

struct FormTimer {
  std::size_t field = 0;
  std::chrono::steady_clock::time_point due;
};

// What the form hands back to `add`.
struct AddFormResult {
  std::string secret_type;  // empty when the Type field is
  std::string usage_hint;
  store::EntryData data;
  bool auto_rotate = false;
};

struct AddForm {
  using Widget = std::variant<platform::tui::TextInput, platform::tui::TextArea>;

  std::vector<Widget> fields;  // in focus order (FormField)
  std::vector<FormTimer> timers;
  std::optional<std::string> weak_warning;
  std::size_t focus = 0;
  bool allow_weak = false;
};

// The fields with their limits and placeholders, the starting values from the arguments (never
// the password), focus on Username.
AddForm new_add_form(const tree::Add& args, bool allow_weak);

FormOutcome handle_form_key(AddForm& form, const platform::tui::KeyMessage& key,
                            std::chrono::steady_clock::time_point now);
// A fired refresh timer: the password recheck on Password, the usage-hint fill on Type.
void handle_form_tick(AddForm& form);
bool field_is_empty(const AddForm& form);

// The Type field lower-cased as a keyword; anything else, the empty text too, is "custom".
store::SecretType form_secret_type(const AddForm& form);
std::string form_text(const AddForm& form, FormField field);

AddFormResult build_add_form_result(const AddForm& form);

const char* form_label(std::size_t field);

}  // namespace quillbox::cli
