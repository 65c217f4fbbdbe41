// Writing the backup archive: a gzip member with a fixed header around a GNU-format tar stream.
// zlib deflates at level 6 through a 32 KiB output buffer; the tar headers are written here.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "sync/archive/stream_error.hpp"

namespace quillbox::sync {

// A gzip member written to a descriptor: header 1f 8b 08 00, time 0, extra flags 0, system 255,
// raw deflate at level 6, then the CRC-32 and the length. The descriptor stays the caller's.
class GzipWriter {
 public:
  GzipWriter(int fd, FileOps& ops = real_file_ops());
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  Result<void, StreamError> write(std::span<const std::uint8_t> data);
  // The rest of the compressed data and the trailer.
  Result<void, StreamError> finish();

 private:
  struct Deflater;
  Result<void, StreamError> pump(int flush);

  int fd_;
  FileOps* ops_;
  std::unique_ptr<Deflater> deflater_;
  std::uint32_t crc_ = 0;
  std::uint32_t size_ = 0;
  bool header_written_ = false;
  bool finished_ = false;
};

// What a member's header is made of.
struct TarEntry {
  std::string name;        // relative, "/"-separated, no trailing "/"
  std::uint32_t mode = 0;  // permission bits, set-ID and sticky bits
  std::uint64_t uid = 0;
  std::uint64_t gid = 0;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  char typeflag = '0';
};

// One 512-byte GNU header; the name field holds at most 100 bytes, cut on a character boundary.
std::array<std::uint8_t, 512> gnu_tar_header(const TarEntry& entry);
// One 512-byte POSIX ustar header: magic "ustar" and NUL, version "00", empty owner names.
std::array<std::uint8_t, 512> ustar_tar_header(const TarEntry& entry);

// GNU headers (long names through a long-name member) or plain POSIX ustar headers, whose
// names must fit the 100-byte field.
enum class TarHeaders : std::uint8_t { kGnu, kUstar };

// Appends tar members to a gzip stream: a GNU long-name member before a name longer than 100
// bytes, the header, the data padded to 512 bytes.
class TarBuilder {
 public:
  explicit TarBuilder(GzipWriter& out, TarHeaders format = TarHeaders::kGnu)
      : out_(&out), format_(format) {}

  Result<void, StreamError> append(const TarEntry& entry, std::span<const std::uint8_t> data);
  // Streams exactly entry.size bytes from fd: a file that shrank fails with "archive/tar: missed
  // writing {} bytes", one that grew with "archive/tar: write too long".
  Result<void, StreamError> append_from_fd(const TarEntry& entry, int fd, FileOps& ops);
  // The two zero blocks that end the archive.
  Result<void, StreamError> finish();

 private:
  Result<void, StreamError> append_header(const TarEntry& entry);
  Result<void, StreamError> pad(std::uint64_t size);

  GzipWriter* out_;
  TarHeaders format_;
};

}  // namespace quillbox::sync
