#include "cli/commands/update/release_install.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>

#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "base/hex.hpp"
#include "base/process.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"
#include "crypto/hash.hpp"
#include "sync/archive/gotar.hpp"
#include "sync/archive/gzip_multistream.hpp"
#include "sync/archive/zip_reader.hpp"

namespace quillbox::cli {
namespace {

std::string errno_text(int code) { return go_error_text(code); }

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A private directory from a mkdtemp template; the template's path on success.
Result<std::string, int> make_temp_dir(std::string pattern) {
  if (::mkdtemp(pattern.data()) == nullptr) return unexpected(errno);
  return pattern;
}

// Writes one new private file: created exclusively with mode 0600, written whole and synced.
Result<void, std::string> write_private_file(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return unexpected("updateapply: create private verification file: open " + path + ": " +
                      errno_text(errno));
  }
  UniqueFd file(fd, real_file_ops());
  if (auto written = write_all(fd, as_bytes(bytes)); !written) {
    return unexpected("updateapply: write private verification file: " + go_style_io_error(written.error()));
  }
  if (::fsync(fd) != 0) {
    return unexpected("updateapply: sync private verification file: " + errno_text(errno));
  }
  return {};
}

// Whether an archive entry's path stays inside the archive's root.
bool is_safe_entry_path(std::string_view path) {
  if (path.empty() || path.starts_with('/')) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string_view part =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

std::string_view last_component(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string extraction_size_error() {
  return "updateapply: archive exceeds maximum extraction size of " +
         std::to_string(kMaxExtractedBytes) + " bytes";
}

// The output file for the executable: created or emptied, mode 0666 before the umask.
Result<UniqueFd, std::string> open_output(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return unexpected("updateapply: create extracted binary: " + errno_text(errno));
  return UniqueFd(fd, real_file_ops());
}

Result<void, std::string> sync_output(int fd) {
  if (::fsync(fd) != 0) return unexpected("updateapply: sync extracted binary: " + errno_text(errno));
  return {};
}

// Running total of declared sizes, saturating.
struct Budget {
  std::uint64_t total = 0;
  Result<void, std::string> add(std::uint64_t size) {
    if (__builtin_add_overflow(total, size, &total)) total = UINT64_MAX;
    if (total >= kMaxExtractedBytes) return unexpected(extraction_size_error());
    return {};
  }
};

Result<bool, std::string> extract_from_tar(std::string_view archive, const std::string& out_path) {
  sync::MemorySource memory(as_bytes(archive));
  sync::GzipMultistreamReader gzip(memory);
  auto header_error = [](const std::string& text) {
    return unexpected("updateapply: read tar header: " + text);
  };
  if (auto started = gzip.start(); !started) return header_error(started.error().text());
  sync::GoTarReader tar(gzip);
  Budget budget;
  bool found = false;
  for (;;) {
    auto next = tar.next();
    if (!next) return header_error(next.error().text());
    if (!*next) break;
    const sync::ArchiveMember& member = **next;
    if (!is_safe_entry_path(member.name)) {
      return unexpected("updateapply: archive entry attempts path traversal: " + member.name);
    }
    if (member.typeflag != '0' && member.typeflag != '\0') continue;
    std::uint64_t before = budget.total;
    TRY(budget.add(static_cast<std::uint64_t>(std::max<std::int64_t>(member.size, 0))));
    if (last_component(member.name) != kReleaseBinaryName) continue;
    UniqueFd out = TRY(open_output(out_path));
    std::uint64_t allowance = kMaxExtractedBytes - before;
    std::uint64_t left = allowance + 1;
    std::uint64_t copied = 0;
    std::vector<std::uint8_t> chunk(32768);
    for (;;) {
      auto n = tar.read_with_byte_limit(left, chunk);
      if (!n) return unexpected("updateapply: extract binary: " + n.error().text());
      if (*n == 0) break;
      copied += *n;
      if (copied > allowance) return unexpected(extraction_size_error());
      if (auto w = write_all(out.get(), std::span(chunk).first(*n)); !w) {
        return unexpected("updateapply: extract binary: " + go_style_io_error(w.error()));
      }
    }
    TRY(sync_output(out.get()));
    found = true;
  }
  return found;
}

bool is_zip_symlink(const sync::ZipFile& file) {
  std::uint16_t made_by = file.version_made_by >> 8;
  if (made_by != 3 && made_by != 19) return false;
  return ((file.external_attributes >> 16) & S_IFMT) == S_IFLNK;
}

Result<bool, std::string> extract_from_zip(std::string_view archive, const std::string& out_path) {
  auto bytes = as_bytes(archive);
  auto files = sync::read_go_zip_directory(bytes);
  if (!files) return unexpected("updateapply: open zip archive: " + files.error().text());
  Budget budget;
  bool found = false;
  for (const sync::ZipFile& file : *files) {
    if (!is_safe_entry_path(file.name) || file.name.find('\\') != std::string::npos) {
      return unexpected("updateapply: archive entry attempts path traversal: " + file.name);
    }
    if (file.name.ends_with('/') || file.name.ends_with('\\') || is_zip_symlink(file)) continue;
    std::uint64_t before = budget.total;
    TRY(budget.add(file.uncompressed_size));
    if (last_component(file.name) != kReleaseBinaryName) continue;
    auto contents = sync::read_go_zip_member(bytes, file);
    if (!contents) return unexpected("updateapply: read zip entry: " + contents.error().text());
    if (contents->size() > kMaxExtractedBytes - before) return unexpected(extraction_size_error());
    UniqueFd out = TRY(open_output(out_path));
    if (auto w = write_all(out.get(), contents->span()); !w) {
      return unexpected("updateapply: extract binary: " + go_style_io_error(w.error()));
    }
    TRY(sync_output(out.get()));
    found = true;
  }
  return found;
}

bool remove_missing_ok(const std::string& path, int& error) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  error = errno;
  return false;
}

}  // namespace

RedirectRule check_update_redirect(const ReleaseSource& source) {
  return [source](std::string_view next,
                  const std::vector<std::string>& via) -> Result<void, std::string> {
    if (via.size() >= kMaxRedirectChain) return unexpected(std::string("stopped after 10 redirects"));
    auto url = parse_go_url(next);
    if (!url || url->scheme != "https" || url->host.empty() ||
        !is_release_host(source, host_without_port(url->host))) {
      return unexpected(std::string("refusing unsafe update download redirect"));
    }
    return {};
  };
}

Result<std::string, std::string> check_asset_url(const ReleaseSource& source,
                                                 std::string_view text) {
  auto url = parse_go_url(text);
  if (!url) return unexpected("updateapply: invalid release asset URL: " + url.error());
  if (url->scheme != "https" || url->host.empty() ||
      !is_release_host(source, host_without_port(url->host))) {
    return unexpected(std::string("updateapply: release asset URL must use HTTPS on a GitHub host"));
  }
  return std::string(text);
}

Result<std::string, std::string> download_capped(const ReleaseFetch& fetch, std::string_view label,
                                                 std::string_view context, std::string_view url,
                                                 std::uint64_t limit) {
  std::string quoted = quote_go_string(label);
  std::string too_large =
      "updateapply: " + quoted + " exceeds maximum size of " + std::to_string(limit) + " bytes";
  ReleaseFetch bounded = fetch;
  bounded.body_limit = limit;
  std::string body;
  bool declared_too_large = false;
  bool streaming = false;
  auto head = fetch_release_url(
      bounded, url, [&](const mcp::UpstreamHead& h) -> std::optional<mcp::UpstreamBodySink> {
        if (h.status != 200) return std::nullopt;
        if (h.content_length && *h.content_length > limit) {
          declared_too_large = true;
          return std::nullopt;
        }
        streaming = true;
        return [&](std::span<const std::uint8_t> bytes) -> Result<void, std::string> {
          if (body.size() + bytes.size() > limit) return unexpected(too_large);
          body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
          return {};
        };
      });
  if (!head) {
    if (head.error().kind == FetchFailure::Kind::kSink) return unexpected(head.error().text);
    // A failure once the body was streaming is a read failure, not a failed request.
    if (streaming) return unexpected("updateapply: read " + quoted + ": " + head.error().text);
    return unexpected(std::string(context) + ": " + head.error().text);
  }
  if (head->status != 200) {
    return unexpected("download " + quoted + ": HTTP " + std::to_string(head->status));
  }
  if (declared_too_large) return unexpected(too_large);
  return body;
}

Result<std::string, std::string> cosign_artifact_url(const ReleaseSource& source,
                                                     std::string_view tag,
                                                     std::string_view extension) {
  if (tag.starts_with('v')) tag.remove_prefix(1);
  if (tag.empty() || tag.find_first_of("/\\") != std::string_view::npos) {
    return unexpected(std::string("updateapply: invalid release tag for Cosign artifact"));
  }
  std::string version(tag);
  return source.download_base + "/v" + version + "/orvanel-vault_" + version +
         "_checksums.txt." + std::string(extension);
}

Result<void, std::string> verify_cosign_signature(std::string_view checksums,
                                                  std::string_view signature,
                                                  std::string_view certificate,
                                                  const Environment& env) {
  if (signature.empty() || certificate.empty()) {
    return unexpected(std::string("updateapply: Cosign signature or certificate is empty"));
  }
  if (signature.size() > kMaxCosignArtifactBytes || certificate.size() > kMaxCosignArtifactBytes) {
    return unexpected(std::string("updateapply: Cosign artifact exceeds maximum size"));
  }
  std::string cosign;
  for (const std::string& dir : split_path_list(env.get("PATH").value_or(""))) {
    if (dir.empty()) continue;
    struct stat st {};
    std::string candidate = dir + "/cosign";
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      cosign = candidate;
      break;
    }
  }
  if (cosign.empty()) {
    return unexpected("updateapply: cosign verification failed: cosign CLI not found — install "
                      "cosign from " +
                      std::string(kCosignInstallDocs) +
                      " to verify release signatures: executable not found in PATH");
  }
  std::string tmp = env.get("TMPDIR").value_or("");
  if (tmp.empty()) tmp = "/tmp";
  auto dir = make_temp_dir(tmp + "/.tmpXXXXXX");
  if (!dir) return unexpected("updateapply: create Cosign temp directory: " + errno_text(dir.error()));
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  } cleanup{*dir};
  std::string content = *dir + "/content";
  std::string sig = *dir + "/signature.sig";
  std::string pem = *dir + "/certificate.pem";
  TRY(write_private_file(content, checksums));
  TRY(write_private_file(sig, signature));
  TRY(write_private_file(pem, certificate));

  ProcessSpec spec;
  spec.program = cosign;
  spec.args = {"verify-blob",
               "--certificate",
               pem,
               "--signature",
               sig,
               "--certificate-identity-regexp",
               std::string(kCertificateIdentityRegexp),
               "--certificate-oidc-issuer",
               std::string(kCertificateOidcIssuer),
               content};
  spec.input_mode = InputMode::kNull;
  spec.output_mode = OutputMode::kDiscard;
  spec.error_mode = OutputMode::kCapture;
  spec.output_limit = 1048576;
  auto ran = run_process(spec, env);
  if (!ran) return unexpected("run cosign verify-blob: " + ran.error().text());
  if (!ran->exit.success()) {
    std::string err = utf8_lossy(std::string_view(
        reinterpret_cast<const char*>(ran->error.data()), ran->error.size()));
    std::string_view trimmed = err;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) {
      trimmed.remove_suffix(1);
    }
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) {
      trimmed.remove_prefix(1);
    }
    return unexpected("cosign verify-blob failed: " + std::string(trimmed));
  }
  return {};
}

