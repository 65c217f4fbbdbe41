#include "cli/commands/list.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "cli/commands/entry_write_path.hpp"
#include "cli/commands/session.hpp"
#include "cli/frame/global_options.hpp"
#include "json/go_value.hpp"
#include "json/writer.hpp"
#include "store/entries/entry_read.hpp"
#include "store/vault/unlocked_vault.hpp"
#include "store/vault/vault_open.hpp"
#include "yaml/emitter.hpp"

namespace quillbox::cli {

Result<std::vector<ListRow>, std::string> collect_list_rows(
    const store::UnlockedVault::ListedViews& listed) {
  std::vector<ListRow> rows;
  rows.reserve(listed.read.size());
  for (std::size_t i = 0; i < listed.read.size(); ++i) {
    ListRow row{listed.names[listed.read[i]]};
    const auto& view = listed.views[i];
    if (view) {
      row.field_count = view->fields.size();
      row.auto_rotate = view->auto_rotate;
    } else if (store::exhausts_budget(view.error())) {
      return unexpected(view.error().display());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string encode_list_json(const std::vector<ListRow>& rows) {
  if (rows.empty()) return "null";
  json::JsonWriter writer(json::JsonEscaping::kGoEncoder);
  writer.begin_array();
  for (const ListRow& row : rows) {
    writer.begin_object();
    writer.key("path");
    writer.string(row.path);
    if (row.auto_rotate) {
      writer.key("auto_rotate");
      writer.boolean(true);
    }
    if (row.field_count != 0) {
      writer.key("field_count");
      writer.unsigned_integer(row.field_count);
    }
    writer.end_object();
  }
  writer.end_array();
  return writer.take();
}

std::string encode_list_yaml(const std::vector<ListRow>& rows) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::int64_t>::max();
  json::GoSequence items;
  items.reserve(rows.size());
  for (const ListRow& row : rows) {
    json::GoMapping columns;
    columns.emplace_back("path", json::GoValue::string(std::string(row.path)));
    columns.emplace_back("autorotate", json::GoValue::boolean(row.auto_rotate));
    columns.emplace_back(
        "fieldcount",
        json::GoValue::integer(static_cast<std::int64_t>(std::min(row.field_count, kLargest))));
    items.push_back(json::GoValue::mapping(std::move(columns)));
  }
  return yaml::to_go_yaml_string(json::GoValue::sequence(std::move(items)));
}

CommandResult list_entries(const VaultSelection& selection,
                           const std::optional<std::string>& prefix, std::string_view output,
                           bool json, bool quiet) {
  CommandVault vault = TRY(open_command_vault(selection));
  store::UnlockedVault unlocked(vault.store, vault.identities);
  std::string_view wanted = prefix ? std::string_view(*prefix) : "";
  // A bad format is reported after the listing, as always; the rows' fields are needed only by
  // the forms that show how many there are.
  auto chosen = choose_output_format(json, output);
  bool counts = !quiet && chosen && *chosen != OutputFormat::kText;
  auto listed = unlocked.list_entry_views_counted(
      [wanted](std::string_view name) { return name.starts_with(wanted); },
      counts ? store::EntryViewDetail::kFields : store::EntryViewDetail::kNone);
  if (!listed) return unexpected("cannot list entries: " + listed.error().display());
  std::vector<ListRow> rows = TRY(collect_list_rows(*listed));
  if (quiet) return {};

  OutputFormat format = TRY(std::move(chosen));
  std::string text;
  switch (format) {
    case OutputFormat::kText:
      for (const ListRow& row : rows) {
        text += row.path;
        text += '\n';
      }
      break;
    case OutputFormat::kJson:
      text = encode_list_json(rows) + "\n";
      break;
    case OutputFormat::kYaml:
      text = encode_list_yaml(rows);
      break;
  }
  write_stdout(text);
  return {};
}

std::uint8_t run_list_command(const VaultSelection& selection,
                              const std::optional<std::string>& prefix, std::string_view output,
                              bool json, bool quiet) {
  return exit_code_from_entry_result(list_entries(selection, prefix, output, json, quiet));
}

}  // namespace quillbox::cli
