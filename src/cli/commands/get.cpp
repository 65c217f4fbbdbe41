#include "cli/commands/get.hpp"

#include <unistd.h>

#include <optional>
#include <string>

#include "base/files.hpp"
#include "base/hex.hpp"
#include "base/unicode_case.hpp"
#include "base/unicode_space.hpp"
#include "cli/commands/entry_display.hpp"
#include "cli/commands/entry_fields.hpp"
#include "cli/commands/session.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/exposure_audit.hpp"
#include "cli/frame/global_options.hpp"
#include "cli/frame/value_gate.hpp"
#include "crypto/hash.hpp"
#include "gotemplate/render.hpp"
#include "json/writer.hpp"
#include "store/vault/unlocked_vault.hpp"
#include "store/vault/vault_store.hpp"
#include "sync/vault_opening.hpp"

namespace quillbox::cli {
namespace {

struct Target {
  std::string entry;
  std::optional<std::string> field;
};

struct Measures {
  bool length = false;
  bool digest = false;
  bool metadata = false;
  bool any() const { return length || digest || metadata; }
};

// The entry and field the word names; a failed lookup is reported (or returned as text).
Result<Target, CommandError> resolve_query(store::UnlockedVault& vault, const std::string& query,
                                           bool measuring) {
  if (trim_unicode_space(query).empty()) {
    return unexpected(report_entry_lookup_error(InvalidEntryPath{query}));
  }
  std::size_t dot = query.rfind('.');
  // An entry before the dot that exists but cannot be read is reported as such, unless the whole
  // word names an entry.
  std::optional<std::string> unreadable_prefix;
  if (dot != std::string::npos && dot != 0) {
    std::string prefix = query.substr(0, dot);
    auto found = read_entry_optional(vault, prefix);
    if (!found) {
      unreadable_prefix = std::move(found).error();
    } else if (*found) {
      std::string field = query.substr(dot + 1);
      return Target{prefix, field.empty() ? std::nullopt : std::optional<std::string>(field)};
    }
  }
  if (measuring && !unreadable_prefix) return Target{query, std::nullopt};
  auto whole = read_entry_optional(vault, query);
  if (whole && *whole) return Target{query, std::nullopt};
  if (unreadable_prefix) return unexpected(std::move(*unreadable_prefix));
  if (!whole) return unexpected(std::move(whole).error());
  if (measuring) return Target{query, std::nullopt};

  auto names = vault.list_entry_names_counted();
  if (!names) return unexpected("search entry: " + names.error().display());
  std::string wanted = lower_case_text(query);
  std::vector<std::string> matches;
  for (const std::string& name : *names) {
    if (lower_case_text(name).find(wanted) != std::string::npos) matches.push_back(name);
  }
  if (matches.size() == 1) return Target{matches.front(), std::nullopt};
  if (matches.empty()) return unexpected(report_entry_lookup_error(EntryNotFound{query}));
  return unexpected(report_entry_lookup_error(AmbiguousEntry{query, std::move(matches)}));
}

Result<void, std::string> write_out(std::string_view text) {
  if (auto written = write_all(STDOUT_FILENO, as_bytes(text)); !written) {
    return unexpected(written.error().text());
  }
  return {};
}

// --length, --digest or --metadata of the field's text.
std::string measure_text(const Measures& measures, std::string_view text) {
  std::string digest = hex_encode(crypto::sha256(as_bytes(text))).substr(0, 12);
  if (measures.length) return std::to_string(text.size()) + "\n";
  if (measures.digest) return "sha256:" + digest + "\n";
  json::JsonWriter writer(json::JsonEscaping::kStandard);
  writer.begin_object();
  writer.key("length");
  writer.unsigned_integer(text.size());
  writer.key("sha256_12");
  writer.string(digest);
  writer.end_object();
  return writer.take() + "\n";
}

CommandResult get_body(const VaultSelection& selection, const tree::Get& args,
                       std::string_view format, bool quiet) {
  CommandVault opened = TRY(open_command_vault(selection, ::isatty(STDIN_FILENO) == 1));
  const std::string& vault = opened.dir;
  // get changes no entry: the lookup, the approval and the read share one read of the file.
  opened.store.remember_entry_files();
  store::UnlockedVault unlocked(opened.store, opened.identities);

  Measures measures{args.length, args.digest, args.metadata};
  bool print_by_default = format != "json" && format != "yaml";
  bool reveal = ((print_by_default || args.print) && !quiet) || measures.any();
  // A format the display refuses is refused before anyone is asked to approve.
  if (reveal && !measures.any()) TRY(choose_output_format(false, format));

  Target target = TRY(resolve_query(unlocked, args.query, measures.any()));
  if (measures.any() && !target.field) {
    return unexpected(print_error_with_hint(9, kGetFieldRequired));
  }
  std::optional<std::string_view> field;
  if (target.field) field = *target.field;

  if (!reveal) {
    auto masked = read_entry_field_metadata(unlocked, target.entry, field);
    if (!masked) {
      return unexpected(report_get_lookup_error(target.entry, args.query, masked.error()));
    }
    TRY(display_masked_entry(*masked, format, quiet));
    return {};
  }

  CommandValueGate gate = open_value_gate_for_run(opened, opened.keyring.handle);
  ValueAccessRequest request = new_value_request(
      field ? AccessOperation::kReveal : AccessOperation::kRevealEntry, target.entry);
  with_request_path(request, target.entry);
  if (field) with_request_field(request, *field);
  auto approval = approve_entry_reads(gate, request);
  if (!approval) return unexpected(report_gate_refusal(vault, approval.error()));

  std::vector<store::ApprovedEntry> approved = approved_entries(*approval);
  auto value = read_entry_field_value(unlocked, approved, target.entry, field);
  if (!value) return unexpected(report_get_lookup_error(target.entry, args.query, value.error()));

  if (measures.any()) {
    SecretString text = gotemplate::format_go_template_value(std::get<SingleField>(*value).value());
    if (quiet) return {};
    if (auto recorded = record_entry_release(gate, *approval); !recorded) {
      return unexpected(report_gate_refusal(vault, recorded.error()));
    }
    TRY(write_out(measure_text(measures, text.view())));
    return {};
  }

  if (auto recorded = record_entry_release(gate, *approval); !recorded) {
    return unexpected(report_gate_refusal(vault, recorded.error()));
  }
  ClipboardCopyContext copy;
  copy.stdout_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  std::unique_ptr<platform::ClearWaiter> waiter;
  // The clipboard tools are looked for only when a field may be copied.
  if (field && copy.stdout_is_terminal && !args.print && format != "json" && format != "yaml") {
    copy.clipboard = platform::open_clipboard_for_get();
    waiter = platform::new_clear_waiter();
    copy.waiter = waiter.get();
  }
  bool revealed = TRY(display_entry(vault, *value, format, args.print, copy));
  if (revealed) {
    // Through the gate's log: the audit key is read once for the run.
    if (CommandAuditLog* log = gate.audit_log()) {
      audit_plaintext_exposure(*log, target.entry, field.value_or(""));
    } else {
      audit_plaintext_exposure(vault, target.entry, field.value_or(""), opened.keyring.handle);
    }
  }
  return {};
}

}  // namespace

std::uint8_t run_get_command(const VaultSelection& vault, const tree::Get& args,
                             std::string_view output, bool json, bool quiet) {
  if (int(args.print) + int(args.length) + int(args.digest) + int(args.metadata) > 1) {
    print_error_line(kGetExclusiveOptions);
    return 9;
  }
  std::string_view format = json ? std::string_view("json") : output;
  return exit_code_from_entry_result(get_body(vault, args, format, quiet));
}

}  // namespace quillbox::cli
