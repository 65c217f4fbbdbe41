#include "cli/commands/find.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "base/unicode_case.hpp"
#include "base/unicode_space.hpp"
#include "base/url.hpp"
#include "cli/commands/entry_write_path.hpp"
#include "cli/commands/session.hpp"
#include "cli/frame/global_options.hpp"
#include "cli/frame/value_gate.hpp"
#include "json/go_value.hpp"
#include "json/writer.hpp"
#include "mcp/api/web_url.hpp"
#include "store/entries/search.hpp"
#include "store/vault/unlocked_vault.hpp"
#include "store/vault/vault_open.hpp"
#include "yaml/emitter.hpp"

namespace quillbox::cli {
namespace {

std::string invalid_url(std::string_view text, std::string_view reason) {
  return "invalid url " + std::string(text) + ": " + std::string(reason);
}

bool contains(std::string_view folded_text, std::string_view folded_query) {
  return folded_text.find(folded_query) != std::string_view::npos;
}

// The stored "url" member: a string, or an array whose strings are all tried. A stored text
// that does not normalise never matches.
bool entry_url_matches(const store::EntryData& data, const std::string& wanted) {
  const json::JsonValue* url = data.find("url");
  if (url == nullptr) return false;
  auto matches = [&wanted](const json::JsonValue& value) {
    if (!value.is_string()) return false;
    auto normalised = normalize_search_url(value.as_string());
    return normalised && *normalised == wanted;
  };
  if (url->is_array()) return std::ranges::any_of(url->as_array(), matches);
  return matches(*url);
}

struct Query {
  std::string folded;
  std::optional<std::string> url;  // normalised
  bool values = false;
};

Result<Query, std::string> check_arguments(const tree::Find& args) {
  bool has_query = args.query && !args.query->empty();
  bool has_url = args.url && !args.url->empty();
  if (!has_query && !has_url) return unexpected(std::string("accepts 1 arg(s), received 0"));
  if (args.scope != "paths" && args.scope != "values") {
    return unexpected("invalid --scope " + args.scope + ": expected \"paths\" or \"values\"");
  }
  return Query{lower_case_text(args.query.value_or("")), std::nullopt, args.scope == "values"};
}

Result<std::vector<SearchResult>, std::string> search_paths(store::UnlockedVault& vault,
                                                            const Query& query) {
  // The entries whose path matches need no read; the others are searched by field name, and
  // their views hold only the fields that match.
  auto matches = [&](std::string_view text) {
    return contains(lower_case_text(text), query.folded);
  };
  auto listed =
      vault.list_entry_views_counted([&](std::string_view name) { return !matches(name); },
                                     store::EntryViewDetail::kFields, matches);
  if (!listed) return unexpected("cannot list entries: " + listed.error().display());
  std::span<const std::string> names = listed->names;
  std::vector<SearchResult> by_path;
  for (std::size_t i = 0, next = 0; i < names.size(); ++i) {
    if (next < listed->read.size() && listed->read[next] == i) {
      ++next;
      continue;
    }
    by_path.push_back({names[i], {"path"}});
  }
  std::vector<SearchResult> by_field;
  for (std::size_t i = 0; i < listed->read.size(); ++i) {
    const std::string& name = names[listed->read[i]];
    auto& view = listed->views[i];
    if (!view) continue;
    SearchResult result{name, {}};
    for (const store::EntryViewField& field : view->fields) {
      if (contains(lower_case_text(field.name), query.folded)) result.fields.push_back(field.name);
    }
    if (!result.fields.empty()) {
      std::ranges::sort(result.fields);
      by_field.push_back(std::move(result));
    }
  }
  return collect_search_fields(std::move(by_path), std::move(by_field));
}

// A pseudonymized vault lists names through its manifest: a broken or changing catalog ends
// the search before anyone is asked to approve it.
Result<void, std::string> check_name_catalog(const store::VaultStore& store,
                                             const crypto::IdentityList& identity) {
  if (!store.config().pseudonymize_paths) return {};
  auto names = store::search_entries(store, identity);
  if (names) return {};
  if (names.error().kind == store::StoreErrorKind::kEntryChanged) {
    return unexpected(std::string(
        "value search refused: a concurrent writer changed the vault during catalog discovery; "
        "retry the search (entry_changed)"));
  }
  return unexpected(std::string(
      "value search refused: run quillbox verify --rebuild locally to repair the name catalog "
      "(search_discovery_failed)"));
}

Result<std::vector<SearchResult>, CommandError> search_values(const CommandVault& vault,
                                                              const store::VaultStore& store,
                                                              const Query& query) {
  TRY(check_name_catalog(store, vault.identities));
  CommandValueGate gate = open_value_gate_for_run(vault.dir, store, vault.identities, nullptr);
  ValueAccessRequest request;
  request.selector = AllEntries{};
  request.operation = AccessOperation::kSearchValues;
  request.detail = "search every value in this vault";
  request.lines = {"Matches field values and names the fields that contain the query"};
  auto approval = approve_entry_reads(gate, request);
  if (!approval) return unexpected(report_gate_refusal(vault.dir, approval.error()));
  std::vector<store::ApprovedEntry> approved = approved_entries(*approval);

  store::UnlockedVault unlocked(store, vault.identities);
  auto names = unlocked.check_vault_scope(approved);
  if (!names) return unexpected(names.error().display());

  std::vector<SearchResult> by_path;
  std::vector<SearchResult> by_value;
  for (const store::ApprovedEntry& entry : approved) {
    auto read = unlocked.read_entry_from_approved_set_by_ref(approved, entry.name);
    if (!read) return unexpected("search entry " + entry.name + ": " + read.error().display());
    const store::Entry& found = read->entry;
    std::string path = found.path.empty() ? entry.name : found.path;
    if (query.url) {
      if (!entry_url_matches(found.data, *query.url)) continue;
      if (query.folded.empty()) {
        by_value.push_back({std::move(path), {"url"}});
        continue;
      }
    } else if (contains(lower_case_text(path), query.folded)) {
      by_path.push_back({std::move(path), {"path"}});
      continue;
    }
    SearchResult result{std::move(path), {}};
    for (const auto& [name, value] : found.data) {
      flatten_entry_values(value, name, query.folded, result.fields);
    }
    if (!result.fields.empty()) {
      std::ranges::sort(result.fields);
      by_value.push_back(std::move(result));
    }
  }
  if (auto recorded = record_entry_release(gate, *approval); !recorded) {
    return unexpected(report_gate_refusal(vault.dir, recorded.error()));
  }
  return collect_search_fields(std::move(by_path), std::move(by_value));
}

std::string encode_text(const std::vector<SearchResult>& results) {
  std::string text;
  for (const SearchResult& result : results) {
    text += result.path;
    if (!result.fields.empty()) {
      text += " (matches: ";
      for (std::size_t i = 0; i < result.fields.size(); ++i) {
        if (i > 0) text += ", ";
        text += result.fields[i];
      }
      text += ")";
    }
    text += "\n";
  }
  return text;
}

}  // namespace

Result<std::string, std::string> normalize_search_url(std::string_view text) {
  std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty() || split_unicode_space(trimmed).size() > 1) {
    return unexpected(invalid_url(text, "host is empty or contains whitespace"));
  }
  std::string full(trimmed);
  if (full.find("://") == std::string::npos) {
    full = (full.starts_with("//") ? "https:" : "https://") + full;
  }
  // WHATWG reading, as a browser shows the host; Go's parser only words why a text fails.
  std::optional<mcp::WebUrl> parsed = mcp::parse_web_url(full);
  if (!parsed) {
    auto go = parse_go_url(full);
    if (!go) return unexpected(invalid_url(text, go.error()));
    if (go->host.empty()) return unexpected(invalid_url(text, "missing host"));
    return unexpected(invalid_url(text, "not an http or https URL"));
  }
  std::string name = parsed->host_unbracketed();
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return unexpected(invalid_url(text, "empty hostname"));
  if (!parsed->port) return name;
  std::string port = std::to_string(*parsed->port);
  if (name.find(':') != std::string::npos) return "[" + name + "]:" + port;
  return name + ":" + port;
}

