#include "cli/commands/add_form/add_form.hpp"

#include <algorithm>

#include "base/unicode_case.hpp"
#include "base/unicode_space.hpp"
#include "core/password.hpp"

namespace quillbox::cli {
namespace {

using platform::tui::KeyMessage;
using platform::tui::TextArea;
using platform::tui::TextInput;

struct FieldSpec {
  const char* label;
  const char* placeholder;
  std::size_t limit;
  std::size_t area_height;  // 0: a one-line input
};

constexpr std::array<FieldSpec, kFormFieldCount> kFields = {{
    {"Username", "optional", 256, 0},
    {"Password", "required", 1024, 0},
    {"Type", "auto-detect", 32, 0},
    {"Usage Hint", "auto-generated from type", 512, 2},
    {"Auto Rotate", "no", 3, 0},
    {"URL", "optional", 2048, 0},
    {"Notes", "optional", 4096, 3},
    {"TOTP Secret", "optional", 256, 0},
    {"TOTP Issuer", "optional", 256, 0},
    {"TOTP Account", "optional", 256, 0},
}};

constexpr std::size_t index(FormField field) { return static_cast<std::size_t>(field); }

void set_text(AddForm& form, FormField field, std::string_view text) {
  std::visit([&](auto& widget) { widget.set_value(text); }, form.fields[index(field)]);
}

void focus_on(AddForm& form, std::size_t field) {
  form.focus = field;
  for (std::size_t i = 0; i < form.fields.size(); ++i) {
    std::visit([&](auto& widget) { widget.set_focused(i == field); }, form.fields[i]);
  }
}

// The default hint of the form's type, only into an empty Usage Hint: a hint filled once stays.
void fill_usage_hint(AddForm& form) {
  const auto& hint = std::get<TextArea>(form.fields[index(FormField::kUsageHint)]);
  if (!hint.empty()) return;
  set_text(form, FormField::kUsageHint, store::default_usage_hint(form_secret_type(form)));
}

void recheck_password(AddForm& form) {
  form.weak_warning.reset();
  SecretString password =
      std::get<TextInput>(form.fields[index(FormField::kPassword)]).secret_text();
  if (password.empty()) return;
  if (!form.allow_weak) {
    core::PasswordStrength strength = core::check_password_strength(password.view());
    if (strength.weak) {
      form.weak_warning = strength.message + " (weak \xe2\x80\x94 press Enter to continue)";
    }
  }
  if (std::get<TextInput>(form.fields[index(FormField::kType)]).empty()) {
    store::SecretType guessed = store::infer_secret_type_from_value(password.view());
    set_text(form, FormField::kType, store::secret_type_keyword(guessed));
    fill_usage_hint(form);
  }
}

bool update_field(AddForm& form, const KeyMessage& key) {
  bool moved =
      std::visit([&](auto& widget) { return widget.handle_key(key); }, form.fields[form.focus]);
  if (form.focus == index(FormField::kPassword)) recheck_password(form);
  if (form.focus == index(FormField::kType)) fill_usage_hint(form);
  return moved;
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode_space(text)); }

}  // namespace

const char* form_label(std::size_t field) { return kFields[field].label; }

AddForm new_add_form(const tree::Add& args, bool allow_weak) {
  AddForm form;
  form.allow_weak = allow_weak;
  for (const FieldSpec& spec : kFields) {
    if (spec.area_height > 0) {
      form.fields.emplace_back(std::in_place_type<TextArea>, spec.placeholder, spec.limit,
                               spec.area_height);
    } else {
      form.fields.emplace_back(std::in_place_type<TextInput>, spec.placeholder, spec.limit,
                               &spec == &kFields[index(FormField::kPassword)]);
    }
  }
  focus_on(form, 0);
  set_text(form, FormField::kAutoRotate, "no");
  auto given = [](const std::optional<std::string>& option) { return option && !option->empty(); };
  if (given(args.username)) set_text(form, FormField::kUsername, *args.username);
  if (given(args.secret_type)) {
    set_text(form, FormField::kType, *args.secret_type);
    fill_usage_hint(form);
  }
  if (given(args.usage_hint)) set_text(form, FormField::kUsageHint, *args.usage_hint);
  if (args.auto_rotate) set_text(form, FormField::kAutoRotate, "yes");
  if (given(args.url)) set_text(form, FormField::kUrl, *args.url);
  if (given(args.notes)) set_text(form, FormField::kNotes, *args.notes);
  if (given(args.totp_secret)) {
    set_text(form, FormField::kTotpSecret, *args.totp_secret);
    if (given(args.totp_issuer)) set_text(form, FormField::kTotpIssuer, *args.totp_issuer);
    if (given(args.totp_account)) set_text(form, FormField::kTotpAccount, *args.totp_account);
  }
  return form;
}

