// The options this grammar adds to the earlier tool's command records, as the usage check, the
// help pages and the manual pages merge them into a command's effective options: command path,
// option name, the value name help shows, the pflag type, the value suffix of the manual page,
// whether the manual page lists the option, and the usage text. Shorthand, default and
// no-option default are empty for all of them.
#pragma once

#include <span>
#include <string_view>

namespace quillbox::cli::tree {

struct ExtraArtifactFlag {
  std::string_view path;  // below the program, as in the table: "device approval-pair"
  std::string_view name;
  std::string_view help_value_name;  // "strings", "string", or empty for the switch
  std::string_view type;             // "stringSlice", "string" or "bool"
  std::string_view manual_suffix;    // "=[]", "=\"\"", "[=false]"
  bool in_manual = false;
  std::string_view usage;
  std::string_view shorthand = {};
  std::string_view default_value = {};
  std::string_view no_opt_default = {};
};

inline constexpr ExtraArtifactFlag kExtraArtifactFlags[] = {
    {.path = "run",
     .name = "broker-templates",
     .help_value_name = "strings",
     .type = "stringSlice",
     .manual_suffix = "=[]",
     .in_manual = true,
     .usage = "With --broker: inject credentials only for these templates (comma-separated, "
              "built-in or vault-local names); other template hosts are treated as hosts without "
              "a template"},
    {.path = "broker",
     .name = "templates",
     .help_value_name = "strings",
     .type = "stringSlice",
     .manual_suffix = "=[]",
     .in_manual = true,
     .usage = "Inject credentials only for these templates (comma-separated, built-in or "
              "vault-local names); other template hosts are treated as hosts without a template"},
    {.path = "intake",
     .name = "stdin-as",
     .help_value_name = "string",
     .type = "string",
     .manual_suffix = "=\"\"",
     .in_manual = true,
     .usage = "Read one text source from stdin instead of files and stage it for this entry "
              "path (refused if the entry exists)"},
    {.path = "find",
     .name = "scope",
     .help_value_name = "string",
     .type = "string",
     .manual_suffix = "=\"paths\"",
     .in_manual = false,
     .usage = "Search scope: paths (paths and field names, ungated) or values (gated: matches "
              "stored values)"},
    {.path = "device approval-pair",
     .name = "start-server",
     .help_value_name = "",
     .type = "bool",
     .manual_suffix = "[=false]",
     .in_manual = true,
     .usage = "Start 'quillbox serve' in the background when none is running for this vault, "
              "then pair against it"},
    {.path = "file get",
     .name = "force",
     .help_value_name = "",
     .type = "bool",
     .manual_suffix = "[=false]",
     .in_manual = true,
     .usage = "Replace the output file if it exists"},
};

inline std::span<const ExtraArtifactFlag> extra_artifact_flags() { return kExtraArtifactFlags; }

}  // namespace quillbox::cli::tree
