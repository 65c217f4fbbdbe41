#include "store/store_error.hpp"

#include "base/go_quote.hpp"
#include "base/utf8.hpp"

namespace quillbox::store {

void fmt_store_error(const StoreError& e, std::string& sink) {
  auto with_path = [&](std::string_view prefix) {
    sink.append(prefix);
    sink.append(utf8_lossy(e.path));
  };
  auto with_text = [&](std::string_view prefix) {
    sink.append(prefix);
    sink.append(e.text);
  };
  auto at_file = [&](std::string_view prefix) {
    with_path(prefix);
    sink.append(": ");
    sink.append(e.text);
  };
  auto with_io = [&](std::string_view prefix) {
    with_path(prefix);
    sink.append(": ");
    sink.append(e.io.text());
  };
  switch (e.kind) {
    case StoreErrorKind::kResourceLimit:
    case StoreErrorKind::kFileTooLarge:
      sink.append("vault resource limit exceeded");
      return;
    case StoreErrorKind::kResourcesBusy:
      sink.append("vault resources are busy");
      return;
    case StoreErrorKind::kRootNotDirectory:
      return with_path("vault root is not a directory: ");
    case StoreErrorKind::kRootChanged:
      return with_path("vault root changed while it was being acquired: ");
    case StoreErrorKind::kRequiredFileMissing:
      return with_path("required vault file is missing: ");
    case StoreErrorKind::kUnsafePath:
      return with_text("vault path is unsafe: ");
    case StoreErrorKind::kSymlink:
      return with_path("vault path is a symlink: ");
    case StoreErrorKind::kNotRegularFile:
      return with_path("vault path is not a regular file: ");
    case StoreErrorKind::kReadFailed:
      return with_io("failed to read ");
    case StoreErrorKind::kWriteFailed:
      return with_io("failed to write ");
    case StoreErrorKind::kInvalidConfig:
      if (!e.path.empty()) return at_file("invalid ");
      return with_text("invalid vault config: ");
    case StoreErrorKind::kInvalidEntry:
      with_text("invalid entry ");
      sink.append(": ");
      sink.append(e.entry_message);
      return;
    case StoreErrorKind::kEntryNotFound:
      return with_text("entry not found: ");
    case StoreErrorKind::kInvalidEntryPath:
      sink.append("entry path ");
      sink.append(quote_debug_string(e.text));
      sink.append(" is not valid");
      return;
    case StoreErrorKind::kInvalidCiphertext:
      if (!e.path.empty()) return at_file("cannot decrypt ");
      return with_text("entry ciphertext is invalid: ");
    case StoreErrorKind::kEntryChanged:
      return with_text("entry_changed: entry changed while approval was pending: ");
    case StoreErrorKind::kMessage:
    case StoreErrorKind::kVerbatim:
      return with_text("");
    case StoreErrorKind::kEmptySearchIndex:
      sink.append("search index build produced no entries");
      return;
    case StoreErrorKind::kStructureLimit:
    case StoreErrorKind::kEntryShape:
      return with_text("entry value exceeds the supported structure limits: ");
    case StoreErrorKind::kDataSafety:
      return with_text("data-safety gate: ");
  }
}

std::string StoreError::display() const {
  std::string out;
  fmt_store_error(*this, out);
  return out;
}

std::string join_vault_path(std::string_view root, std::string_view relative) {
  if (root.empty() || (!relative.empty() && relative.front() == '/')) return std::string(relative);
  std::string out(root);
  if (out.back() != '/') out.push_back('/');
  out.append(relative);
  return out;
}

}  // namespace quillbox::store
