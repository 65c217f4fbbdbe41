#include "cli/help/document_render.hpp"

#include <algorithm>

#include "base/go_quote.hpp"
#include "json/writer.hpp"

namespace quillbox::cli::authoring {
namespace {

constexpr std::string_view kGroupTitles[] = {
    "Essentials:",    "Vault:",          "Sharing & Sync:",      "Agents & MCP:",
    "Auth & Access:", "Administration:", "Additional Commands:",
};

// Cobra pads command names in listings to at least this width.
constexpr std::size_t kMinNamePadding = 11;

std::string_view trim_trailing_space(std::string_view text) {
  std::size_t end = text.find_last_not_of(" \t\r\n");
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

std::string parent_path(std::string_view path) {
  std::size_t space = path.rfind(' ');
  return space == std::string_view::npos ? std::string() : std::string(path.substr(0, space));
}

// The direct children of a command, in path order.
std::vector<const AuthoredCommand*> children_of(const AuthoredDocument& doc,
                                                const AuthoredCommand& parent) {
  std::vector<const AuthoredCommand*> out;
  std::string prefix = parent.record.path + " ";
  for (const AuthoredCommand& c : doc.commands) {
    std::string_view path = c.record.path;
    if (path.starts_with(prefix) && path.substr(prefix.size()).find(' ') == std::string::npos) {
      out.push_back(&c);
    }
  }
  std::ranges::sort(out, {}, [](const AuthoredCommand* c) { return c->record.name; });
  return out;
}

bool listed(const AuthoredCommand& c) { return c.record.available || c.record.name == "help"; }

bool has_available_children(const AuthoredDocument& doc, const AuthoredCommand& c) {
  return std::ranges::any_of(children_of(doc, c),
                             [](const AuthoredCommand* child) { return child->record.available; });
}

// The options a page lists under "Global Flags:": the persistent options of the ancestors that
// the command does not define again.
std::vector<AuthoredFlag> inherited_flags(const AuthoredDocument& doc,
                                          const AuthoredCommand& command) {
  std::map<std::string, AuthoredFlag, std::less<>> inherited;
  for (std::string path = parent_path(command.record.path); !path.empty();
       path = parent_path(path)) {
    if (const AuthoredCommand* ancestor = doc.find(path)) {
      for (const AuthoredFlag& f : ancestor->persistent_flags) inherited.emplace(f.flag.name, f);
    }
  }
  for (const auto* list : {&command.local_flags, &command.persistent_flags}) {
    for (const AuthoredFlag& f : *list) inherited.erase(f.flag.name);
  }
  std::vector<AuthoredFlag> out;
  for (auto& [name, flag] : inherited) out.push_back(flag);
  return out;
}

std::vector<AuthoredFlag> own_flags(const AuthoredCommand& command) {
  std::vector<AuthoredFlag> out = command.persistent_flags;
  out.insert(out.end(), command.local_flags.begin(), command.local_flags.end());
  std::erase_if(out, [](const AuthoredFlag& f) { return f.flag.hidden; });
  std::ranges::sort(out, {}, [](const AuthoredFlag& f) { return f.flag.name; });
  return out;
}

std::string_view value_name(std::string_view type) {
  if (type == "bool") return {};
  if (type == "stringSlice") return "strings";
  if (type == "int64") return "int";
  return type;
}

bool is_zero_default(const AuthoredFlag& f) {
  std::string_view d = f.default_value;
  return d.empty() || d == "false" || d == "0" || d == "0s" || d == "[]";
}

std::string use_line(const AuthoredCommand& c) {
  std::string parent = parent_path(c.record.path);
  std::string line = parent.empty() ? c.use : parent + " " + c.use;
  if (line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

void append_listing(std::string& out, const AuthoredDocument& doc, const AuthoredCommand& c) {
  std::vector<const AuthoredCommand*> children = children_of(doc, c);
  std::size_t padding = kMinNamePadding;
  for (const AuthoredCommand* child : children) {
    padding = std::max(padding, child->record.name.size());
  }
  auto line = [&](const AuthoredCommand& child) {
    std::string name = child.record.name;
    name.resize(padding, ' ');
    out += "\n  " + name + " " + child.record.short_text;
  };
  if (c.record.path != kProgramPath) {
    out += "\n\nAvailable Commands:";
    for (const AuthoredCommand* child : children) {
      if (listed(*child)) line(*child);
    }
    return;
  }
  for (std::string_view title : kGroupTitles) {
    out += "\n\n";
    out += title;
    for (const AuthoredCommand* child : children) {
      if (listed(*child) && child->group == title) line(*child);
    }
  }
}

// Text placed in a roff page: backslashes doubled, and a line that would start with a control
// character made literal.
std::string roff_text(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
    line_start = c == '\n';
  }
  return out;
}

std::string manpage_option(const AuthoredFlag& f) {
  std::string line;
  if (!f.flag.shorthand.empty()) line += "\\fB-" + f.flag.shorthand + "\\fP, ";
  line += "\\fB--" + f.flag.name + "\\fP";
  if (!f.flag.no_opt_default.empty()) {
    line += "[=" + f.default_value + "]";
  } else if (f.flag.type == "string") {
    line += "=\"" + f.default_value + "\"";
  } else {
    line += "=" + f.default_value;
  }
  return line + "\n\t" + roff_text(f.flag.usage);
}

std::string manpage_options(std::span<const AuthoredFlag> flags) {
  std::string out;
  for (const AuthoredFlag& f : flags) {
    if (!out.empty()) out += "\n\n.PP\n";
    out += manpage_option(f);
  }
  return out;
}

std::string manpage_paragraphs(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find("\n\n", at);
    if (end == std::string_view::npos) end = text.size();
    if (!out.empty()) out += "\n\n.PP\n";
    out += roff_text(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

void write_flags(json::JsonWriter& w, std::span<const AuthoredFlag> flags) {
  w.begin_array();
  for (const AuthoredFlag& f : flags) {
    w.begin_object();
    w.key("annotations");
    if (f.flag.annotations) {
      w.begin_object();
      for (const auto& [key, values] : *f.flag.annotations) {
        w.key(key);
        w.begin_array();
        for (const std::string& v : values) w.string(v);
        w.end_array();
      }
      w.end_object();
    } else {
      w.null();
    }
    w.key("default");
    w.string(f.default_value);
    w.key("deprecated");
    w.string(f.flag.deprecated);
    w.key("hidden");
    w.boolean(f.flag.hidden);
    w.key("name");
    w.string(f.flag.name);
    w.key("no_opt_default");
    w.string(f.flag.no_opt_default);
    w.key("shorthand");
    w.string(f.flag.shorthand);
    w.key("type");
    w.string(f.flag.type);
    w.key("usage");
    w.string(f.flag.usage);
    w.end_object();
  }
  w.end_array();
}

void write_optional_list(json::JsonWriter& w, const std::optional<std::vector<std::string>>& list) {
  if (!list) {
    w.null();
    return;
  }
  w.begin_array();
  for (const std::string& item : *list) w.string(item);
  w.end_array();
}

void write_map(json::JsonWriter& w, const std::map<std::string, std::string, std::less<>>& map) {
  w.begin_object();
  for (const auto& [key, value] : map) {
    w.key(key);
    w.string(value);
  }
  w.end_object();
}

}  // namespace

const AuthoredCommand* AuthoredDocument::find(std::string_view path) const {
  for (const AuthoredCommand& c : commands) {
    if (c.record.path == path) return &c;
  }
  return nullptr;
}

std::span<const std::string_view> root_group_titles() { return kGroupTitles; }

std::string render_flag_usages(std::span<const AuthoredFlag> flags) {
  std::vector<std::string> heads;
  std::size_t longest = 0;
  for (const AuthoredFlag& f : flags) {
    std::string head = f.flag.shorthand.empty() ? "      --" + f.flag.name
                                                : "  -" + f.flag.shorthand + ", --" + f.flag.name;
    std::string_view value = value_name(f.flag.type);
    if (!value.empty()) head += " " + std::string(value);
    longest = std::max(longest, head.size());
    heads.push_back(std::move(head));
  }
  std::size_t column = longest + 3;
  std::string out;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    const AuthoredFlag& f = flags[i];
    std::string line = heads[i];
    line.resize(column, ' ');
    std::string usage = f.flag.usage;
    for (std::size_t at = usage.find('\n'); at != std::string::npos;
         at = usage.find('\n', at + 1 + column)) {
      usage.insert(at + 1, std::string(column, ' '));
    }
    line += usage;
    if (!is_zero_default(f)) {
      line += " (default " +
              (f.flag.type == "string" ? quote_go_string(f.default_value) : f.default_value) + ")";
    }
    out += line + "\n";
  }
  return out;
}

std::string render_help_page(const AuthoredDocument& doc, const AuthoredCommand& c) {
  std::string_view description = c.long_text.empty() ? c.record.short_text : c.long_text;
  std::string out(trim_trailing_space(description));
  out += "\n\nUsage:";
  if (c.runnable) out += "\n  " + use_line(c);
  bool groups = has_available_children(doc, c);
  if (groups) out += "\n  " + c.record.path + " [command]";
  if (c.record.aliases && !c.record.aliases->empty()) {
    out += "\n\nAliases:\n  " + c.record.name;
    for (const std::string& alias : *c.record.aliases) out += ", " + alias;
  }
  if (!c.example.empty()) out += "\n\nExamples:\n" + c.example;
  if (groups) append_listing(out, doc, c);
  std::vector<AuthoredFlag> own = own_flags(c);
  if (!own.empty()) {
    out += "\n\nFlags:\n";
    out += trim_trailing_space(render_flag_usages(own));
  }
  std::vector<AuthoredFlag> inherited = inherited_flags(doc, c);
  if (!inherited.empty()) {
    out += "\n\nGlobal Flags:\n";
    out += trim_trailing_space(render_flag_usages(inherited));
  }
  if (groups) {
    out +=
        "\n\nUse \"" + c.record.path + " [command] --help\" for more information about a command.";
  }
  out += "\n";
  return out;
}

bool has_manpage(const AuthoredDocument& doc, const AuthoredCommand& c) {
  std::string_view path = c.record.path;
  if (path == "quillbox help" || path == "quillbox completion" ||
      path.starts_with("quillbox completion ")) {
    return false;
  }
  for (std::string p(path); !p.empty(); p = parent_path(p)) {
    const AuthoredCommand* at = doc.find(p);
    if (at == nullptr || (p != kProgramPath && !at->record.available)) return false;
  }
  return true;
}

std::string manpage_file_name(std::string_view path) {
  std::string name(path);
  std::ranges::replace(name, ' ', '-');
  return name + ".1";
}

std::string render_manpage(const AuthoredDocument& doc, const AuthoredCommand& c) {
  std::string name = manpage_file_name(c.record.path);
  name.resize(name.size() - 2);
  std::string out =
      ".nh\n.TH \"QUILLBOX\" \"1\" \"Jan 1970\" \"Orvanel Vault\" \"Orvanel Vault Manual\"\n\n";
  out += ".SH NAME\n" + name + " - " + roff_text(c.record.short_text) + "\n\n\n";
  std::string synopsis = c.runnable ? use_line(c) : c.record.path + " [command]";
  out += ".SH SYNOPSIS\n\\fB" + roff_text(synopsis) + "\\fP\n\n\n";
  std::string_view description = c.long_text.empty() ? c.record.short_text : c.long_text;
  out += ".SH DESCRIPTION\n" + manpage_paragraphs(trim_trailing_space(description)) + "\n\n\n";
  out += ".SH OPTIONS\n" + manpage_options(own_flags(c)) + "\n\n\n";
  std::vector<AuthoredFlag> inherited = inherited_flags(doc, c);
  if (!inherited.empty()) {
    out += ".SH OPTIONS INHERITED FROM PARENT COMMANDS\n" + manpage_options(inherited) + "\n\n\n";
  }
  if (!c.example.empty()) out += ".SH EXAMPLE\n.EX\n" + roff_text(c.example) + "\n.EE\n\n\n";
  std::vector<std::string> see_also;
  if (c.record.path != kProgramPath)
    see_also.push_back(manpage_file_name(parent_path(c.record.path)));
  for (const AuthoredCommand* child : children_of(doc, c)) {
    if (has_manpage(doc, *child)) see_also.push_back(manpage_file_name(child->record.path));
  }
  out += ".SH SEE ALSO\n";
  for (std::size_t i = 0; i < see_also.size(); ++i) {
    std::string page = see_also[i].substr(0, see_also[i].size() - 2);
    out += (i == 0 ? "" : ", ") + std::string("\\fB") + page + "(1)\\fP";
  }
  out += "\n";
  if (c.record.path == "quillbox version") {
    out += "\n\n.SH HISTORY\n1-Jan-1970 Auto generated by quillbox\n";
  }
  return out;
}

void render_pages(AuthoredDocument& doc) {
  doc.help.clear();
  doc.manpages.clear();
  for (const AuthoredCommand& c : doc.commands) {
    doc.help.emplace(c.record.path, render_help_page(doc, c));
    if (has_manpage(doc, c))
      doc.manpages.emplace(manpage_file_name(c.record.path), render_manpage(doc, c));
  }
}

std::string write_document_json(const AuthoredDocument& doc) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.begin_object();
  w.key("schema_version");
  w.integer(1);
  w.key("commands");
  w.begin_array();
  for (const AuthoredCommand& c : doc.commands) {
    const ArtifactCommand& r = c.record;
    w.begin_object();
    w.key("aliases");
    write_optional_list(w, r.aliases);
    w.key("arg_aliases");
    write_optional_list(w, r.arg_aliases);
    w.key("available");
    w.boolean(r.available);
    w.key("deprecated");
    w.string(r.deprecated);
    w.key("disable_flag_parsing");
    w.boolean(r.disable_flag_parsing);
    w.key("dynamic");
    w.string(r.dynamic);
    w.key("hidden");
    w.boolean(r.hidden);
    w.key("local_flags");
    write_flags(w, c.local_flags);
    w.key("name");
    w.string(r.name);
    w.key("path");
    w.string(r.path);
    w.key("persistent_flags");
    write_flags(w, c.persistent_flags);
    w.key("short");
    w.string(r.short_text);
    w.key("valid_args");
    write_optional_list(w, r.valid_args);
    w.end_object();
  }
  w.end_array();
  w.key("config_keys");
  w.begin_array();
  for (const std::string& key : doc.config_keys) w.string(key);
  w.end_array();
  w.key("help");
  write_map(w, doc.help);
  w.key("completions");
  write_map(w, doc.completions);
  w.key("manpages");
  write_map(w, doc.manpages);
  w.end_object();
  return w.take() + "\n";
}

std::string document_source_file(std::string_view json_text) {
  static constexpr char kOctal[] = "01234567";
  std::string out =
      "// Generated by cli_document_gen from the command table; do not edit.\n"
      "#include \"cli/help/document_text.hpp\"\n\n"
      "namespace quillbox::cli {\nnamespace {\n\nconstexpr char kDocument[] =\n";
  std::size_t column = 0;
  out += "    \"";
  for (char ch : json_text) {
    auto byte = static_cast<unsigned char>(ch);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += ch;
    } else if (byte >= 0x20 && byte < 0x7f && byte != '?') {
      out += ch;  // '?' is escaped so that no trigraph can form
    } else {
      out += '\\';
      out += kOctal[(byte >> 6) & 7];
      out += kOctal[(byte >> 3) & 7];
      out += kOctal[byte & 7];
    }
    if (++column >= 96 || byte == '\n') {
      out += "\"\n    \"";
      column = 0;
    }
  }
  out +=
      "\";\n\n}  // namespace\n\n"
      "std::string_view embedded_cli_document_text() {\n"
      "  return {kDocument, sizeof(kDocument) - 1};\n}\n\n}  // namespace quillbox::cli\n";
  return out;
}

}  // namespace quillbox::cli::authoring
