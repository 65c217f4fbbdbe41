// `quillbox list` (alias `ls`): the vault's entry paths, all or those beginning with a prefix, as
// text lines, a JSON array or a YAML sequence. The machine forms also say how many fields each
// entry has and whether it is marked for automatic rotation; an entry that cannot be read is
// still listed, with no fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/vault_paths.hpp"
#include "store/vault/unlocked_vault.hpp"

namespace quillbox::cli {

struct ListRow {
  std::string_view path;  // the listing's name
  std::uint64_t field_count = 0;
  bool auto_rotate = false;
};

// A row for each name read (those beginning with the prefix), in name order. A read that hit a
// limit of the whole command (resources, the read budget) ends the listing with the store's
// text; any other unreadable entry is a row with no fields.
Result<std::vector<ListRow>, std::string> collect_list_rows(
    const store::UnlockedVault::ListedViews& listed);

// The JSON line: [{"path":...,"auto_rotate":true,"field_count":3},...], members left out when
// false or 0, "null" for no rows; Go's escaping.
std::string encode_list_json(const std::vector<ListRow>& rows);
// The YAML sequence with path, autorotate and fieldcount always present.
std::string encode_list_yaml(const std::vector<ListRow>& rows);

CommandResult list_entries(const VaultSelection& selection,
                           const std::optional<std::string>& prefix, std::string_view output,
                           bool json, bool quiet);

// list_entries through exit_code_from_entry_result.
std::uint8_t run_list_command(const VaultSelection& selection,
                              const std::optional<std::string>& prefix, std::string_view output,
                              bool json, bool quiet);

}  // namespace quillbox::cli
