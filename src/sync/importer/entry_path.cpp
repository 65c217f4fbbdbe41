#include "sync/importer/entry_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/go_quote.hpp"
#include "sync/importer/import_helpers.hpp"

namespace quillbox::sync {
namespace {

std::string invalid_path(std::string_view quoted, std::string_view reason) {
  return "entry path " + std::string(quoted) + ": invalid path: " + std::string(reason);
}

std::vector<std::string_view> split_slashes(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = text.find('/', start);
    parts.push_back(text.substr(start, slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// Removes the directories the probe made, newest first; failures are left as they are.
void remove_created(const std::vector<std::string>& created, FileOps& ops) {
  for (auto it = created.rbegin(); it != created.rend(); ++it)
    (void)ops.unlinkat(AT_FDCWD, *it, AT_REMOVEDIR);
}

}  // namespace

Result<void, std::string> validate_entry_path(std::string_view path) {
  std::string_view trimmed = trim_space_bytes(path);
  std::string quoted = quote_go_string(trimmed);
  if (trimmed.empty()) return unexpected(invalid_path(quoted, "path is empty"));
  if (trimmed.find('\0') != std::string_view::npos)
    return unexpected(invalid_path(quoted, "path contains null byte"));
  for (char c : trimmed) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      std::string reason = "path contains control character 0x";
      reason.push_back(kHex[b >> 4]);
      reason.push_back(kHex[b & 0xF]);
      return unexpected(invalid_path(quoted, reason));
    }
  }
  std::string slashed(trimmed);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  if (slashed.front() == '/') return unexpected(invalid_path(quoted, "path must be relative"));
  std::vector<std::string_view> segments = split_slashes(slashed);
  if (std::find(segments.begin(), segments.end(), "..") != segments.end())
    return unexpected(invalid_path(quoted, "path contains '..' segment"));
  if (segments.size() > 1 && std::find(segments.begin(), segments.end(), "") != segments.end())
    return unexpected(invalid_path(quoted, "path contains empty segment (double slash)"));
  if (std::find(segments.begin(), segments.end(), ".") != segments.end())
    return unexpected("entry path " + quoted + " contains invalid path segment \".\"");
  return {};
}

bool native_entry_file_exists(std::string_view path, std::string_view directory, FileOps& ops) {
  std::string file = std::string(directory) + "/" + std::string(path) + ".age";
  struct stat st {};
  if (!ops.lstat(file, st)) return false;
  return S_ISREG(st.st_mode);
}

std::string create_entry_error_text(std::string_view path, std::string_view operation,
                                    std::string_view target, const IoError& error) {
  std::string reason = error.os_code == EILSEQ ? std::string("illegal byte sequence")
                                               : go_style_io_error_text(error);
  std::string inner = std::string(operation) + " " + std::string(target) + ": " + reason;
  return "cannot create entry " + std::string(path) + ": " + inner + ": " + inner;
}

std::string reject_non_utf8_entry_path(std::string_view vault_dir, std::string_view path,
                                       bool pseudonymize, FileOps& ops) {
  std::string prefix = "cannot create entry " + std::string(path) + ": ";
  if (pseudonymize)
    return prefix +
           "entry path is not valid UTF-8; the native store cannot pseudonymize such a path";

  std::vector<std::string_view> segments = split_slashes(path);
  std::string dir = std::string(vault_dir) + "/entries";
  std::vector<std::string> created;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    dir += "/";
    dir += segments[i];
    auto made = ops.mkdir(dir, 0777);
    if (made) {
      created.push_back(dir);
      continue;
    }
    struct stat st {};
    if (made.error().code == EEXIST && ops.stat(dir, st) && S_ISDIR(st.st_mode)) continue;
    remove_created(created, ops);
    return create_entry_error_text(path, "mkdir", dir, IoError::from(made.error()));
  }

  std::uint32_t suffix = 0;
  std::uint8_t random[4] = {};
  if (ops.fill_random(random))
    suffix = static_cast<std::uint32_t>(random[0]) | static_cast<std::uint32_t>(random[1]) << 8 |
             static_cast<std::uint32_t>(random[2]) << 16 |
             static_cast<std::uint32_t>(random[3]) << 24;
  std::string probe =
      dir + "/" + std::string(segments.back()) + ".age.tmp-" + std::to_string(suffix);
  auto fd = ops.open(probe, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (!fd) {
    remove_created(created, ops);
    return create_entry_error_text(path, "open", probe, IoError::from(fd.error()));
  }
  (void)ops.close(*fd);
  (void)ops.unlink(probe);
  remove_created(created, ops);
  return prefix +
         "entry path is not valid UTF-8 and this file system accepts such a name; the native "
         "store only persists UTF-8 entry paths";
}

}  // namespace quillbox::sync
