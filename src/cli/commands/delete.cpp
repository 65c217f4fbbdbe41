#include "cli/commands/delete.hpp"

#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "cli/commands/entry_write_path.hpp"
#include "cli/commands/session.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/input.hpp"
#include "cli/help/text_output.hpp"
#include "json/go_value.hpp"
#include "json/writer.hpp"
#include "store/entries/locked_ops.hpp"
#include "sync/git/auto_commit.hpp"
#include "yaml/emitter.hpp"

namespace quillbox::cli {
namespace {

json::JsonValue outcome_object(std::string_view path, bool deleted) {
  json::JsonObject object;
  if (!deleted) object.append_unchecked("canceled", true);
  object.append_unchecked("deleted", deleted);
  object.append_unchecked("path", std::string(path));
  return object;
}

// Whether the user typed y or Y; the errors of a prompt that could not be asked or answered.
Result<bool, CommandError> confirm_deletion(std::string_view path) {
  if (auto asked = write_text(stderr, "Delete " + std::string(path) + "? (y/N): "); !asked) {
    return unexpected("delete confirmation prompt: " + asked.error());
  }
  auto line = read_stdin_raw();
  if (!line) return unexpected("delete confirmation: " + line.error().text());
  std::string_view answer = as_text(line->bytes.span());
  if (line->bytes.empty()) return unexpected(print_error_with_hint(1, "read confirmation: EOF"));
  if (!is_valid_utf8(answer)) {
    return unexpected(std::string("delete confirmation: stream did not contain valid UTF-8"));
  }
  std::string_view trimmed = trim_unicode_space(answer);
  return trimmed == "y" || trimmed == "Y";
}

CommandResult delete_body(const VaultSelection& selection, const tree::Delete& args,
                          std::string_view format, bool quiet) {
  TRY(refuse_config_area(args.path, "delete"));
  CommandVault vault = TRY(open_command_vault(selection));

  if (!args.yes && !TRY(confirm_deletion(args.path))) {
    if (format == "text") {
      write_stderr("Canceled\n");
      return {};
    }
    TRY(print_structured_output(format, outcome_object(args.path, false)));
    return {};
  }

  const sync::GitRunner runner = sync::system_git_runner();
  sync::AutoCommitProbe probe(vault.store, runner);
  if (auto removed = store::remove_entry_locked(vault.store, args.path, vault.identities);
      !removed) {
    const store::StoreError& error = removed.error();
    if (error.kind == store::StoreErrorKind::kEntryNotFound && !error.text.empty()) {
      return unexpected(print_error_with_hint(
          2, "cannot delete entry: " + error.display() + ": entry not found", kFindHint));
    }
    return unexpected(error.display());
  }
  sync::auto_commit_or_warn(vault, args.path, "Delete", runner, stderr_warnings(), &probe);

  if (format != "text") {
    TRY(print_structured_output(format, outcome_object(args.path, true)));
    return {};
  }
  if (!quiet) {
    if (auto written = write_text(stdout, "Deleted: " + args.path + "\n"); !written) {
      return unexpected(std::move(written.error()));
    }
  }
  return {};
}

}  // namespace

Result<void, std::string> print_structured_output(std::string_view format,
                                                  const json::JsonValue& value) {
  if (format == "yaml") {
    return write_text(stdout, yaml::to_go_yaml_string(json::json_to_go_value(value)));
  }
  json::JsonWriter writer(json::JsonEscaping::kStandard);
  writer.value(value, json::MemberOrder::kSorted);
  return write_text(stdout, writer.take() + "\n");
}

std::uint8_t run_delete_command(const VaultSelection& vault, const tree::Delete& args,
                                std::string_view output, bool json, bool quiet) {
  std::string_view format = json ? std::string_view("json") : output;
  return exit_code_from_entry_result(delete_body(vault, args, format, quiet));
}

}  // namespace quillbox::cli
