#include "cli/commands/doctor/doctor_io.hpp"

#include <fcntl.h>

#include <array>
#include <cerrno>

namespace quillbox::cli::doctor {

Result<std::string, IoError> read_file_prefix(const std::string& path, std::size_t limit) {
  FileOps& ops = real_file_ops();
  auto fd = ops.open(path, O_RDONLY | O_CLOEXEC);
  if (!fd) return unexpected(IoError::from(fd.error()));
  UniqueFd file(*fd, ops);
  std::string out;
  std::array<std::uint8_t, 65536> buf{};
  while (out.size() < limit) {
    std::size_t want = std::min(buf.size(), limit - out.size());
    auto n = ops.read(file.get(), std::span(buf.data(), want));
    if (!n) {
      if (n.error().code == EINTR) continue;
      return unexpected(IoError::from(n.error()));
    }
    if (*n == 0) break;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  return out;
}

Result<std::string, IoError> read_whole_file(const std::string& path) {
  return read_file_prefix(path, std::string().max_size());
}

std::optional<struct stat> stat_follow(const std::string& path) {
  struct stat st {};
  if (!real_file_ops().stat(path, st)) return std::nullopt;
  return st;
}

std::optional<struct stat> stat_nofollow(const std::string& path) {
  struct stat st {};
  if (!real_file_ops().lstat(path, st)) return std::nullopt;
  return st;
}

bool is_regular_file(const std::string& path) {
  auto st = stat_follow(path);
  return st && S_ISREG(st->st_mode);
}

bool is_directory(const std::string& path) {
  auto st = stat_follow(path);
  return st && S_ISDIR(st->st_mode);
}

bool path_exists(const std::string& path) { return stat_follow(path).has_value(); }

Result<std::vector<DirEntry>, IoError> list_directory(const std::string& dir) {
  FileOps& ops = real_file_ops();
  auto fd = ops.open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd) return unexpected(IoError::from(fd.error()));
  auto stream = ops.fdopendir(*fd);
  if (!stream) {
    (void)ops.close(*fd);
    return unexpected(IoError::from(stream.error()));
  }
  UniqueDir listing(*stream, ops);
  std::vector<DirEntry> out;
  for (;;) {
    auto entry = ops.readdir(listing.get());
    if (!entry) return unexpected(IoError::from(entry.error()));
    if (!*entry) break;
    if ((*entry)->name == "." || (*entry)->name == "..") continue;
    out.push_back(std::move(**entry));
  }
  return out;
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string base_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string rounded_age_text(std::int64_t seconds, std::int64_t unit, std::int64_t hours_per_unit) {
  if (seconds < unit / 2) return "0s";
  return std::to_string((seconds + unit / 2) / unit * hours_per_unit) + "h0m0s";
}

std::string os_error_text(const IoError& error) { return error.text(); }

}  // namespace quillbox::cli::doctor
