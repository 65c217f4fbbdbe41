#include "cli/commands/edit.hpp"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <utility>

#include "base/files.hpp"
#include "base/go_time.hpp"
#include "base/panic.hpp"
#include "base/utf8.hpp"
#include "cli/commands/entry_write_path.hpp"
#include "cli/commands/session.hpp"
#include "cli/frame/exposure_audit.hpp"
#include "json/go_json.hpp"
#include "json/reader.hpp"
#include "platform/signal_listener.hpp"
#include "store/entries/entry_json.hpp"
#include "store/entries/locked_ops.hpp"
#include "store/store_warnings.hpp"
#include "store/vault/unlocked_vault.hpp"
#include "store/vault/vault_open.hpp"
#include "sync/git/auto_commit.hpp"

namespace quillbox::cli {
namespace {

// A missing entry: printed with the hint to browse, status 2.
CommandError report_entry_not_found(std::string_view entry) {
  return print_error_with_hint(
      2, std::string(entry) + ": entry not found",
      "Try: quillbox list to browse entries, or quillbox find <term> to search by keyword.");
}
constexpr std::string_view kFallbackEditors[] = {"vim", "nano", "vi"};

std::atomic<std::uint64_t> temp_counter{0};

json::OrderedJson ordered(const json::JsonValue& value) {
  if (value.is_object()) {
    json::OrderedJson::Members members;
    for (const json::JsonMember& member : value.as_object().members()) {
      members.emplace_back(member.key, ordered(member.value));
    }
    return json::OrderedJson::object(std::move(members));
  }
  if (value.is_array()) {
    json::OrderedJson::Items items;
    for (const json::JsonValue& item : value.as_array()) items.push_back(ordered(item));
    return json::OrderedJson::list(std::move(items));
  }
  return json::OrderedJson::leaf(value);
}

bool is_edit_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim_edit_blanks(std::string_view text) {
  while (!text.empty() && is_edit_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_edit_blank(text.back())) text.remove_suffix(1);
  return text;
}

store::EntrySnapshot snapshot_of(std::optional<store::EntryFingerprint> fingerprint) {
  if (!fingerprint) return store::EntrySnapshot::absent();
  // The fingerprint is the first eight digest bytes read little-endian.
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(*fingerprint >> (8 * i));
  }
  return store::EntrySnapshot{bytes};
}

// Steps 3-10 of the cycle, with the temporary file in place.
Result<void, std::string> edit_in_place(const sync::OpenedVault& vault, const EditRequest& request,
                                        const std::string& path,
                                        std::optional<store::EntryFingerprint> expected,
                                        std::string_view action) {
  std::string editor = TRY(resolve_editor(request.editor));
  auto ran = run_process(build_editor_command(editor, path));
  if (!ran) return unexpected("editor failed: " + ran.error().text());
  if (!ran->exit.success()) return unexpected("editor failed: " + editor_status_text(ran->exit));

  auto read = read_file_bounded(path, kMaxEditedFileBytes);
  if (!read) return unexpected("read edited file: " + read.error().text());
  if (!*read) return unexpected(std::string("read edited file: file not found"));
  SecretString text{std::string_view(**read)};
  secure_wipe((*read)->data(), (*read)->size());
  std::string_view document = trim_edit_blanks(text.view());
  if (document.empty()) return unexpected(std::string("empty file, changes discarded"));
  auto entry = store::deserialize_entry_for_edit(document);
  if (!entry) return unexpected("invalid JSON: " + entry.error().text());

  std::string now = format_rfc3339_nano(now_utc_timestamp());
  auto outcome = store::run_locked_entry_edit(vault.store, request.entry, *entry,
                                              snapshot_of(expected), vault.identities, now);
  if (!outcome) return unexpected("cannot save entry: " + outcome.error().display());
  if (*outcome == store::EditOutcome::kChanged) {
    return unexpected("entry_changed: " + request.entry +
                      " was modified while the editor was open; nothing was written");
  }
  sync::auto_commit_or_warn(vault, request.entry, action, sync::system_git_runner(),
                            store::stderr_warnings());
  return {};
}

}  // namespace

