// The approval client's own certificate checked before any request: each rule with its fixed
// text, over certificates and keys that openssl's command line makes.
#include "cli/server/approval_identity.hpp"

#include <gtest/gtest.h>

#include "cli/server/server_tls.hpp"
#include "testing/testing.hpp"

namespace quillbox::cli {
namespace {

void openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  test::RunResult ran = test::run_program(argv);
  ASSERT_EQ(ran.exit_status, 0) << ran.err;
}

class ApprovalIdentity : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return (pki_ / name).string(); }

  void key(const std::string& name) {
    openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
             at(name)});
  }
  void ca(const std::string& name) {
    key(name + ".key");
    openssl({"req", "-x509", "-new", "-key", at(name + ".key"), "-subj", "/CN=" + name, "-days",
             "2", "-out", at(name + ".pem")});
  }
  // A certificate for the key issued by the CA with the extended key usage given.
  void issue(const std::string& key_name, const std::string& ca_name, const std::string& usage,
             const std::string& out) {
    openssl({"req", "-new", "-key", at(key_name), "-subj", "/CN=client", "-out", at("c.csr")});
    test::write_file(pki_ / "c.ext", "extendedKeyUsage = " + usage + "\n");
    openssl({"x509", "-req", "-in", at("c.csr"), "-CA", at(ca_name + ".pem"), "-CAkey",
             at(ca_name + ".key"), "-CAcreateserial", "-days", "2", "-extfile", at("c.ext"),
             "-out", at(out)});
  }

  void SetUp() override {
    ca("ca");
    ca("other");
    ca("server");  // the server's self-signed certificate and key
    key("client.key");
    issue("client.key", "ca", "clientAuth", "client.pem");
    issue("client.key", "other", "clientAuth", "foreign.pem");
    issue("client.key", "ca", "serverAuth", "server-only.pem");
    issue("server.key", "ca", "clientAuth", "reused.pem");
    key("stranger.key");
    openssl({"pkey", "-in", at("client.key"), "-aes256", "-passout", "pass:pw", "-out",
             at("locked.key")});
    test::write_file(pki_ / "key-only.pem", test::read_file(pki_ / "client.key"));
    server_ = *read_pem_certificates(test::read_file(pki_ / "server.pem"));
  }

  RuntimeTls settings(const std::string& cert, const std::string& key_name,
                      const std::string& ca_name) const {
    RuntimeTls tls;
    tls.client_auth_required = true;
    tls.client_certificate = cert.empty() ? "" : at(cert);
    tls.client_key = key_name.empty() ? " " : at(key_name);
    tls.client_ca_file = ca_name.empty() ? "" : at(ca_name);
    return tls;
  }

  test::TempDir pki_;
  std::vector<std::string> server_;
};

TEST_F(ApprovalIdentity, EachRuleRefusesWithItsText) {
  struct Case {
    const char* name;
    RuntimeTls tls;
    std::vector<std::string> server;
    std::string error;
  };
  const std::string kMissing =
      "approval CLI cannot connect while the running MCP server requires mTLS because the "
      "dedicated local approval client certificate, key, and CA must both be configured";
  const Case cases[] = {
      {"blank key", settings("client.pem", "", "ca.pem"), server_, kMissing},
      {"blank CA", settings("client.pem", "client.key", ""), server_, kMissing},
      {"no certificate file", settings("none.pem", "client.key", "ca.pem"), server_,
       "read local approval client identity"},
      {"a key where the certificate belongs", settings("key-only.pem", "client.key", "ca.pem"),
       server_, "parse local approval client identity"},
      {"server certificate unreadable", settings("client.pem", "client.key", "ca.pem"),
       {"not DER"}, "inspect server TLS certificate"},
      {"the server's key pair", settings("reused.pem", "server.key", "ca.pem"), server_,
       "approval CLI refuses to reuse the MCP server certificate identity as the approval client "
       "identity"},
      {"no CA file", settings("client.pem", "client.key", "none.pem"), server_,
       "read approval client CA"},
      {"CA file without certificates", settings("client.pem", "client.key", "client.key"),
       server_, "parse approval client CA"},
      {"issued by another CA", settings("foreign.pem", "client.key", "ca.pem"), server_,
       "verify local approval client identity"},
      {"not for client authentication", settings("server-only.pem", "client.key", "ca.pem"),
       server_, "verify local approval client identity"},
      {"no key file", settings("client.pem", "none.key", "ca.pem"), server_,
       "load local approval client identity failed"},
      {"another key", settings("client.pem", "stranger.key", "ca.pem"), server_,
       "load local approval client identity failed"},
      {"an encrypted key is not asked about", settings("client.pem", "locked.key", "ca.pem"),
       server_, "load local approval client identity failed"},
  };
  for (const Case& c : cases) {
    auto loaded = load_local_approval_identity(c.server, c.tls);
    ASSERT_FALSE(loaded.has_value()) << c.name;
    EXPECT_EQ(loaded.error(), c.error) << c.name;
  }
}

TEST_F(ApprovalIdentity, AValidIdentityIsTheCertificateFileAndItsKey) {
  auto loaded = load_local_approval_identity(server_, settings("client.pem", "client.key", "ca.pem"));
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->certificate_chain_pem, test::read_file(pki_ / "client.pem"));
  EXPECT_EQ(loaded->private_key_pem.view(), test::read_file(pki_ / "client.key"));
}

}  // namespace
}  // namespace quillbox::cli