void flatten_entry_values(const json::JsonValue& value, const std::string& key_path,
                          std::string_view folded_query, std::vector<std::string>& out) {
  switch (value.kind()) {
    case json::JsonKind::kNull:
      return;
    case json::JsonKind::kBool:
      if (contains(value.as_bool() ? "true" : "false", folded_query)) out.push_back(key_path);
      return;
    case json::JsonKind::kNumber:
      if (contains(lower_case_text(value.as_number().text()), folded_query)) {
        out.push_back(key_path);
      }
      return;
    case json::JsonKind::kString:
      if (contains(lower_case_text(value.as_string()), folded_query)) out.push_back(key_path);
      return;
    case json::JsonKind::kArray: {
      const json::JsonArray& items = value.as_array();
      for (std::size_t i = 0; i < items.size(); ++i) {
        flatten_entry_values(items[i], key_path + "[" + std::to_string(i) + "]", folded_query, out);
      }
      return;
    }
    case json::JsonKind::kObject:
      for (const json::JsonMember& member : value.as_object().members()) {
        flatten_entry_values(member.value, key_path + "." + member.key, folded_query, out);
      }
      return;
  }
}

std::vector<SearchResult> collect_search_fields(std::vector<SearchResult> path_matches,
                                                std::vector<SearchResult> other_matches) {
  auto by_path = [](const SearchResult& a, const SearchResult& b) { return a.path < b.path; };
  std::ranges::sort(path_matches, by_path);
  std::ranges::sort(other_matches, by_path);
  for (SearchResult& result : other_matches) path_matches.push_back(std::move(result));
  return path_matches;
}

