// The broker end to end: a listener on loopback, clients speaking to it as agents do, and local
// upstream servers (plain and HTTPS) behind it.
#include "mcp/broker/broker_service.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "json/reader.hpp"
#include "mcp/http/socket.hpp"
#include "testing/scripted_http_server.hpp"
#include "testing/testing.hpp"

namespace quillbox::mcp {
namespace {

class FakeAudit : public BrokerReleaseAudit {
 public:
  std::optional<BrokerRefusal> check_release(std::string_view,
                                             std::span<const std::uint8_t>) override {
    return refusal;
  }
  Result<json::JsonObject, BrokerRefusal> release_credential(
      std::string_view path, std::span<const std::uint8_t> stored) override {
    released.emplace_back(path);
    EXPECT_EQ(as_text(stored), "sealed");
    if (refusal) return unexpected(*refusal);
    return json::parse_json(R"({"token":"tok-5ecret"})")->as_object();
  }
  Result<void, std::string> record_injection(std::string_view path) override {
    injected.emplace_back(path);
    return {};
  }
  std::optional<BrokerRefusal> refusal;
  std::vector<std::string> released, injected;
};

class FakeStore : public BrokerCredentialStore {
 public:
  Result<std::string, std::string> read_entry_ciphertext(std::string_view path) override {
    if (path == "api/cred") return std::string("sealed");
    return unexpected(std::string("not found"));
  }
};

// Raw bytes to the broker, everything it answers until it closes.
std::string talk(std::uint16_t port, std::string_view bytes) {
  UniqueFd fd = test::connect_loopback(port);
  test::send_all(fd.get(), bytes);
  ::shutdown(fd.get(), SHUT_WR);
  return test::read_until_close(fd.get());
}

class BrokerTest : public ::testing::Test {
 protected:
  void start(bool strict = false, bool allow_private = true, bool with_template = true) {
    std::filesystem::create_directories(vault_ / "templates");
    if (with_template) {
      test::write_file(vault_ / "templates" / "svc.yaml",
                       "base_url: https://127.0.0.1:" + std::to_string(upstream_.port()) +
                           "\nauth_type: bearer\nentry_ref: api/cred\nallowed_methods: [GET]\n"
                           "allowed_endpoints: [\"/v1/*\"]\n");
    }
    BrokerOptions options;
    options.strict = strict;
    options.release_audit = audit_;
    options.store = std::make_shared<FakeStore>();
    auto state = create_broker_ca(vault_.path().string(), options);
    ASSERT_TRUE(state) << state.error();
    state_ = *state;
    state_->allow_private_upstreams = allow_private;
    state_->settings.authorities = {{CaCertificate::Encoding::kPem, upstream_.certificate()}};
    auto listener = bind_tcp_listener(SocketAddress{*IpAddress::parse("127.0.0.1"), 0});
    port_ = local_address(listener->get())->port;
    service_ = std::thread([this, fd = std::move(*listener)]() mutable {
      result_ = run_broker_listener(*state_, std::move(fd));
    });
  }
  void TearDown() override {
    if (!service_.joinable()) return;
    trigger_http_shutdown(*state_->shutdown);
    service_.join();
    EXPECT_TRUE(result_) << result_.error();
  }
  std::string upstream_authority() const { return "127.0.0.1:" + std::to_string(upstream_.port()); }

