// `quillbox find [query]` (alias `search`): entries by a case-insensitive text. The scope
// "paths" looks at entry paths and field names and needs no approval; the scope "values" also
// looks inside every value, which decrypts every entry and so passes the value gate once for
// the whole vault. "--url" keeps the entries whose stored URL has the same host (and port).
// Results are printed as text, JSON or YAML; no result is "No matches found" on standard error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/vault_paths.hpp"
#include "cli/tree/records.hpp"
#include "json/value.hpp"

namespace quillbox::cli {

// One result: the entry and the names of what matched ("path", field names or key paths).
struct SearchResult {
  std::string path;
  std::vector<std::string> fields;

  friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

// The host (lower case, trailing dots removed) and the port unless it is the scheme's default:
// "example.com", "example.com:8443", "[::1]:8443". Texts without "://" are read as https. The
// errors are "invalid url {text}: ..." with the text as typed.
Result<std::string, std::string> normalize_search_url(std::string_view text);

// Appends the key path of every scalar under the value whose folded text contains the folded
// query: members as "{parent}.{name}", array elements as "{parent}[{index}]". Strings as
// stored, numbers as their JSON text, booleans as "true" and "false"; null never matches.
void flatten_entry_values(const json::JsonValue& value, const std::string& key_path,
                          std::string_view folded_query, std::vector<std::string>& out);

// Path matches first, then the others, each group sorted by path.
std::vector<SearchResult> collect_search_fields(std::vector<SearchResult> path_matches,
                                                std::vector<SearchResult> other_matches);

// {"matches":[{"path":...,"fields":[...]},...]}, compact, without a line end.
std::string encode_search_results_json(const std::vector<SearchResult>& results);
// The YAML document of the same table.
std::string encode_search_results_yaml(const std::vector<SearchResult>& results);

CommandResult search_entries_command(const VaultSelection& selection, const tree::Find& args,
                                     std::string_view output, bool json, bool quiet);

// search_entries_command through exit_code_from_entry_result.
std::uint8_t run_search_command(const VaultSelection& selection, const tree::Find& args,
                                std::string_view output, bool json, bool quiet);

}  // namespace quillbox::cli
