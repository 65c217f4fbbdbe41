#include "cli/commands/intake_output.hpp"

#include "json/go_json.hpp"

namespace quillbox::cli {

Result<CommandVault, CommandError> open_intake_vault(const VaultSelection& selection) {
  auto vault = open_command_vault(selection);
  if (!vault && vault.error().is(CommandErrorKind::kVaultLocked)) {
    return unexpected(CommandError::general(vault.error().message, 4));
  }
  return vault;
}

void print_intake_lines(const std::vector<sync::IntakeRecord>& records) {
  std::string text;
  for (const sync::IntakeRecord& record : records) text += sync::intake_record_text(record);
  (void)write_stdout(text);
}

CommandResult print_intake_json(const std::vector<sync::IntakeRecord>& records,
                                const std::optional<std::string>& import_id) {
  using json::OrderedJson;
  OrderedJson::Members document;
  if (import_id) document.emplace_back("import_id", OrderedJson::leaf(json::JsonValue(*import_id)));
  OrderedJson::Items results;
  for (const sync::IntakeRecord& record : records) {
    auto item = sync::intake_record_json(record);
    if (!item) return unexpected(CommandError("encode intake output: " + item.error()));
    results.push_back(std::move(*item));
  }
  document.emplace_back("results", OrderedJson::list(std::move(results)));
  std::string out;
  json::write_go_json_indented(OrderedJson::object(std::move(document)), 0, out,
                               json::JsonEscaping::kStandard);
  out += "\n";
  (void)write_stdout(out);
  return {};
}

}  // namespace quillbox::cli
