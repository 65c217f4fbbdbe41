#include "cli/server/runtime_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/testing.hpp"

namespace quillbox::cli {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

std::shared_ptr<RuntimeFileRecords> records_in(const TempDir& dir) {
  auto records = std::make_shared<RuntimeFileRecords>();
  records->port_path = (dir / ".runtime-port").string();
  records->tls_path = (dir / ".runtime-tls-cert").string();
  return records;
}

TEST(RuntimeFiles, PublishesCompactRecordsWithAbsolutePaths) {
  TempDir dir;
  std::filesystem::create_directories(dir / "certs");
  write_file(dir / "certs" / "server.crt", "pem");
  auto records = records_in(dir);
  RuntimeListening listening;
  listening.bind = "127.0.0.1";
  listening.port = 8443;
  listening.certificate = "certs/server.crt";
  listening.client_ca_file = "missing/ca.pem";
  listening.base_dir = dir.path().string();
  ASSERT_TRUE(write_runtime_files(*records, listening).has_value());

  EXPECT_EQ(read_file(dir / ".runtime-port"), R"({"bind":"127.0.0.1","port":8443})");
  std::string canonical = std::filesystem::canonical(dir / "certs" / "server.crt").string();
  EXPECT_EQ(read_file(dir / ".runtime-tls-cert"),
            R"({"certificate":")" + canonical + R"(","client_auth_required":false,)" +
                R"("client_ca_file":")" + (dir / "missing/ca.pem").string() +
                R"(","client_certificate":"","client_key":""})");
  EXPECT_EQ(test::file_mode(dir / ".runtime-port"), 0600u);

  // A later plain-HTTP start removes the stale TLS record.
  listening.certificate.clear();
  ASSERT_TRUE(write_runtime_files(*records, listening).has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / ".runtime-tls-cert"));
}

TEST(RuntimeFiles, TheGuardRemovesOnlyWhatThisServerWrote) {
  TempDir dir;
  auto records = records_in(dir);
  RuntimeListening listening;
  listening.bind = "127.0.0.1";
  listening.port = 9000;
  listening.certificate = "/c.pem";
  ASSERT_TRUE(write_runtime_files(*records, listening).has_value());
  // Another server replaced the port file meanwhile.
  write_file(dir / ".runtime-port", R"({"bind":"127.0.0.1","port":9001})");
  auto guard = new_runtime_file_guard(records);
  guard->release();
  EXPECT_TRUE(std::filesystem::exists(dir / ".runtime-port"));
  EXPECT_FALSE(std::filesystem::exists(dir / ".runtime-tls-cert"));
  guard->release();  // nothing recorded any more: nothing happens

  // The signal path removes both whatever they hold.
  remove_runtime_files_on_signal(guard)();
  EXPECT_FALSE(std::filesystem::exists(dir / ".runtime-port"));
}

TEST(RuntimeFiles, ReadsBothFormsOfThePortFile) {
  struct Case {
    std::string_view name;
    std::string_view content;
    std::optional<std::uint16_t> port;
    std::optional<std::string> bind;
  };
  const Case cases[] = {
      {"object", R"({"bind":"::1","port":8443})", 8443, "::1"},
      {"object without bind", R"({"port":8443})", 8443, std::nullopt},
      {"null bind", R"({"port":8443,"bind":null})", 8443, std::nullopt},
      {"bare number", " 8443\n", 8443, std::nullopt},
      {"plus sign", "+8443", 8443, std::nullopt},
      {"port zero", R"({"port":0})", std::nullopt, std::nullopt},
      {"negative", "-1", std::nullopt, std::nullopt},
      {"too large", "70000", std::nullopt, std::nullopt},
      {"fraction", R"({"port":80.5})", std::nullopt, std::nullopt},
      {"array", "[8443]", std::nullopt, std::nullopt},
      {"words", "eighty", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto port = parse_runtime_port(c.content);
    ASSERT_EQ(port.has_value(), c.port.has_value()) << c.name;
    if (!port) continue;
    EXPECT_EQ(port->port, *c.port) << c.name;
    EXPECT_EQ(port->bind, c.bind) << c.name;
  }
}

TEST(RuntimeFiles, LocatingTheServer) {
  TempDir dir;
  auto missing = locate_running_server(dir.path().string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), kServerNotFoundText);
  auto none = read_runtime_port(dir.path().string());
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  write_file(dir / ".runtime-port", R"({"bind":"","port":8443})");
  auto found = locate_running_server(dir.path().string());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->bind, "127.0.0.1");

  write_file(dir / ".runtime-port", std::string(5000, ' '));
  auto big = read_runtime_port(dir.path().string());
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error(), "read running server metadata: file exceeds 4096 bytes");
}

TEST(RuntimeFiles, ReadsTheTlsRecordStrictly) {
  TempDir dir;
  write_file(dir / ".runtime-tls-cert",
             R"({"certificate":"/c.pem","client_auth_required":true,"extra":1})");
  auto tls = read_runtime_tls(dir.path().string());
  ASSERT_TRUE(tls.has_value());
  EXPECT_EQ(tls->certificate, "/c.pem");
  EXPECT_TRUE(tls->client_auth_required);
  write_file(dir / ".runtime-tls-cert", R"({"certificate":"/a","certificate":"/b"})");
  EXPECT_FALSE(read_runtime_tls(dir.path().string()).has_value());
}

}  // namespace
}  // namespace quillbox::cli
