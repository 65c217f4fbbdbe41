// Round trips through the agent server as its clients meet it: the built binary serving a vault
// made by its own init. Over HTTPS, authenticated tools/call with 1 and 16 clients at once, each
// with its own token: on one kept-alive connection, or on a new connection per request. The
// server holds at most 8 connections and admits 6 "/mcp" requests at a time; a refused request
// is answered 503 and its connection closed ("busy" counts those, after which the client
// connects again), so 16 clients that all keep their connections starve the 8 without one and
// are not measured. Over stdio, tools/list and tools/call, one line written and its answer read.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/server/runtime_files.hpp"
#include "mcp/http/upstream.hpp"
#include "mcp/tools/catalog.hpp"
#include "store/registries/agent_tokens.hpp"

namespace quillbox::cli {
namespace {

constexpr int kMaxClients = 16;

// A child process with its standard input and output on pipes.
struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
};

Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> vars;
  for (const std::string& v : env) vars.push_back(const_cast<char*>(v.c_str()));
  vars.push_back(nullptr);
  Child child;
  if (posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), vars.data()) != 0) {
    std::abort();
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  child.in = in[1];
  child.out = out[0];
  return child;
}

int wait_for(const Child& child) {
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  return status;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) std::abort();
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads one line, keeping what follows it for the next call.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  std::string next() {
    for (;;) {
      if (std::size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      char chunk[65536];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) std::abort();
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

// A vault made by the binary's init, with the rate limit off; the two servers on it start when
// first asked for and are stopped when the process ends.
class Bench {
 public:
  Bench() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "quillbox-transport-XXXXXX").string();
    home_ = ::mkdtemp(tmpl.data());
    vault_ = home_ / "vault";
    env_ = {"HOME=" + home_.string(),
            "PATH=/usr/bin:/bin",
            "QUILLBOX_VAULT=" + vault_.string(),
            "QUILLBOX_PASSPHRASE=bench passphrase 1",
            "QUILLBOX_ALLOW_ENV_PASSPHRASE=1",
            "QUILLBOX_NO_ENV_WARNING=1",
            "QUILLBOX_TEST_KEYRING=memory",
            "QUILLBOX_SECUREUI=none"};
    run({"init", vault_.string()});
    run({"config", "set", "mcp.rate_limit", "0"});
    for (int i = 0; i < 10; ++i) {
      run({"set", "team/svc" + std::to_string(i) + ".url", "--value", "https://example.org"});
    }
  }
  ~Bench() {
    for (Child* child : {&http_, &stdio_}) {
      if (child->pid <= 0) continue;
      ::kill(child->pid, SIGTERM);
      wait_for(*child);
    }
    std::filesystem::remove_all(home_);
  }

  // `mcp --port 0`, once it has published its port, and one token per client.
  void start_http() {
    if (http_.pid > 0) return;
    for (int i = 0; i < kMaxClients; ++i) {
      store::TokenRequest request;
      request.allowed_tools = {"*"};
      request.agent_name = "cli";
      request.label = "bench " + std::to_string(i);
      request.tool_registry_hash = mcp::tool_registry_hash().value();
      store::IssuedToken issued =
          store::issue_agent_token(vault_.string(), request, system_clock().now()).value();
      tokens_.emplace_back(issued.secret.view());
    }
    http_ = spawn({QUILLBOX_BINARY, "mcp", "--port", "0"}, env_);
    for (int i = 0; i < 1000 && port_ == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!std::filesystem::exists(vault_ / ".runtime-tls-cert")) continue;
      auto port = read_runtime_port(vault_.string());
      if (port && *port) port_ = (*port)->port;
    }
    if (port_ == 0) std::abort();
    std::ifstream certificate(vault_ / "mcp-server.crt");
    std::stringstream pem;
    pem << certificate.rdbuf();
    mcp::CaCertificate authority{mcp::CaCertificate::Encoding::kPem, pem.str()};
    tls_ = mcp::make_tls_client_config(std::span(&authority, 1)).value();
  }

  // `mcp --stdio --agent cli`, initialised.
  void start_stdio() {
    if (stdio_.pid > 0) return;
    stdio_ = spawn({QUILLBOX_BINARY, "mcp", "--stdio", "--agent", "cli"}, env_);
    lines_.emplace(stdio_.out);
    write_all(stdio_.in, R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})"
                         "\n");
    (void)lines_->next();
  }

  std::uint16_t port() const { return port_; }
  const mcp::TlsClientConfig& tls() const { return tls_; }
  const std::string& token(int i) const { return tokens_.at(static_cast<std::size_t>(i)); }
  // One stdio exchange: the line's answer.
  std::string exchange(std::string_view line) {
    write_all(stdio_.in, line);
    return lines_->next();
  }

 private:
  void run(std::vector<std::string> words) {
    words.insert(words.begin(), QUILLBOX_BINARY);
    Child child = spawn(words, env_);
    ::close(child.in);
    ::close(child.out);
    int status = wait_for(child);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  }

  std::filesystem::path home_;
  std::filesystem::path vault_;
  std::vector<std::string> env_;
  Child http_;
  Child stdio_;
  std::uint16_t port_ = 0;
  mcp::TlsClientConfig tls_;
  std::vector<std::string> tokens_;
  std::optional<LineReader> lines_;
};

