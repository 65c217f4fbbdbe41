#include "store/entries/entry_metadata.hpp"

#include <limits>

#include "base/go_time.hpp"
#include "store/store_clock.hpp"

namespace quillbox::store {
namespace {

// Whether the text is a time at Go's zero instant, however it is written
// ("0001-01-01T00:00:00.000Z", "0001-01-01T01:00:00+01:00").
bool is_zero_instant(std::string_view text) {
  auto time = parse_rfc3339_time(text);
  if (!time) return false;
  static const std::int64_t kZeroSeconds = unix_seconds(GoTime{});
  return unix_seconds(*time) == kZeroSeconds && time->nanosecond == 0;
}

}  // namespace

EntryMetadata new_entry_metadata() { return EntryMetadata{}; }

Result<Entry, std::string> prepare_entry_for_write(const Entry& entry, std::string_view now,
                                                   std::string_view name, bool pseudonymize,
                                                   const std::optional<WriteRecord>& record) {
  auto clock = parse_rfc3339_time(now);
  if (!clock) return unexpected("invalid RFC3339 clock: " + clock.error());
  auto utc = format_utc_rfc3339(WallTime{unix_seconds(*clock), clock->nanosecond});
  if (!utc) return unexpected("format RFC3339 clock: " + utc.error());
  // A version at the top of its range would wrap to a negative count.
  if (entry.meta.version == std::numeric_limits<std::int64_t>::max()) {
    return unexpected(std::string("entry version overflow"));
  }

  Entry out = entry;
  if (is_zero_instant(out.meta.created)) out.meta.created = *utc;
  out.meta.updated = *utc;
  out.meta.version += 1;
  if (record) out.meta.write_history.push_back(WriteRecord{*utc, record->field, record->action});
  if (pseudonymize) out.path = std::string(name);
  return out;
}

}  // namespace quillbox::store
