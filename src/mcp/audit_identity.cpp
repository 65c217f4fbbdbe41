#include "mcp/audit_identity.hpp"

#include <array>
#include <cstdint>

#include "base/hex.hpp"

namespace quillbox::mcp {
namespace {

thread_local AuditIdentity current_identity;

}  // namespace

AuditIdentity set_audit_identity(AuditIdentity identity) {
  AuditIdentity previous = std::move(current_identity);
  current_identity = std::move(identity);
  return previous;
}

const AuditIdentity& current_audit_identity() { return current_identity; }

std::string new_request_id(crypto::RandomSource& random) {
  std::array<std::uint8_t, 8> bytes{};
  if (!random.fill(bytes)) return {};
  return hex_encode(bytes);
}

}  // namespace quillbox::mcp