Result<DownloadedAsset, std::string> download_asset(const ReleaseFetch& fetch,
                                                    const CachedAsset& asset,
                                                    std::string_view url) {
  std::string quoted = quote_go_string(asset.name);
  std::string too_large = "updateapply: asset " + quoted + " exceeds maximum size";
  ReleaseFetch bounded = fetch;
  bounded.body_limit = kMaxReleaseArchiveBytes;
  DownloadedAsset out;
  crypto::Sha256 hash;
  bool declared_too_large = false;
  std::optional<std::uint64_t> declared;
  bool streaming = false;
  auto head = fetch_release_url(
      bounded, url, [&](const mcp::UpstreamHead& h) -> std::optional<mcp::UpstreamBodySink> {
        if (h.status != 200) return std::nullopt;
        declared = h.content_length;
        if (declared && *declared > kMaxReleaseArchiveBytes) {
          declared_too_large = true;
          return std::nullopt;
        }
        // One buffer of the announced size: the archive is never copied while it grows.
        if (declared) out.bytes.reserve(static_cast<std::size_t>(*declared));
        streaming = true;
        return [&](std::span<const std::uint8_t> bytes) -> Result<void, std::string> {
          if (out.bytes.size() + bytes.size() > kMaxReleaseArchiveBytes) {
            return unexpected(too_large);
          }
          hash.update(bytes);
          out.bytes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
          return {};
        };
      });
  if (!head) {
    if (head.error().kind == FetchFailure::Kind::kSink) return unexpected(head.error().text);
    if (streaming) return unexpected("updateapply: read asset body: " + head.error().text);
    return unexpected("updateapply: request asset: " + head.error().text);
  }
  if (head->status != 200) {
    return unexpected("updateapply: download " + quoted + ": HTTP " + std::to_string(head->status));
  }
  if (declared_too_large) return unexpected(too_large);
  if (declared && *declared != out.bytes.size()) {
    return unexpected("updateapply: incomplete download: got " + std::to_string(out.bytes.size()) +
                      " bytes, want " + std::to_string(*declared));
  }
  crypto::Sha256Digest digest = hash.finish();
  out.sha256_hex = hex_encode(digest);
  return out;
}