  test::TempDir vault_;
  std::string answer_ = "{\"seen\":\"Bearer tok-5ecret\"}";
  test::ScriptedServer upstream_{
      "HTTP/1.1 200 OK\r\nX-Echo: tok-5ecret\r\nConnection: x-drop\r\n"
      "X-Drop: 1\r\nContent-Length: " +
          std::to_string(answer_.size()) + "\r\n\r\n" + answer_,
      true};
  std::shared_ptr<FakeAudit> audit_ = std::make_shared<FakeAudit>();
  std::shared_ptr<BrokerState> state_;
  std::uint16_t port_ = 0;
  std::thread service_;
  Result<void, std::string> result_;
};

TEST_F(BrokerTest, InterceptsInjectsAndMasks) {
  start();
  UniqueFd fd = test::connect_loopback(port_);
  test::send_all(fd.get(), "CONNECT " + upstream_authority() +
                               " HTTP/1.1\r\nHost: " + upstream_authority() + "\r\n\r\n");
  std::string established;
  char c = 0;
  bool eof = false;
  while (!established.ends_with("\r\n\r\n") && test::read_byte(fd.get(), c, eof) && !eof) {
    established += c;
  }
  ASSERT_EQ(established, "HTTP/1.1 200 Connection Established\r\n\r\n");
  CaCertificate ca{CaCertificate::Encoding::kPem, encode_broker_ca_pem(*state_->ca)};
  auto client = make_tls_client_config(std::span(&ca, 1));
  ASSERT_TRUE(client);
  auto tls = make_tls_client_stream(std::move(fd), *client, "127.0.0.1");
  ASSERT_TRUE(tls);
  HttpConnection conn(std::move(*tls));
  (void)conn.set_read_timeout(std::chrono::seconds(10));
  (void)conn.set_write_timeout(std::chrono::seconds(10));
  ASSERT_TRUE(conn.write_all("GET /v1/items HTTP/1.1\r\nHost: " + upstream_authority() +
                             "\r\nAuthorization: agent-guess\r\n\r\n"));
  std::string reply;
  std::uint8_t buffer[4096];
  while (true) {
    auto n = conn.read_some(buffer);
    if (!n || *n == 0) break;
    reply.append(reinterpret_cast<char*>(buffer), *n);
  }
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\nConnection: close\r\n")) << reply;
  EXPECT_NE(reply.find("X-Echo: ***\r\n"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("X-Drop"), std::string::npos) << reply;
  EXPECT_TRUE(reply.ends_with("{\"seen\":\"***\"}")) << reply;
  std::string sent = upstream_.request();
  EXPECT_NE(sent.find("Authorization: Bearer tok-5ecret\r\n"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("agent-guess"), std::string::npos) << sent;
  EXPECT_EQ(audit_->injected, std::vector<std::string>{"api/cred"});
}

// A local port that opens a CONNECT tunnel through the broker for the one client it accepts and
// then copies bytes both ways: openssl's client speaks CONNECT without a Host header, which the
// broker refuses.
class ConnectRelay {
 public:
  ConnectRelay(std::uint16_t broker_port, std::string target) {
    auto listener = bind_tcp_listener(SocketAddress{*IpAddress::parse("127.0.0.1"), 0});
    port_ = local_address(listener->get())->port;
    thread_ = std::thread([this, broker_port, target, fd = std::move(*listener)]() mutable {
      relay(broker_port, target, std::move(fd));
    });
  }
  ~ConnectRelay() { thread_.join(); }
  std::uint16_t port() const { return port_; }

 private:
  static void relay(std::uint16_t broker_port, const std::string& target, UniqueFd listener) {
    pollfd waiting{listener.get(), POLLIN, 0};
    if (::poll(&waiting, 1, 30000) <= 0) return;
    UniqueFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC), real_file_ops());
    UniqueFd broker = test::connect_loopback(broker_port);
    test::send_all(broker.get(), "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    std::string head;
    char c = 0;
    bool eof = false;
    while (!head.ends_with("\r\n\r\n") && test::read_byte(broker.get(), c, eof) && !eof) head += c;
    EXPECT_EQ(head, "HTTP/1.1 200 Connection Established\r\n\r\n");
    pollfd ends[2] = {{client.get(), POLLIN, 0}, {broker.get(), POLLIN, 0}};
    while (::poll(ends, 2, 30000) > 0) {
      int from = (ends[0].revents & (POLLIN | POLLHUP)) != 0 ? 0 : 1;
      char buffer[4096];
      ssize_t n = ::recv(ends[from].fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      test::send_all(ends[1 - from].fd, std::string_view(buffer, static_cast<std::size_t>(n)));
    }
  }

  std::uint16_t port_ = 0;
  std::thread thread_;
};

// ALPN on an intercepted connection, as openssl's own client negotiates it through the tunnel.
TEST_F(BrokerTest, InterceptedTlsOffersHttp11Only) {
  start();
  test::TempDir scratch;
  test::write_file(scratch / "ca.pem", encode_broker_ca_pem(*state_->ca));
  struct Case {
    const char* name;
    std::vector<std::string> alpn;
    bool handshake;
    std::string seen;
  };
  const Case cases[] = {
      {"h2 and http/1.1", {"-alpn", "h2,http/1.1"}, true, "ALPN protocol: http/1.1"},
      {"no ALPN", {}, true, "No ALPN negotiated"},
      {"h2 only", {"-alpn", "h2"}, false, "no application protocol"},
  };
  for (const Case& c : cases) {
    ConnectRelay relay(port_, upstream_authority());
    std::vector<std::string> argv = {"openssl",
                                     "s_client",
                                     "-connect",
                                     "127.0.0.1:" + std::to_string(relay.port()),
                                     "-CAfile",
                                     (scratch / "ca.pem").string(),
                                     "-verify_return_error",
                                     "-verify_ip",
                                     "127.0.0.1"};
    argv.insert(argv.end(), c.alpn.begin(), c.alpn.end());
    test::RunResult ran = test::run_program(argv);
    std::string all = ran.out + ran.err;
    EXPECT_EQ(ran.exit_status == 0, c.handshake) << c.name << ": " << all;
    EXPECT_NE(all.find(c.seen), std::string::npos) << c.name << ": " << all;
    if (c.handshake) {
      EXPECT_NE(all.find("Verify return code: 0 (ok)"), std::string::npos) << all;
    }
  }
}

TEST_F(BrokerTest, RefusalsAnsweredInPlainText) {
  start();
  std::string authority = upstream_authority();
  struct Case {
    std::string request;
    std::string_view status;
    std::string_view text;
  };
  const Case cases[] = {
      {"GET http://" + authority + "/v1/x HTTP/1.1\r\nHost: " + authority + "\r\n\r\n", "403",
       "request authority differs from template"},
      {"GET http://" + authority + "/v1/%2e%2e/x HTTP/1.1\r\nHost: " + authority + "\r\n\r\n",
       "403", "ambiguous request path is blocked"},
      {"nonsense\r\n\r\n", "400", "invalid proxy request"},
      {"CONNECT user@host:443 HTTP/1.1\r\nHost: x\r\n\r\n", "403", "CONNECT target is blocked"},
      {"CONNECT host HTTP/1.1\r\nHost: x\r\n\r\n", "403", "CONNECT target is blocked"},
      {"CONNECT host:+ HTTP/1.1\r\nHost: x\r\n\r\n", "403", "CONNECT target is blocked"},
      {"CONNECT host:65536 HTTP/1.1\r\nHost: x\r\n\r\n", "403", "CONNECT target is blocked"},
      {"CONNECT [fe80::1%25eth0]:443 HTTP/1.1\r\nHost: x\r\n\r\n", "403",
       "CONNECT target is blocked"},
      {"CONNECT " + authority + " HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde", "400",
       "CONNECT body is unsupported"},
      {"connect " + authority + " HTTP/1.1\r\nHost: x\r\n\r\n", "400", "invalid request target"},
  };
  for (const Case& c : cases) {
    std::string reply = talk(port_, c.request);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + std::string(c.status))) << c.request << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + std::string(c.text) + "\n")) << c.request << reply;
  }
  EXPECT_EQ(talk(port_, ""), "");
  EXPECT_TRUE(audit_->injected.empty());
}

