// The error of the HTTP transport and the outbound connections: a kind, the operating system's
// error number when there is one, and a fixed text otherwise.
//
// The connection handler chooses its answer from the kind and the fault of a failure (a request
// reader's "invalid JSON" is answered 400, a timed-out read closes the connection quietly).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillbox::mcp {

enum class NetErrorKind : std::uint8_t {
  kOther,
  kInvalidData,
  kInvalidInput,
  kUnexpectedEof,
  kTimedOut,
  kWouldBlock,
  kInterrupted,
  kNotConnected,
  kConnectionAborted,
  kConnectionReset,
  kConnectionRefused,
  kBrokenPipe,
  kPermissionDenied,
  kNotFound,
  kAddrInUse,
  kAddrNotAvailable,
  kCertificate,  // the TLS peer's certificate did not verify
};

// The malformed requests the server answers with their own status; kNone for every other error.
enum class HttpFault : std::uint8_t {
  kNone,
  kInvalidJson,        // "invalid JSON": 400 as a JSON-RPC error
  kBodyTooLarge,       // "request body too large": 413 as a JSON-RPC error
  kExpectationFailed,  // "expectation failed": 417
  kTooLarge,           // a line, the headers or the trailers over their limit: 413
};

// The kind's name as the accept loop prints it ("WouldBlock", "TimedOut").
std::string_view net_error_kind_name(NetErrorKind kind);

// The kind an error number falls under (EAGAIN is kWouldBlock, ETIMEDOUT kTimedOut).
NetErrorKind net_error_kind_for_errno(int code);

struct NetError {
  NetErrorKind kind = NetErrorKind::kOther;
  int os_code = 0;  // 0 for an error with a fixed text
  std::string message;
  HttpFault fault = HttpFault::kNone;

  static NetError from_errno(int code);
  static NetError with_message(NetErrorKind kind, std::string text);
  // Invalid data with the fault it is answered by.
  static NetError with_fault(HttpFault fault, std::string text);

  bool is(NetErrorKind k) const { return kind == k; }
  // The fixed text, or the system's "Connection reset by peer (os error 104)".
  std::string text() const;
  // "Some(104)" or "None", as the accept loop's diagnostics print the error number.
  std::string os_code_text() const;
};

}  // namespace quillbox::mcp
