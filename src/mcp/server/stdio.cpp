#include "mcp/server/stdio.hpp"

#include <cerrno>
#include <cstring>

#include "base/files.hpp"
#include "base/secret.hpp"
#include "mcp/server/envelope.hpp"
#include "mcp/server/settings.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

std::string io_failure(const IoError& error) {
  return McpServerError{McpServerError::Kind::kIo, error.text()}.text();
}

Result<void, std::string> write_line(int fd, const SecretString& answer, FileOps& ops) {
  SecretString line;
  line.reserve(answer.size() + 1);
  line.append(answer.data(), answer.size());
  line.push_back('\n');
  if (auto written = write_all(fd, as_bytes(line.view()), ops); !written) {
    return unexpected(io_failure(written.error()));
  }
  return {};
}

}  // namespace

Result<void, std::string> serve_mcp_stdio(int in_fd, int out_fd, McpSession& session,
                                          const std::atomic<bool>& shutdown, FileOps& ops) {
  // Frames may carry values an agent stores: every buffer is wiped.
  SecretBytes chunk(kReadChunk);
  SecretString line;
  bool overlong = false;  // the current line passed the limit; the rest is dropped
  while (!shutdown.load(std::memory_order_acquire)) {
    auto got = ops.read(in_fd, chunk.span());
    if (!got) {
      if (got.error().code == EINTR) continue;
      return unexpected(io_failure(IoError::from(got.error())));
    }
    if (*got == 0) return {};  // a partial last line is dropped
    std::string_view data = as_text(chunk.span().first(*got));
    while (!data.empty()) {
      std::size_t newline = data.find('\n');
      std::string_view piece = data.substr(0, newline);
      if (!overlong) {
        if (line.size() + piece.size() > kMaxFrameBytes) {
          overlong = true;
          line.clear();
        } else {
          line.append(piece.data(), piece.size());
        }
      }
      if (newline == std::string_view::npos) break;
      data.remove_prefix(newline + 1);
      if (overlong) {
        TRY(write_line(out_fd, frame_too_large_response(), ops));
      } else {
        auto answer = decode_stdio_frame(line.view(), session);
        line.clear();
        if (!answer) return unexpected(std::move(answer.error()));
        if (*answer) TRY(write_line(out_fd, **answer, ops));
      }
      overlong = false;
      line.clear();
      if (shutdown.load(std::memory_order_acquire)) return {};
    }
  }
  return {};
}

}  // namespace quillbox::mcp
