// AuditError: the error of the audit log and its key. Callers print its message (the audit log
// is written on a path that only warns when it fails) and may branch on the kind.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/files.hpp"

namespace quillbox::store {

enum class AuditErrorKind : std::uint8_t {
  kInvalidInput,
  kInvalidData,
  kNotFound,
  kWriteZero,  // a write that accepted no bytes
  kOther,
  kOs,  // a failing system call: os_code is its error number
};

struct AuditError {
  AuditErrorKind kind = AuditErrorKind::kOther;
  std::string message;
  int os_code = 0;

  static AuditError invalid_input(std::string text) {
    return {AuditErrorKind::kInvalidInput, std::move(text), 0};
  }
  static AuditError invalid_data(std::string text) {
    return {AuditErrorKind::kInvalidData, std::move(text), 0};
  }
  static AuditError not_found(std::string text) {
    return {AuditErrorKind::kNotFound, std::move(text), 0};
  }
  static AuditError other(std::string text) { return {AuditErrorKind::kOther, std::move(text), 0}; }
  // A system error keeps its number and the standard text ("Permission denied (os error 13)");
  // a message-only I/O error (such as "failed to write whole buffer") keeps its text.
  static AuditError from_io(const IoError& io);
  static AuditError from_errno(int code) { return from_io(IoError::from_errno(code)); }
};

}  // namespace quillbox::store
