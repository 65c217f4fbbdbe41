// Where the embedded command document comes from: the command table (paths, aliases, hidden
// marks, options with their short forms, kinds and defaults) seen the way Cobra and pflag saw the
// earlier tool's grammar, plus the texts users read that the table does not hold (descriptions,
// usage lines, option usage texts, examples) and the few places where the earlier grammar and
// the table differ. Used by the build's document generator only.
#pragma once

#include <string>
#include <vector>

#include "cli/help/document_render.hpp"

namespace quillbox::cli::authoring {

// The document's commands (sorted by path) and configuration keys; the pages and scripts are
// added by the generator. Anything the texts leave undescribed (a command without a short text,
// a listed option without a usage text) is reported in `missing` instead.
AuthoredDocument author_cli_document(std::vector<std::string>& missing);

}  // namespace quillbox::cli::authoring
