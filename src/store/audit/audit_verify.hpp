// Checking the tag chain of one agent's audit records, oldest first (its rotated files in name
// order, then the live log). Every record gets a status; nothing here reads files or keyrings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"
#include "store/audit/audit_record.hpp"

namespace quillbox::store {

enum class AuditStatus : std::uint8_t {
  kVerified,      // a key of the set reproduces the stored tag over the previous one
  kLegacy,        // no tag, and no tagged record came before: written before tags existed
  kTampered,      // a broken tag, a tag missing after tagged records, or a mismatch under the
                  // key the record names
  kUnverifiable,  // a readable tag that no key at hand can confirm or refute
};

// "verified", "legacy", "tampered", "unverifiable".
std::string_view audit_status_text(AuditStatus status);

// Audit keys by key ID (audit_key_id), in ascending byte order of the IDs.
using AuditKeySet = std::map<std::string, SecretBytes, std::less<>>;

struct AuditChainReport {
  std::uint64_t total = 0;
  std::uint64_t verified = 0;
  std::uint64_t unverifiable = 0;
  std::uint64_t tampered = 0;
  std::uint64_t legacy = 0;
  std::optional<std::size_t> first_tampered;
  bool intact = true;                 // no record is tampered
  std::vector<AuditStatus> statuses;  // one per record, in order
};

// The previous tag always moves on to a record's own stored tag when it reads as hex, so an
// edited record marks itself tampered and the next one verifies again, while a removed or
// reordered record makes the record after the gap tampered. A record without kid is tried with
// the current key first, then the others in ID order; a record with a kid only with that key.
// Tags are compared without an early exit.
AuditChainReport verify_audit_chain(std::span<const LogEntry> records, const AuditKeySet& keys,
                                    std::string_view current_kid);

}  // namespace quillbox::store
