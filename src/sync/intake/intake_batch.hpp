// A review batch in quarantine: the accepted sources of one intake run (or one watch scan)
// written as entries "quarantine/<batch id>/<name>", each with its suggested fields and, for
// file sources, the exact bytes as an encrypted attachment; a source already quarantined (same
// name, or same SHA-256 in another quarantined entry) becomes a "skipped" record. Every entry is
// read back and compared. `import review promote` moves a batch to its final names.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/age/identities.hpp"
#include "store/store_error.hpp"
#include "sync/intake/intake_record.hpp"

namespace quillbox::store {
class VaultStore;
}

namespace quillbox::sync {

inline constexpr std::string_view kQuarantinePrefix = "quarantine/";

struct IntakeBatch {
  std::string id;                    // "intake-YYYYMMDD-" and 8 lowercase hex digits
  std::vector<std::string> written;  // the entry names written, in record order
};

struct IntakeBatchError {
  std::string text;
  std::uint8_t status = 1;
};

// Store errors that end a whole batch or promotion rather than one member: resource limits,
// busy resources, and structure limits other than a malformed entry's.
bool is_stopping_store_error(const store::StoreError& error);

// Writes the "ok" records of the run into a new batch, updating the records in place (an
// existing entry or a quarantined duplicate turns a record into "skipped"). `stdin_as`, for a
// standard-input run, names the entry (it must not exist outside quarantine either). Entries
// written before a failure stay; the vault lock is held for one source at a time.
Result<IntakeBatch, IntakeBatchError> stage_intake_batch(
    const store::VaultStore& store, const crypto::IdentityList& identity,
    std::vector<IntakeRecord>& records, const std::optional<std::string>& stdin_as,
    FileOps& ops = real_file_ops());

// The suggested field values of a record: attachment suggestions, empty values and values
// longer than 4096 bytes left out; the first suggestion of a field wins. Views into the record.
std::map<std::string, std::string_view, std::less<>> suggested_entry_fields(
    const IntakeRecord& record);

// The lines of a standard-input text that no field consumed, trimmed and joined by "\n": the
// first line naming each field of the entry is dropped, every other line kept. Nothing when no
// line is left.
std::optional<SecretString> build_intake_notes(
    std::string_view bytes, const std::map<std::string, std::string_view, std::less<>>& fields);

}  // namespace quillbox::sync
