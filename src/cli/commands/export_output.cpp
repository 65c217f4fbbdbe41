#include "cli/commands/export_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>

namespace quillbox::cli {
namespace {

constexpr std::string_view kTempAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kTempAttempts = 65536;

std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string changed_error(const std::string& path) {
  return "create output file: " + path + " changed during export";
}

Result<void, std::string> create_temp_sibling(ExportOutputFile& file, FileOps& ops) {
  std::string dir = directory_of(file.target);
  Errno last{EEXIST};
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::array<std::uint8_t, 6> random{};
    if (auto filled = ops.fill_random(random); !filled) {
      return unexpected(create_output_file_error(file.target, IoError::from(filled.error())));
    }
    std::string name = ".tmp";
    for (std::uint8_t byte : random) name += kTempAlphabet[byte % kTempAlphabet.size()];
    std::string path = dir + "/" + name;
    auto fd = ops.open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd) {
      file.temp_path = std::move(path);
      file.temp = UniqueFd(*fd, ops);
      return {};
    }
    last = fd.error();
    if (last.code != EEXIST) break;
  }
  return unexpected(create_output_file_error(file.target, IoError::from(last)));
}

// Moves the temporary file to a target that must not exist: a link, then the unlink of the
// temporary name, so that a file that appeared meanwhile is never replaced.
Result<void, std::string> move_into_absent_target(const ExportOutputFile& file, FileOps& ops) {
  if (auto linked = ops.linkat(AT_FDCWD, file.temp_path, AT_FDCWD, file.target, 0); !linked) {
    return unexpected(create_output_file_error(file.target, IoError::from(linked.error())));
  }
  (void)ops.unlink(file.temp_path);
  return {};
}

Result<void, std::string> replace_existing_target(const ExportOutputFile& file, FileOps& ops) {
  struct stat now {};
  if (auto looked = ops.lstat(file.target, now); !looked) {
    return unexpected(create_output_file_error(file.target, IoError::from(looked.error())));
  }
  if (!S_ISREG(now.st_mode) || now.st_dev != file.existing->device ||
      now.st_ino != file.existing->inode) {
    return unexpected(changed_error(file.target));
  }
  SysResult<void> moded;
  do {
    moded = ops.fchmod(file.temp.get(), file.existing->permissions);
  } while (!moded && moded.error().code == EINTR);
  if (!moded) {
    return unexpected(create_output_file_error(file.target, IoError::from(moded.error())));
  }
  if (auto renamed = ops.rename(file.temp_path, file.target); !renamed) {
    return unexpected(create_output_file_error(file.target, IoError::from(renamed.error())));
  }
  return {};
}

}  // namespace

std::string create_output_file_error(const std::string& path, const IoError& error) {
  std::string reason;
  if (error.os_code == ENOENT) {
    reason = "no such file or directory";
  } else if (error.os_code == EACCES || error.os_code == EPERM) {
    reason = "permission denied";
  } else {
    reason = go_style_io_error(error);
  }
  return "create output file: open " + path + ": " + reason;
}

Result<ExportOutputFile, std::string> open_export_output(const std::string& path, FileOps& ops) {
  ExportOutputFile file;
  file.target = path;
  struct stat st {};
  auto looked = ops.lstat(path, st);
  if (!looked && looked.error().code != ENOENT) {
    return unexpected(create_output_file_error(path, IoError::from(looked.error())));
  }
  if (looked) {
    if (S_ISDIR(st.st_mode))
      return unexpected("create output file: open " + path + ": is a directory");
    if (!S_ISREG(st.st_mode)) {
      return unexpected("create output file: " + path + " is not a regular file");
    }
    auto fd = ops.open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (!fd) return unexpected(create_output_file_error(path, IoError::from(fd.error())));
    UniqueFd opened(*fd, ops);
    struct stat held {};
    if (auto status = ops.fstat(opened.get(), held); !status) {
      return unexpected(create_output_file_error(path, IoError::from(status.error())));
    }
    if (!S_ISREG(held.st_mode) || held.st_dev != st.st_dev || held.st_ino != st.st_ino) {
      return unexpected(changed_error(path));
    }
    file.existing = ExportOutputFile::Identity{held.st_dev, held.st_ino,
                                               static_cast<mode_t>(held.st_mode & 07777)};
  }
  TRY(create_temp_sibling(file, ops));
  return file;
}

void discard_export_output(ExportOutputFile& file, FileOps& ops) {
  if (!file.temp) return;
  file.temp.reset();
  (void)ops.unlink(file.temp_path);
}

Result<void, std::string> commit_export_output(ExportOutputFile file,
                                               std::span<const std::uint8_t> document,
                                               FileOps& ops) {
  Result<void, std::string> result;
  if (auto written = write_all(file.temp.get(), document, ops); !written) {
    result = unexpected("export entries: " + written.error().text());
  } else if (!file.existing) {
    result = move_into_absent_target(file, ops);
  } else {
    result = replace_existing_target(file, ops);
  }
  if (!result || !file.existing) {
    // Moved by a link the temporary name is still there; not moved at all it must go too.
    file.temp.reset();
    (void)ops.unlink(file.temp_path);
  }
  file.temp.reset();
  return result;
}

Result<void, std::string> create_empty_output_file(const std::string& path, FileOps& ops) {
  auto fd = ops.open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (!fd) {
    if (fd.error().code == EEXIST) return {};
    return unexpected(create_output_file_error(path, IoError::from(fd.error())));
  }
  (void)ops.close(*fd);
  return {};
}

}  // namespace quillbox::cli