Bench& bench() {
  static Bench instance;
  return instance;
}

const char* const kToolCalls[] = {
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"health","arguments":{}}})",
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_entries","arguments":{}}})",
};

// One client's kept-alive HTTPS connection to the server.
class HttpClient {
 public:
  HttpClient(const Bench& served, int client, bool keep_alive)
      : served_(served), keep_alive_(keep_alive) {
    head_ = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(served.port()) +
            "\r\nAuthorization: Bearer " + served.token(client) +
            "\r\nX-Orvanel-Agent: cli\r\nContent-Type: application/json\r\n"
            "Accept: application/json, text/event-stream\r\n" +
            (keep_alive ? "" : "Connection: close\r\n");
  }

  // The answer's status; 0 when the connection failed. A 503 closes the connection.
  std::uint16_t post(std::string_view body) {
    if (!conn_ && !connect()) return 0;
    std::string request =
        head_ + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
    auto sent = conn_->write_all(as_bytes(request));
    auto answer = sent ? mcp::read_upstream_response(*conn_, "POST", 1 << 20)
                       : Result<mcp::UpstreamResponse, std::string>(unexpected(std::string()));
    if (!answer || answer->status != 200 || !keep_alive_) conn_.reset();
    return answer ? answer->status : 0;
  }

 private:
  bool connect() {
    mcp::SocketAddress address{*mcp::IpAddress::parse("127.0.0.1"), served_.port()};
    auto socket = mcp::connect_upstream(std::span(&address, 1), mcp::RequestContext::root());
    if (!socket) return false;
    auto stream = mcp::make_tls_client_stream(std::move(*socket), served_.tls(), "127.0.0.1");
    if (!stream) return false;
    conn_ = std::make_unique<mcp::HttpConnection>(std::move(*stream));
    return true;
  }

  const Bench& served_;
  bool keep_alive_;
  std::string head_;
  std::unique_ptr<mcp::HttpConnection> conn_;
};

void BM_HttpToolsCall(benchmark::State& state) {
  if (state.thread_index() == 0) bench().start_http();
  // The other threads wait at the loop's start until thread 0's set-up is done.
  std::string_view call = kToolCalls[state.range(0)];
  bool keep_alive = state.range(1) != 0;
  state.SetLabel(std::string(state.range(0) == 0 ? "health" : "list_entries") +
                 (keep_alive ? ", kept alive" : ", new connection each"));
  std::optional<HttpClient> client;
  std::int64_t done = 0;
  std::int64_t busy = 0;
  for (auto _ : state) {
    if (!client) {
      client.emplace(bench(), state.thread_index(), keep_alive);
      (void)client->post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
    }
    for (;;) {
      std::uint16_t status = client->post(call);
      if (status == 200) break;
      if (status != 503) {
        state.SkipWithError("tools/call failed");
        return;
      }
      ++busy;
    }
    ++done;
  }
  state.counters["round_trips"] =
      benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
  state.counters["busy"] =
      benchmark::Counter(static_cast<double>(busy), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HttpToolsCall)
    ->ArgNames({"tool", "keep_alive"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Threads(1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HttpToolsCall)
    ->ArgNames({"tool", "keep_alive"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Threads(kMaxClients)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

const char* const kStdioLines[] = {
    R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})"
    "\n",
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"health","arguments":{}}})"
    "\n",
};

void BM_StdioMessage(benchmark::State& state) {
  bench().start_stdio();
  std::string_view line = kStdioLines[state.range(0)];
  state.SetLabel(state.range(0) == 0 ? "tools/list" : "tools/call health");
  for (auto _ : state) benchmark::DoNotOptimize(bench().exchange(line));
}
BENCHMARK(BM_StdioMessage)->DenseRange(0, 1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillbox::cli
