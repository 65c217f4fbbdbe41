// Opens a vault the way a command does, so that tests can kill the process at any of its file
// system calls (under strace) and look at what it left behind.
//
//   vault_open_child open ROOT          the full open: journal replay, legacy migration, marker
//   vault_open_child pseudonymize ROOT  the pseudonymization migration under the vault lock
//
// The vault's identity is the fixture identity of the store tests. Exit status 0 on success,
// 1 with the error on standard error otherwise.
#include <cstdio>
#include <string_view>

#include "crypto/age/identities.hpp"
#include "store/identity/migrations.hpp"
#include "store/vault/vault_lock.hpp"
#include "store/vault/vault_open.hpp"
#include "testing/age_keys.hpp"

using namespace quillbox;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vault_open_child open|pseudonymize ROOT\n");
    return 2;
  }
  std::string_view mode = argv[1];
  auto identity = crypto::parse_identity(test::kAgeIdentity);
  if (!identity) return 2;
  Result<void, store::StoreError> done;
  if (mode == "open") {
    auto opened = store::open_vault_store(argv[2], *identity);
    if (!opened) done = unexpected(std::move(opened).error());
  } else if (mode == "pseudonymize") {
    auto opened = store::open_vault_store_read_only(argv[2]);
    if (!opened) {
      done = unexpected(std::move(opened).error());
    } else {
      auto migrated = store::with_vault_lock(
          *opened, [&] { return store::migrate_pseudonymize_paths(*opened, *identity); });
      if (!migrated) done = unexpected(std::move(migrated).error());
    }
  } else {
    return 2;
  }
  if (done) return 0;
  std::fprintf(stderr, "%s\n", done.error().display().c_str());
  return 1;
}
