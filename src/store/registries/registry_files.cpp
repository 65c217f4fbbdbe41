#include "store/registries/registry_files.hpp"

#include <fcntl.h>

#include <cerrno>

#include "store/vault/vault_files.hpp"

namespace quillbox::store {
namespace {

Result<UniqueFd, IoError> open_plain_dir(const std::string& dir, FileOps& ops) {
  auto fd = ops.open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd) return unexpected(IoError::from(fd.error()));
  return UniqueFd(*fd, ops);
}

}  // namespace

Result<std::optional<UniqueFd>, IoError> open_registry_file_at(int dir, std::string_view name,
                                                               FileOps& ops) {
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos || name == "." || name == "..") {
    return unexpected(IoError::with_message("unsafe path"));
  }
  auto fd = ops.openat(dir, std::string(name), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (!fd) {
    if (fd.error().code == ENOENT) return std::optional<UniqueFd>();
    return unexpected(IoError::from(fd.error()));
  }
  return std::optional<UniqueFd>(UniqueFd(*fd, ops));
}

Result<std::optional<UniqueFd>, IoError> open_registry_file(std::string_view path, FileOps& ops) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string dir = parent_directory(path);
  // The walk needs an ordinary component; the current and the root directory have none.
  auto dir_fd = dir == "." || dir == "/" ? open_plain_dir(dir, ops) : open_safe_dir(dir, true, ops);
  if (!dir_fd) {
    if (dir_fd.error().os_code == ENOENT) return std::optional<UniqueFd>();
    return unexpected(std::move(dir_fd).error());
  }
  return open_registry_file_at(dir_fd->get(), name, ops);
}

Result<SecretBytes, StoreError> read_registry_file(UniqueFd fd, std::string_view display,
                                                   FileOps& ops) {
  BoundedRead read = TRY(read_fd_bounded(std::move(fd), display, kStoreFileLimit, nullptr, ops));
  return std::move(read.bytes);
}

}  // namespace quillbox::store
