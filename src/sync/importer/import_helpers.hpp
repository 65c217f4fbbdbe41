// Small operations every importer and intake share: entry paths from outside names, text from
// bytes that may not be UTF-8, and Go's wording of I/O errors.
//
// White space is the Unicode White_Space set (Go's unicode.IsSpace). Bytes outside valid UTF-8
// become one U+FFFD each, as Go's utf8.DecodeRune reads them, so "E2 82 41" gives two.
#pragma once

#include <string>
#include <string_view>

#include "base/files.hpp"
#include "sync/importer/imported_entry.hpp"

namespace quillbox::sync {

// The parent, trimmed of white space and then of "/" at both ends, and the name joined by "/";
// the name alone when the parent comes out empty, the parent alone when the name is empty.
std::string join_import_path(std::string_view parent, std::string_view name);

// An entry path from an outside name: white space and "/" trimmed at both ends, the characters
// " * : < > ? \ | removed, spaces turned into "-", every ".." (left to right) into "-". Folders
// ("/" inside) survive. The result may be empty. The bytes form works on names that may not be
// UTF-8 and keeps their bytes.
std::string sanitize_import_path(std::string_view text);
std::string sanitize_import_path_bytes(std::string_view bytes);

// The bytes with each byte outside a valid UTF-8 sequence replaced by U+FFFD.
std::string bytes_to_text_lossy(std::string_view bytes);

// White space removed at both ends; an invalid UTF-8 sequence ends the trim on its side
// (Go's bytes.TrimSpace).
std::string_view trim_space_bytes(std::string_view bytes);

// Stores a text field (replacing and wiping an earlier value), written straight into its place
// so that no copy of the value is left behind.
void set_imported_text(store::EntryData& fields, std::string_view name, std::string_view text);

// Stores the value as a text field, replacing an earlier one; records the source length in
// raw_field_lengths when the bytes were not valid UTF-8, and forgets it when they were.
void set_imported_field_bytes(ImportedEntry& entry, std::string_view name, std::string_view value);

// Sets path from the bytes, and raw_path to the bytes only when they were not valid UTF-8.
void set_imported_path_bytes(ImportedEntry& entry, std::string_view path);

// How the earlier tool printed an I/O error: "no such file or directory", "permission denied",
// "file exists", "not a directory", "is a directory" by kind; otherwise the system's message in
// lower case without its " (os error N)" suffix.
std::string go_style_io_error_text(const IoError& error);

// Go's strings.ToUpper and ToLower: each character through its simple case mapping, bytes
// outside valid UTF-8 as U+FFFD.
std::string go_to_upper(std::string_view text);
std::string go_to_lower(std::string_view text);

}  // namespace quillbox::sync
