// A broker session: names, the loopback listener, the CA directory and serving until stopped.
#include "mcp/broker/broker_session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "testing/http_testing.hpp"
#include "testing/testing.hpp"

namespace quillbox::mcp {
namespace {

TEST(ParseBrokerTemplateNames, SplitsTrimsAndDropsRepeats) {
  EXPECT_FALSE(*parse_broker_template_names("--templates", {}));
  EXPECT_EQ(**parse_broker_template_names("--templates", {"a, b", "b,c"}),
            (std::vector<std::string>{"a", "b", "c"}));
  for (std::string_view bad : {",", "a,,b", " ", "a,"}) {
    EXPECT_EQ(parse_broker_template_names("--templates", {std::string(bad)}).error(),
              "--templates: template names must not be empty")
        << bad;
  }
}

TEST(BindBrokerListener, LoopbackOnly) {
  struct Case {
    std::string_view address;
    std::string_view error;  // empty: binds
  };
  const Case cases[] = {
      {"127.0.0.1:0", ""},
      {"127.0.0.2:0", ""},
      {"[::1]:0", ""},
      {"0.0.0.0:8080", "listen: broker address must be loopback"},
      {"[::ffff:127.0.0.1]:8080", "listen: broker address must be loopback"},
      {"10.1.2.3:80", "listen: broker address must be loopback"},
      {"nonsense", "listen: invalid broker address"},
      {"127.0.0.1:99999", "listen: invalid broker address"},
  };
  for (const Case& c : cases) {
    auto bound = bind_broker_listener(c.address);
    if (c.error.empty()) {
      ASSERT_TRUE(bound) << c.address << ": " << bound.error();
      EXPECT_NE(bound->address.port, 0) << c.address;
      EXPECT_TRUE(check_broker_listener(bound->socket.get()));
    } else {
      ASSERT_FALSE(bound) << c.address;
      EXPECT_EQ(bound.error(), c.error) << c.address;
    }
  }
}

TEST(BrokerSession, PreparesServesStopsAndCleansUp) {
  test::TempDir vault;
  std::string ca_dir;
  {
    auto session = prepare_broker_session(vault.path().string(), {});
    ASSERT_TRUE(session) << session.error();
    ca_dir = session->ca_dir;
    EXPECT_TRUE(std::filesystem::path(ca_dir).filename().string().starts_with(".broker-ca-"));
    EXPECT_EQ(test::file_mode(ca_dir) & 0777, 0700u);
    std::string file = ca_dir + "/broker-ca.pem";
    EXPECT_TRUE(test::read_file(file).starts_with("-----BEGIN CERTIFICATE-----\n"));
    EXPECT_EQ(session->environment.at("SSL_CERT_FILE"), file);
    EXPECT_EQ(session->environment.at("NODE_EXTRA_CA_CERTS"), file);
    EXPECT_EQ(session->environment.at("NO_PROXY"), "127.0.0.1,localhost");
    std::string proxy = session->environment.at("HTTPS_PROXY");
    EXPECT_TRUE(proxy.starts_with("http://127.0.0.1:")) << proxy;
    EXPECT_EQ(session->environment.at("HTTP_PROXY"), proxy);
    std::uint16_t port = static_cast<std::uint16_t>(std::stoul(proxy.substr(17)));

    std::atomic<bool> stop{false};
    std::thread stopper([&] {
      std::string reply;
      {
        UniqueFd fd = test::connect_loopback(port);
        test::send_all(fd.get(), "junk\r\n\r\n");
        reply = test::read_until_close(fd.get());
      }
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 Bad Request")) << reply;
      stop = true;
    });
    auto served = serve_broker_session(*session, [&] { return stop.load(); });
    stopper.join();
    EXPECT_TRUE(served) << served.error();
    EXPECT_TRUE(egress_broker_stopped(*session->state));
  }
  EXPECT_FALSE(std::filesystem::exists(ca_dir));
}

}  // namespace
}  // namespace quillbox::mcp
