// Reading a zip archive held in memory with the rules and texts of Go's archive/zip, which the
// earlier tool read its import containers with: the same files are accepted and refused, and
// failures read "zip: not a valid zip file", "zip: unsupported compression algorithm", "zip:
// checksum error", "flate: corrupt input before offset {}", "unexpected EOF" or "EOF". Members
// are stored or deflated (zlib inflates, see flate_reader.hpp); ZIP64 sizes and offsets, data
// descriptors and a prefix before the archive (a self-extracting stub) are understood.
//
// The archive is outside input. Nothing is sized from what it declares: a member's contents are
// read up to kZipMemberLimit bytes and cut there, so a zip bomb costs at most that much, and the
// directory holds at most kMaxZipFiles records.
//
//   std::vector<ZipFile> files = TRY(read_go_zip_directory(bytes));
//   for (const ZipFile& file : files) {
//     if (file.name == "export.json" && !zip_file_is_dir(file)) {
//       SecretBytes contents = TRY(read_go_zip_member(bytes, file));
//       if (contents.size() == kZipMemberLimit) ...  // too large: refuse it
//     }
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"

namespace quillbox::sync {

// 100 MiB: a member is read up to this many bytes. A result of exactly this size means the
// member holds at least that much; it was cut, and its size and checksum were not checked.
inline constexpr std::size_t kZipMemberLimit = 104857600;
// More directory records than this is refused; every real export holds far fewer.
inline constexpr std::size_t kMaxZipFiles = 100000;

struct ZipError {
  enum class Kind : std::uint8_t {
    kNotValid,              // "zip: not a valid zip file"
    kUnexpectedEof,         // "unexpected EOF"
    kEof,                   // "EOF"
    kUnsupportedAlgorithm,  // "zip: unsupported compression algorithm"
    kChecksum,              // "zip: checksum error"
    kFlateCorrupt,          // "flate: corrupt input before offset {}"
    kMessage,               // the message, such as "bytes.Reader.ReadAt: negative offset"
  };
  Kind kind = Kind::kNotValid;
  std::uint64_t offset = 0;  // for kFlateCorrupt
  std::string message{};     // for kMessage

  static ZipError of(Kind kind) { return {kind, 0, {}}; }
  std::string text() const;
  friend bool operator==(const ZipError&, const ZipError&) = default;
};

// One central-directory record.
struct ZipFile {
  std::string name;  // the name's bytes as stored (not necessarily UTF-8)
  std::uint64_t uncompressed_size = 0;
  std::uint64_t compressed_size = 0;
  std::int64_t header_offset = 0;  // of the local header, the archive's base offset added
  std::uint32_t external_attributes = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t version_made_by = 0;
};

// The directory's records in order. The end record is looked for in the last 1 KiB, then in
// the last 65 KiB; a ZIP64 locator before it is followed.
Result<std::vector<ZipFile>, ZipError> read_go_zip_directory(std::span<const std::uint8_t> bytes);

// What Go's File.Open checks before any content is read: the local header and, unless the name
// ends in "/", the compression method. Callers that word opening and reading failures apart
// ("open {}: {}", "read {}: {}") ask this first; read_go_zip_member makes the same checks.
Result<void, ZipError> open_go_zip_member(std::span<const std::uint8_t> bytes, const ZipFile& file);

// The member's contents, at most kZipMemberLimit bytes, checked against its sizes and CRC-32
// (from the directory or a data descriptor) unless they were cut at the limit.
Result<SecretBytes, ZipError> read_go_zip_member(std::span<const std::uint8_t> bytes,
                                                 const ZipFile& file);

// The CRC-32 of zip and gzip (zlib's), over any length.
std::uint32_t zip_crc32(std::span<const std::uint8_t> bytes);

// Go's FileInfo.IsDir: a name ending in "/", or the directory bit of the attributes of the
// system that made the record (MS-DOS family 0, 11, 14: bit 0x10; Unix and macOS 3, 19: the
// file type in the top four bits is 4).
bool zip_file_is_dir(const ZipFile& file);

}  // namespace quillbox::sync
