#include "cli/help/cli_artifact.hpp"

#include <algorithm>
#include <mutex>

#include "base/go_quote.hpp"
#include "base/panic.hpp"
#include "base/utf8.hpp"
#include "cli/help/document_text.hpp"
#include "cli/tree/extra_flags.hpp"
#include "core/paths.hpp"
#include "json/record_reader.hpp"

namespace quillbox::cli {
namespace {

using json::JsonError;
using json::JsonKind;
using json::JsonReader;
using json::RecordFields;

// A list that may be null.
Result<std::optional<std::vector<std::string>>, JsonError> read_optional_list(JsonReader& r) {
  if (TRY(r.peek_kind()) == JsonKind::kNull) {
    TRY(r.read_null());
    return std::optional<std::vector<std::string>>();
  }
  return std::optional<std::vector<std::string>>(TRY(json::read_typed_string_list(r)));
}

using StringMap = std::map<std::string, std::string, std::less<>>;

Result<StringMap, JsonError> read_string_map(JsonReader& r) {
  if (TRY(r.peek_kind()) != JsonKind::kObject) {
    return unexpected(json::type_error_at_next(r, "a map"));
  }
  StringMap out;
  TRY(r.begin_object());
  for (bool first = true; TRY(r.has_next_key(first));) {
    std::string key = TRY(r.read_key());
    TRY(r.read_colon());
    out.insert_or_assign(std::move(key), TRY(json::read_typed_string(r)));
  }
  TRY(r.end_object());
  return out;
}

Result<void, JsonError> read_annotations(JsonReader& r, ArtifactFlag& flag) {
  if (TRY(r.peek_kind()) == JsonKind::kNull) {
    TRY(r.read_null());
    flag.annotations.reset();
    return {};
  }
  if (TRY(r.peek_kind()) != JsonKind::kObject) {
    return unexpected(json::type_error_at_next(r, "a map"));
  }
  flag.annotations.emplace();
  TRY(r.begin_object());
  for (bool first = true; TRY(r.has_next_key(first));) {
    std::string key = TRY(r.read_key());
    TRY(r.read_colon());
    flag.annotations->insert_or_assign(std::move(key), TRY(json::read_typed_string_list(r)));
  }
  TRY(r.end_object());
  return {};
}

constexpr RecordFields<8> kFlagFields{
    .names = {"name", "shorthand", "type", "usage", "no_opt_default", "deprecated", "hidden",
              "annotations"},
    .optional = {false, false, false, false, false, false, false, true},
};

Result<ArtifactFlag, JsonError> read_flag(JsonReader& r) {
  ArtifactFlag flag;
  TRY(json::read_record(r, "struct Flag", kFlagFields,
                        [&](JsonReader& v, std::size_t i) -> Result<void, JsonError> {
                          switch (i) {
                            case 0:
                              flag.name = TRY(json::read_typed_string(v));
                              break;
                            case 1:
                              flag.shorthand = TRY(json::read_typed_string(v));
                              break;
                            case 2:
                              flag.type = TRY(json::read_typed_string(v));
                              break;
                            case 3:
                              flag.usage = TRY(json::read_typed_string(v));
                              break;
                            case 4:
                              flag.no_opt_default = TRY(json::read_typed_string(v));
                              break;
                            case 5:
                              flag.deprecated = TRY(json::read_typed_string(v));
                              break;
                            case 6:
                              flag.hidden = TRY(json::read_typed_bool(v));
                              break;
                            default:
                              TRY(read_annotations(v, flag));
                              break;
                          }
                          return {};
                        }));
  return flag;
}

Result<std::vector<ArtifactFlag>, JsonError> read_flags(JsonReader& r) {
  if (TRY(r.peek_kind()) != JsonKind::kArray) {
    return unexpected(json::type_error_at_next(r, "a sequence"));
  }
  std::vector<ArtifactFlag> out;
  TRY(r.begin_array());
  for (bool first = true; TRY(r.has_next_element(first));) out.push_back(TRY(read_flag(r)));
  TRY(r.end_array());
  return out;
}

constexpr RecordFields<13> kCommandFields{
    .names = {"name", "path", "short", "aliases", "arg_aliases", "hidden", "deprecated",
              "disable_flag_parsing", "available", "valid_args", "dynamic", "local_flags",
              "persistent_flags"},
    .optional = {false, false, false, true, true, false, false, false, false, true, false, false,
                 false},
};

Result<ArtifactCommand, JsonError> read_command(JsonReader& r) {
  ArtifactCommand c;
  TRY(json::read_record(r, "struct Command", kCommandFields,
                        [&](JsonReader& v, std::size_t i) -> Result<void, JsonError> {
                          switch (i) {
                            case 0:
                              c.name = TRY(json::read_typed_string(v));
                              break;
                            case 1:
                              c.path = TRY(json::read_typed_string(v));
                              break;
                            case 2:
                              c.short_text = TRY(json::read_typed_string(v));
                              break;
                            case 3:
                              c.aliases = TRY(read_optional_list(v));
                              break;
                            case 4:
                              c.arg_aliases = TRY(read_optional_list(v));
                              break;
                            case 5:
                              c.hidden = TRY(json::read_typed_bool(v));
                              break;
                            case 6:
                              c.deprecated = TRY(json::read_typed_string(v));
                              break;
                            case 7:
                              c.disable_flag_parsing = TRY(json::read_typed_bool(v));
                              break;
                            case 8:
                              c.available = TRY(json::read_typed_bool(v));
                              break;
                            case 9:
                              c.valid_args = TRY(read_optional_list(v));
                              break;
                            case 10:
                              c.dynamic = TRY(json::read_typed_string(v));
                              break;
                            case 11:
                              c.local_flags = TRY(read_flags(v));
                              break;
                            default:
                              c.persistent_flags = TRY(read_flags(v));
                              break;
                          }
                          return {};
                        }));
  return c;
}

constexpr RecordFields<5> kDocumentFields{
    .names = {"commands", "config_keys", "help", "completions", "manpages"},
};

// The words of a path ("quillbox agent token") up to and including the given count.
std::string_view path_prefix(std::string_view path, std::size_t words) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < words; ++i) {
    end = path.find(' ', end == 0 ? 0 : end + 1);
    if (end == std::string_view::npos) return path;
  }
  return path.substr(0, end);
}

