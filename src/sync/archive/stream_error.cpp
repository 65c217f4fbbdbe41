#include "sync/archive/stream_error.hpp"

#include <algorithm>
#include <cerrno>

namespace quillbox::sync {

IoKind io_kind_for_errno(int code) {
  switch (code) {
    case ENOENT:
      return IoKind::kNotFound;
    case EEXIST:
      return IoKind::kAlreadyExists;
    case EACCES:
    case EPERM:
      return IoKind::kPermissionDenied;
    case EINTR:
      return IoKind::kInterrupted;
    case ENOSYS:
    case EOPNOTSUPP:
      return IoKind::kUnsupported;
    default:
      return IoKind::kOther;
  }
}

StreamError StreamError::from_errno(int code) {
  return StreamError{io_kind_for_errno(code), IoError::from_errno(code), std::nullopt};
}

Result<std::size_t, StreamError> FdSource::read(std::span<std::uint8_t> out) {
  while (true) {
    auto got = ops_->read(fd_, out);
    if (got) return *got;
    if (got.error().code != EINTR) return unexpected(StreamError::from(got.error()));
  }
}

Result<std::size_t, StreamError> read_full(ByteSource& source, std::span<std::uint8_t> out) {
  std::size_t total = 0;
  while (total < out.size()) {
    std::size_t got = TRY(source.read(out.subspan(total)));
    if (got == 0) break;
    total += got;
  }
  return total;
}

Result<std::size_t, StreamError> MemorySource::read(std::span<std::uint8_t> out) {
  std::size_t n = std::min(out.size(), rest_.size());
  std::copy_n(rest_.data(), n, out.data());
  rest_ = rest_.subspan(n);
  return n;
}

}  // namespace quillbox::sync
