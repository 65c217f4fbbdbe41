// The broker's certificate authority: made fresh for each session, kept only in memory (its key
// is never written), handed to agents as a PEM certificate, and used to issue a short-lived leaf
// for every intercepted CONNECT, so that the broker can play the TLS server for the requested
// host. Keys are ECDSA P-384, signatures ECDSA with SHA-384.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "mcp/http/tls.hpp"

namespace quillbox::mcp {

inline constexpr std::string_view kBrokerCaName = "quillbox egress broker (ephemeral)";

class BrokerCa {
 public:
  struct Keys;
  explicit BrokerCa(std::unique_ptr<Keys> keys);
  ~BrokerCa();
  BrokerCa(BrokerCa&&) noexcept;
  BrokerCa& operator=(BrokerCa&&) noexcept;

  const std::string& certificate_der() const;
  const Keys& keys() const { return *keys_; }

 private:
  std::unique_ptr<Keys> keys_;
};

// Errors: "prepare broker CA", "generate broker CA key", "generate broker CA".
Result<BrokerCa, std::string> create_broker_certificate_authority(
    const SessionClock& clock = system_clock());

// "-----BEGIN CERTIFICATE-----", base64 lines of 64 characters, each ended by a line feed.
std::string encode_broker_ca_pem(const BrokerCa& ca);

// A leaf for host (an IP literal gets an IP-address name, anything else a DNS name) and the TLS
// server settings serving it with the chain leaf, CA. Errors: "prepare broker leaf",
// "generate broker leaf key", "sign broker leaf", "configure broker TLS leaf".
Result<TlsServerConfig, std::string> issue_broker_leaf(const BrokerCa& ca, std::string_view host,
                                                       const SessionClock& clock = system_clock());

}  // namespace quillbox::mcp
