// The release archive download of `update apply`: a 256 MiB asset served over HTTPS from
// loopback by a server thread of this process (the project's own TLS server side), fetched with
// download_asset, which hashes while the body streams into one buffer of the announced size.
// Counters: throughput (bytes_per_second) and the process's peak resident memory against the
// asset's size; the peak should stay near one asset (no second copy of the archive).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands/update/release_install.hpp"
#include "mcp/http/connection.hpp"
#include "mcp/http/socket.hpp"
#include "mcp/http/tls.hpp"

namespace quillbox::cli {
namespace {

constexpr std::uint64_t kAssetBytes = 256ull << 20;

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

double max_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// An HTTPS server on 127.0.0.1 that answers every request with kAssetBytes bytes.
class AssetServer {
 public:
  AssetServer() {
    char pattern[] = "/tmp/update-bench-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    std::string cmd = "cd " + dir_ +
                      " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                      "-keyout key.pem -out cert.pem -days 1 -subj /CN=127.0.0.1 "
                      "-addext subjectAltName=IP:127.0.0.1 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) std::abort();
    auto config = mcp::make_tls_server_config(
        slurp(dir_ + "/cert.pem"), SecretString(std::string_view(slurp(dir_ + "/key.pem"))));
    if (!config) std::abort();
    config_ = *config;
    auto listener = mcp::bind_tcp_listener(
        mcp::SocketAddress{*mcp::IpAddress::parse("127.0.0.1"), 0});
    if (!listener) std::abort();
    listener_ = std::move(*listener);
    port_ = mcp::local_address(listener_.get())->port;
    ::setenv("SSL_CERT_FILE", (dir_ + "/cert.pem").c_str(), 1);
    ::setenv("QUILLBOX_UPDATE_SERVER", ("127.0.0.1:" + std::to_string(port_)).c_str(), 1);
    thread_ = std::thread([this] { serve(); });
  }
  ~AssetServer() {
    stop_ = true;
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
    std::filesystem::remove_all(dir_);
  }
  std::string url() const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/orvanel/asset.tar.gz";
  }

 private:
  void serve() {
    std::vector<std::uint8_t> chunk(1 << 20, 0x5a);
    while (!stop_) {
      int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      auto stream = mcp::make_tls_server_stream(UniqueFd(fd, real_file_ops()), config_);
      if (!stream) continue;
      mcp::HttpConnection conn(std::move(*stream));
      if (!conn.complete_tls_handshake(std::chrono::seconds(10))) continue;
      for (;;) {
        auto line = mcp::read_http_line(conn, 65536);
        if (!line || !*line || (*line)->view() == "\r\n") break;
      }
      std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kAssetBytes) +
                         "\r\nConnection: close\r\n\r\n";
      if (!conn.write_all(head)) continue;
      for (std::uint64_t sent = 0; sent < kAssetBytes; sent += chunk.size()) {
        if (!conn.write_all(std::span<const std::uint8_t>(chunk))) break;
      }
      conn.stream().shutdown_write();
    }
  }

  std::string dir_;
  mcp::TlsServerConfig config_;
  UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

void BM_DownloadAsset256MiB(benchmark::State& state) {
  AssetServer server;
  auto source = release_source();
  if (!source) {
    state.SkipWithError(source.error().c_str());
    return;
  }
  ReleaseFetch fetch;
  fetch.timeout = std::chrono::seconds(900);
  fetch.redirect = check_update_redirect(*source);
  CachedAsset asset{"asset.tar.gz", server.url(), static_cast<std::int64_t>(kAssetBytes)};
  double before = max_rss_mib();
  for (auto _ : state) {
    auto downloaded = download_asset(fetch, asset, server.url());
    if (!downloaded || downloaded->bytes.size() != kAssetBytes) {
      state.SkipWithError(downloaded ? "short download" : downloaded.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(downloaded->sha256_hex);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAssetBytes));
  state.counters["asset_MiB"] = static_cast<double>(kAssetBytes >> 20);
  state.counters["rss_before_MiB"] = before;
  state.counters["peak_rss_MiB"] = max_rss_mib();
}
BENCHMARK(BM_DownloadAsset256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace quillbox::cli