std::string encode_search_results_json(const std::vector<SearchResult>& results) {
  json::JsonWriter writer(json::JsonEscaping::kGoEncoder);
  writer.begin_object();
  writer.key("matches");
  writer.begin_array();
  for (const SearchResult& result : results) {
    writer.begin_object();
    writer.key("path");
    writer.string(result.path);
    writer.key("fields");
    writer.begin_array();
    for (const std::string& field : result.fields) writer.string(field);
    writer.end_array();
    writer.end_object();
  }
  writer.end_array();
  writer.end_object();
  return writer.take();
}

std::string encode_search_results_yaml(const std::vector<SearchResult>& results) {
  json::GoSequence matches;
  for (const SearchResult& result : results) {
    json::GoSequence fields;
    for (const std::string& field : result.fields) fields.push_back(json::GoValue::string(field));
    json::GoMapping row;
    row.emplace_back("path", json::GoValue::string(result.path));
    row.emplace_back("fields", json::GoValue::sequence(std::move(fields)));
    matches.push_back(json::GoValue::mapping(std::move(row)));
  }
  json::GoMapping document;
  document.emplace_back("matches", json::GoValue::sequence(std::move(matches)));
  return yaml::to_go_yaml_string(json::GoValue::mapping(std::move(document)));
}

CommandResult search_entries_command(const VaultSelection& selection, const tree::Find& args,
                                     std::string_view output, bool json, bool quiet) {
  Query query = TRY(check_arguments(args));
  CommandVault vault = TRY(open_command_vault(selection));
  const store::VaultStore* store = &vault.store;
  if (args.url && !args.url->empty()) {
    query.url = TRY(normalize_search_url(*args.url));
    if (!query.values) {
      return unexpected(std::string(
          "the --url filter compares stored URL values: run the same search with --scope "
          "values"));
    }
  }

  std::vector<SearchResult> results;
  if (query.values) {
    results = TRY(search_values(vault, *store, query));
  } else {
    store::UnlockedVault unlocked(*store, vault.identities);
    results = TRY(search_paths(unlocked, query));
  }
  if (results.empty()) {
    write_stderr("No matches found\n");
    return {};
  }
  if (quiet) return {};
  OutputFormat format = TRY(choose_output_format(json, output));
  switch (format) {
    case OutputFormat::kText:
      write_stdout(encode_text(results));
      break;
    case OutputFormat::kJson:
      write_stdout(encode_search_results_json(results) + "\n");
      break;
    case OutputFormat::kYaml:
      write_stdout(encode_search_results_yaml(results));
      break;
  }
  return {};
}

std::uint8_t run_search_command(const VaultSelection& selection, const tree::Find& args,
                                std::string_view output, bool json, bool quiet) {
  return exit_code_from_entry_result(search_entries_command(selection, args, output, json, quiet));
}

}  // namespace quillbox::cli
