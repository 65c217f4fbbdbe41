// 1Password's 1PUX export: a zip archive whose export.json lists accounts, vaults and items.
// Every login item that is not in the trash becomes one entry, titled as in 1Password, with its
// user name, password, first URL, notes, tags and a one-time password found in its sections.
#pragma once

#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "sync/importer/imported_entry.hpp"

namespace quillbox::sync {

// The entries, or a Message error: "import source exceeds maximum size of {} bytes", "open 1pux
// zip: {}", "export.json not found in 1pux zip", "open export.json: {}", "read export.json: {}",
// "zip entry exceeds maximum size of {} bytes", "parse export.json: {}".
Result<std::vector<ImportedEntry>, ImportError> parse_1pux_export(std::string_view data);

// The entries of export.json itself.
Result<std::vector<ImportedEntry>, ImportError> parse_1pux_document(std::string_view document);

}  // namespace quillbox::sync
