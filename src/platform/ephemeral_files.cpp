#include "platform/ephemeral_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace quillbox::platform {
namespace {

constexpr std::size_t kWipeChunk = 8192;

std::mutex live_sets_mutex;
std::vector<EphemeralFileSet*>& live_sets() {
  static auto* sets = new std::vector<EphemeralFileSet*>();
  return *sets;
}

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// Zeros over the first `length` bytes; stops at the first failing write.
Result<void, IoError> overwrite_with_zeros(int fd, std::uint64_t length, FileOps& ops) {
  if (auto sought = ops.lseek(fd, 0, SEEK_SET); !sought)
    return unexpected(IoError::from(sought.error()));
  static const std::array<std::uint8_t, kWipeChunk> zeros{};
  std::uint64_t left = length;
  while (left > 0) {
    std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    auto written = ops.write(fd, std::span<const std::uint8_t>(zeros.data(), piece));
    if (!written) {
      if (written.error().code == EINTR) continue;
      return unexpected(IoError::from(written.error()));
    }
    if (*written == 0) return unexpected(IoError::short_write());
    left -= *written;
  }
  return sync_retrying(fd, ops);
}

}  // namespace

bool is_valid_ephemeral_file_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string ephemeral_base_dir(const Environment& env) {
  return env.get("TMPDIR").value_or("/tmp");
}

EphemeralFileSet::EphemeralFileSet(std::string dir, int dir_fd, FileOps& ops)
    : dir_(std::move(dir)), dir_fd_(dir_fd), ops_(ops) {}

Result<std::shared_ptr<EphemeralFileSet>, std::string> EphemeralFileSet::create(
    std::string_view base_dir, std::atomic<std::uint64_t>& counter, FileOps& ops) {
  const std::string prefix = "create ephemeral file directory: ";
  for (int attempt = 0; attempt < kEphemeralDirAttempts; ++attempt) {
    std::uint64_t n = counter.fetch_add(1);
    std::string dir =
        join(base_dir, "quillbox-file-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    if (auto made = ops.mkdir(dir, kPrivateDirMode); !made) {
      if (made.error().code == EEXIST) continue;
      return unexpected(prefix + IoError::from(made.error()).text());
    }
    auto opened = ops.open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!opened) {
      (void)ops.unlinkat(AT_FDCWD, dir, AT_REMOVEDIR);
      return unexpected(prefix + IoError::from(opened.error()).text());
    }
    std::shared_ptr<EphemeralFileSet> set(new EphemeralFileSet(std::move(dir), *opened, ops));
    std::lock_guard lock(live_sets_mutex);
    live_sets().push_back(set.get());
    return set;
  }
  return unexpected(prefix + "temporary name space exhausted");
}

EphemeralFileSet::~EphemeralFileSet() {
  {
    std::lock_guard lock(live_sets_mutex);
    auto& sets = live_sets();
    sets.erase(std::remove(sets.begin(), sets.end(), this), sets.end());
  }
  (void)clean();
  if (dir_fd_ >= 0) (void)ops_.close(dir_fd_);
}

Result<void, IoError> EphemeralFileSet::materialize(std::string_view name, ByteView content) {
  std::lock_guard lock(mutex_);
  auto opened = ops_.openat(dir_fd_, std::string(name),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
  if (!opened) return unexpected(IoError::from(opened.error()));
  files_.push_back(File{std::string(name), join(dir_, name), content.size(), *opened});
  TRY(write_all(*opened, content, ops_));
  return sync_retrying(*opened, ops_);
}

std::vector<std::pair<std::string, std::string>> EphemeralFileSet::variables() const {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(files_.size());
  for (const File& file : files_) out.emplace_back("QUILLBOX_FILE_" + file.name, file.path);
  return out;
}

Result<void, IoError> EphemeralFileSet::clean() {
  std::lock_guard lock(mutex_);
  return clean_locked();
}

Result<void, IoError> EphemeralFileSet::clean_locked() {
  if (clean_) return {};
  std::optional<IoError> first;
  auto note = [&](Result<void, IoError> step) {
    if (!step && !first) first = std::move(step.error());
  };
  for (File& file : files_) {
    if (file.fd >= 0) {
      note(overwrite_with_zeros(file.fd, file.length, ops_));
      if (auto closed = ops_.close(file.fd); !closed)
        note(unexpected(IoError::from(closed.error())));
      file.fd = -1;
    }
    auto removed = ops_.unlinkat(dir_fd_, file.name, 0);
    if (!removed && removed.error().code != ENOENT) {
      note(unexpected(IoError::from(removed.error())));
    }
  }
  auto removed = ops_.unlinkat(AT_FDCWD, dir_, AT_REMOVEDIR);
  if (!removed && removed.error().code != ENOENT) {
    note(unexpected(IoError::from(removed.error())));
  } else {
    clean_ = true;
  }
  if (first) return unexpected(std::move(*first));
  return {};
}

void wipe_live_ephemeral_files() {
  std::lock_guard lock(live_sets_mutex);
  for (EphemeralFileSet* set : live_sets()) (void)set->clean();
}

}  // namespace quillbox::platform
