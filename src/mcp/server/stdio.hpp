// The MCP server over standard input and output: one JSON-RPC message per line, one answer line
// per request, frames handled one at a time.
#pragma once

#include <atomic>
#include <string>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "mcp/server/session.hpp"

namespace quillbox::mcp {

// Reads lines from in_fd until its end and writes each answer and a line feed to out_fd. A line
// keeps at most 8 MiB; a longer one is read to its line feed and answered with the over-long
// frame text without being decoded. Bytes after the last line feed are dropped. The shutdown
// flag is tested before the first line and after each one (and when a read is interrupted); when
// it is set the loop ends normally. A read or write error ("io: {}") or a fatal error of a frame
// ends the loop with that error.
Result<void, std::string> serve_mcp_stdio(int in_fd, int out_fd, McpSession& session,
                                          const std::atomic<bool>& shutdown,
                                          FileOps& ops = real_file_ops());

}  // namespace quillbox::mcp
