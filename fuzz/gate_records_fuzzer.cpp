// The gate's file readers on arbitrary bytes: the limiter state, a pending OAuth flow file and the
// hardened-keychain state record. The first byte picks the reader. No crash; a limiter state reads
// back unchanged after it is written, and so does a flow file that was accepted.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/gate/limiter.hpp"
#include "core/gate/oauth_pending.hpp"
#include "store/hk/state_record.hpp"

using namespace quillbox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      constexpr WallTime kNow{1767225600, 0};
      core::LimiterState state = core::read_limiter_state(text, kNow);
      if (!(core::read_limiter_state(core::write_limiter_state(state), kNow) == state)) {
        std::abort();
      }
      break;
    }
    case 1: {
      auto record = core::read_oauth_pending_record(text);
      if (!record) break;
      auto written = core::write_oauth_pending_record(*record);
      if (!written) break;  // texts that are not UTF-8 are refused on writing
      auto again = core::read_oauth_pending_record(*written);
      if (!again || !(*again == *record)) std::abort();
      break;
    }
    default:
      (void)store::hk::parse_hk_state(text);
      break;
  }
  return 0;
}
