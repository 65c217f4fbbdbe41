#include "cli/access/access_copy.hpp"

#include <algorithm>
#include <limits>

#include "cli/access/access_common.hpp"
#include "json/writer.hpp"

namespace quillbox::cli {
namespace {

constexpr std::int64_t kMaxClearerWait = 300;

CommandError write_failed(std::string message) {
  return CommandError{std::move(message), "write_failed", 1};
}

CommandError copy_not_found(std::string_view id) {
  return CommandError{"no copy " + std::string(id) + " of this vault is waiting to be cleared",
                      "copy_not_found", 2};
}

enum class FoundBy { kId, kRecoveryToken, kLatest };

// The copy the request names, in the ledger as loaded now.
Result<std::size_t, CommandError> find_requested_copy(const AccessRequest& request,
                                                      platform::AccessEnvironment& env,
                                                      const std::string& vault,
                                                      core::CopyLedger& ledger, FoundBy& by) {
  if (request.recovery_token) {
    by = FoundBy::kRecoveryToken;
    auto read = env.ledger->read_copy_ledger(vault);
    if (!read) return unexpected(write_failed(read.error()));
    ledger = std::move(*read);
    core::CopyRecord* record = find_copy_by_recovery_digest(ledger, *request.recovery_token);
    if (record == nullptr) {
      return unexpected(
          CommandError{"no copy of this vault matches the recovery token", "copy_not_found", 2});
    }
    return static_cast<std::size_t>(record - ledger.records.data());
  }
  ledger = env.ledger->load_copy_ledger_for_update(vault);
  if (request.copy_id) {
    by = FoundBy::kId;
    core::CopyRecord* record = find_copy_by_id(ledger, *request.copy_id);
    if (record == nullptr) return unexpected(copy_not_found(*request.copy_id));
    return static_cast<std::size_t>(record - ledger.records.data());
  }
  by = FoundBy::kLatest;
  if (ledger.records.empty()) return unexpected(copy_not_found("latest"));
  return ledger.records.size() - 1;
}

std::string clear_output(const std::string& copy_id, bool cleared, bool json) {
  if (json) {
    json::JsonWriter w(json::JsonEscaping::kStandard);
    w.begin_object();
    w.key("cleared");
    w.boolean(cleared);
    if (!cleared) {
      w.key("code");
      w.string("clipboard_not_ours");
    }
    w.key("copy_id");
    w.string(copy_id);
    w.key("schema_version");
    w.unsigned_integer(1);
    w.end_object();
    return w.take() + "\n";
  }
  std::string out = "copy_id\t" + copy_id + "\ncleared\t" + (cleared ? "true" : "false") + "\n";
  if (!cleared) out += "code\tclipboard_not_ours\n";
  return out;
}

}  // namespace

core::CopyRecord* find_copy_by_id(core::CopyLedger& ledger, std::string_view copy_id) {
  for (core::CopyRecord& record : ledger.records) {
    if (record.copy_id == copy_id) return &record;
  }
  return nullptr;
}

core::CopyRecord* find_copy_by_recovery_digest(core::CopyLedger& ledger,
                                               const core::Digest32& digest) {
  for (core::CopyRecord& record : ledger.records) {
    if (record.recovery_token_hash && *record.recovery_token_hash == digest) return &record;
  }
  return nullptr;
}

core::CopyRecord new_copy_record(std::string copy_id, std::int64_t expires_at,
                                 std::uint64_t ttl_seconds, std::string path, std::string field) {
  core::CopyRecord record;
  record.copy_id = std::move(copy_id);
  record.expires_at = expires_at;
  record.ttl_seconds = ttl_seconds;
  record.path = std::move(path);
  record.field = std::move(field);
  return record;
}

void push_copy_record(core::CopyLedger& ledger, core::CopyRecord record) {
  ledger.records.push_back(std::move(record));
  ledger.schema_version = 1;
}

void set_copy_change_count(core::CopyLedger& ledger, std::string_view copy_id, std::int64_t count) {
  if (core::CopyRecord* record = find_copy_by_id(ledger, copy_id)) record->change_count = count;
}

void prune_copy_records(core::CopyLedger& ledger, std::int64_t now) {
  std::erase_if(ledger.records, [&](const core::CopyRecord& record) {
    // Saturating: an expiry far in the past must not wrap around.
    bool old =
        record.expires_at <= std::numeric_limits<std::int64_t>::min() + kSettledCopyRetention ||
        record.expires_at <= now - kSettledCopyRetention;
    return record.cleared.has_value() && old;
  });
  if (ledger.records.size() > kMaxCopyRecords) {
    ledger.records.erase(ledger.records.begin(),
                         ledger.records.end() - static_cast<std::ptrdiff_t>(kMaxCopyRecords));
  }
}

void settle_copy_record(core::CopyLedger& ledger, std::string_view copy_id, bool cleared) {
  core::CopyRecord* record = find_copy_by_id(ledger, copy_id);
  if (record != nullptr && record->recovery_token_hash) {
    record->cleared = cleared;
    return;
  }
  std::erase_if(ledger.records, [&](const core::CopyRecord& r) { return r.copy_id == copy_id; });
}

void sweep_expired_copies(core::CopyLedger& ledger, platform::ConcealedPasteboard& pasteboard,
                          std::int64_t now) {
  for (core::CopyRecord& record : ledger.records) {
    if (record.cleared || record.expires_at > now) continue;
    auto check = platform::verify_pasteboard_copy(pasteboard, record);
    if (check) record.cleared = check->cleared;
  }
}

Result<std::uint8_t, CommandError> run_access_clipboard_clear(const AccessRequest& request,
                                                              platform::AccessEnvironment& env) {
  std::string vault = TRY(access_vault_dir(request));
  std::optional<core::ClipboardLedgerLock> lock;
  auto locked = core::lock_clipboard_ledger(vault);
  if (!locked) return unexpected(write_failed(locked.error()));
  lock.emplace(std::move(*locked));
  bool clearer = request.clearer;
  for (;;) {
    core::CopyLedger ledger;
    FoundBy by = FoundBy::kLatest;
    std::size_t index = TRY(find_requested_copy(request, env, vault, ledger, by));
    core::CopyRecord& record = ledger.records[index];
    std::string copy_id = record.copy_id;
    bool cleared = false;
    if (record.cleared) {
      cleared = *record.cleared;
      if (by != FoundBy::kRecoveryToken) {
        prune_copy_records(ledger, env.clock->now_seconds());
        if (auto written = env.ledger->write_copy_ledger(vault, ledger); !written) {
          return unexpected(write_failed("record the clipboard clear: " + written.error()));
        }
      }
    } else if (clearer) {
      // Sleep out the copy's lifetime without the lock, then look the copy up again.
      std::int64_t now = env.clock->now_seconds();
      std::int64_t left = record.expires_at > now ? record.expires_at - now : 0;
      std::int64_t cap = record.ttl_seconds == 0
                             ? kMaxClearerWait
                             : static_cast<std::int64_t>(std::min<std::uint64_t>(
                                   record.ttl_seconds, std::numeric_limits<std::int64_t>::max()));
      std::int64_t wait = std::min(left, cap);
      lock.reset();
      if (wait > 0) env.sleeper->sleep_for(static_cast<std::uint64_t>(wait), 0);
      auto again = core::lock_clipboard_ledger(vault);
      if (!again) return unexpected(write_failed(again.error()));
      lock.emplace(std::move(*again));
      clearer = false;
      continue;
    } else {
      auto check = platform::verify_pasteboard_copy(*env.pasteboard, record);
      if (!check) {
        return unexpected(
            CommandError{"clear the clipboard: " + check.error(), "pasteboard_unavailable", 1});
      }
      cleared = check->cleared;
      record.cleared = cleared;
      if (by != FoundBy::kRecoveryToken) prune_copy_records(ledger, env.clock->now_seconds());
      if (auto written = env.ledger->write_copy_ledger(vault, ledger); !written) {
        return unexpected(write_failed("record the clipboard clear: " + written.error()));
      }
    }
    lock.reset();
    TRY(write_access_stdout(clear_output(copy_id, cleared, request.json)));
    return cleared ? 0 : 1;
  }
}

}  // namespace quillbox::cli
