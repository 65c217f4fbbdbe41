// CXF (the FIDO credential exchange format) exports: a zip archive holding one JSON document of
// accounts, collections and items. Each item becomes one entry; its credentials (basic-auth,
// totp, note, passkey, credit-card, ssh-key) fill the entry's fields, and any other kind is
// skipped with a notice that travels with the entry. The document is decoded with Go's
// encoding/json rules and texts into the records of cxf_records.hpp.
#pragma once

#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "sync/importer/imported_entry.hpp"

namespace quillbox::sync {

// The entries of a CXF zip archive, or a Message error: "import source exceeds maximum size of
// {} bytes", "open cxf zip: {}", "no CXF JSON document found in cxf zip", "open {member}: {}",
// "read {member}: {}", "zip entry exceeds maximum size of {} bytes", "parse CXF JSON document:
// {}".
Result<std::vector<ImportedEntry>, ImportError> read_cxf_source(std::string_view source);

// The entries of the document itself (the archive's chosen member).
Result<std::vector<ImportedEntry>, ImportError> parse_cxf_document(std::string_view document);

}  // namespace quillbox::sync