// Clients that send their request heads slowly (one held open for each) delay no other client;
// past the bound the broker answers busy instead of dropping the connection, and a slot that
// frees is taken again.
TEST_F(BrokerTest, SlowClientsStarveNoOtherClient) {
  start();
  std::vector<UniqueFd> slow;
  for (int i = 0; i < 16; ++i) {
    slow.push_back(test::connect_loopback(port_));
    test::send_all(slow.back().get(), "CONNECT 127.0.0.1:4");
  }
  for (int probe = 0; probe < 8; ++probe) {
    std::string reply = talk(port_, "nonsense\r\n\r\n");
    EXPECT_TRUE(reply.ends_with("invalid proxy request\n")) << probe << ": " << reply;
  }

  while (slow.size() < kMaxBrokerConnections) {
    slow.push_back(test::connect_loopback(port_));
    test::send_all(slow.back().get(), "CONNECT 127.0.0.1:4");
  }
  std::string busy = talk(port_, "nonsense\r\n\r\n");
  EXPECT_TRUE(busy.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << busy;
  EXPECT_TRUE(busy.ends_with("\r\n\r\nbroker busy\n")) << busy;

  slow.pop_back();  // one slow client goes; its slot comes back
  bool served = false;
  for (int attempt = 0; attempt < 100 && !served; ++attempt) {
    served = talk(port_, "nonsense\r\n\r\n").ends_with("invalid proxy request\n");
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(served);
}

TEST_F(BrokerTest, HostsWithoutTemplatesAreForwardedUnlessStrict) {
  test::ScriptedServer plain("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi");
  start(false, true, /*with_template=*/false);
  std::string authority = "127.0.0.1:" + std::to_string(plain.port());
  std::string reply =
      talk(port_, "GET http://" + authority + "/a?b HTTP/1.1\r\nHost: " + authority +
                      "\r\nProxy-Connection: keep-alive\r\n\r\n");
  EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nhi");
  EXPECT_TRUE(plain.request().starts_with("GET /a?b HTTP/1.1\r\n")) << plain.request();
  EXPECT_EQ(plain.request().find("Proxy-Connection"), std::string::npos);
}

TEST_F(BrokerTest, StrictModeAndBlockedTargets) {
  start(/*strict=*/true, /*allow_private=*/false);
  std::string reply = talk(port_, "GET http://example.invalid/ HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(reply.ends_with("no template for host; strict mode rejects unmatched hosts\n"))
      << reply;
  for (std::string_view target : {"127.0.0.1:443", "[::1]:443", "10.0.0.1:443"}) {
    reply = talk(port_, "CONNECT " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(reply.ends_with("CONNECT target is blocked\n")) << target << reply;
  }
}

TEST(BrokerPieces, PassthroughHopByHopAndRedaction) {
  std::vector<std::string> passthrough{"example.com:8443", "[::1]", "a:b:c", ""};
  EXPECT_TRUE(is_passthrough_host(passthrough, "example.com"));
  EXPECT_TRUE(is_passthrough_host(passthrough, "api.EXAMPLE.com"));
  EXPECT_FALSE(is_passthrough_host(passthrough, "badexample.com"));
  EXPECT_TRUE(is_passthrough_host(passthrough, "[0:0::1]"));
  EXPECT_TRUE(is_passthrough_host(passthrough, "a:b:c"));
  EXPECT_FALSE(is_passthrough_host({"ample.test"}, "example.test"));
  // A Unicode entry covers the ASCII form that clients send, and the other way round.
  EXPECT_TRUE(is_passthrough_host({"B\xC3\x9C"
                                   "cher.example"},
                                  "api.xn--bcher-kva.example"));
  EXPECT_TRUE(is_passthrough_host({"xn--bcher-kva.example"},
                                  "b\xC3\xBC"
                                  "cher.example"));
  EXPECT_EQ(normalize_broker_host("[B\xC3\x9C"
                                  "cher.Example]"),
            "xn--bcher-kva.example");
  EXPECT_EQ(normalize_broker_host("\xFF.Example"), "\xFF.example");
  EXPECT_TRUE(is_hop_by_hop_header("Keep-Alive", {}));
  EXPECT_TRUE(is_hop_by_hop_header("X-Listed", {"x-listed"}));
  EXPECT_FALSE(is_hop_by_hop_header("X-Other", {"x-listed"}));
  KnownSecrets secrets;
  secrets.add("s3cr3t");
  EXPECT_EQ(redact_upstream_bytes("a s3cr3t \xff b s3cr3t", secrets), "a *** \xff b ***");
}

TEST(BrokerCa, CertificatesAndLeaves) {
  auto ca = create_broker_certificate_authority();
  ASSERT_TRUE(ca) << ca.error();
  std::string pem = encode_broker_ca_pem(*ca);
  EXPECT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_TRUE(pem.ends_with("-----END CERTIFICATE-----\n"));
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(X509_check_ca(cert), 1);
  char name[128];
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
  EXPECT_EQ(std::string(name), kBrokerCaName);
  int days = 0, secs = 0;
  ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(cert), X509_get0_notAfter(cert));
  EXPECT_EQ(days, 365);
  EXPECT_EQ(secs, 300);
  EVP_PKEY* key = X509_get0_pubkey(cert);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 384);
  X509_free(cert);
  EXPECT_TRUE(issue_broker_leaf(*ca, "api.example.com"));
  EXPECT_TRUE(issue_broker_leaf(*ca, "10.1.2.3"));
  EXPECT_EQ(issue_broker_leaf(*ca, "bad host").error(), "prepare broker leaf");
}

TEST(BrokerCatalog, BuiltinsFilesAndSelection) {
  test::TempDir vault;
  auto catalog = load_broker_template_catalog(vault.path().string());
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_EQ(catalog->at("api.github.com"), "github");
  EXPECT_EQ(catalog->size(), 17u);
  std::filesystem::create_directories(vault / "templates");
  test::write_file(vault / "templates" / "yaml", "x");
  test::write_file(vault / "templates" / "mine.yaml",
                   "base_url: https://API.GITHUB.com/x\nauth_type: bearer\nentry_ref: e\n");
  EXPECT_EQ(load_broker_template_catalog(vault.path().string()).error(),
            "ambiguous broker templates for one host");
  test::write_file(vault / "templates" / "mine.yaml",
                   "base_url: https://u@mine.example\nauth_type: bearer\nentry_ref: e\n");
  EXPECT_EQ(load_broker_template_catalog(vault.path().string()).error(),
            "invalid broker template authority");
  test::write_file(vault / "templates" / "mine.yaml",
                   "base_url: https://mine.example\nauth_type: token\nentry_ref: e\n");
  EXPECT_EQ(load_broker_template_catalog(vault.path().string()).error(),
            "unsupported broker authentication type");
  test::write_file(vault / "templates" / "mine.yaml",
                   "base_url: https://mine.example\nauth_type: bearer\nentry_ref: work/mine\n");
  auto names = prepare_broker_templates(vault.path().string(),
                                        std::vector<std::string>{"mine", "github", "mine"});
  EXPECT_EQ(*names, (std::vector<std::string>{"github", "mine"}));
  EXPECT_EQ(*collect_broker_credential_entries(vault.path().string(),
                                               std::vector<std::string>{"mine", "github"}),
            (std::vector<std::string>{"github", "work/mine"}));
  auto unknown = prepare_broker_templates(vault.path().string(), std::vector<std::string>{"zz"});
  EXPECT_TRUE(unknown.error().starts_with("unknown broker template zz (available: anthropic, "))
      << unknown.error();
  EXPECT_EQ(prepare_broker_templates(vault.path().string(), std::vector<std::string>{""}).error(),
            "broker templates must name at least one template");
  test::write_file(vault / "templates" / ".yaml", "");
  EXPECT_EQ(load_broker_template_catalog(vault.path().string()).error(), "load broker template");
  std::vector<std::string> many(257, "h");
  BrokerOptions options;
  options.passthrough = many;
  EXPECT_EQ(create_broker_ca(vault.path().string(), options).error(),
            "broker passthrough exceeds its 256-host/1024-byte limits");
}

}  // namespace
}  // namespace quillbox::mcp
