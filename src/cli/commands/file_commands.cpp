#include "cli/commands/file_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>
#include <vector>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/go_duration.hpp"
#include "base/go_quote.hpp"
#include "base/go_time.hpp"
#include "base/hex.hpp"
#include "base/process.hpp"
#include "base/unicode_case.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "cli/commands/entry_write_path.hpp"
#include "cli/commands/session.hpp"
#include "cli/frame/exposure_audit.hpp"
#include "cli/frame/value_gate.hpp"
#include "crypto/hash.hpp"
#include "platform/materialized_exec.hpp"
#include "store/entries/entry_read.hpp"
#include "store/entries/entry_write.hpp"
#include "store/store_warnings.hpp"
#include "store/vault/read_budget.hpp"
#include "store/vault/unlocked_vault.hpp"
#include "store/vault/vault_lock.hpp"
#include "sync/git/auto_commit.hpp"

namespace quillbox::cli {
namespace {

std::string exists_text(const std::string& out) {
  return "cannot write output file: " + out + " already exists (use --force to replace it)";
}

constexpr std::string_view kChunkPrefix = "chunked-v1:";

std::string quoted(std::string_view name) { return quote_go_string(name); }

// --- file add: the source ---

std::string source_too_large(std::uint64_t size, std::int64_t limit) {
  return "source file is " + std::to_string(size) + " bytes, exceeds the " + std::to_string(limit) +
         " byte limit (override with --max-size)";
}

// At most max(limit, 0) + 1 bytes of the source, links followed (the user named the file).
Result<SecretBytes, CommandError> read_source(const std::string& path, std::int64_t limit) {
  FileOps& ops = real_file_ops();
  struct stat st {};
  if (auto stated = ops.fstatat(AT_FDCWD, path, st, 0); !stated) {
    return unexpected(print_error_with_hint(
        1, "cannot stat source file: stat " + path + ": " + go_error_text(stated.error().code)));
  }
  if (limit < 0 || static_cast<std::uint64_t>(st.st_size) > static_cast<std::uint64_t>(limit)) {
    return unexpected(print_error_with_hint(9, source_too_large(st.st_size, limit)));
  }
  auto fd = ops.openat(AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (!fd) {
    return unexpected(print_error_with_hint(
        1, "cannot read source file: open " + path + ": " + go_error_text(fd.error().code)));
  }
  UniqueFd file(*fd, ops);
  std::uint64_t cap = static_cast<std::uint64_t>(limit) + 1;
  SecretBytes content(static_cast<std::size_t>(std::min<std::uint64_t>(cap, st.st_size + 1)));
  std::size_t used = 0;
  while (true) {
    if (used == content.size()) {
      if (used >= cap) break;
      // The file grew since it was measured: keep reading up to the cap.
      SecretBytes larger(static_cast<std::size_t>(std::min<std::uint64_t>(cap, used * 2 + 1)));
      std::copy_n(content.data(), used, larger.data());
      content = std::move(larger);
    }
    auto got = ops.read(file.get(), content.span().subspan(used));
    if (!got && got.error().code == EINTR) continue;
    if (!got) {
      return unexpected(print_error_with_hint(
          1, "cannot read source file: read " + path + ": " + go_error_text(got.error().code)));
    }
    if (*got == 0) break;
    used += *got;
  }
  if (used > static_cast<std::uint64_t>(limit)) {
    return unexpected(print_error_with_hint(9, source_too_large(used, limit)));
  }
  content.resize(used);
  return content;
}

// filepath.Base, refusing what names no file ("/", "x/..").
Result<std::string, CommandError> source_file_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (base.empty() || base == "/" || base == "." || base == "..") {
    return unexpected(print_error_with_hint(1, "source path has no file name"));
  }
  return utf8_lossy(base);
}

// Best effort: zeros over the recorded size, synced, then the file removed. Links are followed
// as the read followed them (the target is zeroed, the link removed); only a removal that
// worked counts.
bool shred_source(const std::string& path) {
  FileOps& ops = real_file_ops();
  struct stat st {};
  if (ops.fstatat(AT_FDCWD, path, st, 0)) {
    if (auto fd = ops.openat(AT_FDCWD, path, O_WRONLY | O_CLOEXEC | O_NONBLOCK, 0)) {
      UniqueFd file(*fd, ops);
      if (::ftruncate(file.get(), st.st_size) == 0) {
        std::vector<std::uint8_t> zeros(static_cast<std::size_t>(st.st_size), 0);
        (void)write_all(file.get(), zeros, ops);
        (void)sync_retrying(file.get(), ops);
      }
    }
  }
  return static_cast<bool>(ops.unlinkat(AT_FDCWD, path, 0));
}

// --- reading an attachment ---

struct Target {
  std::string entry;
  std::string field;  // empty: the entry's one recorded attachment
};

Target split_query(std::string_view query, const std::optional<std::string>& field) {
  std::size_t hash = query.rfind('#');
  if (hash == std::string_view::npos || hash == 0) return {std::string(query), field.value_or("")};
  std::string after(query.substr(hash + 1));
  return {std::string(query.substr(0, hash)), after.empty() ? field.value_or("") : after};
}

Result<std::string, AttachmentError> choose_field(const store::Entry& entry, std::string field) {
  if (!field.empty()) return field;
  const auto& attachments = entry.secret_meta.attachments;
  if (attachments.empty()) {
    return unexpected(AttachmentError(AttachmentErrorKind::kFieldChoice,
                                      "entry has no recorded attachment fields; specify --field"));
  }
  if (attachments.size() == 1) return attachments.begin()->first;
  std::string names;
  for (const auto& [name, info] : attachments) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return unexpected(
      AttachmentError(AttachmentErrorKind::kFieldChoice,
                      "entry has multiple attachment fields (" + names + "); specify --field"));
}

// A positive count in the data field; absent, zero, negative or non-numeric counts are ignored.
std::optional<std::uint64_t> recorded_chunk_count(const store::EntryData& data,
                                                  std::string_view name) {
  const json::JsonValue* value = data.find(name);
  if (value == nullptr) return std::nullopt;
  std::string_view text;
  if (value->is_number() && value->as_number().is_integer()) {
    text = value->as_number().text();
  } else if (value->is_string()) {
    text = value->as_string();
  } else {
    return std::nullopt;
  }
  if (text.empty() || text.size() > 18 ||
      !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t count = std::stoull(std::string(text));
  if (count == 0) return std::nullopt;
  return count;
}

// The base64 text of the field: the string itself, or the chunks its manifest lists joined.
AttachmentError field_not_found(std::string message) {
  return AttachmentError(AttachmentErrorKind::kFieldNotFound, std::move(message));
}

Result<SecretString, AttachmentError> attachment_text(const store::EntryData& data,
                                                      const std::string& field) {
  const json::JsonValue* value = data.find(field);
  if (value == nullptr) {
    return unexpected(field_not_found("field " + quoted(field) + " not found in entry"));
  }
  if (!value->is_string()) {
    return unexpected("field " + quoted(field) + " is not string-encoded content");
  }
  const std::string& text = value->as_string();
  if (text.size() <= 10 || !text.starts_with(kChunkPrefix))
    return SecretString(std::string_view(text));

  std::string_view list = std::string_view(text).substr(kChunkPrefix.size());
  if (list.empty()) {
    return unexpected("invalid chunk manifest in field " + quoted(field) + ": no chunks specified");
  }
  std::vector<std::string_view> names;
  for (std::size_t start = 0;;) {
    std::size_t comma = list.find(',', start);
    names.push_back(list.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  for (const std::string& count_field : {field + "_chunk_count", std::string("chunk_count")}) {
    auto count = recorded_chunk_count(data, count_field);
    if (count && *count != names.size()) {
      return unexpected("chunk count mismatch for field " + quoted(field) + ": manifest lists " +
                        std::to_string(names.size()) + " chunks, entry specifies " +
                        std::to_string(*count));
    }
  }
  SecretString joined;
  for (std::string_view raw : names) {
    std::string_view name = trim_unicode_space(raw);
    if (name.empty()) {
      return unexpected("invalid chunk manifest in field " + quoted(field) + ": empty chunk name");
    }
    const json::JsonValue* chunk = data.find(name);
    if (chunk == nullptr) {
      return unexpected(field_not_found("chunk field " + quoted(name) + " not found in entry"));
    }
    if (!chunk->is_string()) {
      return unexpected("chunk field " + quoted(name) + " is not string-encoded content");
    }
    joined.append(chunk->as_string());
  }
  return joined;
}

Result<SecretBytes, std::string> decode_attachment(const SecretString& text) {
  SecretString compact;
  for (char c : text.view()) {
    if (c != '\r' && c != '\n') compact.push_back(c);
  }
  auto decoded = base64_decode_secret(compact.view());
  if (!decoded) return unexpected(std::string("decode attachment content: illegal base64 data"));
  return std::move(*decoded);
}

// --- the three subcommands ---

CommandResult file_add(const VaultSelection& selection, const tree::File::Add& args, bool quiet) {
  if (args.field.empty()) return unexpected(print_error_with_hint(9, "--field is required"));
  if (args.source.empty()) return unexpected(print_error_with_hint(9, "--from is required"));
  SecretBytes content = TRY(read_source(args.source, args.max_size));
  std::string filename = TRY(source_file_name(args.source));
  CommandVault vault = TRY(open_command_vault(selection));
  AttachReport report =
      TRY(attach_file_to_entry(vault, args.path, args.field, content.span(), filename,
                               args.secret_type, args.shred, args.source));
  if (!quiet) {
    std::string text = "Attached " + report.filename + " to " + report.entry + "#" + report.field +
                       " (" + std::to_string(report.size) + " bytes, sha256:" + report.sha256 +
                       ")\n";
    if (report.shredded) text += "Shredded source file: " + args.source + "\n";
    write_stdout(text);
  }
  return {};
}

// `file use` words a missing entry as the other entry commands do; `file get` keeps the text.
enum class MissingEntry : std::uint8_t { kAsText, kWithFindHint };

// The failures of reading an attachment with their statuses; a refusal the value gate printed
// stays as it is.
CommandError report_attachment_error(AttachmentError failure, MissingEntry missing) {
  CommandError& error = failure.error;
  if (error.reported) return std::move(error);
  switch (failure.kind) {
    case AttachmentErrorKind::kEntryNotFound:
      if (missing == MissingEntry::kAsText) break;
      return print_error_with_hint(2, failure.entry + ": entry not found", kFindHint);
    case AttachmentErrorKind::kFieldChoice:
      return print_error_with_hint(9, error.message);
    case AttachmentErrorKind::kFieldNotFound:
      return print_error_with_hint(2, error.message, kFindHint);
    case AttachmentErrorKind::kFailed:
      break;
  }
  return std::move(error);
}

// The output path as it lands: its directory resolved, the name kept (a link there is never
// followed). Nothing when the directory does not resolve, so nothing can be written there.
std::optional<std::string> landing_path(const std::string& out, FileOps& ops) {
  auto dir = ops.realpath(parent_directory(out));
  if (!dir) return std::nullopt;
  std::size_t slash = out.find_last_of('/');
  std::string name = slash == std::string::npos ? out : out.substr(slash + 1);
  return clean_path_lexically(*dir + "/" + name);
}

// Refused before the vault is opened, so no passphrase is asked for a write that cannot happen:
// anything under the vault directory (its config.yaml, identity or entries would be replaced),
// a link or non-regular file, and an existing file without --force.
Result<void, std::string> check_export_target(const VaultSelection& selection,
                                              const std::string& out, bool force) {
  FileOps& ops = real_file_ops();
  if (auto dir = resolve_vault_path_early(selection)) {
    auto vault = ops.realpath(*dir);
    std::optional<std::string> landing = landing_path(out, ops);
    if (vault && landing && (*landing == *vault || landing->starts_with(*vault + "/"))) {
      return unexpected("cannot write output file: " + out + " is inside the vault directory");
    }
  }
  if (auto target = check_replace_target(out, ops); !target) {
    return unexpected("cannot write output file: " + target.error().text());
  }
  struct stat st {};
  if (!force && ops.lstat(out, st)) return unexpected(exists_text(out));
  return {};
}

CommandResult file_get(const VaultSelection& selection, const tree::File::Get& args, bool quiet) {
  if (!args.out || args.out->empty()) {
    return unexpected(print_error_with_hint(9, "--out is required"));
  }
  if (auto target = check_export_target(selection, *args.out, args.force); !target) {
    return unexpected(CommandError(std::move(target.error())));
  }
  CommandVault vault = TRY(open_command_vault(selection));
  auto attachment =
      extract_attachment(vault, args.query, args.field, core::AccessOperation::kFileExport);
  if (!attachment) {
    return unexpected(
        report_attachment_error(std::move(attachment.error()), MissingEntry::kAsText));
  }
  if (auto exported = export_attachment_file(*attachment, *args.out, args.force); !exported) {
    return unexpected(CommandError(std::move(exported.error())));
  }
  audit_plaintext_exposure(vault.dir, attachment->entry, attachment->field);
  if (!quiet) {
    write_stdout("Exported " + attachment->entry + "#" + attachment->field + " to " + *args.out +
                 " (" + std::to_string(attachment->content.size()) + " bytes)\n");
  }
  return {};
}

// A command that could not be started or ran out of time is printed here with status 1.
CommandError report_run_error(platform::ChildRunError error) {
  switch (error.kind) {
    case platform::ChildRunErrorKind::kNotStarted:
    case platform::ChildRunErrorKind::kTimedOut:
      return print_error_with_hint(1, error.message);
    case platform::ChildRunErrorKind::kFailed:
      break;
  }
  return CommandError(std::move(error.message));
}

CommandResult file_use(const VaultSelection& selection, const tree::File::Use& args) {
  CommandVault vault = TRY(open_command_vault(selection));
  std::optional<std::chrono::nanoseconds> timeout;
  if (args.timeout) {
    auto nanos = parse_go_duration(*args.timeout);
    if (!nanos) return unexpected("invalid ttl " + *args.timeout);
    if (*nanos > 0) timeout = std::chrono::nanoseconds(*nanos);
  }
  auto attachment =
      extract_attachment(vault, args.query, args.field, core::AccessOperation::kFileUse);
  if (!attachment) {
    return unexpected(
        report_attachment_error(std::move(attachment.error()), MissingEntry::kWithFindHint));
  }
  auto ran = platform::exec_with_materialized_files(attachment->field, attachment->content.span(),
                                                    args.as_name, args.command, timeout);
  if (!ran) return unexpected(report_run_error(std::move(ran.error())));
  audit_plaintext_exposure(vault.dir, attachment->entry, attachment->field);
  if (auto written = write_all(STDOUT_FILENO, as_bytes(ran->stdout_text.view())); !written) {
    return unexpected(written.error().text());
  }
  write_stderr(ran->stderr_text.view());
  if (ran->exit_code != 0) {
    return unexpected(
        print_error_with_hint(1, "command exited with code " + std::to_string(ran->exit_code)));
  }
  return {};
}

}  // namespace

std::string sha256_hex(ByteView bytes) { return hex_encode(crypto::sha256(bytes)); }

Result<AttachmentContent, AttachmentError> extract_attachment(
    const sync::OpenedVault& vault, std::string_view query, const std::optional<std::string>& field,
    core::AccessOperation operation) {
  const std::string& vault_dir = vault.dir;
  const crypto::IdentityList& identity = vault.identities;
  const store::VaultStore* store = &vault.store;
  Target target = split_query(query, field);
  auto stored = store::read_entry_ciphertext(*store, target.entry, identity);
  if (!stored) return unexpected("cannot read entry: " + stored.error().display());
  if (!*stored) {
    AttachmentError missing(AttachmentErrorKind::kEntryNotFound,
                            "cannot read entry: entry not found: " + target.entry);
    missing.entry = target.entry;
    return unexpected(std::move(missing));
  }

  CommandValueGate gate = open_value_gate_for_run(vault);
  ValueAccessRequest request = new_value_request(operation, target.entry);
  with_request_path(request, target.entry);
  if (!target.field.empty()) with_request_field(request, target.field);
  auto approval = approve_entry_reads(gate, request);
  if (!approval) return unexpected(report_gate_refusal(vault_dir, approval.error()));

  std::vector<store::ApprovedEntry> approved = approved_entries(*approval);
  store::UnlockedVault unlocked(*store, identity);
  auto read = unlocked.read_entry_from_approved_set_by_name(approved, target.entry);
  if (!read) return unexpected("cannot read entry: " + read.error().display());
  const store::Entry& entry = read->entry;

  AttachmentContent attachment;
  attachment.entry = target.entry;
  attachment.field = TRY(choose_field(entry, std::move(target.field)));
  if (auto info = entry.secret_meta.attachments.find(attachment.field);
      info != entry.secret_meta.attachments.end()) {
    attachment.info = info->second;
  }
  SecretString text = TRY(attachment_text(entry.data, attachment.field));
  attachment.content = TRY(decode_attachment(text));

  if (auto recorded = record_entry_release(gate, *approval); !recorded) {
    return unexpected(report_gate_refusal(vault_dir, recorded.error()));
  }
  return attachment;
}

Result<AttachReport, std::string> attach_file_to_entry(const sync::OpenedVault& vault,
                                                       std::string_view entry_path,
                                                       std::string_view field, ByteView content,
                                                       std::string_view filename,
                                                       std::string_view secret_type, bool shred,
                                                       const std::string& source) {
  TRY(refuse_config_area(entry_path, "write"));
  AttachReport report{std::string(filename), std::string(entry_path), std::string(field),
                      content.size(),        sha256_hex(content),     false};
  SecretString encoded = base64_encode_secret(content);

  const store::VaultStore* store = &vault.store;
  const crypto::IdentityList& identity = vault.identities;
  auto lock = store::acquire_vault_lock(store->root_fd(), store->root(), true, store->ops());
  if (!lock) return unexpected(lock.error().display());
  auto written = [&]() -> Result<void, std::string> {
    store::SharedReadBudget budget;
    store::Entry entry;
    auto loaded = store::load_entry(*store, entry_path, identity, budget);
    if (loaded) {
      entry = std::move(*loaded);
    } else if (loaded.error().kind == store::StoreErrorKind::kEntryNotFound) {
      entry.path = std::string(entry_path);
    } else {
      return unexpected("cannot read entry: " + loaded.error().display());
    }
    entry.data.set(std::string(field), json::JsonValue(std::string(encoded.view())));
    entry.secret_meta.attachments[std::string(field)] = store::AttachmentInfo{
        std::string(filename), static_cast<std::int64_t>(content.size()), report.sha256};
    if (entry.secret_meta.type.empty()) entry.secret_meta.type = std::string(secret_type);
    // The store's write raises the version by one.
    std::string now = format_rfc3339_nano(now_utc_timestamp());
    if (auto stored = store::write_entry(*store, entry_path, entry, identity, now); !stored) {
      return unexpected("cannot write attachment: " + stored.error().display());
    }
    return {};
  }();
  // An unlock that fails leaves the lock's state unknown; that outranks what the write did.
  if (auto released = store::release_vault_lock(std::move(*lock)); !released) {
    return unexpected(released.error().display());
  }
  TRY(std::move(written));

  if (auto committed = sync::auto_commit_vault_change(
          vault, entry_path, "Attach " + std::string(field) + " to", sync::system_git_runner());
      !committed) {
    write_stderr("Warning: auto-commit failed: " + committed.error() + "\n");
  }
  if (shred) report.shredded = shred_source(source);
  return report;
}

Result<void, std::string> export_attachment_file(const AttachmentContent& attachment,
                                                 const std::string& out, bool replace) {
  if (attachment.info && !attachment.info->sha256.empty()) {
    std::string actual = sha256_hex(attachment.content.span());
    if (actual != attachment.info->sha256) {
      write_stderr("Warning: sha256 mismatch for " + attachment.entry + "#" + attachment.field +
                   " (expected " + attachment.info->sha256 + ", got " + actual + ")\n");
    }
  }
  std::string_view content = as_text(attachment.content.span());
  auto written = replace ? write_file_atomic(out, content) : write_new_file_atomic(out, content);
  if (!written) {
    const SafeFileError& e = written.error();
    if (!replace && !e.is_not_regular_file() && e.io.os_code == EEXIST) {
      return unexpected(exists_text(out));
    }
    return unexpected("cannot write output file: " + e.text());
  }
  return {};
}

std::uint8_t run_file_command(const VaultSelection& selection, const tree::File& command,
                              bool quiet) {
  CommandResult result = std::visit(
      [&](const auto& args) -> CommandResult {
        using T = std::decay_t<decltype(args)>;
        if constexpr (std::is_same_v<T, tree::File::Add>) {
          return file_add(selection, args, quiet);
        } else if constexpr (std::is_same_v<T, tree::File::Get>) {
          return file_get(selection, args, quiet);
        } else {
          return file_use(selection, args);
        }
      },
      command.command);
  return exit_code_from_result(result);
}

}  // namespace quillbox::cli
