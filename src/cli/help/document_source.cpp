#include "cli/help/document_source.hpp"

#include <algorithm>

#include "cli/help/cobra_tables.hpp"
#include "cli/help/document_texts.hpp"
#include "cli/tree/extra_flags.hpp"
#include "cli/tree/table.hpp"

namespace quillbox::cli::authoring {
namespace {

using tree::ArgSpec;
using tree::CommandIndex;
using tree::CommandSpec;
using tree::ValueKind;

std::string full_path(std::string_view path) {
  return path.empty() ? std::string(kProgramPath)
                      : std::string(kProgramPath) + " " + std::string(path);
}

std::string_view last_word(std::string_view path) {
  std::size_t space = path.rfind(' ');
  return space == std::string_view::npos ? path : path.substr(space + 1);
}

template <class Row>
const Row* find_row(std::span<const Row> rows, std::string_view path, std::string_view name) {
  for (const Row& row : rows) {
    if (row.path == path && row.name == name) return &row;
  }
  return nullptr;
}

bool contains(std::span<const std::string_view> list, std::string_view word) {
  return std::ranges::find(list, word) != list.end();
}

bool is_required(std::string_view path, std::string_view name) {
  return std::ranges::any_of(
      kRequiredFlags, [&](const RequiredFlag& r) { return r.path == path && r.name == name; });
}

// The option's pflag type, as the earlier tool declared it.
std::string flag_type(std::string_view path, const ArgSpec& arg, std::string_view name) {
  if (arg.is_go_bool()) return "bool";
  if (arg.list) return arg.value_check != FlagCheck::kNone ? "stringSlice" : "stringArray";
  if (arg.kind == ValueKind::kGoInt) {
    return find_row(int64_flags(), path, name) != nullptr ? "int64" : "int";
  }
  if (arg.value_check == FlagCheck::kGoDuration) return "duration";
  return "string";
}

std::string zero_default(std::string_view type) {
  if (type == "bool") return "false";
  if (type == "int" || type == "int64") return "0";
  if (type == "duration") return "0s";
  if (type == "stringSlice" || type == "stringArray") return "[]";
  return "";
}

AuthoredFlag make_flag(std::string_view path, std::string name, std::string shorthand,
                       std::string type, std::string default_value,
                       std::vector<std::string>& missing) {
  AuthoredFlag f;
  f.flag.name = std::move(name);
  f.flag.shorthand = std::move(shorthand);
  f.flag.type = std::move(type);
  if (const FlagDefault* d = find_row(document_defaults(), path, f.flag.name)) {
    default_value = d->value;
  }
  f.default_value = default_value.empty() ? zero_default(f.flag.type) : std::move(default_value);
  if (f.flag.type == "bool") f.flag.no_opt_default = "true";
  if (const FlagText* text = find_row(flag_texts(), path, f.flag.name)) {
    f.flag.usage = text->usage;
  } else {
    missing.push_back("usage of --" + f.flag.name + " of \"" + full_path(path) + "\"");
  }
  if (is_required(path, f.flag.name)) {
    f.flag.annotations.emplace();
    (*f.flag.annotations)["cobra_annotation_bash_completion_one_required_flag"] = {"true"};
  }
  return f;
}

AuthoredFlag help_flag(std::string_view name) {
  AuthoredFlag f;
  f.flag.name = "help";
  f.flag.shorthand = "h";
  f.flag.type = "bool";
  f.flag.usage = "help for " + std::string(name);
  f.flag.no_opt_default = "true";
  f.flag.annotations.emplace();
  (*f.flag.annotations)["cobra_annotation_flag_set_by_cobra"] = {"true"};
  f.default_value = "false";
  return f;
}

// The table's options of a command as the earlier tool's flags.
std::vector<AuthoredFlag> table_flags(const CommandSpec& spec, std::vector<std::string>& missing) {
  std::vector<AuthoredFlag> out;
  for (const ArgSpec& arg : spec.args) {
    if (arg.positional || arg.has(tree::kHidden)) continue;
    std::string name = tree::long_name(arg);
    if (find_row(table_only_flags(), spec.path, name) != nullptr) continue;
    bool replaced = std::ranges::any_of(document_only_flags(), [&](const DocumentFlag& d) {
      return d.path == spec.path && d.replaces == name;
    });
    if (replaced) continue;
    bool extra = std::ranges::any_of(tree::extra_artifact_flags(), [&](const auto& e) {
      return e.path == spec.path && e.name == name;
    });
    if (extra) continue;
    std::string shorthand = arg.short_name != 0 ? std::string(1, arg.short_name) : std::string();
    std::string type = flag_type(spec.path, arg, name);
    std::string default_value = arg.has(tree::kHasDefault) ? std::string(arg.default_value) : "";
    out.push_back(make_flag(spec.path, std::move(name), std::move(shorthand), std::move(type),
                            std::move(default_value), missing));
  }
  return out;
}

// Cobra's use text from the table's visible positionals: "<name>", "[prefix]", "<command>...".
std::string derived_use(const CommandSpec& spec) {
  std::string use(last_word(spec.path));
  for (const ArgSpec& arg : spec.args) {
    if (!arg.positional || arg.has(tree::kHidden) || arg.id == "_extra" || arg.id == "extra") {
      continue;
    }
    std::string word = tree::value_name(arg);
    std::ranges::transform(word, word.begin(), [](char c) {
      return c == '_' ? '-' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    if (arg.list) word += "...";
    use += arg.has(tree::kRequired) ? " <" + word + ">" : " [" + word + "]";
  }
  return use;
}

void sort_flags(std::vector<AuthoredFlag>& flags) {
  std::ranges::sort(flags, {}, [](const AuthoredFlag& f) { return f.flag.name; });
}

AuthoredCommand base_command(std::string_view path, std::string short_text, bool hidden) {
  AuthoredCommand c;
  c.record.path = full_path(path);
  c.record.name = path.empty() ? std::string(kProgramPath) : std::string(last_word(path));
  c.record.short_text = std::move(short_text);
  c.record.hidden = hidden;
  c.runnable = !path.empty() && !contains(kGroupPaths, path) && path != "completion";
  return c;
}

// The texts of a command: the words after the name, long text, examples, root group and
// completion kind.
struct CommandTexts {
  std::string_view use;
  std::string_view long_text;
  std::string_view example;
  std::string_view group;
  std::string_view dynamic;
};

void apply_texts(AuthoredCommand& c, const CommandTexts& text) {
  if (!text.use.empty()) c.use = std::string(c.record.name) + " " + std::string(text.use);
  c.long_text = text.long_text;
  c.example = text.example;
  c.group = text.group;
  c.record.dynamic = text.dynamic;
}

void check_texts(const AuthoredCommand& c, std::vector<std::string>& missing) {
  if (c.record.short_text.empty()) missing.push_back("short text of \"" + c.record.path + "\"");
  std::string_view path = c.record.path;
  bool top_level = path != kProgramPath &&
                   path.substr(kProgramPath.size() + 1).find(' ') == std::string_view::npos;
  if (top_level && !c.record.hidden && c.group.empty()) {
    missing.push_back("root group of \"" + c.record.path + "\"");
  }
}

}  // namespace

AuthoredDocument author_cli_document(std::vector<std::string>& missing) {
  AuthoredDocument doc;
  for (const CommandSpec& spec : tree::command_table()) {
    if (spec.has(tree::kOutsideDocument)) continue;
    AuthoredCommand c =
        base_command(spec.path, std::string(spec.summary), spec.has(tree::kHiddenCommand));
    if (!spec.aliases.empty()) {
      c.record.aliases.emplace(spec.aliases.begin(), spec.aliases.end());
    }
    c.use = derived_use(spec);
    if (spec.path.empty()) {
      c.use = std::string(kProgramPath);
      for (const ArgSpec& arg : tree::global_args()) {
        std::string name = tree::long_name(arg);
        std::string type = arg.is_go_bool() ? "bool" : "string";
        std::string default_value =
            arg.has(tree::kHasDefault) ? std::string(arg.default_value) : "";
        c.persistent_flags.push_back(
            make_flag("", std::move(name), "", std::move(type), std::move(default_value), missing));
      }
    } else {
      c.local_flags = table_flags(spec, missing);
    }
    apply_texts(c, {spec.usage, spec.description, spec.examples, spec.group, spec.completion});
    doc.commands.push_back(std::move(c));
  }
  for (const DocumentCommand& extra : document_only_commands()) {
    AuthoredCommand c = base_command(extra.path, std::string(extra.short_text), extra.hidden);
    c.use = std::string(last_word(extra.path));
    apply_texts(c, {extra.use, extra.long_text, {}, {}, extra.dynamic});
    doc.commands.push_back(std::move(c));
  }
  for (const DocumentFlag& extra : document_only_flags()) {
    auto c = std::ranges::find(doc.commands, full_path(extra.path),
                               [](const AuthoredCommand& c) { return c.record.path; });
    if (c == doc.commands.end()) {
      missing.push_back("command of the flag --" + std::string(extra.name) + " of \"" +
                        full_path(extra.path) + "\"");
      continue;
    }
    std::erase_if(c->local_flags, [&](const AuthoredFlag& f) {
      return f.flag.name == extra.replaces ||
             (!f.flag.shorthand.empty() && f.flag.shorthand == extra.shorthand);
    });
    c->local_flags.push_back(make_flag(extra.path, std::string(extra.name),
                                       std::string(extra.shorthand), std::string(extra.type),
                                       std::string(extra.default_value), missing));
  }
  for (AuthoredCommand& c : doc.commands) {
    check_texts(c, missing);
    c.local_flags.push_back(help_flag(c.record.name));
    sort_flags(c.local_flags);
    sort_flags(c.persistent_flags);
  }
  std::ranges::sort(doc.commands, {}, [](const AuthoredCommand& c) { return c.record.path; });
  for (AuthoredCommand& c : doc.commands) {
    bool has_available_child = false;
    std::string prefix = c.record.path + " ";
    for (const AuthoredCommand& other : doc.commands) {
      std::string_view p = other.record.path;
      if (p.starts_with(prefix) && p.substr(prefix.size()).find(' ') == std::string_view::npos &&
          !other.record.hidden && other.record.name != "help") {
        has_available_child = true;
      }
    }
    c.record.available =
        !c.record.hidden && c.record.name != "help" && (c.runnable || has_available_child);
  }
  for (std::string_view key : config_keys()) doc.config_keys.emplace_back(key);
  return doc;
}

}  // namespace quillbox::cli::authoring
