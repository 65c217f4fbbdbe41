// What the clipboard commands of the `access` family reach outside the process, as one record
// of six replaceable services, and the clipboard proof that lets them clear only their own copy.
//
// Anybody may change a clipboard at any time, so a copy is cleared only while the pasteboard
// provably still holds it: each copy carries a private marker "{copy id}:{proof}", the proof an
// HMAC-SHA-256 under the copy's own key over the copy id and the copied text, and the clear is
// made only under the change count read before the check.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/environment.hpp"
#include "base/result.hpp"
#include "core/gate/copy_ledger.hpp"
#include "crypto/random.hpp"
#include "platform/clipboard.hpp"

namespace quillbox::platform {

// Starts the clipboard clearer of one copy.
class ClipboardClearerLauncher {
 public:
  virtual ~ClipboardClearerLauncher() = default;
  virtual Result<void, std::string> start_clearer(const std::string& vault_dir,
                                                  const std::string& copy_id) = 0;
};

class AccessClock {
 public:
  virtual ~AccessClock() = default;
  // Whole seconds since the Unix epoch; 0 before it.
  virtual std::int64_t now_seconds() const = 0;
};

class AccessSleeper {
 public:
  virtual ~AccessSleeper() = default;
  virtual void sleep_for(std::uint64_t seconds, std::uint32_t nanos) = 0;
};

class CopyIdGenerator {
 public:
  virtual ~CopyIdGenerator() = default;
  // 16 lower-case hexadecimal digits; "generate a copy id: {}" on failure.
  virtual Result<std::string, std::string> new_copy_id() = 0;
};

struct AccessEnvironment {
  std::shared_ptr<ConcealedPasteboard> pasteboard;
  std::shared_ptr<ClipboardClearerLauncher> clearer;
  std::shared_ptr<AccessClock> clock;
  std::shared_ptr<AccessSleeper> sleeper;
  std::shared_ptr<CopyIdGenerator> copy_ids;
  std::shared_ptr<core::CopyLedgerStore> ledger;
};

// The platform's pasteboard, the clearer started as a second run of this program, the real-time
// clock, the monotonic sleeper, random copy ids and the ledger file.
AccessEnvironment new_access_environment();

std::shared_ptr<CopyIdGenerator> new_random_copy_id_generator(
    crypto::RandomSource& random = crypto::system_random());

// Names the proof format; domain separation from every other MAC under a key like it.
inline constexpr std::string_view kClipboardProofLabel = "quillbox-clipboard-v1";
static_assert(kClipboardProofLabel.size() == 21);

using ClipboardProof = std::array<std::uint8_t, 32>;

// HMAC-SHA-256 under the key over: label, 0x00, copy id, 0x00, text.
ClipboardProof compute_clipboard_proof(ByteView proof_key, std::string_view copy_id, ByteView text);
// The private marker "{copy id}:{64 lower-case hex digits of the proof}".
std::string clipboard_verification_tag(ByteView proof_key, std::string_view copy_id, ByteView text);
// 32 bytes from exactly 64 hexadecimal digits of either case.
std::optional<ClipboardProof> decode_hex_digest(std::string_view text);

struct PasteboardCheck {
  std::int64_t change_count = 0;  // as read before the check
  bool cleared = false;           // the copy was ours and is gone now
};

// Clears the pasteboard when it still holds this record's copy: the same change count (when
// the record has one), a marker naming the copy id, and a proof that matches the text on the
// pasteboard now. Not ours: cleared false, nothing touched. A pasteboard error is returned.
Result<PasteboardCheck, std::string> verify_pasteboard_copy(ConcealedPasteboard& pasteboard,
                                                            const core::CopyRecord& record);

// Runs this program again as "access clipboard-clear --vault {vault} --copy-id {id} --clearer
// --json" with our environment and the null device as its standard streams, and leaves it
// running. Errors: "resolve the quillbox binary: {}", "start the clipboard clearer: {}".
Result<void, std::string> spawn_clipboard_clearer(const std::string& vault_dir,
                                                  const std::string& copy_id,
                                                  const Environment& env = process_environment());

}  // namespace quillbox::platform
