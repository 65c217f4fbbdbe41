#include "cli/commands/set.hpp"

#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

#include "base/unicode_case.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "cli/commands/entry_write_path.hpp"
#include "cli/commands/session.hpp"
#include "cli/frame/input.hpp"
#include "core/password.hpp"
#include "core/totp.hpp"

namespace quillbox::cli {
namespace {

// Printed here; the caller ends with the already-reported marker.
CommandError refuse(std::uint8_t status, std::string_view message) {
  return print_error_with_hint(status, message);
}

CommandError refuse_empty_sensitive(std::string_view field) {
  return refuse(9, "cannot set empty value for sensitive field " + std::string(field) +
                       " (use --allow-empty to override)");
}

json::JsonValue string_value(std::string_view text) { return json::JsonValue(std::string(text)); }

// One line of a prompt that is not secret, read through the shared reader: trimmed, or the
// "read {label}: EOF" refusal at the end of input.
Result<SecretString, CommandError> read_plain_answer(std::string_view prompt,
                                                     std::string_view label) {
  write_stderr(prompt);
  std::optional<SecretString> line = read_stdin_to_string();
  if (!line) return unexpected(refuse(1, "read " + std::string(label) + ": EOF"));
  return SecretString(trim_unicode_space(line->view()));
}

// --stdin-value: one line, its trailing carriage returns and line feeds removed.
Result<SecretString, CommandError> read_stdin_value() {
  auto line = read_stdin_raw();
  if (!line) return unexpected(refuse(1, "read --stdin-value: " + line.error().text()));
  if (line->bytes.empty()) return unexpected(refuse(1, "read --stdin-value: EOF"));
  SecretString text = utf8_lossy_secret(as_text(line->bytes.span()));
  std::size_t size = text.size();
  while (size > 0 && (text[size - 1] == '\n' || text[size - 1] == '\r')) --size;
  text.resize(size);
  return text;
}

// A weak password typed at the prompt: asked about on a terminal, refused from a pipe.
Result<void, CommandError> accept_weak_prompted_password(std::string_view message) {
  write_stderr("Warning: " + std::string(message) + "\n");
  if (!isatty(0)) {
    return unexpected(refuse(1, std::string(message) +
                                    " \u2014 use --force to bypass this check (the entry will be "
                                    "tagged as weak)"));
  }
  write_stderr("Use this password anyway? (y/N): ");
  std::optional<SecretString> answer = read_stdin_to_string();
  if (!answer) return unexpected(refuse(1, "read confirmation: EOF"));
  if (lower_case_text(trim_unicode_space(answer->view())) != "y") {
    return unexpected(refuse(1, "password rejected by user"));
  }
  return {};
}

// Whole-entry mode without a value: username, password, URL and (unless given) TOTP secret.
Result<void, CommandError> prompt_login(const tree::Set& args, store::EntryData& fields) {
  SecretString username = TRY(read_plain_answer("Username (optional): ", "username"));
  if (!username.empty()) fields.set("username", string_value(username.view()));

  auto password = read_prompt_line("Password: ", true);
  if (!password) return unexpected(refuse(1, "read password: " + password.error()));
  if (!password->empty()) {
    if (!args.force) {
      if (auto weak = core::weak_password_warning(password->view())) {
        TRY(accept_weak_prompted_password(*weak));
      }
    }
    fields.set("password", string_value(password->view()));
  }

  SecretString url = TRY(read_plain_answer("URL (optional): ", "url"));
  if (!url.empty()) fields.set("url", string_value(url.view()));

  if (!args.totp_secret || args.totp_secret->empty()) {
    write_stderr("TOTP Secret (optional): ");
    auto line = read_stdin_raw();
    if (!line || line->bytes.empty() || line->bytes.view().back() != '\n') {
      return unexpected(refuse(1, "read TOTP secret: EOF"));
    }
    SecretString text = utf8_lossy_secret(as_text(line->bytes.span()));
    std::string_view secret = trim_unicode_space(text.view());
    if (!secret.empty()) {
      json::JsonObject totp;
      totp.set("secret", string_value(secret));
      fields.set("totp", json::JsonValue(std::move(totp)));
    }
  }
  return {};
}

// Field mode without a value: one answer without echo, confirmed when the field is sensitive.
Result<void, CommandError> prompt_field(const tree::Set& args, const std::string& field,
                                        store::EntryData& fields) {
  auto value = read_prompt_line("Enter value for " + field + ": ", true);
  if (!value) return unexpected(refuse(1, "read value: " + value.error()));
  if (detect_sensitive_field(field)) {
    if (value->empty()) {
      if (!args.allow_empty) return unexpected(refuse_empty_sensitive(field));
    } else {
      auto confirmation = read_prompt_line("Confirm value for " + field + ": ", true);
      if (!confirmation) {
        return unexpected(refuse(1, "read confirmation: " + confirmation.error()));
      }
      if (confirmation->empty()) return unexpected(refuse(1, "confirmation cannot be empty"));
      if (confirmation->view() != value->view())
        return unexpected(refuse(1, "values do not match"));
    }
  }
  fields.set(field, string_value(value->view()));
  return {};
}

// A value given by option or standard input.
Result<void, CommandError> take_given_value(const tree::Set& args, const std::string& field,
                                            const SecretString& value, store::EntryData& fields) {
  if (value.empty() && detect_sensitive_field(field) && !args.allow_empty) {
    return unexpected(refuse_empty_sensitive(field));
  }
  if (field == "password" && !value.empty() && !args.force) {
    if (auto weak = core::weak_password_warning(value.view())) return unexpected(refuse(1, *weak));
  }
  fields.set(field, string_value(value.view()));
  return {};
}

// --totp-secret replaces a prompted TOTP object; issuer and account ride along when given.
void apply_totp_options(const tree::Set& args, store::EntryData& fields) {
  if (!args.totp_secret || args.totp_secret->empty()) return;
  json::JsonObject totp;
  if (args.totp_account && !args.totp_account->empty()) {
    totp.set("account_name", string_value(*args.totp_account));
  }
  if (args.totp_issuer && !args.totp_issuer->empty()) {
    totp.set("issuer", string_value(*args.totp_issuer));
  }
  totp.set("secret", string_value(*args.totp_secret));
  fields.set("totp", json::JsonValue(std::move(totp)));
}

Result<void, CommandError> check_totp_field(const store::EntryData& fields) {
  const json::JsonValue* totp = fields.find("totp");
  if (totp == nullptr || !totp->is_object()) return {};
  const json::JsonValue* secret = totp->as_object().find("secret");
  if (secret == nullptr || !secret->is_string() || secret->as_string().empty()) return {};
  if (auto valid = core::validate_totp_secret(secret->as_string()); !valid) {
    return unexpected(refuse(1, valid.error()));
  }
  return {};
}

void warn_visible_options(const tree::Set& args, bool value_from_option) {
  if (!isatty(0)) return;
  if (value_from_option && !args.value->empty()) {
    write_stderr(
        "Warning: --value is visible in process listings (ps aux). Use --stdin-value for secure "
        "input.\n");
  }
  if (args.totp_secret && !args.totp_secret->empty()) {
    write_stderr(
        "Warning: --totp-secret is visible in process listings (ps aux). Use "
        "--stdin-totp-secret for secure input.\n");
  }
}

}  // namespace

CommandResult set_entry_value(const tree::Set& args, const VaultSelection& selection, bool quiet) {
  EntryFieldPath target = split_entry_field_path(args.query);

  std::optional<SecretString> value;
  if (args.value) value.emplace(std::string_view(*args.value));
  bool value_from_option = value.has_value();
  if (args.stdin_value) {
    value = TRY(read_stdin_value());
    value_from_option = false;
  }
  warn_visible_options(args, value_from_option);

  store::EntryData fields;
  if (value) {
    TRY(take_given_value(args, target.field, *value, fields));
  } else if (target.field_mode) {
    TRY(prompt_field(args, target.field, fields));
  } else {
    TRY(prompt_login(args, fields));
  }
  value.reset();
  apply_totp_options(args, fields);
  TRY(check_totp_field(fields));

  CommandVault vault = TRY(open_command_vault(selection));
  TRY(write_vault_entry(
      vault, EntryWriteRequest{.entry_path = target.entry, .fields = std::move(fields)}));
  if (!quiet) write_stdout("Entry saved: " + target.entry + "\n");
  return {};
}

std::uint8_t run_set_command(const tree::Set& args, const VaultSelection& selection, bool quiet) {
  return exit_code_from_entry_result(set_entry_value(args, selection, quiet));
}

}  // namespace quillbox::cli
