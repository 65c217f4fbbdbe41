#include "store/audit/audit_error.hpp"

namespace quillbox::store {

AuditError AuditError::from_io(const IoError& io) {
  if (io.os_code == 0) {
    AuditErrorKind kind = io.write_zero ? AuditErrorKind::kWriteZero : AuditErrorKind::kOther;
    return {kind, io.message, 0};
  }
  return {AuditErrorKind::kOs, io.text(), io.os_code};
}

}  // namespace quillbox::store
