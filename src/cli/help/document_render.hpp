// Rendering of the embedded command document at build time: the model the document is written
// from, the help pages in the layout of Cobra's default help template with pflag's option
// lines, the manual pages in the roff layout of Cobra's manual-page generator, and the JSON text
// itself. The program never renders at run time; it reads what these functions wrote.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/help/cli_artifact.hpp"

namespace quillbox::cli::authoring {

struct AuthoredFlag {
  ArtifactFlag flag;
  std::string default_value;  // as pflag prints it: "false", "20", "~/.quillbox", "[]", "1h0m0s"
};

struct AuthoredCommand {
  ArtifactCommand record;  // its two flag lists are filled from the lists below when written
  std::vector<AuthoredFlag> local_flags;       // sorted by name
  std::vector<AuthoredFlag> persistent_flags;  // sorted by name
  std::string use;                             // Cobra's use text: "get <path[.field]>"
  std::string long_text;                       // empty: the short text describes it
  std::string example;                         // indented lines, no final line feed
  std::string group;                           // the root's group title of a top-level command
  bool runnable = true;                        // a group only holds subcommands
};

struct AuthoredDocument {
  std::vector<AuthoredCommand> commands;  // sorted by path
  std::vector<std::string> config_keys;
  std::map<std::string, std::string, std::less<>> help;
  std::map<std::string, std::string, std::less<>> completions;
  std::map<std::string, std::string, std::less<>> manpages;

  const AuthoredCommand* find(std::string_view path) const;
};

// The root's group titles, in the order its help page shows them.
std::span<const std::string_view> root_group_titles();

// pflag's usage lines of options sorted by name: head, value name, the usage at the column of
// the longest head plus three, and the default unless it is the type's zero value.
std::string render_flag_usages(std::span<const AuthoredFlag> flags);

// The help page of a command ("--help" output), ending in one line feed.
std::string render_help_page(const AuthoredDocument& doc, const AuthoredCommand& command);

// Whether the manual pages include the command: it and every ancestor are available, and it is
// neither help nor completion nor below completion.
bool has_manpage(const AuthoredDocument& doc, const AuthoredCommand& command);
// "quillbox-agent-install.1".
std::string manpage_file_name(std::string_view path);
// The roff page with the title date "Jan 1970", which `generate manpages` replaces.
std::string render_manpage(const AuthoredDocument& doc, const AuthoredCommand& command);

// Fills the help and manpages maps from the commands.
void render_pages(AuthoredDocument& doc);

// The document's JSON text: schema_version, commands (members sorted), config_keys and the
// three text maps, ending in one line feed.
std::string write_document_json(const AuthoredDocument& doc);

// A C++ source file that defines embedded_cli_document_text() with the text.
std::string document_source_file(std::string_view json_text);

}  // namespace quillbox::cli::authoring
