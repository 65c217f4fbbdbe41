#include "cli/access/access_copy.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "base/gcc_false_positives.hpp"
#include "base/hex.hpp"
#include "cli/access/access_common.hpp"
#include "cli/commands/entry_fields.hpp"
#include "crypto/mac.hpp"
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

CommandError report_copy_failure(platform::AccessEnvironment& env, core::CopyLedger& ledger,
                                 const std::string& vault, const std::string& copy_id,
                                 const std::string& message) {
  core::CopyRecord* record = find_copy_by_id(ledger, copy_id);
  if (record == nullptr) return write_failed(message);
  auto check = platform::verify_pasteboard_copy(*env.pasteboard, *record);
  if (!check) {
    return CommandError{message +
                            "; the value may still be on the pasteboard and it could not be "
                            "cleared (" +
                            check.error() +
                            ") \u2014 the copy record was kept: clear the clipboard by hand or run "
                            "`quillbox access clipboard-clear --copy-id " +
                            copy_id + "`",
                        "clipboard_clear_failed", 1};
  }
  if (check->cleared) {
    settle_copy_record(ledger, copy_id, true);
    (void)env.ledger->write_copy_ledger(vault, ledger);
    return write_failed(message + " (the pasteboard was cleared again)");
  }
  return CommandError{message +
                          "; the pasteboard did not match this copy \u2014 the copy record was "
                          "kept; inspect the clipboard and clear it by hand if needed",
                      "clipboard_not_ours", 1};
}

std::string copy_output(const CopyCommandResult& r, bool json) {
  if (json) {
    json::JsonWriter w(json::JsonEscaping::kStandard);
    w.begin_object();
    w.key("clearer");
    w.boolean(r.clearer);
    w.key("copy_id");
    w.string(r.copy_id);
    w.key("expires_at");
    w.integer(r.expires_at);
    w.key("field");
    w.string(r.field);
    w.key("path");
    w.string(r.path);
    w.key("req_id");
    w.string(r.req_id);
    w.key("schema_version");
    w.unsigned_integer(1);
    w.key("ttl");
    w.unsigned_integer(r.ttl);
    w.key("version");
    w.string(format_hex_u64(r.version));
    w.end_object();
    return w.take() + "\n";
  }
  return "path\t" + r.path + "\nfield\t" + r.field + "\ncopy_id\t" + r.copy_id + "\nttl\t" +
         std::to_string(r.ttl) + "\nexpires_at\t" + std::to_string(r.expires_at) + "\nclearer\t" +
         (r.clearer ? "true" : "false") + "\n";
}

}  // namespace

std::string format_access_copy_output(const CopyCommandResult& result, bool json) {
  return copy_output(result, json);
}

Result<CopyCommandResult, CommandError> run_access_copy(
    CommandValueGate& gate, const core::ValueApproval& approval, platform::AccessEnvironment& env,
    const AccessRequest& request, std::string_view field, std::uint64_t version,
    const SecretString& value, crypto::RandomSource& random) {
  const std::string vault = gate.vault_dir();
  if (auto recorded = record_entry_release(gate, approval); !recorded) {
    return unexpected(new_gate_refusal_error(recorded.error(), vault));
  }
  auto copy_id = env.copy_ids->new_copy_id();
  if (!copy_id) return unexpected(CommandError{copy_id.error(), "random_unavailable", 1});
  core::Digest32 key{};
  if (!random.fill(key)) {
    return unexpected(CommandError{"generate clipboard verification key", "random_unavailable", 1});
  }
  std::string marker = platform::clipboard_verification_tag(key, *copy_id, as_bytes(value.view()));
  std::int64_t now = env.clock->now_seconds();
  auto ttl = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(request.ttl).count());
  std::int64_t expires_at =
      now > std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(ttl)
          ? std::numeric_limits<std::int64_t>::max()
          : now + static_cast<std::int64_t>(ttl);
  CopyCommandResult result{request.path, std::string(field), version, *copy_id,
                           ttl,          expires_at,         false,   approval.request_id};

  auto locked = core::lock_clipboard_ledger(vault);
  if (!locked) return unexpected(write_failed(locked.error()));
  std::optional<core::ClipboardLedgerLock> lock(std::move(*locked));
  core::CopyLedger ledger;
  if (request.recovery_token) {
    auto read = env.ledger->read_copy_ledger(vault);
    if (!read) return unexpected(write_failed(read.error()));
    ledger = std::move(*read);
    if (find_copy_by_recovery_digest(ledger, *request.recovery_token) != nullptr) {
      return unexpected(
          CommandError{"--recovery-token is already registered for a copy of this vault",
                       "recovery_token_reused", 9});
    }
  } else {
    ledger = env.ledger->load_copy_ledger_for_update(vault);
  }
  if (find_copy_by_id(ledger, *copy_id) != nullptr) {
    return unexpected(
        CommandError{"generated clipboard copy id is already in use", "random_unavailable", 1});
  }
  sweep_expired_copies(ledger, *env.pasteboard, now);
  core::CopyRecord record =
      new_copy_record(*copy_id, expires_at, ttl, request.path, std::string(field));
  record.proof_key = key;
  record.recovery_token_hash = request.recovery_token;
  secure_wipe(key.data(), key.size());
  push_copy_record(ledger, std::move(record));
  prune_copy_records(ledger, now);
  // The record comes first: a copy the clipboard holds is always one the ledger knows.
  if (auto written = env.ledger->write_copy_ledger(vault, ledger); !written) {
    return unexpected(write_failed("record the copy: " + written.error()));
  }

  auto pasted = env.pasteboard->write_concealed(as_bytes(value.view()), marker);
  if (pasted) {
    set_copy_change_count(ledger, *copy_id, *pasted);
    prune_copy_records(ledger, now);
    if (auto written = env.ledger->write_copy_ledger(vault, ledger); !written) {
      return unexpected(
          report_copy_failure(env, ledger, vault, *copy_id, "record the copy: " + written.error()));
    }
    lock.reset();
    result.clearer = env.clearer->start_clearer(vault, *copy_id).has_value();
    return result;
  }
  std::string message = "write the concealed pasteboard: " + pasted.error().text;
  if (pasted.error().may_have_changed) {
    return unexpected(report_copy_failure(env, ledger, vault, *copy_id, message));
  }
  settle_copy_record(ledger, *copy_id, false);
  (void)env.ledger->write_copy_ledger(vault, ledger);
  return unexpected(CommandError{message, "pasteboard_unavailable", 1});
}

