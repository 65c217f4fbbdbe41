// One stdio frame through the frame checks and the dispatcher, on a session that has been
// initialised and one that has not: every frame gets at most one answer line, and that line is
// one JSON object.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/reader.hpp"
#include "mcp/server/session.hpp"

using namespace quillbox;

namespace {

// Repeatable bytes, so that a failing input replays the same data markers.
class CountingRandom final : public crypto::RandomSource {
 public:
  Result<void, crypto::PrimitiveError> fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = next_++;
    return {};
  }

 private:
  std::uint8_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view frame(reinterpret_cast<const char*>(data), size);
  CountingRandom random;
  for (bool initialized : {false, true}) {
    mcp::McpSession session = mcp::new_agent_session(mcp::SessionConfig{});
    session.random = &random;
    session.initialized = initialized;
    auto answer = mcp::decode_stdio_frame(frame, session);
    if (!answer) std::abort();  // no runtime and a built-in catalog: nothing is fatal
    if (!*answer) continue;
    std::string_view line = (*answer)->view();
    if (line.find('\n') != std::string_view::npos) std::abort();
    json::JsonReader reader(line);
    auto kind = reader.peek_kind();
    if (!kind || *kind != json::JsonKind::kObject || !reader.skip_value() || !reader.finish()) {
      std::abort();
    }
  }
  return 0;
}
