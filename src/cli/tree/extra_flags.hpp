// The options this grammar adds to the earlier tool's command records, as the usage check and
// the help layer merge them into a command's effective options: command path, option name, an
// empty shorthand, the pflag type, the usage text, and empty default and no-option default.
#pragma once

#include <span>
#include <string_view>

namespace quillbox::cli::tree {

struct ExtraArtifactFlag {
  std::string_view path;  // below the program, as in the table: "device approval-pair"
  std::string_view name;
  std::string_view shorthand;
  std::string_view type;  // "stringSlice", "string" or "bool"
  std::string_view usage;
  std::string_view default_value;
  std::string_view no_opt_default;
};

inline constexpr ExtraArtifactFlag kExtraArtifactFlags[] = {
    {"run", "broker-templates", "", "stringSlice",
     "With --broker: inject credentials only for these templates (comma-separated, built-in or "
     "vault-local names); other template hosts are treated as hosts without a template",
     "", ""},
    {"broker", "templates", "", "stringSlice",
     "Inject credentials only for these templates (comma-separated, built-in or vault-local "
     "names); other template hosts are treated as hosts without a template",
     "", ""},
    {"intake", "stdin-as", "", "string",
     "Read one text source from stdin instead of files and stage it for this entry path "
     "(refused if the entry exists)",
     "", ""},
    {"find", "scope", "", "string",
     "Search scope: paths (paths and field names, ungated) or values (gated: matches stored "
     "values)",
     "", ""},
    {"device approval-pair", "start-server", "", "bool",
     "Start 'quillbox serve' in the background when none is running for this vault, then pair "
     "against it",
     "", ""},
};

inline std::span<const ExtraArtifactFlag> extra_artifact_flags() { return kExtraArtifactFlags; }

}  // namespace quillbox::cli::tree