Result<std::uint8_t, CommandError> run_access_copy_command(const AccessRequest& request,
                                                           platform::AccessEnvironment& env) {
  ApprovedAccessRead read =
      TRY(approve_access_read(request, AccessOperation::kCopy, request.field));
  SecretString value = TRY(check_access_field(read.entry, request.field));
  CopyCommandResult result =
      TRY(run_access_copy(*read.gate, read.approval, env, request, request.field, read.version,
                          value, crypto::system_random()));
  TRY(write_access_stdout(copy_output(result, request.json)));
  return 0;
}

Result<std::uint8_t, CommandError> run_access_totp(const AccessRequest& request,
                                                   platform::AccessEnvironment& env) {
  ApprovedAccessRead read = TRY(approve_access_read(request, AccessOperation::kTotp, "totp"));
  const json::JsonValue* stored = read.entry.data.find("totp");
  if (stored == nullptr) return unexpected(command_error_from_refusal(GateRefusal::kFieldNotFound));
  if (read.entry.secret_meta.attachments.contains("totp")) {
    return unexpected(command_error_from_refusal(GateRefusal::kFieldNotRevealable));
  }
  auto code = compute_entry_totp_code(read.entry.data, unix_now_seconds(), true);
  if (!code) return unexpected(access_invalid_value_error(code.error()));
  if (!*code) {
    return unexpected(
        CommandError{"the entry's 'totp' field holds no TOTP seed", "field_not_found", 2});
  }
  SecretString value{std::string_view((*code)->code)};
  secure_wipe((*code)->code.data(), (*code)->code.size());
  if (request.copy) {
    CopyCommandResult result = TRY(run_access_copy(*read.gate, read.approval, env, request, "totp",
                                                   read.version, value, crypto::system_random()));
    TRY(write_access_stdout(copy_output(result, request.json)));
    return 0;
  }
  if (auto recorded = record_entry_release(*read.gate, read.approval); !recorded) {
    return unexpected(new_gate_refusal_error(recorded.error(), read.vault->dir));
  }
  SecretString out;
  if (request.json) {
    json::JsonWriter w(json::JsonEscaping::kStandard);
    w.reserve(256 + 6 * request.path.size());
    w.begin_object();
    w.key("code");
    w.string(value.view());
    w.key("field");
    w.string("totp");
    w.key("path");
    w.string(request.path);
    w.key("period");
    w.integer((*code)->period);
    w.key("remaining");
    w.integer((*code)->remaining);
    w.key("req_id");
    w.string(read.approval.request_id);
    w.key("schema_version");
    w.unsigned_integer(1);
    w.key("version");
    w.string(format_hex_u64(read.version));
    w.end_object();
    std::string text = w.take();
    out = SecretString(std::string_view(text));
    secure_wipe(text.data(), text.size());
  } else {
    out = value.clone();
  }
  out.push_back('\n');
  TRY(write_access_stdout(out.view()));
  return 0;
}

core::CopyRecord* find_copy_by_id(core::CopyLedger& ledger, std::string_view copy_id) {
  for (core::CopyRecord& record : ledger.records) {
    if (record.copy_id == copy_id) return &record;
  }
  return nullptr;
}

core::CopyRecord* find_copy_by_recovery_digest(core::CopyLedger& ledger,
                                               const core::Digest32& digest) {
  for (core::CopyRecord& record : ledger.records) {
    if (record.recovery_token_hash &&
        crypto::constant_time_equal(*record.recovery_token_hash, digest)) {
      return &record;
    }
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

// g++ 12 -O3: the ledger lock inside the optional (see the header).
QUILLBOX_GCC_UNINIT_FALSE_POSITIVE_BEGIN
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
QUILLBOX_GCC_UNINIT_FALSE_POSITIVE_END

}  // namespace quillbox::cli
