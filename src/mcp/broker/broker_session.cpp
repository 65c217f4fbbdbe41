#include "mcp/broker/broker_session.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "base/files.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"

namespace quillbox::mcp {
namespace {

Result<std::vector<SocketAddress>, std::string> resolve_listen_address(std::string_view text) {
  std::string_view host, port;
  if (text.starts_with("[")) {
    std::size_t close = text.find("]:");
    if (close == std::string_view::npos)
      return unexpected(std::string("listen: invalid broker address"));
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
      return unexpected(std::string("listen: invalid broker address"));
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string_view::npos ||
      std::stoul(std::string(port)) > 65535) {
    return unexpected(std::string("listen: invalid broker address"));
  }
  auto number = static_cast<std::uint16_t>(std::stoul(std::string(port)));
  if (auto ip = IpAddress::parse(host)) return std::vector<SocketAddress>{{*ip, number}};
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string name(host);
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) {
    return unexpected(std::string("listen: invalid broker address"));
  }
  std::vector<SocketAddress> out;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    auto address = SocketAddress::from_sockaddr(a->ai_addr, a->ai_addrlen);
    if (!address) continue;
    address->port = number;
    if (std::find(out.begin(), out.end(), *address) == out.end()) out.push_back(*address);
  }
  ::freeaddrinfo(found);
  if (out.empty()) return unexpected(std::string("listen: invalid broker address"));
  return out;
}

}  // namespace

Result<std::optional<std::vector<std::string>>, std::string> parse_broker_template_names(
    std::string_view option, const std::vector<std::string>& values) {
  if (values.empty()) return std::optional<std::vector<std::string>>();
  std::vector<std::string> names;
  for (const std::string& value : values) {
    std::string_view rest = value;
    while (true) {
      std::size_t comma = rest.find(',');
      std::string_view name = trim_unicode_space(rest.substr(0, comma));
      if (name.empty()) {
        return unexpected(std::string(option) + ": template names must not be empty");
      }
      if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return std::optional<std::vector<std::string>>(std::move(names));
}

Result<BoundListener, std::string> bind_broker_listener(std::string_view text) {
  std::vector<SocketAddress> addresses = TRY(resolve_listen_address(text));
  if (addresses.empty() || addresses.size() > 32 ||
      std::any_of(addresses.begin(), addresses.end(),
                  [](const SocketAddress& a) { return !is_loopback_ip(a.ip); })) {
    return unexpected(std::string("listen: broker address must be loopback"));
  }
  for (const SocketAddress& address : addresses) {
    auto socket = bind_tcp_listener(address);
    if (!socket) continue;
    auto bound = local_address(socket->get());
    if (!bound) return unexpected(std::string("inspect broker address"));
    return BoundListener{std::move(*socket), *bound};
  }
  return unexpected(std::string("listen: cannot bind broker address"));
}

Result<void, std::string> check_broker_listener(int fd) {
  auto address = local_address(fd);
  if (!address) return unexpected(std::string("inspect broker listener"));
  if (!is_loopback_ip(address->ip)) {
    return unexpected(std::string("broker listener must bind to loopback"));
  }
  return {};
}

BrokerSession::~BrokerSession() { remove_ca_dir(); }

bool BrokerSession::remove_ca_dir() {
  if (ca_dir.empty()) return true;
  std::error_code error;
  std::filesystem::remove_all(ca_dir, error);
  if (error) return false;
  ca_dir.clear();
  return true;
}

Result<BrokerSession, std::string> prepare_broker_session(const std::string& vault_dir,
                                                          BrokerSessionOptions options) {
  BrokerSession session;
  session.state = TRY(create_broker_ca(vault_dir, std::move(options.broker)));
  BoundListener bound = TRY(bind_broker_listener(options.address));
  session.listener = std::move(bound.socket);
  std::string pattern = vault_dir + "/.broker-ca-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return unexpected(std::string("create broker CA directory"));
  }
  session.ca_dir = pattern;  // mkdtemp makes it 0700
  std::string ca_file = session.ca_dir + "/broker-ca.pem";
  if (!write_file_atomic(ca_file, encode_broker_ca_pem(*session.state->ca))) {
    return unexpected(std::string("write CA certificate"));
  }
  if (!is_valid_utf8(ca_file)) return unexpected(std::string("broker CA path is not UTF-8"));
  std::string proxy = "http://" + bound.address.text();
  session.environment = {{"HTTPS_PROXY", proxy},
                         {"HTTP_PROXY", proxy},
                         {"NO_PROXY", "127.0.0.1,localhost"},
                         {"NODE_EXTRA_CA_CERTS", ca_file},
                         {"REQUESTS_CA_BUNDLE", ca_file},
                         {"SSL_CERT_FILE", ca_file}};
  return session;
}

Result<RunningBroker, std::string> RunningBroker::start(BrokerSession& session) {
  TRY(check_broker_listener(session.listener.get()));
  RunningBroker running;
  running.state_ = session.state.get();
  std::packaged_task<Result<void, std::string>()> task(
      [state = session.state.get(), listener = std::move(session.listener)]() mutable {
        return run_broker_listener(*state, std::move(listener));
      });
  running.outcome_ = task.get_future();
  running.service_ = std::thread(std::move(task));
  return running;
}

RunningBroker::~RunningBroker() { (void)stop(); }

bool RunningBroker::wait_ended(std::chrono::milliseconds slice) const {
  if (!outcome_.valid()) return true;
  return egress_broker_stopped(*state_) || outcome_.wait_for(slice) == std::future_status::ready;
}

Result<void, std::string> RunningBroker::stop() {
  if (!service_.joinable()) return {};
  trigger_http_shutdown(*state_->shutdown);
  service_.join();
  try {
    return outcome_.get();
  } catch (...) {
    abnormal_ = true;
    return unexpected(std::string("broker service worker failed"));
  }
}

Result<void, std::string> serve_broker_session(BrokerSession& session,
                                               const std::function<bool()>& stop_requested) {
  RunningBroker service = TRY(RunningBroker::start(session));
  while (!service.wait_ended(std::chrono::milliseconds(25))) {
    if (stop_requested && stop_requested()) break;
  }
  return service.stop();
}

}  // namespace quillbox::mcp
