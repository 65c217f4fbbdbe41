// The I/O error of the archive streams, and the byte source the archive readers read through.
//
// Archive texts depend on what kind of failure happened (an end of input inside a structure
// reads "unexpected EOF", a malformed tar header "archive/tar: invalid tar header"), so an error
// carries its kind beside its text, and a tar failure that travels through a byte stream keeps
// which tar failure it was, so that its own text can be shown again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/result.hpp"

namespace quillbox::sync {

enum class IoKind : std::uint8_t {
  kOther,
  kUnexpectedEof,
  kInvalidData,
  kNotFound,
  kAlreadyExists,
  kPermissionDenied,
  kInterrupted,
  kUnsupported,
  kWriteZero,
};

// The tar failures other than the ends and the source's own errors.
enum class TarFault : std::uint8_t {
  kHeader,
  kFieldTooLong,
  kSparseTooLong,
  kMissData,
  kUnrefData,
};

// The gzip failures whose own texts an archive error repeats.
enum class GzipFault : std::uint8_t {
  kInvalidHeader,    // "gzip: invalid header"
  kInvalidChecksum,  // "gzip: invalid checksum"
};

struct StreamError {
  IoKind kind = IoKind::kOther;
  IoError io;                       // the system's error number, or a message
  std::optional<TarFault> tar{};    // set when a tar failure travels as an I/O error
  std::optional<GzipFault> gzip{};  // set for a malformed gzip header or trailer

  // The kind follows the error number.
  static StreamError from_errno(int code);
  static StreamError from(Errno e) { return from_errno(e.code); }
  static StreamError with_message(IoKind kind, std::string text) {
    return StreamError{kind, IoError::with_message(std::move(text)), std::nullopt};
  }

  // "Permission denied (os error 13)", or the message.
  std::string text() const { return io.text(); }
  // "permission denied", or the message.
  std::string go_text() const { return go_style_io_error(io); }
};

IoKind io_kind_for_errno(int code);

// Anything that reads forward: a count (0 is the end of the input) or an error.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Result<std::size_t, StreamError> read(std::span<std::uint8_t> out) = 0;
};

// A source over a descriptor, retrying reads interrupted by a signal.
class FdSource final : public ByteSource {
 public:
  FdSource(int fd, FileOps& ops) : fd_(fd), ops_(&ops) {}
  Result<std::size_t, StreamError> read(std::span<std::uint8_t> out) override;

 private:
  int fd_;
  FileOps* ops_;
};

// A source over bytes in memory, which must outlive it.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : rest_(bytes) {}
  Result<std::size_t, StreamError> read(std::span<std::uint8_t> out) override;

 private:
  std::span<const std::uint8_t> rest_;
};

// Reads until out is full or the input ends; the count read.
Result<std::size_t, StreamError> read_full(ByteSource& source, std::span<std::uint8_t> out);

}  // namespace quillbox::sync
