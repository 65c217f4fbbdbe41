#include "store/store_clock.hpp"

#include <cerrno>

#include "base/go_time.hpp"
#include "base/hex.hpp"
#include "crypto/hash.hpp"
#include "store/entries/entry.hpp"

namespace quillbox::store {
namespace {

// 0000-01-01T00:00:00Z and 10000-01-01T00:00:00Z: the years RFC 3339 can write.
constexpr std::int64_t kFirstWritableSecond = -62167219200;
constexpr std::int64_t kPastLastWritableSecond = 253402300800;

}  // namespace

Result<std::string, std::string> format_utc_rfc3339(WallTime time) {
  if (time.seconds < kFirstWritableSecond || time.seconds >= kPastLastWritableSecond) {
    return unexpected(
        std::string("the year component cannot be formatted into the requested format"));
  }
  return format_rfc3339_nano(go_time_from_unix(time.seconds, time.nanos));
}

Result<std::string, StoreError> format_system_time_rfc3339(std::string_view subject,
                                                           WallTime time) {
  auto text = format_utc_rfc3339(time);
  if (!text) {
    return unexpected(
        StoreError::read_failed(std::string(subject), IoError::with_message(text.error())));
  }
  return std::move(*text);
}

Result<std::string, StoreError> store_now_rfc3339(std::string_view subject,
                                                  const SessionClock& clock) {
  return format_system_time_rfc3339(subject, clock.now());
}

std::string format_go_zero_time() { return std::string(kGoZeroTime); }

std::string hash_sha256_hex(ByteView bytes) { return hex_encode_32(crypto::sha256(bytes)); }

std::string go_io_error_text(const IoError& error) {
  switch (error.os_code) {
    case EPERM:
      return "operation not permitted";
    case ENOENT:
      return "no such file or directory";
    case EIO:
      return "input/output error";
    case EACCES:
      return "permission denied";
    case EEXIST:
      return "file exists";
    case ENOTDIR:
      return "not a directory";
    case EISDIR:
      return "is a directory";
    case EINVAL:
      return "invalid argument";
    case ENOSPC:
      return "no space left on device";
    case EROFS:
      return "read-only file system";
    case ENAMETOOLONG:
      return "file name too long";
    case ENOTEMPTY:
      return "directory not empty";
    case ELOOP:
      return "too many levels of symbolic links";
    default:
      break;
  }
  std::string text = error.text();
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace quillbox::store
