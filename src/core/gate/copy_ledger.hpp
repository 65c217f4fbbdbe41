// The clipboard copy ledger: the vault's record of the values the `access` commands put on the
// clipboard, ".runtime-access.clipboard.json" in the vault directory, changed only under an
// exclusive advisory lock on ".runtime-access.clipboard.lock" beside it. Format:
// docs/formats/runtime-access-clipboard.md.
//
// Several processes share one vault's ledger (the `access` command, its clearer children,
// `access clipboard-clear`): each reader-modifier-writer takes lock_clipboard_ledger first and
// holds it from loading to writing; the write itself replaces the file atomically.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/result.hpp"

namespace quillbox::core {

inline constexpr std::string_view kClipboardLedgerFile = ".runtime-access.clipboard.json";
inline constexpr std::string_view kClipboardLedgerLockFile = ".runtime-access.clipboard.lock";
// Records are pruned as they settle; a ledger far larger than this was not written by us.
inline constexpr std::uint64_t kClipboardLedgerLimit = 16 << 20;

using Digest32 = std::array<std::uint8_t, 32>;

struct CopyRecord {
  std::string copy_id;
  std::optional<Digest32> recovery_token_hash;
  std::optional<std::int64_t> change_count;
  std::optional<Digest32> proof_key;
  std::int64_t expires_at = 0;  // Unix seconds
  std::uint64_t ttl_seconds = 0;
  std::string path;
  std::string field;
  std::optional<bool> cleared;  // none while pending

  friend bool operator==(const CopyRecord&, const CopyRecord&) = default;
};

struct CopyLedger {
  std::uint32_t schema_version = 0;  // 0: never stored; 1 once a record was added
  std::vector<CopyRecord> records;   // oldest first

  friend bool operator==(const CopyLedger&, const CopyLedger&) = default;
};

// The file's text: compact, members in the fixed order, absent optional members left out.
std::string write_copy_ledger_json(const CopyLedger& ledger);

// Reads an object or array form; "invalid copy ledger" for anything else (bad JSON, a missing
// required member, a byte value out of range, a repeated member, nesting deeper than 128, text
// that is not UTF-8), "unsupported copy ledger version" for a version other than 1.
Result<CopyLedger, std::string> parse_copy_ledger(std::string_view text);

// The open lock file holding the exclusive lock; closing it releases the lock.
class ClipboardLedgerLock {
 public:
  explicit ClipboardLedgerLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

// Opens (creating it with mode 0600, no link followed) and locks the lock file, waiting as long
// as another holder has it. Errors: "open the clipboard ledger lock: {}", "lock the clipboard
// ledger: {}" with the system's text.
Result<ClipboardLedgerLock, std::string> lock_clipboard_ledger(const std::string& vault_dir,
                                                               FileOps& ops = real_file_ops());

// The ledger's storage, a service of the access commands' environment.
class CopyLedgerStore {
 public:
  virtual ~CopyLedgerStore() = default;
  // The ledger, or the empty one when it cannot be read: the next write replaces the file.
  virtual CopyLedger load_copy_ledger_for_update(const std::string& vault_dir) = 0;
  // The empty ledger when there is no file; "read the copy ledger: {}", "invalid copy ledger",
  // "unsupported copy ledger version". For where a damaged ledger must not pass as empty.
  virtual Result<CopyLedger, std::string> read_copy_ledger(const std::string& vault_dir) = 0;
  // Replaces the file through a private temporary "{name}.tmp.{pid}.{n}", renamed over it, and
  // syncs the directory; the system's text on failure (the old file stays, and no temporary
  // file is left behind unless only the directory sync failed).
  virtual Result<void, std::string> write_copy_ledger(const std::string& vault_dir,
                                                      const CopyLedger& ledger) = 0;
};

std::shared_ptr<CopyLedgerStore> new_file_copy_ledger_store(FileOps& ops = real_file_ops());

}  // namespace quillbox::core
