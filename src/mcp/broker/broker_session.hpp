// One egress broker session around the broker service: the template names the user chose, the
// loopback listener, the directory holding the session CA's public certificate for the agent,
// the proxy environment an agent exports, and running the service until it is stopped. The
// approval of the session's credentials is the caller's (the command frame owns the value gate);
// it hands the result in as the release audit.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "mcp/broker/broker_service.hpp"
#include "mcp/http/socket.hpp"

namespace quillbox::mcp {

// Every value split at commas and trimmed; repeats dropped; none for no values. An empty name:
// "{option}: template names must not be empty".
Result<std::optional<std::vector<std::string>>, std::string> parse_broker_template_names(
    std::string_view option, const std::vector<std::string>& values);

struct BoundListener {
  UniqueFd socket;
  SocketAddress address;
};

// "host:port" resolved; every address loopback (127/8 or ::1), 1 to 32 of them, the first that
// binds kept. Errors: "listen: invalid broker address", "listen: broker address must be
// loopback", "listen: cannot bind broker address", "inspect broker address".
Result<BoundListener, std::string> bind_broker_listener(std::string_view address);

// The listener's own address must be loopback: "inspect broker listener", "broker listener must
// bind to loopback".
Result<void, std::string> check_broker_listener(int fd);

class BrokerSession {
 public:
  BrokerSession() = default;
  BrokerSession(BrokerSession&&) = default;
  BrokerSession& operator=(BrokerSession&&) = default;
  ~BrokerSession();

  std::shared_ptr<BrokerState> state;
  UniqueFd listener;
  std::string ca_dir;                              // removed with the session
  std::map<std::string, std::string> environment;  // the six proxy variables

  // Removes the CA directory now; false when that failed.
  bool remove_ca_dir();
};

struct BrokerSessionOptions {
  std::string address = "127.0.0.1:0";
  BrokerOptions broker;
};

// The broker state, the listener, ".broker-ca-XXXXXX/broker-ca.pem" (mode 0700 directory) in
// the vault directory and the proxy environment. Errors are the broker's texts and "create
// broker CA directory", "write CA certificate", "broker CA path is not UTF-8".
Result<BrokerSession, std::string> prepare_broker_session(const std::string& vault_dir,
                                                          BrokerSessionOptions options);

// The session's listener and its workers on a thread of their own while the caller does other
// work; stop() (or the destructor) begins the shutdown and joins them. The session must outlive
// it.
class RunningBroker {
 public:
  // Errors: those of check_broker_listener.
  static Result<RunningBroker, std::string> start(BrokerSession& session);
  RunningBroker(RunningBroker&&) = default;
  RunningBroker& operator=(RunningBroker&&) = delete;
  ~RunningBroker();

  // Waits up to `slice`; true once the service has ended by itself or its shutdown has begun.
  bool wait_ended(std::chrono::milliseconds slice) const;
  // The listener's error, or "broker service worker failed" for a worker that threw.
  Result<void, std::string> stop();
  // After stop(): whether a worker threw.
  bool ended_abnormally() const { return abnormal_; }

 private:
  RunningBroker() = default;
  const BrokerState* state_ = nullptr;
  std::future<Result<void, std::string>> outcome_;
  std::thread service_;
  bool abnormal_ = false;
};

// Runs the service until the session's shutdown begins (stop_requested is polled every 25 ms
// and begins it), then joins it. Errors: the listener's, "broker service worker failed".
Result<void, std::string> serve_broker_session(BrokerSession& session,
                                               const std::function<bool()>& stop_requested);

}  // namespace quillbox::mcp
