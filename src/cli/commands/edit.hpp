// `quillbox edit <name>` (alias `modify`): one entry as pretty-printed JSON in a private
// temporary file, opened in the user's editor; when the editor succeeds the file is read back
// and written over the entry, unless the entry changed in the vault meanwhile. The temporary
// file is overwritten with zeros and removed on every path; a terminating signal while the editor
// is open removes it before the process ends. Reading the entry passes the value
// gate; a successful edit is recorded as a plaintext exposure.
//
// The editor pieces (resolve_editor, build_editor_command, next_edit_temp_path,
// write_edit_temp_file) serve the other commands that open an editor too.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_ops.hpp"
#include "base/process.hpp"
#include "base/result.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/value_gate.hpp"
#include "cli/frame/vault_paths.hpp"
#include "crypto/age/identities.hpp"
#include "store/entries/entry.hpp"
#include "store/entries/entry_read.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::cli {

inline constexpr std::uint64_t kMaxEditedFileBytes = 16777216;

struct EditRequest {
  std::string entry;
  std::optional<std::string> editor;  // --editor
};

// The executable regular file (links followed, any execute bit) a name stands for: a name with a
// directory part is tested as it is, a bare name in each non-empty PATH element in order.
std::optional<std::string> find_executable(std::string_view name,
                                           const Environment& env = process_environment());

// --editor, else $EDITOR (one program name, never split into words), else the first of vim,
// nano and vi on PATH.
Result<std::string, std::string> resolve_editor(const std::optional<std::string>& editor,
                                                const Environment& env = process_environment());

// The editor with the file path as its only argument, the terminal inherited and only the
// allow-listed variables of our environment.
ProcessSpec build_editor_command(const std::string& program, const std::string& path);

// "quillbox-edit-{pid}-{ns}-{n}.json" in $XDG_RUNTIME_DIR when that is a directory (private to
// the user), else in $TMPDIR or /tmp.
std::string next_edit_temp_path(const Environment& env = process_environment());

// A new file at the path (mode 0600, created exclusively) holding the bytes, synced.
struct EditTempFile {
  std::string path;
  UniqueFd fd;
};
Result<EditTempFile, std::string> write_edit_temp_file(const std::string& path,
                                                       std::string_view bytes);

// How an editor ended: "exit status: 1", "signal: 9 (SIGKILL)", " (core dumped)" after a dump.
std::string editor_status_text(const ExitState& state);

// The entry as the editor shows it: two-space indentation, a line feed at the end.
SecretString format_entry_for_edit(const store::Entry& entry);

// The temporary-file and editor cycle for an entry read as `expected` (its file's fingerprint);
// writes under the lock only when the file is still that one.
Result<void, std::string> edit_entry_json(const sync::OpenedVault& vault,
                                          const EditRequest& request, const store::Entry& entry,
                                          store::EntryFingerprint expected,
                                          std::string_view action);

// The gate's approval for the entry ("all fields", "edit"), the read through it, then the cycle.
// A missing entry is printed here with the hint to browse and reported with status 2.
Result<void, CommandError> edit_entry_in_editor(const sync::OpenedVault& vault, EntryReadGate& gate,
                                                const EditRequest& request);

// The cycle as the terminal UI runs it. The UI's own signal listener is running, so no second
// one starts; instead the temporary file's path goes to `on_temp_file` while the file exists
// ("" once it is gone), for the UI's hangup path to remove it.
struct EditCycleOptions {
  // The entry's file as read; none for a new entry, which must still be absent when written.
  std::optional<store::EntryFingerprint> expected;
  std::function<void(const std::string&)> on_temp_file;
};
Result<void, std::string> edit_entry_json(const sync::OpenedVault& vault,
                                          const EditRequest& request, const store::Entry& entry,
                                          const EditCycleOptions& options, std::string_view action);
// edit_entry_in_editor with the UI's temporary-file hook (options.expected is the read's).
Result<void, CommandError> edit_entry_in_editor(const sync::OpenedVault& vault, EntryReadGate& gate,
                                                const EditRequest& request,
                                                const EditCycleOptions& options);

// The command; "Entry updated: {name}" unless quiet.
CommandResult run_edit_command(const VaultSelection& selection, const EditRequest& request,
                               bool quiet);

}  // namespace quillbox::cli
