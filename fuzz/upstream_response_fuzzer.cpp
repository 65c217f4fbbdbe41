// What an upstream server or a DNS server may send back: the same bytes read as an HTTP answer
// (cut into pieces) and as a DNS answer. Either is refused with a fixed text or read within its
// limits; the body never holds more than the limit and one byte.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mcp/http/dns.hpp"
#include "mcp/http/upstream.hpp"

using namespace quillbox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t piece = static_cast<std::size_t>(data[0] % 64) + 1;
  std::uint64_t limit = data[1];
  std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < input.size(); at += piece)
    pieces.emplace_back(input.substr(at, piece));
  mcp::HttpConnection conn(mcp::make_memory_stream(std::move(pieces)));
  auto response = mcp::read_upstream_response(conn, (data[0] & 0x80) ? "HEAD" : "GET", limit);
  if (response && response->body.size() > limit + 1) std::abort();
  if (!response && response.error() != mcp::kUpstreamFailed &&
      response.error() != mcp::kUpstreamHeadersTooLarge) {
    std::abort();
  }

  auto message = std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  std::uint16_t id =
      message.size() >= 2 ? static_cast<std::uint16_t>(message[0] << 8 | message[1]) : 0;
  for (std::uint16_t type : {mcp::kDnsTypeA, mcp::kDnsTypeAaaa}) {
    (void)mcp::parse_dns_answer(message, id, "a.example", type);
  }
  return 0;
}
