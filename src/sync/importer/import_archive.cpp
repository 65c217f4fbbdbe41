#include "sync/importer/import_archive.hpp"

#include <string>

namespace quillbox::sync {

Result<ZipSource, ImportError> open_import_zip(std::string_view data, std::string_view kind) {
  if (data.size() >= kImportSourceLimit)
    return unexpected(ImportError::plain("import source exceeds maximum size of " +
                                         std::to_string(kImportSourceLimit) + " bytes"));
  ZipSource source{as_bytes(data), {}};
  auto files = read_go_zip_directory(source.bytes);
  if (!files)
    return unexpected(
        ImportError::plain("open " + std::string(kind) + " zip: " + files.error().text()));
  source.files = std::move(*files);
  return source;
}

Result<SecretBytes, ImportError> read_import_zip_member(const ZipSource& source,
                                                        const ZipFile& file,
                                                        std::string_view name) {
  if (auto opened = open_go_zip_member(source.bytes, file); !opened)
    return unexpected(
        ImportError::plain("open " + std::string(name) + ": " + opened.error().text()));
  auto contents = read_go_zip_member(source.bytes, file);
  if (!contents)
    return unexpected(
        ImportError::plain("read " + std::string(name) + ": " + contents.error().text()));
  if (contents->size() >= kZipMemberLimit)
    return unexpected(ImportError::plain("zip entry exceeds maximum size of " +
                                         std::to_string(kZipMemberLimit) + " bytes"));
  return std::move(*contents);
}

}  // namespace quillbox::sync
