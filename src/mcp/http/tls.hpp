// TLS over the connection streams, both sides, on OpenSSL's libssl (linked statically; nothing
// is initialised before the first context is made, so start-up does not pay for it).
//
// The server side is the HTTPS listener of the MCP server: a certificate chain and its key, and
// optionally the certificate authorities whose client certificates it requires. The client side
// is the outbound requests: the peer is always verified, against the given authorities when
// there are any (they replace the system roots), otherwise against the system's roots (the
// platform's default paths, which "SSL_CERT_FILE" and "SSL_CERT_DIR" override). Protocol
// versions and cipher suites are the library's defaults from TLS 1.2 up.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "mcp/http/connection.hpp"
#include "mcp/http/net_error.hpp"

namespace quillbox::mcp {

class TlsContext;

struct TlsServerConfig {
  std::shared_ptr<TlsContext> context;
};

struct TlsClientConfig {
  std::shared_ptr<TlsContext> context;
};

// A certificate authority for outbound TLS: DER is one certificate, PEM one or more.
struct CaCertificate {
  enum class Encoding : std::uint8_t { kDer, kPem };
  Encoding encoding = Encoding::kPem;
  std::string bytes;
};

// The server's identity: the PEM certificate chain (leaf first) and the PEM private key; with
// client_ca_pem, clients must present a certificate issued by one of those authorities.
// Failures are invalid-input errors naming the part that did not load.
Result<TlsServerConfig, NetError> make_tls_server_config(std::string_view certificate_chain_pem,
                                                         const SecretString& private_key_pem,
                                                         std::string_view client_ca_pem = {});

// Makes the server offer "http/1.1" as its one application protocol: a client that lists it
// gets it; a client that lists only others (h2 alone) is refused with the no_application_protocol
// alert, as RFC 7301 asks; a client that lists none goes on without one.
void offer_http11_only(const TlsServerConfig& config);

// A client's own certificate for servers that require one: the PEM chain (its certificate
// first) and the PEM private key.
struct TlsClientIdentity {
  std::string certificate_chain_pem;
  SecretString private_key_pem;
};

// Peer verification against the given authorities, or the system's roots when there are none;
// with an identity, the client presents it when the server asks for a certificate. Failures are
// invalid-input errors naming the part that did not load.
Result<TlsClientConfig, NetError> make_tls_client_config(
    std::span<const CaCertificate> authorities, const TlsClientIdentity* identity = nullptr);

// A server session over an accepted socket; the handshake runs at the first read or write, or
// through HttpConnection::complete_tls_handshake. A failure closes the socket.
Result<std::unique_ptr<ConnectionStream>, NetError> make_tls_server_stream(
    UniqueFd socket, const TlsServerConfig& config);

// A client session over a connected socket for host (a name is sent as SNI and must match the
// certificate; an IP literal must match an IP address of the certificate).
Result<std::unique_ptr<ConnectionStream>, NetError> make_tls_client_stream(
    UniqueFd socket, const TlsClientConfig& config, std::string_view host);

}  // namespace quillbox::mcp
