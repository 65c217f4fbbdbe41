#include "store/manifest/manifest_verify.hpp"

#include <algorithm>
#include <cerrno>
#include <set>

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "crypto/hash.hpp"
#include "store/entries/entry_names.hpp"
#include "store/entries/entry_read.hpp"
#include "store/manifest/manifest.hpp"
#include "store/vault/read_admission.hpp"
#include "store/vault/vault_files.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::store {
namespace {

constexpr std::size_t kDigestChunk = 32768;
constexpr std::string_view kEntriesPrefix = "entries/";

}  // namespace

Result<FileDigest, StoreError> digest_vault_file(const VaultStore& store, std::string_view relative,
                                                 SharedReadBudget& budget) {
  if (budget.bytes_read() > kSharedReadBudgetCap || budget.total() > kSharedReadBudgetCap) {
    budget.exhaust();
    return unexpected(StoreError::resource_limit());
  }
  const std::string display = join_vault_path(store.root(), relative);
  UniqueFd fd = TRY(open_vault_file_at(store.root_fd(), relative, display, store.ops()));
  ReadAdmission::Ticket admitted = TRY(enter_read_admission());

  FileDigest digest;
  auto status = store.ops().fstat(fd.get(), digest.status);
  if (!status) {
    return unexpected(StoreError::read_failed(display, IoError::from(status.error())));
  }
  if (!S_ISREG(digest.status.st_mode)) return unexpected(StoreError::not_regular_file(display));
  auto size = static_cast<std::uint64_t>(digest.status.st_size);
  if (size > kEntryFileLimit) return unexpected(StoreError::resource_limit());
  TRY(budget.reserve_bytes(size));

  // One byte past the size tells a file that grew after its status was read.
  crypto::Sha256 hasher;
  std::uint8_t chunk[kDigestChunk];
  std::uint64_t want = size + 1;
  while (digest.size < want) {
    std::size_t ask =
        static_cast<std::size_t>(std::min<std::uint64_t>(kDigestChunk, want - digest.size));
    auto n = store.ops().read(fd.get(), std::span(chunk, ask));
    if (!n) {
      if (n.error().code == EINTR) continue;
      return unexpected(StoreError::read_failed(display, IoError::from(n.error())));
    }
    if (*n == 0) break;
    hasher.update(std::span<const std::uint8_t>(chunk, *n));
    digest.size += *n;
  }
  if (digest.size > size) {
    budget.exhaust();
    return unexpected(StoreError::resource_limit());
  }
  crypto::Sha256Digest sum = hasher.finish();
  digest.sha256 = hex_encode(sum);
  return digest;
}

Result<VerifyReport, StoreError> verify_entries_against_manifest(
    const VaultStore& store, const crypto::IdentityList& identity) {
  Manifest manifest = TRY(read_manifest(store, identity));
  SharedReadBudget budget;
  VerifyReport report;
  std::set<std::string, std::less<>> expected;
  for (const auto& [name, entry] : manifest.entries) {
    std::string path = TRY(compute_entry_storage_path(store, name, identity));
    std::string relative(TRY(path_beneath_root(store, path)));
    expected.insert(utf8_lossy(std::string_view(relative).substr(kEntriesPrefix.size())));
    auto digest = digest_vault_file(store, relative, budget);
    if (!digest) {
      const StoreError& error = digest.error();
      if (error.kind != StoreErrorKind::kReadFailed || error.io.os_code != ENOENT) {
        return unexpected(std::move(digest).error());
      }
      report.missing.push_back(name);
    } else if (digest->sha256 == entry.sha256) {
      ++report.matched;
    } else {
      report.tampered.push_back(name);
    }
  }
  for (const EntryLocation& file : TRY(list_entry_files(store))) {
    if (!file.in_entries) continue;
    std::string below = utf8_lossy(std::string_view(file.relative).substr(kEntriesPrefix.size()));
    if (!expected.contains(below)) report.unknown.push_back(std::move(below));
  }
  std::sort(report.missing.begin(), report.missing.end());
  std::sort(report.tampered.begin(), report.tampered.end());
  std::sort(report.unknown.begin(), report.unknown.end());
  return report;
}

}  // namespace quillbox::store
