// A password store in pass's layout: a directory tree of ".gpg" files, each one OpenPGP-encrypted
// text whose first line is the password. Each file is decrypted by running gpg (the
// CommandRunner's program, with an allow-listed environment and no input); the plaintext gives
// the password, "url: " and "username: " lines, an otpauth line and the notes. The walk follows
// Go's filepath.WalkDir: names in byte order per directory, depth first, links never followed as
// directories.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/command_runner.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "sync/importer/imported_entry.hpp"

namespace quillbox::sync {

// Plaintext beyond this is refused rather than cut: an entry is a few lines of text.
inline constexpr std::size_t kPassEntryOutputLimit = 16 * 1024 * 1024;

// One entry per ".gpg" file under root, in walk order, or the first failure as a Parse error:
// "open pass store: stat {}: {}", "pass store is not a directory: {}", "walk pass store: ...",
// "decrypt pass entry {file}: {detail}". Nothing is returned after a failure.
Result<std::vector<ImportedEntry>, ImportError> walk_pass_store(std::string_view root,
                                                                std::string_view tool,
                                                                const CommandRunner& runner,
                                                                FileOps& ops = real_file_ops());

// The entry of one decrypted file: relative is the file's path below the store root.
ImportedEntry parse_pass_entry_text(std::string_view relative, std::string_view plaintext);

}  // namespace quillbox::sync