std::string form_text(const AddForm& form, FormField field) {
  return std::visit([](const auto& widget) { return widget.text(); }, form.fields[index(field)]);
}

bool field_is_empty(const AddForm& form) {
  const AddForm::Widget& widget = form.fields[form.focus];
  if (const auto* input = std::get_if<TextInput>(&widget)) {
    return input->empty() && input->cursor() == 0;
  }
  return std::get<TextArea>(widget).empty();
}

store::SecretType form_secret_type(const AddForm& form) {
  std::string text = lower_case_text(form_text(form, FormField::kType));
  return store::parse_secret_type(text).value_or(store::SecretType::kCustom);
}

FormOutcome handle_form_key(AddForm& form, const KeyMessage& key,
                            std::chrono::steady_clock::time_point now) {
  const std::size_t last = kFormFieldCount - 1;
  bool in_area = std::holds_alternative<TextArea>(form.fields[form.focus]);
  if (key.name == "tab") {
    if (form.focus < last) focus_on(form, form.focus + 1);
    return FormOutcome::kContinue;
  }
  if (key.name == "enter" && !in_area) {
    if (form.focus == last) return FormOutcome::kSubmit;
    focus_on(form, form.focus + 1);
    return FormOutcome::kContinue;
  }
  if (key.name == "ctrl+c") return FormOutcome::kCancel;
  if (key.name == "shift+tab" ||
      ((key.name == "backspace" || key.name == "ctrl+h") && field_is_empty(form))) {
    if (form.focus > 0) focus_on(form, form.focus - 1);
    return FormOutcome::kContinue;
  }
  if (update_field(form, key)) {
    std::erase_if(form.timers, [&](const FormTimer& timer) { return timer.field == form.focus; });
    form.timers.push_back({form.focus, now + kFormRefresh});
  }
  return FormOutcome::kContinue;
}

void handle_form_tick(AddForm& form) {
  if (form.focus == index(FormField::kPassword)) recheck_password(form);
  if (form.focus == index(FormField::kType)) fill_usage_hint(form);
}

AddFormResult build_add_form_result(const AddForm& form) {
  AddFormResult result;
  if (!form_text(form, FormField::kType).empty()) {
    result.secret_type = std::string(store::secret_type_keyword(form_secret_type(form)));
  }
  result.usage_hint = form_text(form, FormField::kUsageHint);
  result.auto_rotate = form_text(form, FormField::kAutoRotate) == "yes";
  auto put = [&](const char* name, std::string value) {
    if (!value.empty()) result.data.set(name, json::JsonValue(std::move(value)));
  };
  put("username", trimmed(form_text(form, FormField::kUsername)));
  put("password", form_text(form, FormField::kPassword));
  put("url", trimmed(form_text(form, FormField::kUrl)));
  put("notes", trimmed(form_text(form, FormField::kNotes)));
  std::string secret = trimmed(form_text(form, FormField::kTotpSecret));
  if (!secret.empty()) {
    json::JsonObject totp;
    std::string issuer = trimmed(form_text(form, FormField::kTotpIssuer));
    std::string account = trimmed(form_text(form, FormField::kTotpAccount));
    if (!account.empty()) totp.set("account_name", json::JsonValue(std::move(account)));
    if (!issuer.empty()) totp.set("issuer", json::JsonValue(std::move(issuer)));
    totp.set("secret", json::JsonValue(std::move(secret)));
    result.data.set("totp", json::JsonValue(std::move(totp)));
  }
  return result;
}

}  // namespace quillbox::cli
