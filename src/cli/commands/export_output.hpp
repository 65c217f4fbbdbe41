// Where `export` writes its document when --output names a file: a temporary sibling created
// exclusively (mode 0600), moved into place only at the end. A target that did not exist is
// never clobbered (it must still not exist); an existing target must be the same regular file
// at the end as at the start, keeps its permission bits and is replaced by a rename. Links,
// directories and other kinds of file are refused.
#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>

#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/result.hpp"

namespace quillbox::cli {

struct ExportOutputFile {
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t permissions = 0;
  };
  std::string target;
  std::optional<Identity> existing;  // the target as examined, when it existed
  std::string temp_path;
  UniqueFd temp;
};

// "create output file: open {}: {}" ("no such file or directory", "permission denied", else
// Go's text of the error).
std::string create_output_file_error(const std::string& path, const IoError& error);

// Examines the target and creates the temporary sibling.
Result<ExportOutputFile, std::string> open_export_output(const std::string& path,
                                                         FileOps& ops = real_file_ops());

// Writes the document into the temporary file and moves it into place; the temporary file is
// gone afterwards whatever happened.
Result<void, std::string> commit_export_output(ExportOutputFile file,
                                               std::span<const std::uint8_t> document,
                                               FileOps& ops = real_file_ops());

// Removes the temporary file of an export that ends before its commit.
void discard_export_output(ExportOutputFile& file, FileOps& ops = real_file_ops());

// After a read failure the export still leaves the file it was asked to create: an empty new
// file (mode 0600); one that exists already is left alone.
Result<void, std::string> create_empty_output_file(const std::string& path,
                                                   FileOps& ops = real_file_ops());

}  // namespace quillbox::cli
