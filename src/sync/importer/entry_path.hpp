// Entry paths given from outside: the one validator with its error texts (the command frame uses
// it for paths on the command line too), and what the import does with entry paths that are not
// valid UTF-8. The vault stores only UTF-8 names, so such an entry is never written; the probe
// below finds out how a store keeping file names would have failed, so the refusal reads the
// way the file system would have answered.
#pragma once

#include <string>
#include <string_view>

#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/result.hpp"

namespace quillbox::sync {

// Nothing for a usable path (white space at the ends is not part of it), else the text:
// "entry path {q}: invalid path: {reason}" with the reasons "path is empty", "path contains null
// byte", "path contains control character 0x{hh}", "path must be relative", "path contains '..'
// segment", "path contains empty segment (double slash)"; or "entry path {q} contains invalid
// path segment \".\"". {q} is the trimmed path as Go's %q writes a byte string.
Result<void, std::string> validate_entry_path(std::string_view path);

// Whether directory/path.age is a regular file (a final symbolic link is not followed). Every
// failure counts as false.
bool native_entry_file_exists(std::string_view path, std::string_view directory,
                              FileOps& ops = real_file_ops());

// The refusal of a path that is not valid UTF-8, always an error text beginning "cannot create
// entry {path}: ". In a pseudonymizing store, the store cannot name it. In a native store, the
// probe creates the parent directories under vault_dir/entries and a temporary file in the
// innermost one, then removes what it made, and reports the file system's refusal or that it
// would have accepted the name.
std::string reject_non_utf8_entry_path(std::string_view vault_dir, std::string_view path,
                                       bool pseudonymize, FileOps& ops = real_file_ops());

// "cannot create entry {path}: {inner}: {inner}" with inner "{operation} {target}: {reason}";
// the reason "illegal byte sequence" for EILSEQ, go_style_io_error_text otherwise.
std::string create_entry_error_text(std::string_view path, std::string_view operation,
                                    std::string_view target, const IoError& error);

}  // namespace quillbox::sync
