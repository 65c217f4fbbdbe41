// The JSON-RPC envelope decoder, the Go parameter scanners and Go's syntax check on arbitrary
// bytes: no crash, Go's check agrees with the reader, and a decoded message writes back as JSON
// the reader accepts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/go_params.hpp"
#include "json/go_syntax_errors.hpp"
#include "json/reader.hpp"
#include "mcp/server/envelope.hpp"

using namespace quillbox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)mcp::exceeds_nesting_depth(text);
  (void)mcp::utf8_error_text(text);
  (void)json::json_value_kind(text);
  (void)json::parse_go_params_object(text);
  (void)json::find_overflowing_number(text);
  (void)json::replace_lone_surrogate_escapes(text);
  if (size >= 2) (void)json::unquote_go_string(text);

  // Go's syntax check is the reader's with Go's nesting limit.
  json::JsonReader skipper(text, SIZE_MAX);
  bool reader_ok = skipper.skip_value().has_value() && skipper.finish().has_value();
  auto go_ok = json::go_json_check_valid(text);
  if (go_ok.has_value() != (reader_ok && !mcp::exceeds_nesting_depth(text))) std::abort();
  if (!go_ok && go_ok.error().empty()) std::abort();

  for (bool strict : {true, false}) {
    auto message = mcp::parse_jsonrpc_envelope(text, strict);
    if (!message) {
      if (message.error().empty()) std::abort();
      continue;
    }
    // Raw texts come from accepted input: an answer built on them is JSON again.
    message->method.clear();
    SecretString written = mcp::write_jsonrpc_response(*message);
    json::JsonReader reader(written.view(), SIZE_MAX);
    if (!reader.skip_value() || !reader.finish()) std::abort();
  }
  return 0;
}
