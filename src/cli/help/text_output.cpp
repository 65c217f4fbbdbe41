#include "cli/help/text_output.hpp"

#include <cerrno>

#include "base/files.hpp"

namespace quillbox::cli {

Result<void, std::string> write_text(std::FILE* stream, std::string_view text) {
  flockfile(stream);
  errno = 0;
  bool ok = fwrite_unlocked(text.data(), 1, text.size(), stream) == text.size();
  ok = fflush_unlocked(stream) == 0 && ok;
  int code = errno;
  funlockfile(stream);
  if (ok) return {};
  return unexpected(IoError::from_errno(code == 0 ? EIO : code).text());
}

}  // namespace quillbox::cli
