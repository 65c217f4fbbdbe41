// The broker's one release audit: every credential release is held to what the user approved
// when the session started (the entry's stored bytes, fingerprinted, for 15 minutes), and every
// refusal, detected change and injection is written to the program's own audit log.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "mcp/broker/broker_service.hpp"
#include "mcp/server/request_context.hpp"
#include "store/entries/entry_read.hpp"

namespace quillbox::mcp {

inline constexpr std::int64_t kBrokerApprovalSeconds = 900;

// The value gate's approved set: name, absent flag and the stored bytes' fingerprint
// (store::entry_fingerprint, the first 8 bytes of their SHA-256).
using ApprovedCredential = store::ApprovedEntry;

// How a release reads the credential: the entry's fields, or whether the store saw it change.
struct CredentialRead {
  enum class Failure : std::uint8_t { kChanged, kOther };
};
using CredentialReader =
    std::function<Result<json::JsonObject, CredentialRead::Failure>(std::string_view entry_path)>;

// Writes one record (event, entry path, ok, reason) to the program's audit log; an error text
// when the trail is unavailable (already reported by the writer).
using BrokerAuditWriter = std::function<Result<void, std::string>(
    std::string_view action, std::string_view path, bool ok, std::string_view reason)>;

class BrokerReleaseGate final : public BrokerReleaseAudit {
 public:
  BrokerReleaseGate(std::vector<ApprovedCredential> approved, MonotonicInstant expiry,
                    CredentialReader reader, BrokerAuditWriter writer,
                    const MonotonicClock& clock = monotonic_clock())
      : approved_(std::move(approved)),
        expiry_(expiry),
        reader_(std::move(reader)),
        writer_(std::move(writer)),
        clock_(&clock) {}

  std::optional<BrokerRefusal> check_release(std::string_view entry_path,
                                             std::span<const std::uint8_t> stored) override;
  Result<json::JsonObject, BrokerRefusal> release_credential(
      std::string_view entry_path, std::span<const std::uint8_t> stored) override;
  Result<void, std::string> record_injection(std::string_view entry_path) override;

 private:
  std::vector<ApprovedCredential> approved_;
  MonotonicInstant expiry_;
  CredentialReader reader_;
  BrokerAuditWriter writer_;
  const MonotonicClock* clock_;
};

}  // namespace quillbox::mcp

namespace quillbox::mcp {

// The writer over the program's own audit log ("audit-quillbox.log" in the vault directory,
// chained with the vault's audit key from the keyring). A failure prints "Error: the approval
// audit trail is unavailable" through report and answers with that text.
BrokerAuditWriter make_broker_audit_writer(std::string vault_dir,
                                           std::function<void(std::string_view line)> report);

}  // namespace quillbox::mcp
