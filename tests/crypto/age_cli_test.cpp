// The age command-line tool as a real peer, both directions: X25519 recipients, and scrypt
// passphrases through a pseudo-terminal (age reads passphrases only from a terminal).
#include <gtest/gtest.h>

#include <string>

#include "crypto/age/age_file.hpp"
#include "crypto/age/identity_file.hpp"
#include "testing/age_keys.hpp"
#include "testing/pty.hpp"
#include "testing/testing.hpp"

namespace quillbox::crypto {
namespace {

using test::read_file;
using test::run_in_pty;
using test::run_program;
using test::TempDir;
using test::write_file;

std::string plaintext(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i * 7 % 26);
  return out;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(AgeCli, ToolDecryptsOurX25519Files) {
  TempDir dir;
  write_file(dir / "key.txt", std::string(test::kAgeIdentity) + "\n");
  IdentityList ids = parse_identity(test::kAgeIdentity).value();
  // The last two are sealed and opened on threads.
  for (std::size_t size : {1u, 65536u, 200000u, 4u << 20, (6u << 20) + 12345}) {
    std::string plain = plaintext(size);
    Recipient r = parse_recipient(test::kAgeRecipient).value();
    Bytes file = encrypt_to_recipients(as_bytes(plain), std::span(&r, 1)).value();
    write_file(dir / "file.age", as_text(file));
    auto run =
        run_program({"age", "-d", "-i", (dir / "key.txt").string(), (dir / "file.age").string()});
    ASSERT_EQ(run.exit_status, 0) << size << ": " << run.err;
    EXPECT_TRUE(run.out == plain) << size;
  }
}

TEST(AgeCli, WeDecryptTheToolsX25519Files) {
  IdentityList ids = parse_identity(test::kAgeIdentity).value();
  // The last two are sealed and opened on threads.
  for (std::size_t size : {1u, 65536u, 200000u, 4u << 20, (6u << 20) + 12345}) {
    std::string plain = plaintext(size);
    auto run = run_program({"age", "-r", std::string(test::kAgeRecipient)}, plain);
    ASSERT_EQ(run.exit_status, 0) << size << ": " << run.err;
    auto opened = decrypt_age(bytes_of(run.out), ids);
    ASSERT_TRUE(opened) << size << ": " << opened.error();
    EXPECT_TRUE(as_text(opened->span()) == plain) << size;
  }
}

TEST(AgeCli, GeneratedKeysAgree) {
  auto run = run_program({"age-keygen"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  std::size_t key_at = run.out.find("AGE-SECRET-KEY-1");
  std::size_t public_at = run.out.find("# public key: ");
  ASSERT_NE(key_at, std::string::npos);
  ASSERT_NE(public_at, std::string::npos);
  std::string key = run.out.substr(key_at, run.out.find('\n', key_at) - key_at);
  std::size_t from = public_at + 14;
  std::string recipient = run.out.substr(from, run.out.find('\n', from) - from);
  auto ids = parse_identity(key);
  ASSERT_TRUE(ids);
  EXPECT_EQ(identity_to_recipient(*ids), recipient);
}

TEST(AgeCli, ToolDecryptsOurPassphraseFiles) {
  TempDir dir;
  std::string plain = plaintext(1000);
  Bytes file =
      encrypt_with_scrypt_passphrase(as_bytes(plain), new_passphrase(as_bytes("tty secret")), 10)
          .value();
  write_file(dir / "file.age", as_text(file));
  auto run = run_in_pty({"age", "-d", "-o", (dir / "out").string(), (dir / "file.age").string()},
                        {{"passphrase", "tty secret\n"}});
  ASSERT_EQ(run.exit_status, 0) << run.out;
  EXPECT_TRUE(read_file(dir / "out") == plain);
}

TEST(AgeCli, WeDecryptTheToolsPassphraseFiles) {
  TempDir dir;
  std::string plain = plaintext(70000);
  write_file(dir / "in", plain);
  auto run = run_in_pty({"age", "-p", "-o", (dir / "file.age").string(), (dir / "in").string()},
                        {{"passphrase", "tty secret\n"}, {"passphrase", "tty secret\n"}});
  ASSERT_EQ(run.exit_status, 0) << run.out;
  Bytes file = bytes_of(read_file(dir / "file.age"));
  auto opened = decrypt_with_scrypt_passphrase(file, new_passphrase(as_bytes("tty secret")));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(as_text(opened->span()) == plain);
}

}  // namespace
}  // namespace quillbox::crypto
