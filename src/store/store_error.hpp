// StoreError: the one error of the vault store. Every store operation that can fail returns it;
// callers print its text and some branch on its kind. Paths in it are full paths (the vault root
// joined with the relative name), so a message always says which file was meant.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/files.hpp"

namespace quillbox::store {

// The numbering is fixed: callers and records may store the number.
enum class StoreErrorKind : std::uint8_t {
  kResourceLimit = 0,
  kResourcesBusy = 1,
  kRootNotDirectory = 2,
  kRootChanged = 3,
  kRequiredFileMissing = 4,
  kUnsafePath = 5,
  kSymlink = 6,
  kNotRegularFile = 7,
  kReadFailed = 8,
  kWriteFailed = 9,
  kInvalidConfig = 10,
  kInvalidEntry = 11,
  kEntryNotFound = 12,
  kInvalidEntryPath = 13,
  kInvalidCiphertext = 14,
  kEntryChanged = 15,
  kMessage = 16,
  kEmptySearchIndex = 17,
  kFileTooLarge = 18,
  kStructureLimit = 19,
  kDataSafety = 20,
  kVerbatim = 21,
  // An entry's data of the wrong shape (not an object, a field twice): shown as a structure
  // limit, but it is this entry's fault, not a bound any large entry would reach.
  kEntryShape = 22,
};

struct StoreError {
  StoreError() = default;
  explicit StoreError(StoreErrorKind k) : kind(k) {}

  StoreErrorKind kind = StoreErrorKind::kMessage;
  // Path kinds: RootNotDirectory, RootChanged, RequiredFileMissing, Symlink, NotRegularFile,
  // ReadFailed, WriteFailed, FileTooLarge; and InvalidCiphertext and InvalidConfig of a vault
  // file that is no entry (the manifest). Bytes; shown with invalid UTF-8 replaced.
  std::string path;
  // Text kinds; for InvalidEntry the entry label.
  std::string text;
  std::string entry_message;  // InvalidEntry's message
  IoError io;                 // ReadFailed, WriteFailed
  std::uint64_t limit = 0;    // FileTooLarge

  static StoreError resource_limit() { return StoreError(StoreErrorKind::kResourceLimit); }
  static StoreError resources_busy() { return StoreError(StoreErrorKind::kResourcesBusy); }
  static StoreError root_not_directory(std::string path) {
    return with_path(StoreErrorKind::kRootNotDirectory, std::move(path));
  }
  static StoreError root_changed(std::string path) {
    return with_path(StoreErrorKind::kRootChanged, std::move(path));
  }
  static StoreError required_file_missing(std::string path) {
    return with_path(StoreErrorKind::kRequiredFileMissing, std::move(path));
  }
  static StoreError unsafe_path(std::string text) {
    return with_text(StoreErrorKind::kUnsafePath, std::move(text));
  }
  static StoreError symlink(std::string path) {
    return with_path(StoreErrorKind::kSymlink, std::move(path));
  }
  static StoreError not_regular_file(std::string path) {
    return with_path(StoreErrorKind::kNotRegularFile, std::move(path));
  }
  static StoreError read_failed(std::string path, IoError io) {
    StoreError e = with_path(StoreErrorKind::kReadFailed, std::move(path));
    e.io = std::move(io);
    return e;
  }
  static StoreError write_failed(std::string path, IoError io) {
    StoreError e = with_path(StoreErrorKind::kWriteFailed, std::move(path));
    e.io = std::move(io);
    return e;
  }
  static StoreError invalid_config(std::string text) {
    return with_text(StoreErrorKind::kInvalidConfig, std::move(text));
  }
  static StoreError invalid_entry(std::string label, std::string message) {
    StoreError e = with_text(StoreErrorKind::kInvalidEntry, std::move(label));
    e.entry_message = std::move(message);
    return e;
  }
  static StoreError entry_not_found(std::string text) {
    return with_text(StoreErrorKind::kEntryNotFound, std::move(text));
  }
  static StoreError invalid_entry_path(std::string text) {
    return with_text(StoreErrorKind::kInvalidEntryPath, std::move(text));
  }
  static StoreError invalid_ciphertext(std::string text) {
    return with_text(StoreErrorKind::kInvalidCiphertext, std::move(text));
  }
  // The file at path, which is no entry, does not decrypt ("cannot decrypt {path}: {text}") or
  // does not read ("invalid {path}: {text}").
  static StoreError undecryptable_file(std::string path, std::string text) {
    StoreError e = with_text(StoreErrorKind::kInvalidCiphertext, std::move(text));
    e.path = std::move(path);
    return e;
  }
  static StoreError unreadable_file(std::string path, std::string text) {
    StoreError e = with_text(StoreErrorKind::kInvalidConfig, std::move(text));
    e.path = std::move(path);
    return e;
  }
  static StoreError entry_changed(std::string text) {
    return with_text(StoreErrorKind::kEntryChanged, std::move(text));
  }
  static StoreError message(std::string text) {
    return with_text(StoreErrorKind::kMessage, std::move(text));
  }
  static StoreError empty_search_index() { return StoreError(StoreErrorKind::kEmptySearchIndex); }
  static StoreError file_too_large(std::string path, std::uint64_t limit) {
    StoreError e = with_path(StoreErrorKind::kFileTooLarge, std::move(path));
    e.limit = limit;
    return e;
  }
  static StoreError structure_limit(std::string text) {
    return with_text(StoreErrorKind::kStructureLimit, std::move(text));
  }
  static StoreError entry_shape(std::string text) {
    return with_text(StoreErrorKind::kEntryShape, std::move(text));
  }
  static StoreError data_safety(std::string text) {
    return with_text(StoreErrorKind::kDataSafety, std::move(text));
  }
  static StoreError verbatim(std::string text) {
    return with_text(StoreErrorKind::kVerbatim, std::move(text));
  }

  // The printed text, such as "failed to read /v/config.yaml: Permission denied (os error 13)".
  std::string display() const;

 private:
  static StoreError with_path(StoreErrorKind kind, std::string path) {
    StoreError e(kind);
    e.path = std::move(path);
    return e;
  }
  static StoreError with_text(StoreErrorKind kind, std::string text) {
    StoreError e(kind);
    e.text = std::move(text);
    return e;
  }
};

// Appends the error's text to the sink; never fails.
void fmt_store_error(const StoreError& error, std::string& sink);

// The full path of a file beneath the vault root, as store errors name it: root "/" relative.
std::string join_vault_path(std::string_view root, std::string_view relative);

}  // namespace quillbox::store
