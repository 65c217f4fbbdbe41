// Requests read one after another from one connection, the input cut into pieces the way a peer
// might send it: each read either gives a request within the limits or one of the reader's
// errors, never more body than 1 MiB; the targets and origins of what is read are checked too.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mcp/http/request.hpp"
#include "mcp/http/target.hpp"

using namespace quillbox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the piece size, so reads end at every possible place.
  std::size_t piece = static_cast<std::size_t>(data[0] % 64) + 1;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < input.size(); at += piece) {
    pieces.emplace_back(input.substr(at, piece));
  }
  mcp::HttpConnection conn(mcp::make_memory_stream(std::move(pieces)));
  mcp::HttpTimeouts timeouts;
  for (bool first = true;; first = false) {
    auto read = mcp::read_http_request(conn, timeouts.header, timeouts, first);
    if (!read || !*read) break;
    const mcp::HttpRequest& request = **read;
    if (request.body.size() > mcp::kMaxRequestBody) std::abort();
    if (request.version != "HTTP/1.0" && request.version != "HTTP/1.1") std::abort();
    if (request.target.empty() || request.target[0] != '/') std::abort();
    (void)mcp::normalize_request_target(request.target);
    (void)mcp::origin_allowed(request.origin.value_or(""), request.host.value_or(""),
                              (data[0] & 0x80) != 0);
    if (request.preset_answer) break;
  }
  return 0;
}
