#include "platform/access_environment.hpp"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/hex.hpp"
#include "base/process.hpp"
#include "base/secret.hpp"
#include "crypto/mac.hpp"

namespace quillbox::platform {
namespace {

class ProgramClearerLauncher final : public ClipboardClearerLauncher {
 public:
  Result<void, std::string> start_clearer(const std::string& vault_dir,
                                          const std::string& copy_id) override {
    return spawn_clipboard_clearer(vault_dir, copy_id);
  }
};

class RealTimeClock final : public AccessClock {
 public:
  std::int64_t now_seconds() const override {
    WallTime now = system_clock().now();
    return now.seconds < 0 ? 0 : now.seconds;
  }
};

class MonotonicSleeper final : public AccessSleeper {
 public:
  void sleep_for(std::uint64_t seconds, std::uint32_t nanos) override {
    constexpr std::uint64_t kMaxPiece = static_cast<std::uint64_t>(LLONG_MAX);
    // The sleep call refuses a nanosecond part of a whole second or more.
    constexpr std::uint32_t kNanosPerSecond = 1000000000;
    std::uint64_t carry = nanos / kNanosPerSecond;
    nanos %= kNanosPerSecond;
    seconds = seconds > UINT64_MAX - carry ? UINT64_MAX : seconds + carry;
    while (seconds > 0 || nanos > 0) {
      std::uint64_t piece = std::min(seconds, kMaxPiece);
      seconds -= piece;
      timespec request{static_cast<time_t>(piece), static_cast<long>(nanos)};
      nanos = 0;
      timespec remaining{};
      while (clock_nanosleep(CLOCK_MONOTONIC, 0, &request, &remaining) == EINTR) {
        request = remaining;
      }
    }
  }
};

class RandomCopyIds final : public CopyIdGenerator {
 public:
  explicit RandomCopyIds(crypto::RandomSource& random) : random_(random) {}
  Result<std::string, std::string> new_copy_id() override {
    std::array<std::uint8_t, 8> bytes{};
    if (auto filled = random_.fill(bytes); !filled) {
      return unexpected("generate a copy id: " +
                        std::string(crypto::primitive_error_text(filled.error())));
    }
    return hex_encode(bytes);
  }

 private:
  crypto::RandomSource& random_;
};

}  // namespace

AccessEnvironment new_access_environment() {
  return AccessEnvironment{
      new_system_pasteboard(),           std::make_shared<ProgramClearerLauncher>(),
      std::make_shared<RealTimeClock>(), std::make_shared<MonotonicSleeper>(),
      new_random_copy_id_generator(),    core::new_file_copy_ledger_store()};
}

std::shared_ptr<CopyIdGenerator> new_random_copy_id_generator(crypto::RandomSource& random) {
  return std::make_shared<RandomCopyIds>(random);
}

ClipboardProof compute_clipboard_proof(ByteView proof_key, std::string_view copy_id,
                                       ByteView text) {
  static constexpr std::uint8_t kSeparator[1] = {0};
  crypto::Hmac mac(crypto::HashAlgorithm::kSha256, proof_key);
  mac.update(as_bytes(kClipboardProofLabel))
      .update(kSeparator)
      .update(as_bytes(copy_id))
      .update(kSeparator)
      .update(text);
  Bytes digest = mac.finish();
  ClipboardProof proof{};
  std::copy_n(digest.begin(), proof.size(), proof.begin());
  secure_wipe(digest.data(), digest.size());
  return proof;
}

std::string clipboard_verification_tag(ByteView proof_key, std::string_view copy_id,
                                       ByteView text) {
  ClipboardProof proof = compute_clipboard_proof(proof_key, copy_id, text);
  std::string marker = std::string(copy_id) + ":" + hex_encode_32(proof);
  secure_wipe(proof.data(), proof.size());
  return marker;
}

std::optional<ClipboardProof> decode_hex_digest(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  std::optional<Bytes> bytes = hex_decode(text);
  if (!bytes) return std::nullopt;
  ClipboardProof out{};
  std::copy_n(bytes->begin(), out.size(), out.begin());
  return out;
}

Result<PasteboardCheck, std::string> verify_pasteboard_copy(ConcealedPasteboard& pasteboard,
                                                            const core::CopyRecord& record) {
  PasteboardCheck check;
  check.change_count = TRY(pasteboard.change_count());
  if (record.change_count && *record.change_count != check.change_count) return check;
  if (!record.proof_key) return check;
  std::optional<PasteboardContent> content = TRY(pasteboard.read_marker());
  if (!content) return check;
  std::string_view marker = content->marker;
  std::size_t colon = marker.find(':');
  if (colon == std::string_view::npos || marker.substr(0, colon) != record.copy_id) return check;
  std::optional<ClipboardProof> claimed = decode_hex_digest(marker.substr(colon + 1));
  if (!claimed) return check;
  ClipboardProof actual =
      compute_clipboard_proof(*record.proof_key, record.copy_id, as_bytes(content->text.view()));
  bool ours = crypto::constant_time_equal(actual, *claimed);
  secure_wipe(actual.data(), actual.size());
  if (!ours) return check;
  check.cleared = TRY(pasteboard.clear_if_unchanged(check.change_count));
  return check;
}

Result<void, std::string> spawn_clipboard_clearer(const std::string& vault_dir,
                                                  const std::string& copy_id,
                                                  const Environment& env) {
  std::string self(PATH_MAX, '\0');
  ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
  if (length < 0) {
    return unexpected("resolve the quillbox binary: " + IoError::from_errno(errno).text());
  }
  self.resize(static_cast<std::size_t>(length));
  ProcessSpec spec;
  spec.program = self;
  spec.args = {"access",    "clipboard-clear", "--vault",   vault_dir,
               "--copy-id", copy_id,           "--clearer", "--json"};
  spec.env.mode = ChildEnvMode::kWholeEnvironment;
  spec.input_mode = InputMode::kNull;
  spec.output_mode = OutputMode::kDiscard;
  spec.error_mode = OutputMode::kDiscard;
  auto started = start_detached_process(std::move(spec), env);
  if (!started) {
    const ProcessError& e = started.error();
    std::string detail = e.os_code != 0 ? IoError::from_errno(e.os_code).text() : e.text();
    return unexpected("start the clipboard clearer: " + detail);
  }
  return {};
}

}  // namespace quillbox::platform