std::size_t word_count(std::string_view path) {
  return path.empty() ? 0 : static_cast<std::size_t>(std::count(path.begin(), path.end(), ' ')) + 1;
}

void put_flags(std::map<std::string, ArtifactFlag, std::less<>>& into,
               std::span<const ArtifactFlag> flags) {
  for (const ArtifactFlag& flag : flags) into.insert_or_assign(flag.name, flag);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The long name a flag line of a help page names: after the indent, "--name" or "-x, --name",
// the name running to the next space; empty for other lines.
std::string_view flag_line_name(std::string_view line) {
  std::size_t at = line.find_first_not_of(' ');
  if (at == std::string_view::npos) return {};
  line.remove_prefix(at);
  if (line.starts_with("--")) {
    line.remove_prefix(2);
  } else if (line.size() >= 6 && line[0] == '-' && line[1] != '-' && line.substr(2, 4) == ", --") {
    line.remove_prefix(6);
  } else {
    return {};
  }
  return line.substr(0, line.find_first_of(" \n"));
}

}  // namespace

std::span<const std::string> ArtifactFlag::annotation(std::string_view key) const {
  if (!annotations) return {};
  auto found = annotations->find(key);
  return found == annotations->end() ? std::span<const std::string>() : found->second;
}

Result<CliArtifact, json::JsonError> parse_cli_artifact(std::string_view text) {
  CliArtifact doc;
  JsonReader r(text);
  TRY(json::read_record(r, "struct CliArtifact", kDocumentFields,
                        [&](JsonReader& v, std::size_t i) -> Result<void, JsonError> {
                          switch (i) {
                            case 0: {
                              if (TRY(v.peek_kind()) != JsonKind::kArray) {
                                return unexpected(json::type_error_at_next(v, "a sequence"));
                              }
                              TRY(v.begin_array());
                              for (bool first = true; TRY(v.has_next_element(first));) {
                                doc.commands.push_back(TRY(read_command(v)));
                              }
                              return v.end_array();
                            }
                            case 1:
                              doc.config_keys = TRY(json::read_typed_string_list(v));
                              break;
                            case 2:
                              doc.help = TRY(read_string_map(v));
                              break;
                            case 3:
                              doc.completions = TRY(read_string_map(v));
                              break;
                            default:
                              doc.manpages = TRY(read_string_map(v));
                              break;
                          }
                          return {};
                        }));
  TRY(r.finish());
  return doc;
}

