// Fills a vault made by `init` with generated entries for bench/vault_commands: the entry files
// sealed straight to disk and one manifest rebuild, as bench_vault.hpp does, instead of one
// command (and one manifest rewrite) per entry.
//   vault_fill VAULT COUNT KEY_FILE      the vault's passphrase in QUILLBOX_PASSPHRASE
// Entry i is "team{i % 50}/svc{i}" with four fields: username, password, url and notes. The empty
// vault is first given an X25519 identity (sealed with the same passphrase and the default
// Argon2id cost), as a vault made before the hybrid kind has, so that the age CLI, which knows
// only X25519, can open the same entry files with KEY_FILE, which gets the identity's text.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "base/files.hpp"
#include "crypto/age/identity_file.hpp"
#include "store/entries/entry_json.hpp"
#include "store/entries/entry_names.hpp"
#include "store/entries/entry_write.hpp"
#include "store/identity/recipients.hpp"
#include "store/manifest/manifest.hpp"
#include "store/vault/vault_store.hpp"
#include "sync/vault_opening.hpp"

namespace {

using namespace quillbox;

int fail(const std::string& text) {
  std::fprintf(stderr, "vault_fill: %s\n", text.c_str());
  return 1;
}

std::string entry_json(const std::string& name, std::size_t i) {
  std::string n = std::to_string(i);
  return R"({"path":")" + name + R"(","data":{"username":"user)" + n +
         R"(@example.org","password":"Pw-)" + n + R"(-correct-horse-staple","url":"https://svc)" +
         n + R"(.example.org/login","notes":"generated for the benchmark"}})";
}

bool write_new_file(const std::string& path, ByteView bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = write_all(fd, bytes).has_value();
  return ::close(fd) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: vault_fill VAULT COUNT KEY_FILE");
  const std::string vault = argv[1];
  const std::size_t count = std::strtoul(argv[2], nullptr, 10);
  const char* passphrase_text = std::getenv("QUILLBOX_PASSPHRASE");
  if (passphrase_text == nullptr) return fail("QUILLBOX_PASSPHRASE is not set");

  const std::string identity_path = vault + "/identity.age";
  std::ifstream in(identity_path, std::ios::binary);
  std::string identity_file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  crypto::Passphrase passphrase(as_bytes(passphrase_text));
  if (auto made = sync::unlock_vault_identity(vault, as_bytes(identity_file), passphrase); !made) {
    return fail(made.error());
  }
  auto x25519 = crypto::generate_x25519_identity();
  if (!x25519) return fail("cannot make an X25519 identity");
  std::optional<crypto::IdentityList> identities;
  identities.emplace(std::move(*x25519));
  auto sealed_identity =
      crypto::seal_identity(*identities, passphrase, crypto::kDefaultArgon2idParams);
  if (!sealed_identity) return fail(std::string(sealed_identity.error().message()));
  if (::unlink(identity_path.c_str()) != 0 || !write_new_file(identity_path, *sealed_identity)) {
    return fail("cannot write " + identity_path);
  }
  SecretString key = crypto::identity_secret_string(*identities);
  key.push_back('\n');
  if (!write_new_file(argv[3], as_bytes(key.view()))) return fail("cannot write the key file");
  auto store = store::open_vault_store_read_only(vault);
  if (!store) return fail(store.error().display());
  auto recipients = store::collect_vault_recipients(*store, *identities);
  if (!recipients) return fail(recipients.error().display());

  for (std::size_t i = 0; i < count; ++i) {
    std::string name = "team" + std::to_string(i % 50) + "/svc" + std::to_string(i);
    auto entry = store::parse_entry_json(entry_json(name, i), name);
    if (!entry) return fail(entry.error().display());
    auto sealed = store::encrypt_entry(name, *entry, *recipients);
    if (!sealed) return fail(sealed.error().display());
    auto path = store::compute_entry_storage_path(*store, name, *identities);
    if (!path) return fail(path.error().display());
    if (!write_new_file(*path, sealed->span())) return fail("cannot write " + *path);
  }
  auto rebuilt = store::lock_vault_for_verify(*store, *identities);
  if (!rebuilt) return fail(rebuilt.error().display());
  return 0;
}
