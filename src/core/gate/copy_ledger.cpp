#include "core/gate/copy_ledger.hpp"

#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/file_write_gate.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"
#include "json/record_reader.hpp"
#include "json/writer.hpp"

namespace quillbox::core {
namespace {

constexpr std::string_view kInvalid = "invalid copy ledger";
constexpr std::size_t kMaxNesting = 128;

// Numbers the temporary files of this process's ledger writes.
std::atomic<std::uint64_t> temp_counter{0};

std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// The reader skips unknown members without a depth limit; the ledger's limit holds for the
// whole text.
bool nesting_within_limit(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

using json::JsonError;
using json::JsonKind;
using json::JsonReader;

Result<std::optional<Digest32>, JsonError> read_optional_digest(JsonReader& r) {
  if (TRY(r.peek_kind()) == JsonKind::kNull) {
    TRY(r.read_null());
    return std::optional<Digest32>();
  }
  if (TRY(r.peek_kind()) != JsonKind::kArray) {
    return unexpected(json::type_error_at_next(r, "an array of length 32"));
  }
  Digest32 digest{};
  std::size_t count = 0;
  TRY(r.begin_array());
  for (bool first = true; TRY(r.has_next_element(first)); ++count) {
    std::uint64_t byte = TRY(json::read_typed_unsigned(r, 255, "u8"));
    if (count >= digest.size()) return unexpected(r.error_at_position("too many bytes"));
    digest[count] = static_cast<std::uint8_t>(byte);
  }
  TRY(r.end_array());
  if (count != digest.size()) return unexpected(r.error_at_position("too few bytes"));
  return std::optional<Digest32>(digest);
}

template <class T, class ReadFn>
Result<std::optional<T>, JsonError> read_nullable(JsonReader& r, ReadFn read) {
  if (TRY(r.peek_kind()) == JsonKind::kNull) {
    TRY(r.read_null());
    return std::optional<T>();
  }
  return std::optional<T>(TRY(read()));
}

Result<CopyRecord, JsonError> read_record(JsonReader& r) {
  static constexpr json::RecordFields<9> kFields{
      {"copy_id", "recovery_token_hash", "change_count", "proof_key", "expires_at", "ttl_seconds",
       "path", "field", "cleared"},
      {false, true, true, true, false, true, false, false, true},
      8};
  CopyRecord record;
  TRY(json::read_record(
      r, "struct CopyRecord", kFields,
      [&](JsonReader& v, std::size_t index) -> Result<void, JsonError> {
        switch (index) {
          case 0:
            record.copy_id = TRY(json::read_typed_string(v));
            break;
          case 1:
            record.recovery_token_hash = TRY(read_optional_digest(v));
            break;
          case 2:
            record.change_count = TRY(
                read_nullable<std::int64_t>(v, [&] { return json::read_typed_signed(v, "i64"); }));
            break;
          case 3:
            record.proof_key = TRY(read_optional_digest(v));
            break;
          case 4:
            record.expires_at = TRY(json::read_typed_signed(v, "i64"));
            break;
          case 5:
            record.ttl_seconds = TRY(json::read_typed_unsigned(v, UINT64_MAX, "u64"));
            break;
          case 6:
            record.path = TRY(json::read_typed_string(v));
            break;
          case 7:
            record.field = TRY(json::read_typed_string(v));
            break;
          default:
            record.cleared = TRY(read_nullable<bool>(v, [&] { return json::read_typed_bool(v); }));
            break;
        }
        return {};
      }));
  return record;
}

Result<CopyLedger, JsonError> read_ledger(JsonReader& r) {
  static constexpr json::RecordFields<2> kFields{{"schema_version", "records"}, {true, true}, 0};
  CopyLedger ledger;
  TRY(json::read_record(r, "struct CopyLedger", kFields,
                        [&](JsonReader& v, std::size_t index) -> Result<void, JsonError> {
                          if (index == 0) {
                            ledger.schema_version = static_cast<std::uint32_t>(
                                TRY(json::read_typed_unsigned(v, UINT32_MAX, "u32")));
                            return {};
                          }
                          if (TRY(v.peek_kind()) != JsonKind::kArray) {
                            return unexpected(json::type_error_at_next(v, "a sequence"));
                          }
                          TRY(v.begin_array());
                          for (bool first = true; TRY(v.has_next_element(first));) {
                            ledger.records.push_back(TRY(read_record(v)));
                          }
                          return v.end_array();
                        }));
  TRY(r.finish());
  return ledger;
}

void write_digest(json::JsonWriter& w, const Digest32& digest) {
  w.begin_array();
  for (std::uint8_t byte : digest) w.unsigned_integer(byte);
  w.end_array();
}

class FileCopyLedgerStore final : public CopyLedgerStore {
 public:
  explicit FileCopyLedgerStore(FileOps& ops) : ops_(ops) {}

  CopyLedger load_copy_ledger_for_update(const std::string& vault_dir) override {
    auto ledger = read_copy_ledger(vault_dir);
    return ledger ? std::move(*ledger) : CopyLedger{};
  }

  Result<CopyLedger, std::string> read_copy_ledger(const std::string& vault_dir) override {
    auto text =
        read_file_bounded(join(vault_dir, kClipboardLedgerFile), kClipboardLedgerLimit, ops_);
    if (!text) {
      const SafeFileError& e = text.error();
      return unexpected("read the copy ledger: " +
                        (e.is_not_regular_file() ? e.text() : e.io.text()));
    }
    if (!*text) return CopyLedger{};
    return parse_copy_ledger(**text);
  }

  Result<void, std::string> write_copy_ledger(const std::string& vault_dir,
                                              const CopyLedger& ledger) override {
    std::string target = join(vault_dir, kClipboardLedgerFile);
    if (auto gated = gate_file_write(target); !gated) return unexpected(gated.error().text());
    std::string temp = target + ".tmp." + std::to_string(::getpid()) + "." +
                       std::to_string(temp_counter.fetch_add(1));
    auto replaced = replace_file_through(temp, target, write_copy_ledger_json(ledger), ops_);
    if (!replaced) return unexpected(replaced.error().text());
    return {};
  }

 private:
  FileOps& ops_;
};

}  // namespace

std::string write_copy_ledger_json(const CopyLedger& ledger) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.begin_object();
  w.key("schema_version");
  w.unsigned_integer(ledger.schema_version);
  w.key("records");
  w.begin_array();
  for (const CopyRecord& record : ledger.records) {
    w.begin_object();
    w.key("copy_id");
    w.string(record.copy_id);
    if (record.recovery_token_hash) {
      w.key("recovery_token_hash");
      write_digest(w, *record.recovery_token_hash);
    }
    if (record.change_count) {
      w.key("change_count");
      w.integer(*record.change_count);
    }
    if (record.proof_key) {
      w.key("proof_key");
      write_digest(w, *record.proof_key);
    }
    w.key("expires_at");
    w.integer(record.expires_at);
    w.key("ttl_seconds");
    w.unsigned_integer(record.ttl_seconds);
    w.key("path");
    w.string(record.path);
    w.key("field");
    w.string(record.field);
    if (record.cleared) {
      w.key("cleared");
      w.boolean(*record.cleared);
    }
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

Result<CopyLedger, std::string> parse_copy_ledger(std::string_view text) {
  if (!is_valid_utf8(text) || !nesting_within_limit(text)) return unexpected(std::string(kInvalid));
  JsonReader reader(text, kMaxNesting);
  auto ledger = read_ledger(reader);
  if (!ledger) return unexpected(std::string(kInvalid));
  if (ledger->schema_version != 1) {
    return unexpected(std::string("unsupported copy ledger version"));
  }
  return std::move(*ledger);
}

Result<ClipboardLedgerLock, std::string> lock_clipboard_ledger(const std::string& vault_dir,
                                                               FileOps& ops) {
  // No-follow: a link planted in the vault must not lead the create elsewhere.
  auto opened = ops.open(join(vault_dir, kClipboardLedgerLockFile),
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
  if (!opened) {
    return unexpected("open the clipboard ledger lock: " + IoError::from(opened.error()).text());
  }
  UniqueFd lock(*opened, ops);
  (void)ops.fchmod(lock.get(), kPrivateFileMode);
  for (;;) {
    auto locked = ops.flock(lock.get(), LOCK_EX);
    if (locked) break;
    if (locked.error().code == EINTR) continue;
    return unexpected("lock the clipboard ledger: " + IoError::from(locked.error()).text());
  }
  return ClipboardLedgerLock(std::move(lock));
}

std::shared_ptr<CopyLedgerStore> new_file_copy_ledger_store(FileOps& ops) {
  return std::make_shared<FileCopyLedgerStore>(ops);
}

}  // namespace quillbox::core
