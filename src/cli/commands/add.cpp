#include "cli/commands/add.hpp"

#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

#include "base/go_quote.hpp"
#include "base/go_time.hpp"
#include "base/unicode_case.hpp"
#include "base/utf8.hpp"
#include "cli/commands/add_form/add_form_terminal.hpp"
#include "cli/commands/entry_write_path.hpp"
#include "cli/commands/session.hpp"
#include "cli/frame/input.hpp"
#include "core/password.hpp"
#include "core/totp.hpp"
#include "store/entries/entry_write.hpp"
#include "store/store_warnings.hpp"
#include "store/vault/vault_lock.hpp"
#include "store/vault/vault_open.hpp"
#include "sync/git/auto_commit.hpp"

namespace quillbox::cli {
namespace {

using store::SecretType;

constexpr std::int64_t kMaxGeneratedLength = 1024;

// The field a value of each type is stored in, in SecretType order.
constexpr std::string_view kValueFields[] = {
    "api_key",           "token", "basic_auth",  "private_key", "password", "cert_pem",
    "connection_string", "seed",  "card_number", "password",
};

// Printed here; the add command ends with `status`: 9 for an empty sensitive value, 1 for
// everything else.
CommandError refuse(std::string_view message, std::uint8_t status = 1) {
  return print_error_with_hint(status, message);
}

std::string already_exists(std::string_view name) {
  return "entry " + std::string(name) + " already exists (use 'set' to update or 'edit' to modify)";
}

json::JsonValue string_value(std::string_view text) { return json::JsonValue(std::string(text)); }

bool given(const std::optional<std::string>& option) { return option && !option->empty(); }

struct Secret {
  SecretType type = SecretType::kPassword;
  std::string field;
};

// --value or --stdin-value: the type from --type or the value's shape, the strength check for
// every type, the empty-value rule for sensitive fields.
Result<Secret, CommandError> take_value(const tree::Add& args, const SecretString& value,
                                        store::EntryData& fields) {
  std::optional<std::string_view> explicit_type;
  if (given(args.secret_type)) explicit_type = *args.secret_type;
  SecretType type = store::infer_secret_type(explicit_type, value.view(), args.name, "");
  std::string field(secret_field_of(type));
  if (!value.empty() && !args.force) {
    if (auto weak = core::weak_password_warning(value.view())) return unexpected(refuse(*weak));
  }
  if (value.empty() && detect_sensitive_field(field) && !args.allow_empty) {
    return unexpected(refuse(
        "cannot set empty value for sensitive field " + field + " (use --allow-empty to override)",
        9));
  }
  fields.set(field, string_value(value.view()));
  return Secret{type, std::move(field)};
}

// --generate: a symbol password of --length characters, never held to the strength check.
Result<Secret, CommandError> take_generated(const tree::Add& args, store::EntryData& fields) {
  if (args.length < 1) return unexpected(refuse("length must be greater than zero"));
  if (args.length > kMaxGeneratedLength) {
    return unexpected(refuse("length must be at most " + std::to_string(kMaxGeneratedLength)));
  }
  auto password = core::generate_random_password(args.length, true);
  if (!password) return unexpected(refuse(password.error().text()));
  std::string_view explicit_type = "password";
  if (given(args.secret_type)) explicit_type = *args.secret_type;
  SecretType type = store::infer_secret_type(explicit_type, "", args.name, "");
  std::string field(secret_field_of(type));
  fields.set(field, string_value(password->view()));
  return Secret{type, std::move(field)};
}

void warn_visible_options(const tree::Add& args, bool value_from_option, bool totp_from_stdin) {
  if (::isatty(STDIN_FILENO) != 1) return;
  if (value_from_option && !args.value->empty()) {
    write_stderr(
        "Warning: --value is visible in process listings (ps aux). Use --stdin-value for secure "
        "input.\n");
  }
  if (given(args.totp_secret) && !totp_from_stdin) {
    write_stderr(
        "Warning: --totp-secret is visible in process listings (ps aux). Use "
        "--stdin-totp-secret for secure input.\n");
  }
}

// url, notes and the TOTP object from the options.
void add_optional_fields(const tree::Add& args, const std::optional<SecretString>& totp_secret,
                         store::EntryData& fields) {
  if (given(args.url)) fields.set("url", string_value(*args.url));
  if (given(args.notes)) fields.set("notes", string_value(*args.notes));
  if (!totp_secret || totp_secret->empty()) return;
  json::JsonObject totp;
  if (given(args.totp_account)) totp.set("account_name", string_value(*args.totp_account));
  if (given(args.totp_issuer)) totp.set("issuer", string_value(*args.totp_issuer));
  totp.set("secret", string_value(totp_secret->view()));
  fields.set("totp", json::JsonValue(std::move(totp)));
}

Result<void, CommandError> check_totp_field(const store::EntryData& fields) {
  const json::JsonValue* totp = fields.find("totp");
  if (totp == nullptr || !totp->is_object()) return {};
  const json::JsonValue* secret = totp->as_object().find("secret");
  if (secret == nullptr || !secret->is_string() || secret->as_string().empty()) return {};
  if (auto valid = core::validate_totp_secret(secret->as_string()); !valid) {
    return unexpected(refuse(valid.error()));
  }
  return {};
}

// A text that is not RFC 3339 is refused: dropping it would store an entry that never expires.
Result<std::optional<std::string>, CommandError> expiry_of(const tree::Add& args) {
  if (!given(args.expires_at)) return std::optional<std::string>();
  auto time = parse_rfc3339_time(*args.expires_at);
  if (!time) {
    return unexpected(refuse(
        "invalid --expires-at " + quote_debug_string(*args.expires_at) + ": expected RFC 3339", 9));
  }
  return std::optional<std::string>(format_rfc3339_nano(*time));
}

// The form's type, else --type as a keyword (any other text: "custom"), else none; the form's
// hint, else --usage-hint, else the default of a type that is one of the keywords.
void set_form_type_and_hint(const tree::Add& args, const AddFormResult& form,
                            store::SecretMetadata& meta) {
  std::string type = form.secret_type;
  if (type.empty() && given(args.secret_type)) {
    auto parsed = store::parse_secret_type(lower_case_text(*args.secret_type));
    type = store::secret_type_keyword(parsed.value_or(SecretType::kCustom));
  }
  meta.type = type;
  if (!form.usage_hint.empty()) {
    meta.usage_hint = form.usage_hint;
  } else if (given(args.usage_hint)) {
    meta.usage_hint = *args.usage_hint;
  } else if (auto keyword = store::parse_secret_type(type)) {
    meta.usage_hint = std::string(store::default_usage_hint(*keyword));
  }
}

}  // namespace

std::string_view secret_field_of(SecretType type) {
  return kValueFields[static_cast<std::size_t>(type)];
}

Result<SecretString, std::string> read_stdin_field_value(std::string_view option) {
  auto line = read_stdin_raw();
  if (!line) return unexpected("read " + std::string(option) + ": " + line.error().text());
  if (line->bytes.empty()) return unexpected("read " + std::string(option) + ": EOF");
  SecretString text = utf8_lossy_secret(as_text(line->bytes.span()));
  std::size_t size = text.size();
  while (size > 0 && (text[size - 1] == '\n' || text[size - 1] == '\r')) --size;
  text.resize(size);
  return text;
}

CommandResult add_entry(const tree::Add& args, const VaultSelection& selection, bool quiet) {
  std::optional<std::string> expires_at = TRY(expiry_of(args));
  if (auto reserved = refuse_config_area(args.name, "write"); !reserved) {
    return unexpected(refuse(reserved.error()));
  }
  CommandVault vault = TRY(open_command_vault(selection));

  std::optional<SecretString> value;
  if (args.value) value.emplace(std::string_view(*args.value));
  bool value_from_option = value.has_value();
  std::optional<SecretString> totp_secret;
  if (args.totp_secret) totp_secret.emplace(std::string_view(*args.totp_secret));
  if (args.stdin_value) {
    auto line = read_stdin_field_value("--stdin-value");
    if (!line) return unexpected(refuse(line.error()));
    value = std::move(*line);
    value_from_option = false;
  }
  if (args.stdin_totp_secret) {
    auto line = read_stdin_field_value("--stdin-totp-secret");
    if (!line) return unexpected(refuse(line.error()));
    totp_secret = std::move(*line);
  }

  const store::VaultStore* store = &vault.store;
  auto exists = store::entry_exists(*store, args.name, vault.identities);
  if (!exists) return unexpected(refuse(exists.error().display()));
  if (*exists) return unexpected(refuse(already_exists(args.name)));

  warn_visible_options(args, value_from_option, args.stdin_totp_secret);

  store::EntryData fields;
  if (given(args.username)) fields.set("username", string_value(*args.username));
  Secret secret;
  std::optional<AddFormResult> form;
  if (value) {
    secret = TRY(take_value(args, *value, fields));
  } else if (args.generate) {
    secret = TRY(take_generated(args, fields));
  } else if (::isatty(STDIN_FILENO) == 1) {
    auto answered = run_add_form(args, args.force);
    if (!answered) return unexpected(refuse(answered.error()));
    form = std::move(*answered);
    for (auto& [name, field] : form->data) fields.set(name, std::move(field));
  } else {
    return unexpected(refuse(
        "interactive add form is not implemented; use --value, --stdin-value, or --generate"));
  }
  value.reset();
  add_optional_fields(args, totp_secret, fields);
  totp_secret.reset();
  TRY(check_totp_field(fields));

  std::string now = format_rfc3339_nano(now_utc_timestamp());
  store::Entry entry;
  entry.path = args.name;
  entry.data = std::move(fields);
  entry.meta.created = now;
  entry.meta.updated = now;
  if (form) {
    set_form_type_and_hint(args, *form, entry.secret_meta);
  } else {
    entry.secret_meta.type = std::string(store::secret_type_keyword(secret.type));
    entry.secret_meta.usage_hint = given(args.usage_hint)
                                       ? *args.usage_hint
                                       : std::string(store::default_usage_hint(secret.type));
  }
  entry.secret_meta.auto_rotate = args.auto_rotate || (form && form->auto_rotate);
  entry.secret_meta.expires_at = std::move(expires_at);

  const sync::GitRunner runner = sync::system_git_runner();
  sync::AutoCommitProbe probe(*store, runner);
  // The existence check again under the lock: of two concurrent adds of one name, the second
  // finds the first one's file.
  auto created = store::with_vault_lock(*store, [&]() -> Result<bool, store::StoreError> {
    if (TRY(store::entry_exists(*store, args.name, vault.identities))) return false;
    TRY(store::write_entry(*store, args.name, entry, vault.identities, now));
    return true;
  });
  if (!created) return unexpected(refuse("cannot create entry: " + created.error().display()));
  if (!*created) return unexpected(refuse(already_exists(args.name)));

  sync::auto_commit_or_warn(vault, args.name, "Add", runner, store::stderr_warnings(), &probe);
  if (!quiet) write_stdout("Entry created: " + args.name + "\n");
  return {};
}

std::uint8_t run_add_command(const tree::Add& args, const VaultSelection& selection, bool quiet) {
  return exit_code_from_entry_result(add_entry(args, selection, quiet));
}

}  // namespace quillbox::cli