const CliArtifact& load_cli_artifact() {
  static const CliArtifact* artifact = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    auto parsed = parse_cli_artifact(embedded_cli_document_text());
    if (!parsed) {
      std::string message = "verified Go CLI artifact schema: " + parsed.error().text();
      panic(message.c_str());
    }
    artifact = new CliArtifact(std::move(*parsed));  // kept until the process ends
  });
  return *artifact;
}

const ArtifactCommand* find_artifact_command(const CliArtifact& artifact, std::string_view path) {
  for (const ArtifactCommand& command : artifact.commands) {
    if (command.path == path) return &command;
  }
  return nullptr;
}

const ArtifactCommand& artifact_root(const CliArtifact& artifact) {
  const ArtifactCommand* root = find_artifact_command(artifact, kProgramPath);
  if (root == nullptr) panic("root artifact");
  return *root;
}

const ArtifactCommand* find_artifact_subcommand(const CliArtifact& artifact,
                                                const ArtifactCommand& parent,
                                                std::string_view word) {
  std::string prefix = parent.path + " ";
  for (const ArtifactCommand& command : artifact.commands) {
    std::string_view path = command.path;
    if (!path.starts_with(prefix)) continue;
    if (path.substr(prefix.size()).find(' ') != std::string_view::npos) continue;
    if (command.name == word) return &command;
    if (command.aliases && std::ranges::find(*command.aliases, word) != command.aliases->end()) {
      return &command;
    }
  }
  return nullptr;
}

std::vector<ArtifactFlag> collect_effective_flags(const CliArtifact& artifact,
                                                  const ArtifactCommand& command) {
  (void)artifact_root(artifact);
  std::map<std::string, ArtifactFlag, std::less<>> inherited;
  std::size_t words = word_count(command.path);
  for (std::size_t n = 1; n < words; ++n) {
    if (const ArtifactCommand* ancestor =
            find_artifact_command(artifact, path_prefix(command.path, n))) {
      put_flags(inherited, ancestor->persistent_flags);
    }
  }
  std::map<std::string, ArtifactFlag, std::less<>> own;
  put_flags(own, command.persistent_flags);
  put_flags(own, command.local_flags);
  for (const auto& [path, flag] : extra_artifact_flag_records()) {
    if (path == command.path) own.insert_or_assign(flag.name, flag);
  }
  for (const auto& [name, flag] : own) inherited.erase(name);

  std::vector<ArtifactFlag> out;
  out.reserve(inherited.size() + own.size());
  for (auto& [name, flag] : inherited) out.push_back(std::move(flag));
  for (auto& [name, flag] : own) out.push_back(std::move(flag));
  return out;
}

const ArtifactFlag* find_artifact_flag(std::span<const ArtifactFlag> flags, std::string_view word) {
  std::string_view head = word.substr(0, word.find('='));
  if (head.size() >= 2 && head.starts_with("--")) {
    std::string_view name = head.substr(2);
    for (const ArtifactFlag& flag : flags) {
      if (flag.name == name) return &flag;
    }
    return nullptr;
  }
  if (head.starts_with("-")) {
    std::string_view shorthand = head.substr(1);
    for (const ArtifactFlag& flag : flags) {
      if (!flag.shorthand.empty() && flag.shorthand == shorthand) return &flag;
    }
  }
  return nullptr;
}

const std::vector<std::pair<std::string, ArtifactFlag>>& extra_artifact_flag_records() {
  static const auto* records = [] {
    auto* out = new std::vector<std::pair<std::string, ArtifactFlag>>();
    for (const tree::ExtraArtifactFlag& extra : tree::extra_artifact_flags()) {
      ArtifactFlag flag;
      flag.name = extra.name;
      flag.type = extra.type;
      flag.usage = extra.usage;
      out->emplace_back(std::string(kProgramPath) + " " + std::string(extra.path), std::move(flag));
    }
    return out;
  }();
  return *records;
}

