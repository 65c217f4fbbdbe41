// The text of the embedded command document. The build writes it from the command table and the
// texts of document_source (see src/app/cli_document_gen.cpp), so the help pages, manual pages
// and completion records are the program's own rendering of its grammar.
#pragma once

#include <string_view>

namespace quillbox::cli {

// The JSON text, ending in one line feed. Defined in the generated source file.
std::string_view embedded_cli_document_text();

}  // namespace quillbox::cli
