// The steps that replace the running executable with a release: bounded downloads into memory,
// the signature check of the checksums file by the outside program cosign, extraction of the
// executable from the release archive, and its installation with a backup, a self-test and a
// rollback. Each returns its result or the error text `update apply` prints.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/environment.hpp"
#include "base/result.hpp"
#include "cli/commands/update/release_check.hpp"
#include "cli/commands/update/release_fetch.hpp"
#include "cli/commands/update/release_source.hpp"

namespace quillbox::cli {

inline constexpr std::string_view kReleaseBinaryName = "quillbox";
inline constexpr std::uint64_t kMaxChecksumsBytes = 1073741824;
inline constexpr std::uint64_t kMaxCosignArtifactBytes = 1048576;
inline constexpr std::uint64_t kMaxReleaseArchiveBytes = 1073741824;
inline constexpr std::uint64_t kMaxExtractedBytes = 104857600;

// The download client's redirect rule: at most 10 requests in a chain, each to a release host
// over HTTPS.
RedirectRule check_update_redirect(const ReleaseSource& source);

// The URL when it is HTTPS on a release host.
Result<std::string, std::string> check_asset_url(const ReleaseSource& source, std::string_view url);

// The body of a 200 answer, at most limit bytes; label names the file in messages, context
// prefixes a failed request.
Result<std::string, std::string> download_capped(const ReleaseFetch& fetch, std::string_view label,
                                                 std::string_view context, std::string_view url,
                                                 std::uint64_t limit);

// "<download base>/v<version>/orvanel-vault_<version>_checksums.txt.<extension>".
Result<std::string, std::string> cosign_artifact_url(const ReleaseSource& source,
                                                     std::string_view tag,
                                                     std::string_view extension);

// cosign verify-blob over the checksums text with the release's signature and certificate.
Result<void, std::string> verify_cosign_signature(std::string_view checksums,
                                                  std::string_view signature,
                                                  std::string_view certificate,
                                                  const Environment& env = process_environment());

struct DownloadedAsset {
  std::string bytes;
  std::string sha256_hex;  // lower case
};

// The release archive in memory, hashed while it streams in; its declared length must be met.
Result<DownloadedAsset, std::string> download_asset(const ReleaseFetch& fetch,
                                                    const CachedAsset& asset, std::string_view url);

// The extracted executable in a private directory beside the target; the directory goes with
// the object.
class ExtractedBinary {
 public:
  ExtractedBinary() = default;
  explicit ExtractedBinary(std::string dir) : dir_(std::move(dir)) {}
  ExtractedBinary(ExtractedBinary&& other) noexcept : dir_(std::exchange(other.dir_, {})) {}
  ExtractedBinary& operator=(ExtractedBinary&&) = delete;
  ExtractedBinary(const ExtractedBinary&) = delete;
  ExtractedBinary& operator=(const ExtractedBinary&) = delete;
  ~ExtractedBinary();

  const std::string& dir() const { return dir_; }
  std::string path() const { return dir_ + "/quillbox-new-binary"; }

 private:
  std::string dir_;
};

// The entry named "quillbox" (in any directory) of a ".zip", ".tar.gz" or ".tgz" archive.
// Entries that leave the archive's root refuse the whole archive; at most 100 MiB are taken.
Result<ExtractedBinary, std::string> extract_release_binary(std::string_view archive,
                                                            std::string_view asset_name,
                                                            const std::string& target_dir);

Result<void, std::string> make_executable(const std::string& path);

// Moves the new file onto the target, keeping the old one as "<target>.bak" until the new one
// answers `version`; restores the old one when it does not.
Result<void, std::string> install_binary_with_rollback(const std::string& new_path,
                                                       const std::string& target);

// "sha256  name" lines: the digest for each name, a later line replacing an earlier one.
std::vector<std::pair<std::string, std::string>> parse_checksums(std::string_view text);

}  // namespace quillbox::cli