ExtractedBinary::~ExtractedBinary() {
  if (dir_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

Result<ExtractedBinary, std::string> extract_release_binary(std::string_view archive,
                                                            std::string_view asset_name,
                                                            const std::string& target_dir) {
  auto dir = make_temp_dir(target_dir + "/updateapply-extract-XXXXXX");
  if (!dir) return unexpected("updateapply: create extract temp dir: " + errno_text(dir.error()));
  ExtractedBinary extracted(std::move(*dir));
  std::string name = lower_ascii(asset_name);
  bool found = false;
  if (name.ends_with(".zip")) {
    found = TRY(extract_from_zip(archive, extracted.path()));
  } else if (name.ends_with(".tar.gz") || name.ends_with(".tgz")) {
    found = TRY(extract_from_tar(archive, extracted.path()));
  } else {
    return unexpected("updateapply: unsupported release archive format: " + std::string(asset_name));
  }
  if (!found) return unexpected("updateapply: binary not found in archive: " + std::string(asset_name));
  return extracted;
}

Result<void, std::string> make_executable(const std::string& path) {
  if (::chmod(path.c_str(), 0755) != 0) {
    return unexpected("updateapply: make downloaded asset executable: chmod " + path + ": " +
                      errno_text(errno));
  }
  return {};
}

Result<void, std::string> install_binary_with_rollback(const std::string& new_path,
                                                       const std::string& target) {
  std::string backup = target + ".bak";
  struct stat st {};
  bool had_target = ::lstat(target.c_str(), &st) == 0;
  if (had_target) {
    int error = 0;
    if (!remove_missing_ok(backup, error)) {
      return unexpected("updateapply: remove prior backup: " + errno_text(error));
    }
    if (::rename(target.c_str(), backup.c_str()) != 0) {
      return unexpected("updateapply: backup current binary: " + errno_text(errno));
    }
    if (::rename(new_path.c_str(), target.c_str()) != 0) {
      std::string install_error = errno_text(errno);
      if (::rename(backup.c_str(), target.c_str()) != 0) {
        return unexpected("updateapply: install new binary failed (" + install_error +
                          ") and rollback failed (" + errno_text(errno) + ")");
      }
      return unexpected("updateapply: install new binary: " + install_error);
    }
  } else if (::rename(new_path.c_str(), target.c_str()) != 0) {
    return unexpected("updateapply: install new binary: " + errno_text(errno));
  }

  // The self-test: the installed file must run and answer `version`.
  std::optional<std::string> reason;
  ProcessSpec spec;
  spec.program = target;
  spec.args = {"version"};
  spec.input_mode = InputMode::kNull;
  spec.output_mode = OutputMode::kCapture;
  spec.error_mode = OutputMode::kCapture;
  spec.output_limit = 1048576;
  spec.new_process_group = true;
  spec.timeout = std::chrono::seconds(120);
  auto ran = run_process(spec);
  if (!ran) {
    reason = "run installed binary version: " + ran.error().text();
  } else if (!ran->exit.success()) {
    std::string output(reinterpret_cast<const char*>(ran->output.data()), ran->output.size());
    output.append(reinterpret_cast<const char*>(ran->error.data()), ran->error.size());
    reason = "installed binary version failed (" + format_exit_status(ran->exit) +
             "): " + utf8_lossy(output);
  }
  if (!reason) {
    if (had_target) (void)::unlink(backup.c_str());
    return {};
  }
  int error = 0;
  if (had_target) {
    std::optional<std::string> rollback;
    if (!remove_missing_ok(target, error)) {
      rollback = "remove failed installed binary: " + errno_text(error);
    } else if (::rename(backup.c_str(), target.c_str()) != 0) {
      rollback = "restore previous binary: " + errno_text(errno);
    }
    if (rollback) {
      return unexpected("updateapply: validate installed binary failed (" + *reason +
                        ") and rollback failed: " + *rollback);
    }
    return unexpected("updateapply: validate installed binary: " + *reason);
  }
  if (::unlink(target.c_str()) != 0) {
    return unexpected("updateapply: validate installed binary failed (" + *reason +
                      ") and remove failed: " + errno_text(errno));
  }
  return unexpected("updateapply: validate installed binary: " + *reason);
}

std::vector<std::pair<std::string, std::string>> parse_checksums(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> entries;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      std::size_t start = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      if (i > start) fields.push_back(line.substr(start, i - start));
    }
    if (fields.size() != 2) continue;
    std::string name(fields[1]);
    auto same = std::find_if(entries.begin(), entries.end(),
                             [&](const auto& e) { return e.first == name; });
    if (same != entries.end()) {
      same->second = std::string(fields[0]);
    } else {
      entries.emplace_back(std::move(name), std::string(fields[0]));
    }
  }
  return entries;
}

}  // namespace quillbox::cli
