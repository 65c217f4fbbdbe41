#include "store/audit/audit_verify.hpp"

#include "crypto/mac.hpp"

namespace quillbox::store {
namespace {

bool tag_matches(const SecretBytes& key, ByteView previous_tag, const LogEntry& record,
                 ByteView stored) {
  std::optional<Bytes> expected =
      decode_mac_hex(compute_audit_mac(key.span(), previous_tag, record));
  return expected && crypto::constant_time_equal(*expected, stored);
}

}  // namespace

std::string_view audit_status_text(AuditStatus status) {
  switch (status) {
    case AuditStatus::kVerified:
      return "verified";
    case AuditStatus::kLegacy:
      return "legacy";
    case AuditStatus::kTampered:
      return "tampered";
    case AuditStatus::kUnverifiable:
      return "unverifiable";
  }
  return "unverifiable";
}

AuditChainReport verify_audit_chain(std::span<const LogEntry> records, const AuditKeySet& keys,
                                    std::string_view current_kid) {
  // The keys to try for a record that names none: the current one first.
  std::vector<const SecretBytes*> order;
  if (auto current = keys.find(current_kid); current != keys.end()) {
    order.push_back(&current->second);
  }
  for (const auto& [kid, key] : keys) {
    if (kid != current_kid) order.push_back(&key);
  }

  AuditChainReport report;
  report.statuses.reserve(records.size());
  Bytes previous;
  bool tag_seen = false;
  for (const LogEntry& record : records) {
    AuditStatus status;
    std::optional<Bytes> stored;
    if (record.hmac.empty()) {
      status = tag_seen ? AuditStatus::kTampered : AuditStatus::kLegacy;
      if (!tag_seen) previous.clear();
    } else if (!(stored = decode_mac_hex(record.hmac))) {
      status = AuditStatus::kTampered;
    } else {
      if (record.kid.empty()) {
        status = AuditStatus::kUnverifiable;
        for (const SecretBytes* key : order) {
          if (tag_matches(*key, previous, record, *stored)) {
            status = AuditStatus::kVerified;
            break;
          }
        }
      } else if (auto named = keys.find(record.kid); named != keys.end()) {
        status = tag_matches(named->second, previous, record, *stored) ? AuditStatus::kVerified
                                                                       : AuditStatus::kTampered;
      } else {
        status = AuditStatus::kUnverifiable;
      }
      previous = std::move(*stored);
      tag_seen = true;
    }
    report.statuses.push_back(status);
  }

  report.total = records.size();
  for (std::size_t i = 0; i < report.statuses.size(); ++i) {
    switch (report.statuses[i]) {
      case AuditStatus::kVerified:
        ++report.verified;
        break;
      case AuditStatus::kLegacy:
        ++report.legacy;
        break;
      case AuditStatus::kTampered:
        ++report.tampered;
        if (!report.first_tampered) report.first_tampered = i;
        break;
      case AuditStatus::kUnverifiable:
        ++report.unverifiable;
        break;
    }
  }
  report.intact = report.tampered == 0;
  return report;
}

}  // namespace quillbox::store
