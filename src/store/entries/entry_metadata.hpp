// The bookkeeping every entry write performs on the entry's metadata: times, version count,
// write history, and the logical path kept inside pseudonymized files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "store/entries/entry.hpp"

namespace quillbox::store {

// Both times unset (Go's zero time), version 0, no tags, no history.
EntryMetadata new_entry_metadata();

// A copy of the entry as it is to be stored: now (RFC 3339, any offset) becomes the updated
// time, and the created time when that is unset; the version goes up by one; a record is
// appended to the history with now as its time (its own timestamp is not used); with pseudonymize
// the path becomes name, so the logical name can be read back from a file whose name hides it.
// Fails with a message ("invalid RFC3339 clock: ...") that the writer reports as
// "invalid entry {name}: {message}".
Result<Entry, std::string> prepare_entry_for_write(const Entry& entry, std::string_view now,
                                                   std::string_view name, bool pseudonymize,
                                                   const std::optional<WriteRecord>& record);

}  // namespace quillbox::store
