// Verification of the entry files against the manifest, and the bounded digest of one vault
// file that it and the manifest rebuild share.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "crypto/age/identities.hpp"
#include "store/store_error.hpp"
#include "store/vault/read_budget.hpp"

namespace quillbox::store {

class VaultStore;

struct FileDigest {
  std::string sha256;  // of the bytes read, 64 lower-case hex digits
  std::uint64_t size = 0;
  struct stat status {};  // as read before the bytes
};

// Hashes the file at the relative path while reading it in chunks, under a read admission and
// the budget; no buffer of the file's size is needed. More than 24 MiB, or a file that grows
// while it is read, is ResourceLimit (the latter exhausts the budget).
Result<FileDigest, StoreError> digest_vault_file(const VaultStore& store, std::string_view relative,
                                                 SharedReadBudget& budget);

struct VerifyReport {
  std::vector<std::string> missing{};   // names listed whose file does not exist
  std::vector<std::string> tampered{};  // names whose file's digest differs
  std::vector<std::string> unknown{};   // files under "entries/" no name accounts for, as
                                        // paths below "entries/" ("work/aws.age")
  std::uint64_t matched = 0;

  friend bool operator==(const VerifyReport&, const VerifyReport&) = default;
};

// Compares every manifest entry's digest with its file and looks for files the manifest does not
// list; the lists are sorted. Runs without the vault lock, so a concurrent write can show up.
// Fails as a whole on any error but a missing file (a missing manifest included).
Result<VerifyReport, StoreError> verify_entries_against_manifest(
    const VaultStore& store, const crypto::IdentityList& identity);

}  // namespace quillbox::store
