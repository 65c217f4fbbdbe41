// `access copy` and `access clipboard-clear`: one approved value on the clipboard under the copy
// ledger, and its clearing, which only ever happens while the clipboard provably still holds
// the copy (platform/access_environment). The clearer is this program again, run as
// `access clipboard-clear --clearer`, which sleeps out the copy's lifetime and then clears.
//
// The ledger housekeeping works on the record list in memory, under the ledger lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "cli/access/access_request.hpp"
#include "cli/command_error.hpp"
#include "cli/frame/value_gate.hpp"
#include "core/gate/copy_ledger.hpp"
#include "crypto/random.hpp"
#include "platform/access_environment.hpp"

namespace quillbox::cli {

// Settled records live this long after their expiry; the ledger keeps at most the newest 16.
inline constexpr std::int64_t kSettledCopyRetention = 3600;
inline constexpr std::size_t kMaxCopyRecords = 16;

core::CopyRecord* find_copy_by_id(core::CopyLedger& ledger, std::string_view copy_id);
core::CopyRecord* find_copy_by_recovery_digest(core::CopyLedger& ledger,
                                               const core::Digest32& digest);
core::CopyRecord new_copy_record(std::string copy_id, std::int64_t expires_at,
                                 std::uint64_t ttl_seconds, std::string path, std::string field);
void push_copy_record(core::CopyLedger& ledger, core::CopyRecord record);
void set_copy_change_count(core::CopyLedger& ledger, std::string_view copy_id, std::int64_t count);
// Drops settled records an hour past their expiry, then all but the newest 16.
void prune_copy_records(core::CopyLedger& ledger, std::int64_t now);
// A record with a recovery token keeps it spent (only `cleared` is set); others are removed.
void settle_copy_record(core::CopyLedger& ledger, std::string_view copy_id, bool cleared);
// Every pending record whose lifetime is over is checked against the pasteboard and settled.
void sweep_expired_copies(core::CopyLedger& ledger, platform::ConcealedPasteboard& pasteboard,
                          std::int64_t now);

// What a finished copy reports.
struct CopyCommandResult {
  std::string path;
  std::string field;
  std::uint64_t version = 0;
  std::string copy_id;
  std::uint64_t ttl = 0;  // whole seconds
  std::int64_t expires_at = 0;
  bool clearer = false;
  std::string req_id;
};

// The copy of an approved value: the release recorded, the copy id and proof key drawn, the
// ledger record written before the clipboard is touched, the value written with its private
// marker, the clearer started. A failure after the clipboard may have changed undoes the copy
// where the clipboard still provably holds it, or says how to clear it.
Result<CopyCommandResult, CommandError> run_access_copy(
    CommandValueGate& gate, const core::ValueApproval& approval, platform::AccessEnvironment& env,
    const AccessRequest& request, std::string_view field, std::uint64_t version,
    const SecretString& value, crypto::RandomSource& random);
std::string format_access_copy_output(const CopyCommandResult& result, bool json);

// `access copy`: one approved text field on the clipboard, never printed.
Result<std::uint8_t, CommandError> run_access_copy_command(const AccessRequest& request,
                                                           platform::AccessEnvironment& env);

// `access totp`: the current code of the entry's "totp" field, printed, or with --copy put on
// the clipboard as `access copy` does.
Result<std::uint8_t, CommandError> run_access_totp(const AccessRequest& request,
                                                   platform::AccessEnvironment& env);

// Exit status 0 when the copy was cleared, 1 when it was not.
Result<std::uint8_t, CommandError> run_access_clipboard_clear(const AccessRequest& request,
                                                              platform::AccessEnvironment& env);

}  // namespace quillbox::cli
