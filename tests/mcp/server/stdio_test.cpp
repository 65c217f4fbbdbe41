#include "mcp/server/stdio.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include "testing/fake_mcp_runtime.hpp"
#include "testing/fault_file_ops.hpp"
#include "testing/random_sources.hpp"

namespace quillbox::mcp {
namespace {

struct Pipe {
  Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (fds[0] >= 0) ::close(fds[0]);
    fds[0] = -1;
  }
  void close_write() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

struct ServerRun {
  Result<void, std::string> result;
  std::string output;
};

// Feeds input to the server through one pipe and collects its output from another, each on a
// thread of its own so that neither pipe's buffer can stall the loop.
ServerRun serve(const std::string& input, McpSession& session, const std::atomic<bool>& shutdown,
                FileOps& ops = real_file_ops()) {
  // The program ignores SIGPIPE; so does the test, for a writer that outlives a stopped server.
  std::signal(SIGPIPE, SIG_IGN);
  Pipe in;
  Pipe out;
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < input.size()) {
      ssize_t n = ::write(in.fds[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    in.close_write();
  });
  std::string output;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out.fds[0], buffer, sizeof buffer)) > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
    }
  });
  ServerRun run{serve_mcp_stdio(in.fds[0], out.fds[1], session, shutdown, ops), {}};
  out.close_write();
  in.close_read();  // a writer still blocked on a stopped server gives up
  writer.join();
  reader.join();
  run.output = std::move(output);
  return run;
}

McpSession new_session(test::CountingRandom& random) {
  SessionConfig config;
  config.runtime = std::make_shared<test::FakeMcpRuntime>();
  McpSession session = new_agent_session(config);
  session.random = &random;
  return session;
}

TEST(StdioServer, AnswersEachLineInOrderOverPipes) {
  test::CountingRandom random;
  McpSession session = new_session(random);
  std::atomic<bool> shutdown{false};
  std::string input =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"initialize\"}\r\n"
      "\n" +
      std::string(kMaxFrameBytes + 1, 'x') + "\n" +
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"health\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"ping\"}";  // no line feed: dropped
  ServerRun run = serve(input, session, shutdown);
  ASSERT_TRUE(run.result.has_value()) << run.result.error();
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < run.output.size();) {
    std::size_t end = run.output.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "every answer ends with a line feed";
    lines.push_back(run.output.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 5u) << run.output.substr(0, 2000);
  EXPECT_EQ(lines[0], R"({"jsonrpc":"2.0","id":1,"result":{}})");
  EXPECT_TRUE(lines[1].starts_with(R"({"jsonrpc":"2.0","id":2,"result":{"capabilities")"));
  EXPECT_EQ(
      lines[2],
      R"({"error":{"data":"EOF while parsing a value at line 1 column 0","message":"Parse error","code":-32700},"jsonrpc":"2.0"})");
  EXPECT_EQ(
      lines[3],
      R"({"error":{"message":"MCP frame exceeds 8 MiB limit","code":-32600},"jsonrpc":"2.0"})");
  EXPECT_EQ(
      lines[4],
      R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"text":"ran health","type":"text"}],"isError":false}})");
}

TEST(StdioServer, StopsWhenShutdownIsSet) {
  test::CountingRandom random;
  McpSession session = new_session(random);
  std::atomic<bool> shutdown{true};
  ServerRun run = serve("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n", session, shutdown);
  EXPECT_TRUE(run.result.has_value());
  EXPECT_EQ(run.output, "");
}

TEST(StdioServer, ReadAndWriteErrorsEndTheLoop) {
  test::CountingRandom random;
  McpSession session = new_session(random);
  std::atomic<bool> shutdown{false};
  const std::string ping = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";

  test::FaultFileOps failing_write;
  failing_write.fail_nth("write", 1, EPIPE);
  ServerRun run = serve(ping, session, shutdown, failing_write);
  ASSERT_FALSE(run.result.has_value());
  EXPECT_TRUE(run.result.error().starts_with("io: Broken pipe")) << run.result.error();

  test::FaultFileOps failing_read;
  failing_read.fail_nth("read", 1, EIO);
  run = serve(ping, session, shutdown, failing_read);
  ASSERT_FALSE(run.result.has_value());
  EXPECT_TRUE(run.result.error().starts_with("io: Input/output error")) << run.result.error();

  // An interrupted read is tried again.
  test::FaultFileOps interrupted;
  interrupted.fail_nth("read", 1, EINTR);
  run = serve(ping, session, shutdown, interrupted);
  ASSERT_TRUE(run.result.has_value());
  EXPECT_EQ(run.output, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
}

}  // namespace
}  // namespace quillbox::mcp