std::string editor_status_text(const ExitState& state) {
  if (state.exited) return "exit status: " + std::to_string(state.exit_code);
  std::string text = "signal: " + std::to_string(state.signal);
  if (const char* name = ::sigabbrev_np(state.signal)) text += " (SIG" + std::string(name) + ")";
  if (state.core_dumped) text += " (core dumped)";
  return text;
}

std::optional<std::string> find_executable(std::string_view name, const Environment& env) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (is_executable_file(path)) return path;
    return std::nullopt;
  }
  auto search = env.get("PATH");
  if (!search) return std::nullopt;
  for (const std::string& dir : split_path_list(*search)) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + std::string(name);
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<std::string, std::string> resolve_editor(const std::optional<std::string>& editor,
                                                const Environment& env) {
  auto lookup = [&env](const std::string& name) -> Result<std::string, std::string> {
    if (auto found = find_executable(name, env)) return *found;
    return unexpected("editor " + name + " not found in PATH");
  };
  if (editor) return lookup(*editor);
  if (auto value = env.get("EDITOR"); value && !value->empty()) {
    if (!is_valid_utf8(*value)) return unexpected(std::string("EDITOR must be valid UTF-8"));
    return lookup(*value);
  }
  for (std::string_view fallback : kFallbackEditors) {
    if (find_executable(fallback, env)) return std::string(fallback);
  }
  return unexpected(std::string(
      "no editor found on PATH (tried [\"vim\", \"nano\", \"vi\"]); set $EDITOR to a valid "
      "editor"));
}

ProcessSpec build_editor_command(const std::string& program, const std::string& path) {
  ProcessSpec spec;
  spec.program = program;
  spec.args = {path};
  spec.env.mode = ChildEnvMode::kAllowList;
  spec.input_mode = InputMode::kInherit;
  spec.output_mode = OutputMode::kInherit;
  spec.error_mode = OutputMode::kInherit;
  return spec;
}