std::optional<std::string> insert_extra_help_flags(std::string_view page, std::string_view path) {
  std::vector<const tree::ExtraArtifactFlag*> extras;
  for (const tree::ExtraArtifactFlag& extra : tree::extra_artifact_flags()) {
    if (std::string(kProgramPath) + " " + std::string(extra.path) == path) {
      extras.push_back(&extra);
    }
  }
  if (extras.empty()) return std::string(page);

  std::vector<std::string> lines;
  for (std::size_t at = 0; at < page.size();) {
    std::size_t end = page.find('\n', at);
    end = end == std::string_view::npos ? page.size() : end + 1;
    lines.emplace_back(page.substr(at, end - at));
    at = end;
  }
  auto flags_line = std::ranges::find(lines, "Flags:\n");
  if (flags_line == lines.end()) return std::nullopt;
  std::size_t block_begin = static_cast<std::size_t>(flags_line - lines.begin()) + 1;
  std::size_t block_end = block_begin;
  while (block_end < lines.size() && lines[block_end] != "\n") ++block_end;
  if (block_end == lines.size()) return std::nullopt;
  std::size_t column = std::string::npos;
  for (std::size_t i = block_begin; i < block_end && column == std::string::npos; ++i) {
    column = lines[i].find("help for ");
  }
  if (column == std::string::npos) return std::nullopt;

  auto head_of = [](const tree::ExtraArtifactFlag& extra) {
    std::string head = "--" + std::string(extra.name);
    if (!extra.help_value_name.empty()) head += " " + std::string(extra.help_value_name);
    return head;
  };
  std::size_t needed = 0;
  for (const auto* extra : extras) needed = std::max(needed, head_of(*extra).size() + 9);
  if (column < needed) {
    for (std::size_t i = block_begin; i < block_end; ++i) {
      std::string& line = lines[i];
      if (line.size() > column) {
        line = line.substr(0, column) + std::string(needed - column, ' ') + line.substr(column);
      }
    }
    column = needed;
  }

  for (const auto* extra : extras) {
    std::string head = head_of(*extra);
    std::string line = "      " + head + std::string(column - 6 - head.size(), ' ') +
                       std::string(extra->usage) + "\n";
    std::size_t at = block_begin;
    while (at < block_end) {
      std::string_view name = flag_line_name(lines[at]);
      if (!name.empty() && name > extra->name) break;
      ++at;
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
    ++block_end;
  }
  std::string out;
  out.reserve(page.size() + 256);
  for (const std::string& line : lines) out += line;
  return out;
}

std::optional<std::string> help_page_with_extra_flags(const CliArtifact& artifact,
                                                      std::string_view path) {
  auto page = artifact.help.find(path);
  if (page == artifact.help.end()) return std::nullopt;
  return insert_extra_help_flags(page->second, path);
}

std::string help_config_file_path() {
  core::PathSet paths = core::paths_from_environment();
  return utf8_lossy(core::join_path(paths.config_dir, "config.yaml"));
}

std::string fill_config_path_placeholder(std::string_view text, std::string_view config_file) {
  std::string out(text);
  replace_all(out, kConfigPathPlaceholder, config_file);
  return out;
}

std::string fill_config_path_placeholder(std::string_view text) {
  if (text.find(kConfigPathPlaceholder) == std::string_view::npos) return std::string(text);
  return fill_config_path_placeholder(text, help_config_file_path());
}

std::string go_quote_inner(std::string_view text) {
  std::string quoted = quote_go_string(text);
  return quoted.substr(1, quoted.size() - 2);
}

std::string quote_go_bytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  while (!bytes.empty()) {
    std::size_t valid = valid_utf8_prefix(bytes);
    out += go_quote_inner(bytes.substr(0, valid));
    bytes.remove_prefix(valid);
    if (bytes.empty()) break;
    // Go decodes an invalid sequence one byte at a time, each as \xhh.
    auto byte = static_cast<unsigned char>(bytes.front());
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
    bytes.remove_prefix(1);
  }
  out += "\"";
  return out;
}

}  // namespace quillbox::cli
