#include "cli/commands/template_command.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "cli/commands/session.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/exposure_audit.hpp"
#include "cli/frame/gate_services.hpp"
#include "cli/frame/value_gate.hpp"
#include "core/gate/manifest_subjects.hpp"
#include "gotemplate/library.hpp"
#include "json/writer.hpp"
#include "store/entries/entry_read.hpp"
#include "store/vault/unlocked_vault.hpp"
#include "store/vault/vault_open.hpp"

namespace quillbox::cli {
namespace {

using gotemplate::TemplateRefs;
using gotemplate::TemplateSecrets;

// A prefix key as a shell variable name: "db-main.password" becomes "DB_MAIN_PASSWORD", so that
// an env file made from a prefix can be sourced.
std::string shell_name_of(std::string_view key) {
  std::string name;
  if (!key.empty() && key[0] >= '0' && key[0] <= '9') name.push_back('_');
  for (char c : key) {
    if (c >= 'a' && c <= 'z') {
      name.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      name.push_back(c);
    } else {
      name.push_back('_');
    }
  }
  return name;
}

// KEY "{last segment}.{field}" -> "{name}.{field}" for every field of every entry under the
// prefix (a plain byte prefix, so "work" also selects "workshop/x"); for a shell env file the
// key is that text as a shell name.
Result<void, std::string> add_prefix_refs(store::UnlockedVault& vault, std::string_view prefix,
                                          bool shell_names, TemplateRefs& refs) {
  auto names = vault.list_entry_names_counted();
  if (!names) return unexpected(names.error().display());
  for (const std::string& name : *names) {
    if (!name.starts_with(prefix)) continue;
    auto view = vault.load_entry_view_counted(name);
    if (!view) {
      return unexpected("read entry " + quote_go_string(name) + ": " + view.error().display());
    }
    std::size_t slash = name.rfind('/');
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    for (const store::EntryViewField& field : view->fields) {
      std::string key = last + "." + field.name;
      if (shell_names) key = shell_name_of(key);
      refs.insert_or_assign(std::move(key), name + "." + field.name);
    }
  }
  return {};
}

Result<void, std::string> add_positional_refs(const std::vector<std::string>& words,
                                              TemplateRefs& refs) {
  for (const std::string& word : words) {
    std::size_t eq = word.find('=');
    if (eq == std::string::npos) {
      return unexpected("invalid ref format: " + quote_go_string(word) +
                        " (expected KEY=path[.field])");
    }
    if (eq == 0 || eq + 1 == word.size()) {
      return unexpected("empty key or ref in: " + quote_go_string(word));
    }
    refs.insert_or_assign(word.substr(0, eq), word.substr(eq + 1));
  }
  return {};
}

// What the approval covers: the template (a user file by its path, a built-in by its name) and
// each entry's stored file as it is now.
Result<core::ValueApproval, CommandError> render_template_from_vault(
    CommandValueGate& gate, const store::VaultStore& store, const crypto::IdentityList& identity,
    std::string_view type, std::string_view template_text,
    const gotemplate::UserTemplates& templates, const std::vector<std::string>& paths) {
  const std::string& vault = gate.vault_dir();
  std::optional<std::string> user_path = gotemplate::user_template_path(templates, type);
  std::vector<SecretBytes> stored;
  stored.reserve(paths.size());
  for (const std::string& path : paths) {
    auto bytes = store::read_entry_ciphertext(store, path, identity);
    if (!bytes) {
      return unexpected("render template: read entry " + path + ": " + bytes.error().display());
    }
    if (!*bytes) return unexpected("render template: read entry " + path + ": no such entry");
    stored.push_back(std::move(**bytes));
  }
  std::vector<core::NamedItem> entries;
  for (std::size_t i = 0; i < paths.size(); ++i) entries.push_back({paths[i], stored[i].span()});
  auto manifest = core::template_manifest_subject(user_path ? std::string_view(*user_path) : type,
                                                  !user_path, as_bytes(template_text), entries);
  if (!manifest) return unexpected(report_gate_refusal(vault, manifest.error()));
  std::vector<std::pair<std::string, std::string>> attached;
  if (user_path) attached.emplace_back(*user_path, *user_path);
  EntryReadItemSource items(paths, false, std::move(attached), &store, &identity);
  ApprovalOptions options;
  options.detail = "render a template with this vault's values";
  std::string reads = "Reads: ";
  for (std::size_t i = 0; i < paths.size(); ++i) reads += (i > 0 ? ", " : "") + paths[i];
  options.lines = {reads};
  auto approval = request_value_approval(gate, *manifest, items, options);
  if (!approval) return unexpected(report_gate_refusal(vault, approval.error()));
  return std::move(*approval);
}

// Each KEY's value read through the approved set, once per entry.
Result<TemplateSecrets, std::string> resolve_template_values(
    store::UnlockedVault& vault, const TemplateRefs& refs,
    std::span<const store::ApprovedEntry> approved) {
  TemplateSecrets values;
  std::map<std::string, store::Entry, std::less<>> read;
  store::SharedReadBudget budget;
  for (const auto& [key, ref] : refs) {
    auto [path, field] = TRY(parse_template_secret_ref(ref));
    std::string where = "render template: resolve ref " + quote_go_string(key);
    auto found = read.find(path);
    if (found == read.end()) {
      auto entry = vault.read_entry_from_approved_set_by_name(approved, path);
      if (!entry) {
        return unexpected(where + ": resolve ref " + quote_go_string(ref) + ": " +
                          entry.error().display());
      }
      found = read.emplace(path, std::move(entry->entry)).first;
    }
    const json::JsonValue* value = found->second.data.find(field);
    if (value == nullptr) {
      return unexpected(where + ": resolve ref " + quote_go_string(ref) + ": field " +
                        quote_go_string(field) + " not found");
    }
    if (value->is_null()) return unexpected(where + ": resolved value is nil");
    SecretString text = value->is_string() ? SecretString(std::string_view(value->as_string()))
                                           : gotemplate::format_go_template_value(*value);
    if (!budget.reserve_total(text.size())) {
      return unexpected("render template: " + store::StoreError::resource_limit().display());
    }
    values.insert_or_assign(key, std::move(text));
  }
  return values;
}

// The built-in env template's output is meant to be sourced: a key must be a shell name, and each
// value goes in single quotes (a ' written as '\'') so that neither a shell nor a dotenv reader
// runs or expands any of it, and both get the exact bytes back.
bool is_shell_name(std::string_view key) {
  auto letter = [](char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (key.empty() || !letter(key[0])) return false;
  return std::all_of(key.begin(), key.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

Result<void, std::string> check_shell_names(const TemplateRefs& refs) {
  for (const auto& [key, ref] : refs) {
    if (!is_shell_name(key)) {
      return unexpected("render template: variable " + quote_go_string(key) +
                        " is not a valid shell variable name (letters, digits and _, not "
                        "starting with a digit)");
    }
  }
  return {};
}

void shell_quote_values(TemplateSecrets& values) {
  for (auto& [key, value] : values) {
    SecretString quoted;
    quoted.reserve(value.size() + 2);
    quoted.push_back('\'');
    for (char c : value.view()) {
      if (c == '\'') {
        quoted.append("'\\''", 4);
      } else {
        quoted.push_back(c);
      }
    }
    quoted.push_back('\'');
    value = std::move(quoted);
  }
}

CommandResult write_output(const tree::Template::Generate& args, bool json,
                           const SecretString& rendered) {
  if (!args.output) {
    SecretString out = rendered.clone();
    out.push_back('\n');
    (void)write_stdout(out.view());
    return {};
  }
  if (auto written = write_file_atomic(*args.output, rendered.view()); !written) {
    print_error_line("write output file: " + written.error().text());
    return unexpected(CommandError::already_reported(1));
  }
  if (json) {
    json::JsonWriter w(json::JsonEscaping::kStandard);
    w.begin_object();
    w.key("dry_run");
    w.boolean(args.dry_run);
    w.key("output_path");
    w.string(*args.output);
    w.end_object();
    (void)write_stdout(w.take() + "\n");
  } else {
    (void)write_stdout("Template written to: " + *args.output + "\n");
  }
  return {};
}

CommandResult template_body(const VaultSelection& selection, const tree::Template::Generate& args,
                            bool json) {
  CommandVault opened_vault = TRY(open_command_vault(selection));
  const std::string& vault_dir = opened_vault.dir;
  CommandKeyring& keyring = opened_vault.keyring;
  const sync::UnlockedIdentitySet& identity = opened_vault.identities;
  const store::VaultStore* opened = &opened_vault.store;
  store::UnlockedVault vault(*opened, identity);

  gotemplate::UserTemplates templates = gotemplate::load_user_templates();
  const bool shell_env =
      args.kind == "env" && !gotemplate::user_template_path(templates, args.kind);
  TemplateRefs refs;
  if (!args.prefix.empty()) TRY(add_prefix_refs(vault, args.prefix, shell_env, refs));
  TRY(add_positional_refs(args.refs, refs));
  if (refs.empty()) {
    return unexpected(
        std::string("no secret references provided: use positional KEY=ref arguments or --prefix"));
  }
  auto text = gotemplate::find_template_text(args.kind, templates);
  if (!text) return unexpected("render template: " + text.error().message);
  if (shell_env) TRY(check_shell_names(refs));
  std::vector<std::string> paths;
  for (const auto& [key, ref] : refs) {
    auto [path, field] = TRY(parse_template_secret_ref(ref));
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  }

  TemplateSecrets values;
  if (args.dry_run) {
    for (const auto& [key, ref] : refs) values.emplace(key, SecretString(std::string_view("***")));
  } else {
    CommandValueGate gate = open_value_gate_for_run(opened_vault, keyring.handle);
    core::ValueApproval approval = TRY(
        render_template_from_vault(gate, *opened, identity, args.kind, *text, templates, paths));
    values = TRY(resolve_template_values(vault, refs, approved_entries(approval)));
    TRY(check_value_gate(vault_dir, gate.audit(), approval));
  }
  if (shell_env) shell_quote_values(values);
  auto rendered = gotemplate::render_named_template(args.kind, *text, args.name, refs, values);
  if (!rendered) return unexpected("render template: " + rendered.error().message);
  if (!args.dry_run) {
    for (const std::string& path : paths) {
      audit_plaintext_exposure(vault_dir, path, "", keyring.handle);
    }
  }
  return write_output(args, json, *rendered);
}

}  // namespace

Result<std::pair<std::string, std::string>, std::string> parse_template_secret_ref(
    std::string_view ref) {
  if (ref.empty()) return unexpected(std::string("invalid secret reference: empty reference"));
  if (ref.size() > 4 && ref.starts_with("op://")) {
    std::string_view rest = ref.substr(5);
    std::size_t slash = rest.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == rest.size()) {
      return unexpected("invalid secret reference: missing field in op:// reference: " +
                        std::string(ref));
    }
    return std::make_pair(std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1)));
  }
  std::size_t dot = ref.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == ref.size()) {
    return unexpected(
        "invalid secret reference: expected path.field or op://path/field syntax, got: " +
        std::string(ref));
  }
  return std::make_pair(std::string(ref.substr(0, dot)), std::string(ref.substr(dot + 1)));
}

std::uint8_t run_template_command(const VaultSelection& selection,
                                  const tree::Template::Generate& args, bool json) {
  return exit_code_from_result(template_body(selection, args, json));
}

}  // namespace quillbox::cli
