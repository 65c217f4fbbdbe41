// Writing a small zip archive in memory, for the export's CXF archive. Each member is given
// whole, so its CRC-32 and sizes go into its local header and no data descriptor follows; zlib
// deflates. Archives that would need ZIP64 (4 GiB, 65535 members) are refused. Member contents
// are secrets: the archive is built in a buffer that is wiped when released.
//
//   ZipWriter zip;
//   TRY(zip.add({.name = "cxf.json"}, as_bytes(document.view())));
//   SecretBytes archive = TRY(zip.finish());
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"
#include "base/secret.hpp"

namespace quillbox::sync {

struct ZipWriteError {
  std::string text;  // "zip: ..."
};

struct ZipMemberHeader {
  std::string name;           // "/"-separated; UTF-8 names are marked as such
  bool deflate = true;        // else stored
  std::uint32_t mode = 0644;  // Unix permission bits of a regular file
  // MS-DOS date and time; these two are 1980-01-01 00:00:00, the format's earliest moment.
  std::uint16_t dos_date = (1 << 5) | 1;
  std::uint16_t dos_time = 0;
};

class ZipWriter {
 public:
  Result<void, ZipWriteError> add(const ZipMemberHeader& header,
                                  std::span<const std::uint8_t> data);
  // The central directory and its end record; the writer takes no members after.
  Result<SecretBytes, ZipWriteError> finish();

 private:
  void append(std::span<const std::uint8_t> bytes) { out_.append(bytes); }

  SecretBytes out_;
  std::string directory_;  // names and numbers only, no contents
  std::uint32_t count_ = 0;
  bool finished_ = false;
};

}  // namespace quillbox::sync
