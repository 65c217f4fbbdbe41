// Who acts in the tool call running on this thread: the audit label of the authenticating
// token (none over stdio) and a fresh request id. tools/call installs it for the length of the
// call; the audit records of the call read it.
#pragma once

#include <optional>
#include <string>

#include "crypto/random.hpp"

namespace quillbox::mcp {

struct AuditIdentity {
  std::optional<std::string> label;
  std::string request_id;

  friend bool operator==(const AuditIdentity&, const AuditIdentity&) = default;
};

// Installs the identity in the calling thread's slot and returns the one it replaces.
AuditIdentity set_audit_identity(AuditIdentity identity);
const AuditIdentity& current_audit_identity();

// Installs an identity and restores the previous one when it goes, whatever the call's outcome.
class ScopedAuditIdentity {
 public:
  explicit ScopedAuditIdentity(AuditIdentity identity)
      : previous_(set_audit_identity(std::move(identity))) {}
  ~ScopedAuditIdentity() { set_audit_identity(std::move(previous_)); }
  ScopedAuditIdentity(const ScopedAuditIdentity&) = delete;
  ScopedAuditIdentity& operator=(const ScopedAuditIdentity&) = delete;

 private:
  AuditIdentity previous_;
};

// 16 lower-case hexadecimal digits from 8 random bytes; empty when the source fails.
std::string new_request_id(crypto::RandomSource& random = crypto::system_random());

}  // namespace quillbox::mcp
