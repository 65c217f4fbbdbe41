// `get` (aliases `show`, `cat`): one entry, or one field of it, from the vault. The word is
// PATH[.FIELD]; only its last dot can split it, and only when the text before names an entry. A
// word that names no entry is searched for among the entry names (ignoring case) and used when
// exactly one matches.
//
// Values leave the process only through the value gate: text output, or JSON and YAML with
// --print, show or copy them; --length, --digest and --metadata print a measure of one field's
// text instead. Without --print (JSON, YAML) or with --quiet the entry is shown with its values
// masked, which needs no approval.
#pragma once

#include <cstdint>
#include <string_view>

#include "cli/frame/vault_paths.hpp"
#include "cli/tree/records.hpp"

namespace quillbox::cli {

inline constexpr std::string_view kGetExclusiveOptions =
    "--print, --length, --digest, and --metadata are mutually exclusive";
inline constexpr std::string_view kGetFieldRequired =
    "field is required for --length, --digest, or --metadata";

// The exit status; failures are printed (entry commands' rules, gate refusals with their
// status, lookup failures with the find hint).
std::uint8_t run_get_command(const VaultSelection& vault, const tree::Get& args,
                             std::string_view output, bool json, bool quiet);

}  // namespace quillbox::cli