std::string next_edit_temp_path(const Environment& env) {
  std::string dir = env.get("TMPDIR").value_or("/tmp");
  if (auto runtime = env.get("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    struct stat st {};
    if (real_file_ops().stat(*runtime, st) && S_ISDIR(st.st_mode)) dir = *runtime;
  }
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  std::string name = "quillbox-edit-" + std::to_string(::getpid()) + "-" + std::to_string(nanos) +
                     "-" + std::to_string(temp_counter.fetch_add(1)) + ".json";
  return dir.empty() ? name : dir + "/" + name;
}

Result<EditTempFile, std::string> write_edit_temp_file(const std::string& path,
                                                       std::string_view bytes) {
  FileOps& ops = real_file_ops();
  auto fd = ops.openat(AT_FDCWD, path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       kPrivateFileMode);
  if (!fd) return unexpected("create temp file: " + IoError::from(fd.error()).text());
  UniqueFd file(*fd, ops);
  auto written = write_all(file.get(), as_bytes(bytes), ops);
  if (written) written = sync_retrying(file.get(), ops);
  if (!written) {
    file = UniqueFd();
    (void)ops.unlinkat(AT_FDCWD, path, 0);
    return unexpected("write temp file: " + written.error().text());
  }
  return EditTempFile{path, std::move(file)};
}

SecretString format_entry_for_edit(const store::Entry& entry) {
  SecretBytes compact = store::serialize_entry(entry);
  auto value = json::parse_json(as_text(compact.span()));
  // The store's own serialisation always reads back.
  if (!value) panic("entry serialisation did not parse");
  std::string out;
  json::write_go_json_indented(ordered(*value), 0, out, json::JsonEscaping::kStandard);
  out += "\n";
  zeroize_json_value(*value);
  SecretString text{std::string_view(out)};
  secure_wipe(out.data(), out.size());
  return text;
}

Result<void, std::string> edit_entry_json(const sync::OpenedVault& vault,
                                          const EditRequest& request, const store::Entry& entry,
                                          store::EntryFingerprint expected,
                                          std::string_view action) {
  return edit_entry_json(vault, request, entry, EditCycleOptions{expected, nullptr}, action);
}

Result<void, std::string> edit_entry_json(const sync::OpenedVault& vault,
                                          const EditRequest& request, const store::Entry& entry,
                                          const EditCycleOptions& options,
                                          std::string_view action) {
  SecretString document = format_entry_for_edit(entry);
  std::string path = next_edit_temp_path();
  if (options.on_temp_file) {
    options.on_temp_file(path);
  } else {
    // Listening before the file exists: a hangup or a stop while the editor is open removes it.
    platform::SignalListenerOptions listener;
    listener.removable_path = path;
    TRY(platform::start_process_signal_listener(std::move(listener)));
  }
  auto result = [&]() -> Result<void, std::string> {
    EditTempFile temp = TRY(write_edit_temp_file(path, document.view()));
    // The editor opens the file by its path.
    temp.fd = UniqueFd();
    auto edited = edit_in_place(vault, request, temp.path, options.expected, action);
    (void)rewrite_file_nofollow(temp.path, kMaxEditedFileBytes);
    return edited;
  }();
  if (options.on_temp_file) options.on_temp_file("");
  return result;
}

Result<void, CommandError> edit_entry_in_editor(const sync::OpenedVault& vault, EntryReadGate& gate,
                                                const EditRequest& request) {
  return edit_entry_in_editor(vault, gate, request, EditCycleOptions{});
}

Result<void, CommandError> edit_entry_in_editor(const sync::OpenedVault& vault, EntryReadGate& gate,
                                                const EditRequest& request,
                                                const EditCycleOptions& options) {
  const std::string& vault_dir = vault.dir;
  const store::VaultStore& store = vault.store;
  const crypto::IdentityList& identity = vault.identities;
  auto stored = store::read_entry_ciphertext(store, request.entry, identity);
  if (!stored) {
    return unexpected("cannot read entry " + request.entry + ": " + stored.error().display());
  }
  if (!*stored) return unexpected(report_entry_not_found(request.entry));

  ValueAccessRequest access = new_value_request(AccessOperation::kEdit, request.entry);
  with_request_path(access, request.entry);
  with_request_field(access, "all fields");
  auto approval = gate.approve_entry_reads(access);
  if (!approval) return unexpected(report_gate_refusal(vault_dir, approval.error()));

  std::vector<store::ApprovedEntry> approved = approved_entries(*approval);
  store::UnlockedVault unlocked(store, identity);
  auto read = unlocked.read_entry_from_approved_set_by_name(approved, request.entry);
  if (!read && read.error().kind == store::StoreErrorKind::kEntryNotFound) {
    return unexpected(report_entry_not_found(request.entry));
  }
  if (!read) {
    return unexpected("cannot read entry " + request.entry + ": " + read.error().display());
  }
  if (auto recorded = gate.record_entry_release(*approval); !recorded) {
    return unexpected(report_gate_refusal(vault_dir, recorded.error()));
  }
  EditCycleOptions cycle = options;
  cycle.expected = read->fingerprint;
  TRY(edit_entry_json(vault, request, read->entry, cycle, "Edit"));
  return {};
}

CommandResult run_edit_command(const VaultSelection& selection, const EditRequest& request,
                               bool quiet) {
  TRY(refuse_config_area(request.entry, "edit"));
  CommandVault vault = TRY(open_command_vault(selection));
  CommandValueGate gate = open_value_gate_for_run(vault);
  TRY(edit_entry_in_editor(vault, gate, request));
  if (!quiet) write_stdout("Entry updated: " + request.entry + "\n");
  audit_plaintext_exposure(vault.dir, request.entry, "");
  return {};
}

}  // namespace quillbox::cli
