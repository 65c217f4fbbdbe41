#include "mcp/http/net_error.hpp"

#include <cerrno>

#include "base/files.hpp"

namespace quillbox::mcp {

std::string_view net_error_kind_name(NetErrorKind kind) {
  switch (kind) {
    case NetErrorKind::kOther:
      return "Other";
    case NetErrorKind::kInvalidData:
      return "InvalidData";
    case NetErrorKind::kInvalidInput:
      return "InvalidInput";
    case NetErrorKind::kUnexpectedEof:
      return "UnexpectedEof";
    case NetErrorKind::kTimedOut:
      return "TimedOut";
    case NetErrorKind::kWouldBlock:
      return "WouldBlock";
    case NetErrorKind::kInterrupted:
      return "Interrupted";
    case NetErrorKind::kNotConnected:
      return "NotConnected";
    case NetErrorKind::kConnectionAborted:
      return "ConnectionAborted";
    case NetErrorKind::kConnectionReset:
      return "ConnectionReset";
    case NetErrorKind::kConnectionRefused:
      return "ConnectionRefused";
    case NetErrorKind::kBrokenPipe:
      return "BrokenPipe";
    case NetErrorKind::kPermissionDenied:
      return "PermissionDenied";
    case NetErrorKind::kNotFound:
      return "NotFound";
    case NetErrorKind::kAddrInUse:
      return "AddrInUse";
    case NetErrorKind::kAddrNotAvailable:
      return "AddrNotAvailable";
    case NetErrorKind::kCertificate:
      return "Certificate";
  }
  return "Other";
}

NetErrorKind net_error_kind_for_errno(int code) {
  switch (code) {
    case EAGAIN:
      return NetErrorKind::kWouldBlock;
    case EINTR:
      return NetErrorKind::kInterrupted;
    case ETIMEDOUT:
      return NetErrorKind::kTimedOut;
    case ENOTCONN:
      return NetErrorKind::kNotConnected;
    case ECONNABORTED:
      return NetErrorKind::kConnectionAborted;
    case ECONNRESET:
      return NetErrorKind::kConnectionReset;
    case ECONNREFUSED:
      return NetErrorKind::kConnectionRefused;
    case EPIPE:
      return NetErrorKind::kBrokenPipe;
    case EACCES:
    case EPERM:
      return NetErrorKind::kPermissionDenied;
    case ENOENT:
      return NetErrorKind::kNotFound;
    case EADDRINUSE:
      return NetErrorKind::kAddrInUse;
    case EADDRNOTAVAIL:
      return NetErrorKind::kAddrNotAvailable;
    case EINVAL:
      return NetErrorKind::kInvalidInput;
    default:
      return NetErrorKind::kOther;
  }
}

NetError NetError::from_errno(int code) {
  return NetError{net_error_kind_for_errno(code), code, {}, HttpFault::kNone};
}

NetError NetError::with_message(NetErrorKind kind, std::string text) {
  return NetError{kind, 0, std::move(text), HttpFault::kNone};
}

NetError NetError::with_fault(HttpFault fault, std::string text) {
  return NetError{NetErrorKind::kInvalidData, 0, std::move(text), fault};
}

std::string NetError::text() const {
  if (os_code == 0) return message;
  return IoError::from_errno(os_code).text();
}

std::string NetError::os_code_text() const {
  if (os_code == 0) return "None";
  return "Some(" + std::to_string(os_code) + ")";
}

}  // namespace quillbox::mcp
